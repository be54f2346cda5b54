/*
 * Connects the telemetry sender to the server's start sequence. readConfiguration turns the
 * "telemetry" section into an endpoint that TelemetryEventThread holds statically. start, in the
 * Process stage, takes the shared sender and installs a post hook that routes every posted group
 * through postToSender. stop removes the hook, drops this part's reference to the sender and
 * resets the endpoint. Start events get the application description before they are queued, start
 * errors make their group urgent, and started or stopped events also wake the sender.
 */
#include "Telemetry/TelemetryPart.h"

#include "Log/Log.h"
#include "Settings/ConfigurationPath.h"
#include "Telemetry/ApplicationDescription.h"
#include "Telemetry/TelemetryEventThread.h"
#include "Telemetry/TelemetryNames.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace Nimbra {
namespace Control {

namespace {

// Events posted while no sender thread runs are dropped here without a trace.
void postToSender(const QCommandLineParser *parser, const QList<TelemetryEvent> &events)
{
    const std::shared_ptr<TelemetryEventThread> sender = TelemetryEventThread::current();
    if (!sender)
        return;
    bool urgent = false;
    bool wake = false;
    // Works on a copy, because the caller's list is const and the start events are extended below.
    QList<TelemetryEvent> posted = events;
    for (TelemetryEvent &event : posted) {
        const int code = event.eventCode();
        if (code == TelemetryEvents::applicationStarted || code == TelemetryEvents::applicationStartError) {
            // The description is rebuilt from the application version, the executable path and the
            // command line parser each time a start event passes.
            event.addMissingValues(telemetryApplicationStartedValues(
                QStringLiteral("unified"), QCoreApplication::applicationVersion(),
                QCoreApplication::applicationFilePath(), *parser, -1, -1));
        }
        // One start error makes the whole group urgent. For example, a group of
        // [applicationStarted, applicationStartError] is posted as urgent and also wakes the
        // sender.
        urgent = urgent || code == TelemetryEvents::applicationStartError;
        wake = wake || code == TelemetryEvents::applicationStarted || code == TelemetryEvents::applicationStopped;
    }
    // The group is queued before the wake-up, so the woken loop already finds it.
    sender->postGroup(posted, urgent);
    if (wake)
        sender->wakeUp();
}

} // namespace

TelemetryPart::TelemetryPart(std::function<QString()> installationIdentifier)
    : m_installationIdentifier(std::move(installationIdentifier))
{
}

TelemetryPart::~TelemetryPart() = default;

bool TelemetryPart::readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder)
{
    const QJsonValue section = configuration.value(QStringLiteral("telemetry"));
    // A missing section is not an error, and the endpoint held by the thread is left as it is.
    if (section.isUndefined())
        return true;
    // A section that is not an object becomes an empty object, whose empty url fails the check
    // below and rejects the whole configuration.
    const QJsonObject object = section.toObject();
    TelemetryEndpoint endpoint;
    endpoint.url = QUrl(object.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!endpoint.url.isValid() || endpoint.url.scheme().toLower() != QLatin1String("https")
        || endpoint.url.host().isEmpty()) {
        Tessal::Log::error(QStringLiteral("invalid configuration: telemetry url must be https"));
        return false;
    }
    const QString caFile = object.value(QStringLiteral("ca_file")).toString();
    if (!caFile.isEmpty())
        endpoint.caFile = Configuration::resolvePath(caFile, configurationFolder);
    // A missing or non-boolean value means identifiers stay inside the installation.
    endpoint.includeIdentifiers = object.value(QStringLiteral("include_identifiers")).toBool(false);
    // The installation id is read once, at configuration time, and is empty when no provider was
    // given.
    endpoint.installationId = m_installationIdentifier ? m_installationIdentifier() : QString();
    TelemetryEventThread::setEndpoint(endpoint);
    return true;
}

StartResult TelemetryPart::start(StartStage stage, const StartContext &context)
{
    if (stage != StartStage::Process)
        return StartResult::started();
    m_sender = TelemetryEventThread::instance();
    const QCommandLineParser *parser = &context.parser;
    // The parser is captured by pointer, so the start context must outlive the hook; stop removes
    // the hook in the same stage.
    setTelemetryPostHook([parser](const QList<TelemetryEvent> &events) { postToSender(parser, events); });
    return StartResult::started();
}

void TelemetryPart::stop(StartStage stage)
{
    if (stage != StartStage::Process)
        return;
    // The hook goes first, so no event reaches the sender while its reference is released.
    setTelemetryPostHook({});
    // Sends what is still queued, once.
    m_sender.reset();
    // A default endpoint has an empty url, so isEnabled is false afterwards.
    TelemetryEventThread::setEndpoint(TelemetryEndpoint());
}

} // namespace Control
} // namespace Nimbra

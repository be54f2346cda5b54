/*
 * Creates the application object, parses the command line, and then either passes a command to a
 * running instance or runs the server. ServerRun nests one method per group of stages: run,
 * runWithLog, runWithDatabase, runRoles, runWithThreadPool and finally runListeners, which blocks
 * in the event loop. Each StartedStage lives in the scope of the method that created it, so an
 * early return leaves only the stages started so far to unwind. Start failures all end in
 * startError, which posts one telemetry event and passes the exit code through.
 */
#include "RunServer.h"

#include "Configuration/ConfigurationReader.h"
#include "Control/LocalSocketServer.h"
#include "Database/Version.h"
#include "Database/WriteTransaction.h"
#include "Log/Log.h"
#include "Logging/Log.h"
#include "Logging/LogConfiguration.h"
#include "Main/CommandLineOptions.h"
#include "Main/ShutdownWatcherThread.h"
#include "Main/StartedStage.h"
#include "Main/StartupSteps.h"
#include "Main/StopDeadline.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "NodeClient/NodeConnectionPool.h"
#include "NodeClient/NodeConnectionPoolHelper.h"
#include "Process/DisplayFallback.h"
#include "Render/RenderDevices.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryEvent.h"
#include "Telemetry/TelemetryNames.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <memory>

namespace Nimbra {

namespace {

// Used both for the Qt application version string and for the database version registration, so
// the two always agree.
constexpr int versionMajor = 2;
constexpr int versionMinor = 11;
constexpr int versionPatch = 1;
const char *const buildTag = "1104-rW";

// How long the orderly stop may take before the jobs still running are cut.
constexpr std::chrono::seconds stopLimit(10);

// One run of the server: each stage starts its parts, runs the next stage
// and stops them again, so a start failure unwinds exactly what was built
// before it, in the same order as an orderly stop.
class ServerRun
{
public:
    // The ordered part list is taken once and shared by every stage of this run.
    ServerRun(QCommandLineParser &parser, bool isService, std::function<void()> onStarted)
        : m_parts(serverParts().inOrder())
        , m_context{parser, isService}
        , m_onStarted(std::move(onStarted))
    {
    }

    int run();

private:
    int runWithLog();
    int runWithDatabase();
    int runRoles();
    int runWithThreadPool();
    int runListeners();
    int startError(const QString &reason, int code);
    // The exit code of a stage that did not start, after the start error it owes.
    int endRun(const StartResult &result);

    const ServerPartList m_parts;
    const StartContext m_context;
    std::function<void()> m_onStarted;
    std::shared_ptr<Control::LocalSocketServer> m_localSocketServer;
    std::unique_ptr<StopDeadline> m_stopDeadline;
};

// The start events say which render devices this server has.
TelemetryValues renderDeviceValues() { return telemetryRenderDeviceValues(Render::renderDevices()); }

void logStartBanner()
{
    Log::ensureConsoleLog();
    Tessal::Log::info(QStringLiteral("%1 %2").arg(QCoreApplication::applicationName(),
                                                  QCoreApplication::applicationVersion()));
    Tessal::Log::info(QStringLiteral("initializing..."));
}

void logFinished()
{
    Tessal::Log::info(QStringLiteral("finished"));
    Log::close();
}

// The Process stage spans the whole run, including the final log line; the banner goes to a
// console log before any log settings are known.
int ServerRun::run()
{
    const StartedStage process(m_parts, StartStage::Process, m_context);
    logStartBanner();
    int result;
    {
        const StartedStage devices(m_parts, StartStage::Devices, m_context);
        if (!devices.isStarted())
            result = endRun(devices.result());
        else if (!readConfiguration(configurationFilePath(m_context.parser, QStringLiteral("drovaneconfig.json")), m_parts))
            result = startError(QStringLiteral("configuration error"), 1);
        else
            result = runWithLog();
    }
    logFinished();
    return result;
}

// applyLogOptions runs after the configuration file was read, so options given on the command line
// are applied on top of it.
int ServerRun::runWithLog()
{
    ensureNodeAccessKey();
    const StartedStage logging(m_parts, StartStage::Logging, m_context);
    if (!logging.isStarted())
        return endRun(logging.result());
    applyLogOptions(m_context.parser);
    const int result = configureLog();
    // A non-zero code from configureLog, which is 8, becomes the process exit code.
    if (result != 0)
        return startError(QStringLiteral("log configure error"), result);
    return runWithDatabase();
}

int ServerRun::runWithDatabase()
{
    const StartedStage databases(m_parts, StartStage::Databases, m_context);
    if (!databases.isStarted())
        return endRun(databases.result());
    return runRoles();
}

int ServerRun::runRoles()
{
    const StartedStage routes(m_parts, StartStage::Routes, m_context);
    if (!routes.isStarted())
        return endRun(routes.result());
    const StartedStage rules(m_parts, StartStage::DocumentRules, m_context);
    if (!rules.isStarted())
        return endRun(rules.result());

    // The cap is set before instance() creates the pool. destroyInstance runs only after
    // runWithThreadPool has returned, so the stages started inside it are already out of scope.
    Tessal::Multiprocessing::ThreadPoolManager::setMaxThreadCount(maxThreadPoolThreads(m_context.parser));
    Tessal::Multiprocessing::ThreadPoolManager::instance();
    const int result = runWithThreadPool();
    Tessal::Multiprocessing::ThreadPoolManager::destroyInstance();
    return result;
}

int ServerRun::runWithThreadPool()
{
    const StartedStage contextManagers(m_parts, StartStage::ContextManagers, m_context);
    if (!contextManagers.isStarted())
        return endRun(contextManagers.result());
    const StartedStage renderTables(m_parts, StartStage::RenderTables, m_context);
    if (!renderTables.isStarted())
        return endRun(renderTables.result());
    const StartedStage dicomBackend(m_parts, StartStage::DicomBackend, m_context);
    if (!dicomBackend.isStarted())
        return endRun(dicomBackend.result());
    const StartedStage journal(m_parts, StartStage::Journal, m_context);
    if (!journal.isStarted())
        return endRun(journal.result());

    m_localSocketServer = Control::LocalSocketServer::instance();
    // Queued, so the exit request is handled by the application's event loop rather than in the
    // context that emitted the signal.
    QObject::connect(m_localSocketServer.get(), &Control::LocalSocketServer::shutdownRequested,
                     QCoreApplication::instance(), [] { requestApplicationExit(); }, Qt::QueuedConnection);
    const int result = runListeners();
    m_localSocketServer.reset();
    return result;
}

int ServerRun::runListeners()
{
    // The socket probe finds a running server; the lock also catches one
    // that is starting at this very moment.
    if (Control::isOtherInstanceRunning() || !m_localSocketServer->acquireInstanceLock()) {
        Tessal::Log::error(QStringLiteral("other instance is run"));
        return startError(QStringLiteral("other instance run"), 1);
    }
    // The socket server is started outside any stage, so runListeners stops it itself on each path
    // that follows.
    if (!m_localSocketServer->start()) {
        Tessal::Log::error(QStringLiteral("can't start local socket server"));
        return startError(QStringLiteral("local socket not start"), 1);
    }

    // Cleared before the recovery and listener stages start; it is set again only after the event
    // loop has ended.
    WriteTransaction::setStopping(false);
    const StartedStage recovery(m_parts, StartStage::Recovery, m_context);
    if (!recovery.isStarted()) {
        const int result = endRun(recovery.result());
        m_localSocketServer->stop();
        return result;
    }
    StartedStage listeners(m_parts, StartStage::Listeners, m_context);
    if (!listeners.isStarted()) {
        const int result = endRun(listeners.result());
        m_localSocketServer->stop();
        return result;
    }

    // Runs only once every stage, including the listeners, has started.
    if (m_onStarted)
        m_onStarted();
    TelemetryEvent(TelemetryEvents::applicationStarted).addValues(renderDeviceValues()).post();

    // Blocks until the application is asked to exit, for example by the shutdown request connected
    // above.
    QCoreApplication::exec();

    Tessal::Log::info(QStringLiteral("stopping..."));
    // The deadline starts before any stop step. It is held in a member, so it also covers the
    // stages that the callers unwind after this method returns; past ten seconds the process is
    // ended.
    m_stopDeadline = std::make_unique<StopDeadline>(stopLimit, []() { StopDeadline::endProcess(stopLimit); });
    // Stores waiting for the database leave their work to the next start.
    WriteTransaction::setStopping(true);
    m_localSocketServer->stop();
    // The listeners stop before the stop event is posted; the recovery stage and the outer stages
    // follow as their scopes close.
    listeners.stop();
    TelemetryEvent(TelemetryEvents::applicationStopped).post();
    return 0;
}

// Every start failure posts one event with the render devices, the reason and the code, and the
// code is returned unchanged.
int ServerRun::startError(const QString &reason, int code)
{
    TelemetryEvent(TelemetryEvents::applicationStartError)
        .addValues(renderDeviceValues())
        .set(TelemetryParameters::reason, reason)
        .set(TelemetryParameters::exitCode, code)
        .post();
    return code;
}

// A stage that did not start but reports 0 ends the run successfully, with no start error event.
int ServerRun::endRun(const StartResult &result)
{
    if (result.exitCode == 0)
        return 0;
    return startError(result.reason, result.exitCode);
}

} // namespace

// The offscreen platform is chosen before the application object exists. The default log file is
// set before any option is read. The parser is destroyed before the application.
int runServer(int argc, char **argv, bool isService, std::function<void()> onStarted)
{
    const ServerPartList parts = serverParts().inOrder();

    Process::useOffscreenPlatformWithoutDisplay();
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vistrel Server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                                .arg(versionMajor)
                                                .arg(versionMinor)
                                                .arg(versionPatch)
                                                .arg(QLatin1String(buildTag)));
    Version::setApplicationVersion(versionMajor, versionMinor, versionPatch, QLatin1String(buildTag));
    // Pooled node sockets are handed between threads by this thread's loop.
    NodeConnectionPoolHelper::createApplicationHelper();

    auto parser = std::make_unique<QCommandLineParser>();
    // Set before the log options and the configuration are read, so the collected log file starts
    // at this name.
    setDefaultLogFilePath(QStringLiteral("drovane.log"));
    Control::setLocalServerName(QStringLiteral("orvantis.vistrel.") + Control::installationIdentifier());

    addLogOptions(*parser);
    addGeneralOptions(*parser, true);
    // Each part adds its options before processing, so the parser knows them.
    for (ServerPart *part : parts)
        part->addOptions(*parser);
    addCommandOption(*parser);
    // QCommandLineParser::process ends the process on unknown options and on --help or --version.
    parser->process(QCoreApplication::arguments());
    applyGeneralOptions(*parser);

    int result;
    if (isCommandSet(*parser))
        result = Control::sendCommandToInstance(*parser);
    else
        result = ServerRun(*parser, isService, std::move(onStarted)).run();

    // The node pools and their helper are cleared first and the application object last, so
    // objects that may rely on it are destroyed while it still exists.
    NodeConnectionPool::clearPools();
    NodeConnectionPoolHelper::destroyApplicationHelper();
    parser.reset();
    application.reset();
    return result;
}

} // namespace Nimbra

#include "RunServer.h"

#include "Configuration/ConfigurationReader.h"
#include "Control/LocalSocketServer.h"
#include "Database/DatabaseMaintenanceOptions.h"
#include "Database/DatabaseSettings.h"
#include "Log/Log.h"
#include "Logging/Log.h"
#include "Logging/LogConfiguration.h"
#include "Main/CommandLineOptions.h"
#include "Main/ShutdownWatcherThread.h"
#include "Main/StartupSeams.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "NodeClient/NodeConnectionPool.h"
#include "NodeClient/NodeConnectionPoolHelper.h"
#include "Process/DisplayFallback.h"
#include "Render/RenderSettings.h"
#include "Settings/Configuration.h"
#include "Settings/StorageSettings.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <memory>

namespace Nimbra {

namespace {

constexpr int versionMajor = 2;
constexpr int versionMinor = 11;
constexpr int versionPatch = 1;
const char *const buildTag = "1104-rW";

const QList<int> databaseParts = {0, 1};

// One run of the server: each stage sets something up, runs the next stage
// and undoes its own set-up, so a start failure unwinds exactly what was
// built before it, in the same order as an orderly stop.
class ServerRun
{
public:
    ServerRun(QCommandLineParser &parser, bool isService, std::function<void()> onStarted)
        : m_parser(parser)
        , m_isService(isService)
        , m_onStarted(std::move(onStarted))
        , m_seams(startupSeams())
    {
    }

    int run();

private:
    int runWithLog();
    int runWithDatabase();
    int runRoles();
    int runListeners();
    void stopListeners();
    int startError(const QString &reason, int code);
    void postTelemetry(const QString &event, const QVariantHash &values, bool wake);

    QCommandLineParser &m_parser;
    const bool m_isService;
    std::function<void()> m_onStarted;
    StartupSeams &m_seams;
    std::shared_ptr<Control::LocalSocketServer> m_localSocketServer;
};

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

int ServerRun::run()
{
    if (m_seams.startTelemetry)
        m_seams.startTelemetry();
    logStartBanner();
    Render::applyRenderOptions(m_parser);
    if (m_seams.setUpRenderDevices)
        m_seams.setUpRenderDevices(m_parser);

    int result;
    if (!readConfiguration(configurationFilePath(m_parser, QStringLiteral("drovaneconfig.json"))))
        result = startError(QStringLiteral("configuration error"), 1);
    else
        result = runWithLog();

    if (m_seams.releaseObjectCache)
        m_seams.releaseObjectCache();
    logFinished();
    if (m_seams.shutDownRenderEngine)
        m_seams.shutDownRenderEngine();
    if (m_seams.stopTelemetry)
        m_seams.stopTelemetry();
    return result;
}

int ServerRun::runWithLog()
{
    ensureNodeAccessKey();
    if (m_seams.installDcmtkLogBridge)
        m_seams.installDcmtkLogBridge(Storage::dcmtkLogLevel());
    applyLogOptions(m_parser);
    int result = configureLog();
    if (result != 0)
        result = startError(QStringLiteral("log configure error"), result);
    else
        result = runWithDatabase();
    if (m_seams.removeDcmtkLogBridge)
        m_seams.removeDcmtkLogBridge();
    return result;
}

int ServerRun::runWithDatabase()
{
    if (m_seams.registerDatabaseVersions)
        m_seams.registerDatabaseVersions();
    DatabaseSettings settings = Configuration::databaseSettings();

    int result = 0;
    const bool maintenance = !m_isService && m_seams.isDatabaseMaintenanceRequested
        && m_seams.isDatabaseMaintenanceRequested(m_parser);
    if (maintenance) {
        result = m_seams.runDatabaseMaintenance
            ? m_seams.runDatabaseMaintenance(settings, m_parser, databaseParts)
            : 0;
        if (result != 0)
            startError(QStringLiteral("database maintanse error"), result);
    } else {
        result = m_seams.openDatabases ? m_seams.openDatabases(settings, databaseParts) : 0;
        if (result != 0)
            startError(QStringLiteral("database error"), result);
        else
            result = runRoles();
    }

    if (m_seams.closeDatabases)
        m_seams.closeDatabases();
    return result;
}

int ServerRun::runRoles()
{
    for (StartupSeams::Role *role : {&m_seams.control, &m_seams.render, &m_seams.storage}) {
        if (role->registerRoutes)
            role->registerRoutes();
    }

    int result;
    if (m_seams.loadDocumentRules && !m_seams.loadDocumentRules()) {
        Tessal::Log::failure(QStringLiteral("document rules loading error"));
        result = startError(QStringLiteral("load rules error"), 1);
    } else {
        Tessal::Multiprocessing::ThreadPoolManager::setMaxThreadCount(maxThreadPoolThreads(m_parser));
        Tessal::Multiprocessing::ThreadPoolManager::instance();
        for (StartupSeams::Role *role : {&m_seams.control, &m_seams.render, &m_seams.storage}) {
            if (role->registerContextManagers)
                role->registerContextManagers();
        }
        if (m_seams.loadLookupTables)
            m_seams.loadLookupTables(Configuration::renderConfigFilePath());
        const bool dicomReady = !m_seams.initializeDicomBackend || m_seams.initializeDicomBackend();
        if (m_seams.startUserEventJournal)
            m_seams.startUserEventJournal();

        m_localSocketServer = Control::LocalSocketServer::instance();
        QObject::connect(m_localSocketServer.get(), &Control::LocalSocketServer::shutdownRequested,
                         QCoreApplication::instance(), [] { requestApplicationExit(); },
                         Qt::QueuedConnection);

        if (dicomReady) {
            result = runListeners();
        } else {
            Tessal::Log::failure(QStringLiteral("dicom backend initialization error"));
            result = startError(QStringLiteral("dicom backend error"), 1);
        }

        m_localSocketServer.reset();
        if (m_seams.stopUserEventJournal)
            m_seams.stopUserEventJournal();
        if (m_seams.releaseDicomBackend)
            m_seams.releaseDicomBackend();
        if (m_seams.releaseLookupTables)
            m_seams.releaseLookupTables();
        for (StartupSeams::Role *role : {&m_seams.control, &m_seams.render, &m_seams.storage}) {
            if (role->unregisterContextManagers)
                role->unregisterContextManagers();
        }
        Tessal::Multiprocessing::ThreadPoolManager::destroyInstance();
    }

    if (m_seams.clearDocumentRuleLists)
        m_seams.clearDocumentRuleLists();
    for (StartupSeams::Role *role : {&m_seams.control, &m_seams.render, &m_seams.storage}) {
        if (role->clearRoutes)
            role->clearRoutes();
    }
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
    if (!m_localSocketServer->start()) {
        Tessal::Log::error(QStringLiteral("can't start local socket server"));
        return startError(QStringLiteral("local socket not start"), 1);
    }

    const quint16 port = quint16(Configuration::httpPort());
    if (m_seams.startHttpListener) {
        QString errorText;
        if (!m_seams.startHttpListener(port, errorText)) {
            Tessal::Log::error(QStringLiteral("failed to listen port %1: error %2").arg(port).arg(errorText));
            const int result = startError(QStringLiteral("http server not start"), 1);
            m_localSocketServer->stop();
            return result;
        }
        Tessal::Log::info(QStringLiteral("listening port: %1").arg(port));
    }
    const int dicomPort = Configuration::dicomListenerPort();
    if (dicomPort > 0 && m_seams.startDicomListener)
        m_seams.startDicomListener(dicomPort);

    if (m_onStarted)
        m_onStarted();
    postTelemetry(QStringLiteral("application_started"), {}, true);

    QCoreApplication::exec();

    stopListeners();
    return 0;
}

void ServerRun::stopListeners()
{
    Tessal::Log::info(QStringLiteral("stopping..."));
    m_localSocketServer->stop();
    if (m_seams.closeHttpListener)
        m_seams.closeHttpListener();
    if (m_seams.stopDicomListener)
        m_seams.stopDicomListener();
    postTelemetry(QStringLiteral("application_stopped"), {}, true);
}

int ServerRun::startError(const QString &reason, int code)
{
    postTelemetry(QStringLiteral("application_start_error"),
                  {{QStringLiteral("reason"), reason}, {QStringLiteral("exit_code"), code}}, true);
    return code;
}

void ServerRun::postTelemetry(const QString &event, const QVariantHash &values, bool wake)
{
    if (m_seams.postTelemetry)
        m_seams.postTelemetry(event, values, wake);
}

} // namespace

int runServer(int argc, char **argv, bool isService, std::function<void()> onStarted)
{
    StartupSeams &seams = startupSeams();
    if (seams.registerBuiltInResources)
        seams.registerBuiltInResources();

    Process::useOffscreenPlatformWithoutDisplay();
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vistrel Server"));
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                                .arg(versionMajor)
                                                .arg(versionMinor)
                                                .arg(versionPatch)
                                                .arg(QLatin1String(buildTag)));
    if (seams.registerApplicationVersion)
        seams.registerApplicationVersion(versionMajor, versionMinor, versionPatch, QLatin1String(buildTag));
    // Pooled node sockets are handed between threads by this thread's loop.
    NodeConnectionPoolHelper::createApplicationHelper();

    auto parser = std::make_unique<QCommandLineParser>();
    setDefaultLogFilePath(QStringLiteral("drovane.log"));
    Control::setLocalServerName(QStringLiteral("orvantis.vistrel.") + Control::installationIdentifier());

    addLogOptions(*parser);
    addGeneralOptions(*parser, true);
    addDatabaseMaintenanceOptions(*parser);
    Render::addRenderOptions(*parser);
    addCommandOption(*parser);
    parser->process(QCoreApplication::arguments());
    applyGeneralOptions(*parser);

    int result;
    if (isCommandSet(*parser))
        result = Control::sendCommandToInstance(*parser);
    else
        result = ServerRun(*parser, isService, std::move(onStarted)).run();

    NodeConnectionPool::clearPools();
    NodeConnectionPoolHelper::destroyApplicationHelper();
    parser.reset();
    application.reset();
    return result;
}

} // namespace Nimbra

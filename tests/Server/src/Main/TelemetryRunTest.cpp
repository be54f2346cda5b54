/*
 * Runs the real server binary with a configuration written into a temporary folder, with or
 * without a telemetry section that names a collector. One test traces the server's connect calls
 * with strace to show that with no endpoint it opens no IP socket. The other starts a local HTTPS
 * sink and checks the start and stop reports that reach it. Each test starts the server, waits
 * until it is up, and shuts it down through a second run of the binary with --cmd shutdown.
 */
#include "HttpsSink.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

class TelemetryRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // Each test gets a free port, so the server's HTTP listener does not clash with other
        // runs.
        m_port = freeTcpPort();
    }

    void writeConfiguration(const QJsonObject &telemetry)
    {
        QJsonObject configuration =
            QJsonDocument::fromJson(minimalConfiguration(m_folder.path(), m_port)).object();
        // An empty object leaves the configuration with no telemetry key.
        if (!telemetry.isEmpty())
            configuration.insert("telemetry", telemetry);
        writeFile(path("drovaneconfig.json"), QJsonDocument(configuration).toJson());
    }

    QString path(const QString &name) const { return QDir(m_folder.path()).filePath(name); }

    void login()
    {
        QProcess curl;
        // The reply and exit status are discarded; the request is there only to make the server
        // handle a login.
        curl.start("curl", {"-s", "-o", "/dev/null", "-X", "POST", QStringLiteral("http://127.0.0.1:%1/session").arg(m_port),
                            "-d", R"({"login": "user", "password": "ravo"})"});
        curl.waitForFinished(20000);
    }

    void shutdown(ServerProcess &server)
    {
        const RunResult client = runServer(m_folder.path(), {"--cmd", "shutdown"});
        EXPECT_EQ(client.exitCode, 0) << client.standardError.toStdString();
        EXPECT_TRUE(server.waitForExit());
    }

    QTemporaryDir m_folder;
    quint16 m_port = 0;
};

QJsonObject eventOfType(const QByteArray &body, const QString &type)
{
    // Returns the first event of the type, or an empty object, which callers treat as absent.
    for (const QJsonValue &event : QJsonDocument::fromJson(body).object().value("events").toArray()) {
        if (event["event_type"].toString() == type)
            return event.toObject();
    }
    return {};
}

} // namespace

TEST_F(TelemetryRun, WithoutAnEndpointTheServerOpensNoNetworkConnection)
{
    if (QStandardPaths::findExecutable("strace").isEmpty())
        GTEST_SKIP() << "strace is not installed";
    writeConfiguration({});
    ServerProcess server(m_folder.path());
    const QString trace = path("connect.trace");
    server.process().setProgram("strace");
    // -f follows every thread and child of the server, so a connect from any of them lands in the
    // trace file.
    server.start({"-f", "-e", "trace=connect", "-o", trace, "--", QStringLiteral(VISTREL_SERVER_BINARY)});
    ASSERT_TRUE(server.waitForOutput("local socket server started")) << server.output().toStdString();
    login();
    login();
    shutdown(server);
    const QString connects = QString::fromUtf8(readFile(trace));
    // Requiring at least one connect keeps an empty or broken trace from passing the AF_INET
    // check.
    EXPECT_TRUE(connects.contains("connect(")) << "the trace saw no connect at all";
    EXPECT_FALSE(connects.contains("AF_INET")) << connects.toStdString();
}

TEST_F(TelemetryRun, StartAndStopReachTheConfiguredCollector)
{
    HttpsSink sink;
    ASSERT_TRUE(sink.isRunning());
    writeConfiguration(QJsonObject{{"url", sink.url()}, {"ca_file", sink.certificateFile()}});
    ServerProcess server(m_folder.path());
    server.start();
    // Waits up to 40 seconds for the first body, the one sent when the server starts.
    const QList<QByteArray> started = sink.bodies(1, std::chrono::seconds(40));
    ASSERT_FALSE(started.isEmpty()) << server.output().toStdString();
    shutdown(server);

    const QJsonObject body = QJsonDocument::fromJson(started.first()).object();
    EXPECT_TRUE(body.value("local_time").toString().endsWith('Z'));
    EXPECT_FALSE(body.value("installation_id").toString().isEmpty());
    const QJsonObject event = eventOfType(started.first(), "application_started");
    EXPECT_TRUE(event.value("os_name").toString().startsWith("Linux v")) << started.first().constData();
    EXPECT_EQ(event.value("db_type").toString(), "sqlite");
    EXPECT_EQ(event.value("application_type").toString(), "unified");
    EXPECT_FALSE(event.contains("session_id"));
    EXPECT_EQ(event.value("render_device").toArray().first().toObject().value("name").toString(), "CPU")
        << started.first().constData();

    bool stopped = false;
    // Any body returned for a request of two may hold the stop event, so each one is scanned.
    for (const QByteArray &later : sink.bodies(2))
        stopped = stopped || !eventOfType(later, "application_stopped").isEmpty();
    EXPECT_TRUE(stopped);
}

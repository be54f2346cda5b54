/*
 * Runs a MariaDB server of the test's own. create() initializes a data folder in a temporary
 * directory, picks a free port, starts mariadbd and adds an administrator with a password through
 * the root client on the Unix socket. start() and stop() can then restart the same data on the
 * same port, and the destructor stops a server that still runs. The server counts as ready once
 * the client can run a statement, not once the process has started.
 */
#include "PrivateMariaDb.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

const QString user = QStringLiteral("vistrel_admin");
const QString password = QStringLiteral("private-test");
constexpr int waitMs = 60000;

// The server lives in /usr/sbin, which a user's PATH may lack.
QString tool(const QString &name)
{
    // An empty result means neither place has the tool, which isAvailable() treats as not
    // installed.
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin")}) : found;
}

// The server refuses to run as root unless told to.
QStringList userOption()
{
    return ::geteuid() == 0 ? QStringList{QStringLiteral("--user=root")} : QStringList();
}

} // namespace

PrivateMariaDb::~PrivateMariaDb()
{
    stop();
}

bool PrivateMariaDb::isAvailable()
{
    return !tool(QStringLiteral("mariadbd")).isEmpty() && !tool(QStringLiteral("mariadb-install-db")).isEmpty()
        && !tool(QStringLiteral("mariadb")).isEmpty();
}

bool PrivateMariaDb::runClient(const QString &statements, QString *output) const
{
    // --no-defaults keeps the machine's option files out of the login; root logs in over the
    // socket with no password.
    return runTool(tool(QStringLiteral("mariadb")),
                   {QStringLiteral("--no-defaults"), QStringLiteral("-S"), m_socket, QStringLiteral("-u"),
                    QStringLiteral("root"), QStringLiteral("-e"), statements},
                   output);
}

QString PrivateMariaDb::create()
{
    if (!m_folder.isValid())
        return QStringLiteral("no temporary folder");
    m_data = m_folder.path() + QStringLiteral("/data");
    m_socket = m_folder.path() + QStringLiteral("/mariadb.sock");
    QString output;
    // Initializes the data folder without a test database; on failure the tool's merged output is
    // returned.
    if (!runTool(tool(QStringLiteral("mariadb-install-db")),
                 QStringList{QStringLiteral("--no-defaults")} + userOption()
                     + QStringList{QStringLiteral("--datadir=") + m_data,
                                   QStringLiteral("--auth-root-authentication-method=normal"),
                                   QStringLiteral("--skip-test-db")},
                 &output))
        return QStringLiteral("mariadb-install-db failed: ") + output;
    // The port is chosen once here, so later start() calls reuse it.
    m_port = TestSupport::freeTcpPort();
    if (!start())
        return QStringLiteral("the server did not start");
    if (!runClient(QStringLiteral("CREATE USER '%1'@'%' IDENTIFIED BY '%2'; "
                                  "GRANT ALL PRIVILEGES ON *.* TO '%1'@'%' WITH GRANT OPTION; FLUSH PRIVILEGES;")
                       .arg(user, password),
                   &output))
        return QStringLiteral("the administrator was not added: ") + output;
    return QString();
}

bool PrivateMariaDb::start()
{
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    m_server.start(tool(QStringLiteral("mariadbd")),
                   QStringList{QStringLiteral("--no-defaults")} + userOption()
                       + QStringList{QStringLiteral("--datadir=") + m_data, QStringLiteral("--port=%1").arg(m_port),
                                     QStringLiteral("--bind-address=127.0.0.1"), QStringLiteral("--socket=") + m_socket,
                                     QStringLiteral("--pid-file=") + m_folder.path() + QStringLiteral("/mariadb.pid"),
                                     QStringLiteral("--skip-name-resolve"),
                                     QStringLiteral("--character-set-server=utf8mb4"),
                                     QStringLiteral("--collation-server=utf8mb4_unicode_ci"),
                                     QStringLiteral("--log-error=") + m_folder.path() + QStringLiteral("/server.log")});
    if (!m_server.waitForStarted(waitMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Polls every 200 ms for up to 60 s and stops early if mariadbd exits.
    while (m_server.state() == QProcess::Running && waited.elapsed() < waitMs) {
        if (runClient(QStringLiteral("select 1")))
            return true;
        QThread::msleep(200);
    }
    // Ends a half-started server before reporting failure.
    stop();
    return false;
}

bool PrivateMariaDb::stop()
{
    if (m_server.state() == QProcess::NotRunning)
        return true;
    // terminate lets the server shut down cleanly; after 60 s kill still ends it, but the result
    // is false.
    m_server.terminate();
    if (m_server.waitForFinished(waitMs))
        return true;
    m_server.kill();
    m_server.waitForFinished();
    return false;
}

QString PrivateMariaDb::address() const
{
    return QStringLiteral("127.0.0.1:%1:%2:%3").arg(m_port).arg(user, password);
}

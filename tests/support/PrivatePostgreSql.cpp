/*
 * Runs a PostgreSQL server of the test's own with the newest installed tools. create() writes the
 * superuser's password file, runs initdb on a temporary data folder and starts the server on a
 * free port through pg_ctl. When the test runs as root, every tool runs as the postgres user, so
 * the folder is given to that user first. m_running records whether pg_ctl started the server, and
 * the destructor stops it only then.
 */
#include "PrivatePostgreSql.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>

#include <unistd.h>

namespace {

const QString password = QStringLiteral("private-test");

// The newest installed server's tools.
QString binFolder()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A numeric sort orders versions 9, 14 and 16 as 9, 14, 16, where a text sort would put 9
    // last; the loop below then tries 16 first.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(*it);
        // A version folder that lacks either tool is skipped for the next older one.
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

} // namespace

PrivatePostgreSql::~PrivatePostgreSql()
{
    if (m_running)
        stop();
}

bool PrivatePostgreSql::isAvailable() { return !binFolder().isEmpty(); }

bool PrivatePostgreSql::runPostgreSqlTool(const QString &tool, const QStringList &arguments, QString *output) const
{
    const QString program = binFolder() + QLatin1Char('/') + tool;
    // The server refuses to run as root.
    if (::geteuid() == 0)
        return runTool(QStringLiteral("runuser"),
                       QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program}
                           + arguments,
                       output);
    return runTool(program, arguments, output);
}

QString PrivatePostgreSql::create()
{
    if (!m_folder.isValid())
        return QStringLiteral("no temporary folder");
    m_data = m_folder.path() + QStringLiteral("/data");
    const QString passwordFile = m_folder.path() + QStringLiteral("/password");
    QFile file(passwordFile);
    // initdb reads the superuser's password from this file.
    if (!file.open(QIODevice::WriteOnly) || file.write(password.toUtf8() + '\n') < 0)
        return QStringLiteral("cannot write the password file");
    file.close();
    if (::geteuid() == 0) {
        // The postgres user must own the folder to create the data folder in it, and 755 lets it
        // enter the folder.
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres"), m_folder.path()});
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("755"), m_folder.path()});
    }
    QString output;
    // scram-sha-256 makes logins use the password; --no-locale keeps sorting independent of the
    // machine's locale.
    if (!runPostgreSqlTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), m_data, QStringLiteral("-U"), QStringLiteral("postgres"),
                  QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + passwordFile,
                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale")},
                 &output))
        return QStringLiteral("initdb failed: ") + output;
    m_port = TestSupport::freeTcpPort();
    if (!start())
        return QStringLiteral("the server did not start");
    return QString();
}

bool PrivatePostgreSql::start()
{
    // -w with -t 60 makes pg_ctl return only once the server accepts connections or 60 s have
    // passed; -o gives the server its port, its TCP address and the folder for its socket.
    m_running = runPostgreSqlTool(QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), m_data, QStringLiteral("-l"), m_folder.path() + QStringLiteral("/server.log"),
                         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                         QStringLiteral("-p %1 -h 127.0.0.1 -k %2").arg(m_port).arg(m_folder.path()),
                         QStringLiteral("start")});
    return m_running;
}

bool PrivatePostgreSql::stop()
{
    // Fast mode ends open sessions instead of waiting for them; on failure m_running stays true,
    // so the destructor tries again.
    const bool stopped = runPostgreSqlTool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_data, QStringLiteral("-m"),
                                                           QStringLiteral("fast"), QStringLiteral("-w"),
                                                           QStringLiteral("stop")});
    if (stopped)
        m_running = false;
    return stopped;
}

QString PrivatePostgreSql::address() const
{
    // The superuser postgres is the administrator, with the password written to the file.
    return QStringLiteral("127.0.0.1:%1:postgres:%2").arg(m_port).arg(password);
}

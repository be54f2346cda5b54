/*
 * Runs wrk as a child process and reads its rate and error lines from the text it prints. It also
 * runs nginx from a temporary folder as the comparison server. An Nginx object collects files with
 * addFile, each under root/ with its content type remembered. start() then picks a loopback port,
 * writes nginx.conf with one exact-match location per file and launches nginx in the foreground.
 * The destructor stops that process.
 */
#include "WrkYardstick.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>

namespace WrkYardstick {

// Binds port 0 to learn a port the system considers free, and releases it when server goes out of
// scope. A failed listen gives 0.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

Figure runWrk(const QString &url, int threads, int connections, int seconds, const QStringList &extraArguments)
{
    QProcess wrk;
    wrk.start(QStringLiteral("wrk"), QStringList{QStringLiteral("-t%1").arg(threads),
                                                 QStringLiteral("-c%1").arg(connections),
                                                 QStringLiteral("-d%1s").arg(seconds)}
                                         + extraArguments + QStringList{url});
    // Waits for the run time plus 30 seconds before reading the output.
    wrk.waitForFinished(seconds * 1000 + 30000);
    const QString output = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    Figure figure;
    const auto rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    // If there is no Requests/sec line, the rate stays 0 and the error text is replaced below with
    // wrk's stderr.
    if (rate.hasMatch())
        figure.requestsPerSecond = rate.captured(1).toDouble();
    const auto socketErrors = QRegularExpression(QStringLiteral("Socket errors:[^\\n]*")).match(output);
    const auto non2xx = QRegularExpression(QStringLiteral("Non-2xx[^\\n]*")).match(output);
    // Missing lines capture as empty, and trimming removes the space between them.
    figure.errors = (socketErrors.captured(0) + QLatin1Char(' ') + non2xx.captured(0)).trimmed();
    if (!rate.hasMatch())
        figure.errors = QStringLiteral("wrk failed: ") + QString::fromLocal8Bit(wrk.readAllStandardError()).trimmed();
    return figure;
}

Nginx::Nginx()
{
    // nginx's workers run as another user and must read the files.
    QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QDir(m_folder.path()).mkpath(QStringLiteral("root"));
    QDir(m_folder.path()).mkpath(QStringLiteral("logs"));
}

Nginx::~Nginx()
{
    // terminate() asks nginx to stop, and up to 5 seconds are allowed for it.
    m_process.terminate();
    m_process.waitForFinished(5000);
}

QString Nginx::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

void Nginx::addFile(const QString &path, const QByteArray &bytes, const QString &contentType)
{
    // A URL path such as /small lands at root/small, the folder nginx serves.
    writeFile(QStringLiteral("root") + path, bytes);
    m_contentTypes.insert(path, contentType);
}

bool Nginx::start()
{
    m_port = freePort();
    QString locations;
    // Each served path gets an exact-match location that only sets its content type.
    for (auto it = m_contentTypes.cbegin(); it != m_contentTypes.cend(); ++it)
        locations += QStringLiteral("        location = %1 { default_type \"%2\"; }\n").arg(it.key(), it.value());
    // "daemon off" keeps nginx attached as this QProcess. The pid, log and temp paths all point
    // into the folder, and keepalive_requests lets one wrk connection stay open for a whole run.
    writeFile(QStringLiteral("nginx.conf"), QStringLiteral(R"(daemon off;
worker_processes auto;
pid %1/nginx.pid;
error_log %1/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_requests 1000000;
    client_body_temp_path %1/logs;
    proxy_temp_path %1/logs;
    fastcgi_temp_path %1/logs;
    uwsgi_temp_path %1/logs;
    scgi_temp_path %1/logs;
    server {
        listen 127.0.0.1:%2;
        root %1/root;
%3    }
}
)").arg(m_folder.path()).arg(m_port).arg(locations).toUtf8());
    m_process.start(QStringLiteral("nginx"), {QStringLiteral("-c"), m_folder.filePath(QStringLiteral("nginx.conf")),
                                              QStringLiteral("-p"), m_folder.path()});
    // True once the process has launched, waiting up to 10 seconds.
    return m_process.waitForStarted(10000);
}

QString Nginx::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

} // namespace WrkYardstick

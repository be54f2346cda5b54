// Requests per second of the control HTTP server against nginx serving the
// same bytes, measured with wrk on loopback.
#include "Http/ControlRoutes.h"
#include "Http/RequestListener.h"
#include "Http/Result.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

namespace {

QByteArray &routedBody()
{
    static QByteArray body(200 * 1024, 'b');
    return body;
}

Nimbra::Result bodyRoute()
{
    return Nimbra::Result::ok(routedBody());
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

struct Figure
{
    double requestsPerSecond = 0;
    QString errors;
};

Figure runWrk(const QString &url, int connections, int seconds)
{
    QProcess wrk;
    const int threads = std::min(connections, 4);
    wrk.start(QStringLiteral("wrk"), {QStringLiteral("-t%1").arg(threads), QStringLiteral("-c%1").arg(connections),
                                      QStringLiteral("-d%1s").arg(seconds), url});
    wrk.waitForFinished(seconds * 1000 + 30000);
    const QString output = QString::fromLocal8Bit(wrk.readAllStandardOutput());
    Figure figure;
    const auto rate = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(output);
    if (rate.hasMatch())
        figure.requestsPerSecond = rate.captured(1).toDouble();
    const auto socketErrors = QRegularExpression(QStringLiteral("Socket errors:[^\\n]*")).match(output);
    const auto non2xx = QRegularExpression(QStringLiteral("Non-2xx[^\\n]*")).match(output);
    figure.errors = (socketErrors.captured(0) + QLatin1Char(' ') + non2xx.captured(0)).trimmed();
    if (!rate.hasMatch())
        figure.errors = QStringLiteral("wrk failed: ") + QString::fromLocal8Bit(wrk.readAllStandardError()).trimmed();
    return figure;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 3;

    QTemporaryDir folder;
    // nginx's workers run as another user and must read the files.
    QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                             | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QDir(folder.path()).mkpath(QStringLiteral("root"));
    QDir(folder.path()).mkpath(QStringLiteral("logs"));
    const QByteArray features = QJsonDocument(Nimbra::Control::featuresJson()).toJson(QJsonDocument::Indented);
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
    write(QStringLiteral("root/features"), features);
    write(QStringLiteral("root/body"), routedBody());

    const quint16 nginxPort = freePort();
    write(QStringLiteral("nginx.conf"), QStringLiteral(R"(daemon off;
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
        location = /features { default_type "application/json; charset=UTF-8"; }
        location = /body { default_type "text/plain; charset=UTF-8"; }
    }
}
)").arg(folder.path()).arg(nginxPort).toUtf8());
    QProcess nginx;
    nginx.start(QStringLiteral("nginx"), {QStringLiteral("-c"), folder.filePath(QStringLiteral("nginx.conf")),
                                          QStringLiteral("-p"), folder.path()});
    if (!nginx.waitForStarted(10000)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }

    Nimbra::Control::registerRoutes();
    Nimbra::Control::noSessionRoute(QStringLiteral("/body")).add(Nimbra::Http::Get, bodyRoute);
    Nimbra::Control::RequestListener listener;
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "listener did not start\n");
        return 1;
    }
    const quint16 ownPort = listener.serverPort();

    std::thread runner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("%-10s %5s %14s %14s %7s  %s\n", "path", "conns", "server req/s", "nginx req/s", "ratio", "errors (server | nginx)");
        for (const char *path : {"/features", "/body"}) {
            for (int connections : {1, 16, 64}) {
                const Figure own = runWrk(QStringLiteral("http://127.0.0.1:%1%2").arg(ownPort).arg(QLatin1String(path)), connections, seconds);
                const Figure yardstick = runWrk(QStringLiteral("http://127.0.0.1:%1%2").arg(nginxPort).arg(QLatin1String(path)), connections, seconds);
                const double ratio = yardstick.requestsPerSecond > 0 ? own.requestsPerSecond / yardstick.requestsPerSecond : 0;
                std::printf("%-10s %5d %14.0f %14.0f %7.2f  %s | %s\n", path, connections, own.requestsPerSecond,
                            yardstick.requestsPerSecond, ratio, qPrintable(own.errors), qPrintable(yardstick.errors));
                std::fflush(stdout);
            }
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    listener.close();
    nginx.terminate();
    nginx.waitForFinished(5000);
    Nimbra::Control::clearRoutes();
    return 0;
}

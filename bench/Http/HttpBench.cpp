// Requests per second of the control HTTP server against nginx serving the
// same bytes, measured with wrk on loopback.
#include "Http/ControlRoutes.h"
#include "Http/RequestListener.h"
#include "Http/Result.h"
#include "WrkYardstick.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 3;

    WrkYardstick::Nginx nginx;
    nginx.addFile(QStringLiteral("/features"), QJsonDocument(Nimbra::Control::featuresJson()).toJson(QJsonDocument::Indented),
                  QStringLiteral("application/json; charset=UTF-8"));
    nginx.addFile(QStringLiteral("/body"), routedBody(), QStringLiteral("text/plain; charset=UTF-8"));
    if (!nginx.start()) {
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
                const int threads = std::min(connections, 4);
                const WrkYardstick::Figure own = WrkYardstick::runWrk(
                    QStringLiteral("http://127.0.0.1:%1%2").arg(ownPort).arg(QLatin1String(path)), threads, connections, seconds);
                const WrkYardstick::Figure yardstick =
                    WrkYardstick::runWrk(nginx.url(QLatin1String(path)), threads, connections, seconds);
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
    Nimbra::Control::clearRoutes();
    return 0;
}

// Requests per second of the control HTTP server against nginx serving the
// same bytes, measured with wrk on loopback. Each case alternates the two
// servers over a few rounds and prints the medians, so that a burst of load
// from elsewhere on the machine touches both alike.
//
// Usage: http-bench [seconds per run] [rounds]   (default 2 3)
#include "Http/ControlRoutes.h"
#include "Http/RequestListener.h"
#include "Http/Result.h"
#include "WrkYardstick.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// A function-local static is made on first call, so nginx's file and the /body route send the same
// 200 KiB.
QByteArray &routedBody()
{
    static QByteArray body(200 * 1024, 'b');
    return body;
}

// These 1 KiB are served both by nginx at /small and by the server's /small route.
QByteArray &smallBody()
{
    static QByteArray body(1024, 's');
    return body;
}

Nimbra::Result bodyRoute()
{
    return Nimbra::Result::ok(routedBody());
}

Nimbra::Result smallRoute()
{
    return Nimbra::Result::ok(smallBody());
}

// Sorts a copy. For an even count it takes the upper of the two middle values ({1, 2, 3, 4} gives
// 3), and an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Both arguments are lifted to at least 1, so text that is not a number gives 1 second or 1
    // round.
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 2;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;

    WrkYardstick::Nginx nginx;
    nginx.addFile(QStringLiteral("/features"), QJsonDocument(Nimbra::Control::featuresJson()).toJson(QJsonDocument::Indented),
                  QStringLiteral("application/json; charset=UTF-8"));
    nginx.addFile(QStringLiteral("/small"), smallBody(), QStringLiteral("text/plain; charset=UTF-8"));
    nginx.addFile(QStringLiteral("/body"), routedBody(), QStringLiteral("text/plain; charset=UTF-8"));
    if (!nginx.start()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }

    Nimbra::Control::registerRoutes();
    // These are added after registerRoutes() so that both paths exist on the server as well as in
    // nginx.
    Nimbra::Control::noSessionRoute(QStringLiteral("/small")).add(Nimbra::Http::Get, smallRoute);
    Nimbra::Control::noSessionRoute(QStringLiteral("/body")).add(Nimbra::Http::Get, bodyRoute);
    Nimbra::Control::RequestListener listener;
    // Port 0 lets the system choose; serverPort() reads back which one it chose.
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "listener did not start\n");
        return 1;
    }
    const quint16 ownPort = listener.serverPort();

    // wrk blocks this thread while app.exec() keeps the main thread's event loop running for the
    // listener.
    std::thread runner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("%-10s %5s %14s %14s %7s  %s\n", "path", "conns", "server req/s", "nginx req/s", "ratio", "errors (server | nginx)");
        for (const char *path : {"/features", "/small", "/body"}) {
            for (int connections : {1, 16, 64}) {
                // wrk needs at least as many connections as threads, and threads stop at 4.
                const int threads = std::min(connections, 4);
                std::vector<double> own;
                std::vector<double> yardstick;
                QString ownErrors;
                QString yardstickErrors;
                for (int round = 0; round < rounds; ++round) {
                    const WrkYardstick::Figure ours = WrkYardstick::runWrk(
                        QStringLiteral("http://127.0.0.1:%1%2").arg(ownPort).arg(QLatin1String(path)), threads,
                        connections, seconds);
                    const WrkYardstick::Figure theirs =
                        WrkYardstick::runWrk(nginx.url(QLatin1String(path)), threads, connections, seconds);
                    own.push_back(ours.requestsPerSecond);
                    yardstick.push_back(theirs.requestsPerSecond);
                    // Error texts from all rounds are joined with spaces; trimming drops the gaps
                    // left by rounds that had none.
                    ownErrors = (ownErrors + QLatin1Char(' ') + ours.errors).trimmed();
                    yardstickErrors = (yardstickErrors + QLatin1Char(' ') + theirs.errors).trimmed();
                }
                // The ratio is 0 when nginx gave no rate.
                const double ratio = median(yardstick) > 0 ? median(own) / median(yardstick) : 0;
                std::printf("%-10s %5d %14.0f %14.0f %7.2f  %s | %s\n", path, connections, median(own),
                            median(yardstick), ratio, qPrintable(ownErrors), qPrintable(yardstickErrors));
                std::fflush(stdout);
            }
        }
        // Queued so that quit() runs on the application's thread rather than this one.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    // Joined only after exec() returns, which the queued quit brings about.
    runner.join();
    listener.close();
    Nimbra::Control::clearRoutes();
    return 0;
}

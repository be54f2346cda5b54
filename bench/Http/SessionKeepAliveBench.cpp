// Requests per second of POST "/session/keep-alive" with 1 000 and 10 000
// live sessions against nginx serving a 2-byte file, measured with wrk on
// loopback in the same run.
#include "Http/ControlRoutes.h"
#include "Http/RequestListener.h"
#include "Session/ControlSessionParts.h"
#include "Session/Session.h"
#include "Session/SessionManager.h"
#include "User/UserDemoSession.h"
#include "User/UserDemoSessionFeatures.h"
#include "WrkYardstick.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <thread>

namespace {

// Demo sessions: live sessions that keep no database rows.
std::shared_ptr<Nimbra::Control::Session> addSessions(int count)
{
    using namespace Nimbra::Control;
    // Returns the last session made, or null when count is 0. i restarts at 0 on each call, so the
    // values i + 1 repeat between batches, while the ids come from nextSessionId().
    std::shared_ptr<Session> last;
    for (int i = 0; i < count; ++i) {
        auto features = std::make_shared<Implementation::UserDemoSessionFeatures>(i + 1, QStringLiteral("demo"));
        last = std::make_shared<Implementation::UserDemoSession>(nextSessionId(), i + 1, SessionParams(1, QByteArray()),
                                                                 features);
        // Each session stays registered for the rest of the run, so later batches add to earlier
        // ones.
        addSession(last);
    }
    return last;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 3;

    WrkYardstick::Nginx nginx;
    nginx.addFile(QStringLiteral("/alive"), "{}", QStringLiteral("application/json; charset=UTF-8"));
    // This wrk script switches requests to POST. Only the server's run gets it, so nginx sees GET
    // for its static file.
    const QString script = nginx.writeFile(QStringLiteral("post.lua"), "wrk.method = \"POST\"\n");
    if (!nginx.start()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }

    // Registered before the routes and unregistered after clearRoutes() at the end, in reverse
    // order.
    Nimbra::Control::registerSessionContextManagers();
    Nimbra::Control::registerRoutes();
    Nimbra::Control::RequestListener listener;
    if (!listener.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "listener did not start\n");
        return 1;
    }
    const quint16 ownPort = listener.serverPort();

    std::thread runner([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::printf("%9s %14s %14s %7s  %s\n", "sessions", "server req/s", "nginx req/s", "ratio",
                    "errors (server | nginx)");
        int live = 0;
        for (int sessions : {1000, 10000}) {
            // Only the difference is added: 1000 at first, then 9000 more to reach 10000.
            const auto session = addSessions(sessions - live);
            live = sessions;
            // Every request uses the newest session's id and key; the other sessions only add to
            // the number held live.
            const QString url = QStringLiteral("http://127.0.0.1:%1/session/keep-alive?sessionId=%2&sessionKey=%3")
                                    .arg(ownPort)
                                    .arg(session->id())
                                    .arg(QString::fromLatin1(session->key()));
            // Both servers get 2 wrk threads and 64 connections.
            const WrkYardstick::Figure own = WrkYardstick::runWrk(url, 2, 64, seconds, {QStringLiteral("-s"), script});
            const WrkYardstick::Figure yardstick =
                WrkYardstick::runWrk(nginx.url(QStringLiteral("/alive")), 2, 64, seconds);
            // The ratio is 0 when nginx gave no rate.
            const double ratio = yardstick.requestsPerSecond > 0 ? own.requestsPerSecond / yardstick.requestsPerSecond : 0;
            std::printf("%9d %14.0f %14.0f %7.2f  %s | %s\n", sessions, own.requestsPerSecond,
                        yardstick.requestsPerSecond, ratio, qPrintable(own.errors), qPrintable(yardstick.errors));
            std::fflush(stdout);
        }
        // Queued onto the application's thread; exec() then returns and the main thread joins the
        // runner.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    listener.close();
    Nimbra::Control::clearRoutes();
    Nimbra::Control::unregisterSessionContextManagers();
    return 0;
}

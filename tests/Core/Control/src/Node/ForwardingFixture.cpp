/*
 * Fixture for the control routes with recording render and storage handlers behind them. One
 * handler, recordingRole, and the telemetry hook share the namespace-scope state below, all under
 * roleMutex; the accessors return copies taken under it. SetUp starts the event queues, installs
 * the hook, registers the control routes and makes two user sessions (users 5 and 6), each with a
 * page context, then clears what setup recorded. request builds a parser in memory and answers it
 * through Control::RequestProcessor, so nothing goes over a socket.
 */
#include "ForwardingFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Http/RequestProcessor.h"
#include "Render/RequestProcessor.h"
#include "Telemetry/TelemetryEvent.h"
#include "Telemetry/TelemetryNameRegistry.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonDocument>

#include <mutex>

using namespace Nimbra;

namespace {

// One lock for all five globals, taken by the handler, the hook and every accessor.
std::mutex roleMutex;
QStringList roleCalls;
QUrlQuery roleQuery;
// A path with no entry gets a default RoleReply: 200, "role body", "X-Role: test".
QHash<QString, RoleReply> roleReplies;
QStringList telemetry;

void recordingRole(HttpResponse &response, HttpRequestParser &request)
{
    QByteArray body;
    request.readBody(body);
    const QString path = request.url().path();
    std::lock_guard<std::mutex> lock(roleMutex);
    roleCalls.append(QStringLiteral("%1 %2 %3 | %4")
                         .arg(QString::fromLatin1(Http::methodName(request.method())), path,
                              request.query().toString(QUrl::FullyDecoded), QString::fromUtf8(body)));
    // Each call overwrites this, so lastQuery only sees the most recent request.
    roleQuery = request.query();
    // The reply is chosen by path alone; the method and query do not matter.
    const RoleReply reply = roleReplies.value(path);
    response.set(reply.status, reply.body, reply.headers);
}

} // namespace

void ForwardingTest::SetUp()
{
    SessionTestBase::SetUp();
    Control::startEventQueues();
    setTelemetryPostHook([](const QList<TelemetryEvent> &events) {
        std::lock_guard<std::mutex> lock(roleMutex);
        for (const TelemetryEvent &event : events)
            telemetry.append(QStringLiteral("%1 %2").arg(telemetryEventNames().nameOf(event.eventCode()),
                                                         event.values().value(TelemetryParameters::contextId).toString()));
    });
    Control::registerRoutes();
    a = addUserSession(5);
    b = addUserSession(6);
    pageA = pageContext(a);
    pageB = pageContext(b);
    // Drops the calls and events caused by the two page-context requests above, so each test
    // starts empty.
    clear();
}

void ForwardingTest::TearDown()
{
    // The hook is removed before the globals it writes to are cleared.
    setTelemetryPostHook({});
    Control::clearRoutes();
    {
        std::lock_guard<std::mutex> lock(roleMutex);
        roleCalls.clear();
        roleReplies.clear();
        roleQuery.clear();
        telemetry.clear();
    }
    SessionTestBase::TearDown();
    Control::stopEventQueues();
}

void ForwardingTest::recordRole(NodeType role, const QString &path, bool postOnly)
{
    // Any role other than Render gets the storage route tree.
    HttpRoute route(role == NodeType::Render ? &Render::routeTree() : &Storage::routeTree(), path);
    route.add(Http::Post, recordingRole);
    if (!postOnly)
        route.add(Http::Get, recordingRole);
}

QString ForwardingTest::items(const std::shared_ptr<Control::Session> &session)
{
    return QStringLiteral("sessionId=%1&sessionKey=%2").arg(session->id()).arg(QString::fromLatin1(session->key()));
}

Answer ForwardingTest::request(int method, const QString &path, const std::shared_ptr<Control::Session> &session,
                               const QByteArray &body, const QByteArray &headers)
{
    QString target = path;
    // Adds '&' when the path already has a query, e.g. "/x?y=1" becomes
    // "/x?y=1&sessionId=...&sessionKey=...". A null session adds no session items.
    if (session)
        target += (path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + items(session);
    HttpRequestParser parser(nullptr, method, HttpRequestParser::urlFromTarget(target.toUtf8()), body, headers);
    HttpResponse response(0, &parser);
    Control::RequestProcessor::answer(parser, response);
    return {response.status(), response.body(), response.headerLines(), response.keepAlive()};
}

qint64 ForwardingTest::pageContext(const std::shared_ptr<Control::Session> &session)
{
    // The id comes from the JSON body of the page-context answer.
    return controlRequest(Http::Post, "/pagecontext?" + items(session)).json().value("id").toVariant().toLongLong();
}

qint64 ForwardingTest::eventQueue(const std::shared_ptr<Control::Session> &session)
{
    const Answer created = request(Http::Post, "/eventqueue", session);
    // Prints the body on failure; a missing "id" then yields 0.
    EXPECT_EQ(created.status, 201) << created.body.constData();
    return QJsonDocument::fromJson(created.body).object().value("id").toVariant().toLongLong();
}

QStringList ForwardingTest::calls()
{
    std::lock_guard<std::mutex> lock(roleMutex);
    return roleCalls;
}

QUrlQuery ForwardingTest::lastQuery()
{
    std::lock_guard<std::mutex> lock(roleMutex);
    return roleQuery;
}

QStringList ForwardingTest::events()
{
    std::lock_guard<std::mutex> lock(roleMutex);
    return telemetry;
}

// Replies and the last query are left alone, so replies set by a test stay in force across clears.
void ForwardingTest::clear()
{
    std::lock_guard<std::mutex> lock(roleMutex);
    roleCalls.clear();
    telemetry.clear();
    NodeStandIns::clearCalls();
}

void ForwardingTest::reply(const QString &path, const RoleReply &reply)
{
    std::lock_guard<std::mutex> lock(roleMutex);
    // insert replaces an earlier reply for the same path.
    roleReplies.insert(path, reply);
}

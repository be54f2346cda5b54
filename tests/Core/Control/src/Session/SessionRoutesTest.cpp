#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/RequestProcessor.h"
#include "Session/Login.h"
#include "Session/SessionErrors.h"
#include "Session/SessionManager.h"
#include "Session/SessionRoutes.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryEvent.h"
#include "Telemetry/TelemetryNameRegistry.h"

#include "RecordingLog.h"
#include "SessionFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QThread>

#include <mutex>

using namespace Nimbra;

namespace {

class SessionRoutesTest : public SessionTestBase
{
protected:
    void SetUp() override
    {
        SessionTestBase::SetUp();
        // The hook captures this, so it appends to this test's list; postedTelemetry reads it
        // under the same mutex.
        setTelemetryPostHook([this](const QList<TelemetryEvent> &events) {
            std::lock_guard<std::mutex> lock(telemetryMutex);
            for (const TelemetryEvent &event : events)
                telemetry.append(telemetryEventNames().nameOf(event.eventCode()));
        });
    }

    void TearDown() override
    {
        // Cleared first because the hook points at this test object, which is destroyed after
        // TearDown.
        setTelemetryPostHook({});
        Control::clearRoutes();
        SessionTestBase::TearDown();
    }

    void registerRoutes() { Control::registerRoutes(); }

    ControlAnswer request(int method, const QString &target, const QByteArray &body = QByteArray(),
                   const QByteArray &headers = QByteArray())
    {
        return controlRequest(method, target, body, headers);
    }

    static QString items(const std::shared_ptr<Control::Session> &session)
    {
        // Query items carrying the session id and key, used by every route that looks up a session
        // from the query.
        return QStringLiteral("sessionId=%1&sessionKey=%2").arg(session->id()).arg(QString::fromLatin1(session->key()));
    }

    QStringList postedTelemetry()
    {
        std::lock_guard<std::mutex> lock(telemetryMutex);
        return telemetry;
    }

    std::mutex telemetryMutex;
    QStringList telemetry;
};

} // namespace

TEST_F(SessionRoutesTest, PageContextsAreMirroredAndTheFirstStaysTheSessions)
{
    registerRoutes();
    auto session = addUserSession(5);
    NodeStandIns::clearCalls();
    // Two page contexts on one session: ids are consecutive, and the session keeps the first as
    // its own.
    const ControlAnswer first = request(Http::Post, "/pagecontext?" + items(session));
    const ControlAnswer second = request(Http::Post, "/pagecontext?" + items(session));
    ASSERT_EQ(first.status, 201);
    ASSERT_EQ(second.status, 201);
    const qint64 id = first.json().value("id").toVariant().toLongLong();
    EXPECT_EQ(second.json().value("id").toVariant().toLongLong(), id + 1);
    EXPECT_EQ(session->pageContextId(), id);
    // Only the first two calls are compared: render is mirrored before storage, each with the page
    // context id and that node's session id.
    EXPECT_EQ(NodeStandIns::calls().mid(0, 2),
              (QStringList{QStringLiteral("render /pageContext/create id=%1&session=%2").arg(id).arg(session->renderSessionId()),
                           QStringLiteral("storage /pageContext/create id=%1&session=%2")
                               .arg(id)
                               .arg(session->storageSessionId())}));
    // One event for each page context created.
    EXPECT_EQ(postedTelemetry(), (QStringList{"context_created", "context_created"}));
}

TEST_F(SessionRoutesTest, DeletingPageContextsChecksTheOwner)
{
    registerRoutes();
    auto owner = addUserSession(5);
    auto other = addUserSession(6);
    const qint64 id = request(Http::Post, "/pagecontext?" + items(owner)).json().value("id").toVariant().toLongLong();
    NodeStandIns::clearCalls();

    // The other session's valid credentials are not enough. As the later call list shows, this
    // refusal sends nothing to the nodes.
    const ControlAnswer foreign = request(Http::Delete, QStringLiteral("/pagecontext/%1?").arg(id) + items(other));
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body, "foreign session page context");
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/pagecontext/%1?").arg(id) + items(owner)).status, 200);
    EXPECT_EQ(NodeStandIns::calls(),
              (QStringList{QStringLiteral("render /pageContext/close id=%1&session=%2").arg(id).arg(owner->renderSessionId()),
                           QStringLiteral("storage /pageContext/close id=%1&session=%2")
                               .arg(id)
                               .arg(owner->storageSessionId())}));
    // The context is gone after the owner's delete, so a repeat finds nothing.
    const ControlAnswer again = request(Http::Delete, QStringLiteral("/pagecontext/%1?").arg(id) + items(owner));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.body, "page context not found");
    const ControlAnswer letters = request(Http::Delete, "/pagecontext/abc?" + items(owner));
    EXPECT_EQ(letters.status, 400);
    // A non-numeric path parameter fails conversion with 400 before any lookup.
    EXPECT_EQ(letters.body, "unable to convert request param #0: abc to long integer");
    // Deleting a second page context does not change the id the session reports.
    EXPECT_EQ(owner->pageContextId(), id);
}

TEST_F(SessionRoutesTest, FailedMirrorsLeaveNoPageContext)
{
    registerRoutes();
    auto session = addUserSession(5);
    // The failure persists until reset, so every render create in this part fails.
    NodeStandIns::fail("render /pageContext/create", 409, "page context already exists");
    const ControlAnswer render = request(Http::Post, "/pagecontext?" + items(session));
    EXPECT_EQ(render.status, 500);
    // A plain-text node body is appended to the control role's message.
    EXPECT_EQ(render.body, "unable to create render node page context: page context already exists");

    NodeStandIns::reset();
    // The JSON content type makes the node's body nest under nestedError; details carries the
    // node's status as text.
    NodeStandIns::fail("storage /pageContext/create", 404, R"({"error":"sessionNotFound"})",
                       "Content-Type: application/json; charset=UTF-8\r\n");
    const ControlAnswer storage = request(Http::Post, "/pagecontext?" + items(session));
    EXPECT_EQ(storage.status, 500);
    EXPECT_EQ(storage.json(), QJsonDocument::fromJson(R"({"error":"storageNodeError",
        "message":"failed to create storage node page context","details":"404",
        "nestedError":{"error":"sessionNotFound"}})").object());
    // The render mirror made before the storage failure is closed again.
    EXPECT_EQ(NodeStandIns::calls().filter("render /pageContext/close").size(), 1);
    // Neither attempt set the session's page context, and neither posted telemetry.
    EXPECT_EQ(session->pageContextId(), -1);
    EXPECT_TRUE(postedTelemetry().isEmpty());
}

TEST_F(SessionRoutesTest, PageContextOfASessionClosedMeanwhileIsRefused)
{
    auto session = addUserSession(5);
    Control::closeSession(session->id());
    NodeStandIns::clearCalls();
    std::shared_ptr<Control::PageContext> pageContext;
    // Called directly on a session already closed: the result is Unauthorized, yet pageContext is
    // still filled in.
    const Result result = Control::createPageContext(nullptr, session, pageContext, -1);
    EXPECT_EQ(result.kind, Result::Unauthorized);
    EXPECT_EQ(result.body, "session not found");
    EXPECT_EQ(session->pageContextId(), -1);
    const qint64 id = pageContext->id();
    // Releasing that page context is what sends the storage close checked below.
    pageContext.reset();
    EXPECT_TRUE(NodeStandIns::calls().contains(
        QStringLiteral("storage /pageContext/close id=%1&session=%2").arg(id).arg(session->storageSessionId())));
}

TEST_F(SessionRoutesTest, ASessionsEndTakesItsPageContextsWithoutClosingThemTwice)
{
    TestSupport::LogRecorder log;
    registerRoutes();
    {
        auto session = addUserSession(5);
        ASSERT_EQ(request(Http::Post, "/pagecontext?" + items(session)).status, 201);
        NodeStandIns::clearCalls();
        // The session's last reference ends with this block, after the close request.
        EXPECT_EQ(request(Http::Post, "/session/close?" + items(session)).status, 200);
    }
    // The page context goes last, on the session's release thread.
    QElapsedTimer timer;
    timer.start();
    while (!log.contains(Tessal::Log::Debug, QStringLiteral("destroying page contexts...")) && timer.elapsed() < 5000)
        QThread::msleep(5);
    ASSERT_TRUE(log.contains(Tessal::Log::Debug, QStringLiteral("destroying page contexts...")));
    // The page context is not closed on its own: the nodes get only the two session closes, one
    // for render and one for storage.
    EXPECT_TRUE(NodeStandIns::calls().filter("/pageContext/close").isEmpty());
    EXPECT_EQ(NodeStandIns::calls().filter("/session/close").size(), 2);
}

TEST_F(SessionRoutesTest, ClosingEndsTheSessionForEveryLaterRequest)
{
    registerRoutes();
    auto session = addUserSession(5);
    const ControlAnswer alive = request(Http::Post, "/session/keep-alive?" + items(session));
    EXPECT_EQ(alive.status, 200);
    // Keep-alive and close both answer an empty JSON object.
    EXPECT_EQ(alive.body, "{}");
    const ControlAnswer closed = request(Http::Post, "/session/close?" + items(session));
    EXPECT_EQ(closed.status, 200);
    EXPECT_EQ(closed.body, "{}");
    const ControlAnswer after = request(Http::Post, "/session/keep-alive?" + items(session));
    EXPECT_EQ(after.status, 401);
    EXPECT_EQ(after.body, "session not found");
    // Keep-alive posts nothing; the close posts one event.
    EXPECT_EQ(postedTelemetry(), QStringList{"session_closed"});
}

TEST_F(SessionRoutesTest, CookieModeClosesUnderThePathPrefixAndLogsInWithout)
{
    Configuration::setSessionDataInCookie(true);
    registerRoutes();
    auto session = addUserSession(5);
    const QByteArray cookie = "Cookie: sessionKey=" + session->key() + "\r\n";
    // In cookie mode the session id sits in the path and the key arrives in the Cookie header.
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/%1/session").arg(session->id()), {}, cookie).status, 200);
    EXPECT_EQ(Control::findSession(session->id()), nullptr);
    // An empty login body is refused with 403 sessionTypeProhibited.
    const ControlAnswer login = request(Http::Post, "/session", "{}");
    EXPECT_EQ(login.status, 403);
    EXPECT_EQ(login.body, R"({"error":"sessionTypeProhibited"})");
}

TEST_F(SessionRoutesTest, OversizedCloseIsRefusedBeforeTheLookup)
{
    registerRoutes();
    // 262145 bytes is refused with 413. 262144 passes the size check and fails only at the session
    // lookup, so the limit includes 262144.
    EXPECT_EQ(request(Http::Post, "/session/close", QByteArray(262145, 'x')).status, 413);
    const ControlAnswer atLimit = request(Http::Post, "/session/close", QByteArray(262144, 'x'));
    EXPECT_EQ(atLimit.status, 401);
    EXPECT_EQ(atLimit.body, "no session");
}

TEST_F(SessionRoutesTest, JoinWithoutATakerIsALogin)
{
    registerRoutes();
    auto session = addUserSession(5);
    // Both without and with a live session's items, join answers like a refused login and leaves
    // that session registered.
    for (const QString &target : {QStringLiteral("/session/join"), "/session/join?" + items(session)}) {
        const ControlAnswer join = request(Http::Post, target, "{}");
        EXPECT_EQ(join.status, 403) << qPrintable(target);
        EXPECT_EQ(join.body, R"({"error":"sessionTypeProhibited"})");
    }
    EXPECT_EQ(Control::findSession(session->id()), session);
    // A JSON array body fails with 400 before any session handling.
    const ControlAnswer broken = request(Http::Post, "/session/join", "[1]");
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(broken.body, "json object expected");
}

TEST_F(SessionRoutesTest, LoginRefusesAQueryPrefixThatCouldLeaveTheCookiePath)
{
    registerRoutes();
    // Prefixes with CR LF, a semicolon, a comma, a space or a non-ASCII byte are all refused with
    // 400.
    for (const char *prefix : {"/p\r\nX-Evil: 1", "/p; Domain=x", "/a,b", "/a b", "/\u00e9"}) {
        const QJsonObject body{{"login", "user"}, {"password", "ravo"}, {"query_prefix", prefix}};
        const ControlAnswer answer = request(Http::Post, "/session", QJsonDocument(body).toJson());
        EXPECT_EQ(answer.status, 400) << prefix;
        EXPECT_EQ(answer.body, "invalid query_prefix");
        // Nothing from the prefix may reach the answer's header lines.
        EXPECT_FALSE(answer.headers.contains("X-Evil"));
    }
}

TEST_F(SessionRoutesTest, ClutListIsTheRenderTablesList)
{
    registerRoutes();
    auto session = addUserSession(5);
    // Without a source the list is an empty JSON array.
    const ControlAnswer empty = request(Http::Get, "/render/clut-list?" + items(session));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(empty.body).array(), QJsonArray());
    Control::setClutListSource([] { return QJsonArray{QJsonObject{{"name", "hot"}}}; });
    EXPECT_EQ(QJsonDocument::fromJson(request(Http::Get, "/render/clut-list?" + items(session)).body).array(),
              (QJsonArray{QJsonObject{{"name", "hot"}}}));
    // The source is reset so later tests again get an empty list.
    Control::setClutListSource({});
}

TEST_F(SessionRoutesTest, SessionReplyCarriesTheKeyOrTheCookie)
{
    auto session = addUserSession(5);
    // Set directly so the reply's pageContext can be checked without a route.
    session->setPageContextId(12);
    const auto features = std::static_pointer_cast<Control::SessionFeatures>(session->features());
    for (bool cookie : {false, true}) {
        Configuration::setSessionDataInCookie(cookie);
        // In cookie mode the cookie path is the query prefix, then the RPC prefix, then the id:
        // "/p" and "/api" with id 42 give "Path=/p/api/42".
        Configuration::setRpcRequestPrefix(cookie ? QStringLiteral("/api") : QString());
        HttpRequestParser parser(nullptr, Http::Post, QUrl("/session"), QByteArray(), QByteArray());
        HttpResponse response(0, &parser);
        ASSERT_FALSE(Control::writeSessionReply(session, features, cookie ? "/p" : "", response).isError());
        const QJsonObject reply = QJsonDocument::fromJson(response.body()).object();
        EXPECT_EQ(response.status(), 201);
        EXPECT_EQ(reply.value("id").toVariant().toLongLong(), session->id());
        EXPECT_EQ(reply.value("pageContext").toInt(), 12);
        EXPECT_EQ(reply.value("userName").toString(), "user5");
        EXPECT_EQ(reply.value("userId"), QJsonValue(5));
        EXPECT_EQ(reply.value("features").toObject().value("session_data").toString(), cookie ? "cookie+id" : "query");
        // The key travels in the body only when no cookie carries it.
        EXPECT_EQ(reply.contains("key"), !cookie);
        const QByteArray setCookie = "Set-Cookie: sessionKey=" + session->key() + "; SameSite=Strict; Path=/p/api/" +
                                     QByteArray::number(session->id()) + "; HttpOnly\r\n";
        EXPECT_EQ(response.headerLines().contains(setCookie), cookie);
        // Without cookie mode no Set-Cookie line is written at all.
        EXPECT_EQ(response.headerLines().contains("Set-Cookie"), cookie);
    }
}

TEST_F(SessionRoutesTest, NodeErrorsNestJsonRepliesAndQuotePlainOnes)
{
    // The JSON content type is found even after another header line, so the body nests and the
    // message stays the caller's.
    const ApiError json = Control::renderNodeError(500, "failed to create render node session", R"({"error":"x"})",
                                                   "X-A: 1\r\nContent-Type: application/json; charset=UTF-8\r\n");
    EXPECT_EQ(json, ApiError("renderNodeError", "failed to create render node session", "500",
                             QJsonObject{{"error", "x"}}));
    // With plain text the node's body replaces the message and nothing is nested.
    const ApiError plain =
        Control::renderNodeError(500, "failed to create render node session", "out of memory", "Content-Type: text/plain\r\n");
    EXPECT_EQ(plain, ApiError("renderNodeError", "out of memory", "500"));
}

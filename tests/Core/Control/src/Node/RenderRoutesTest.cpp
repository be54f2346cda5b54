/*
 * Tests the control side's render routes against recording render handlers: for each browser
 * request, what is forwarded (method, path, decoded query, body), which telemetry event is queued,
 * and what comes back. The cases cover data context ids, checks that refuse a request before
 * anything is forwarded, other sessions' ids, the body size limit, cookie mode, the query builders
 * and API error reporting. Each recorded call reads "<METHOD> <path> <query> | <body>", so
 * expected strings spell out the exact forwarding.
 */
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Http/RequestProcessor.h"
#include "Http/RequestProcessorServices.h"
#include "Session/ControlSessionParts.h"
#include "Node/Forwarding.h"
#include "Render/RequestProcessor.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryEvent.h"
#include "Telemetry/TelemetryNameRegistry.h"
#include "Telemetry/TelemetryNames.h"

#include "ForwardingFixture.h"

#include <QJsonDocument>

#include <mutex>

using namespace Nimbra;

namespace {

class RenderRoutesTest : public ForwardingTest
{
protected:
    void SetUp() override
    {
        ForwardingTest::SetUp();
        // These render-role paths answer both GET and POST, so the recorded method shows which one
        // control chose.
        for (const char *path : {"/dataContext/create", "/dataContext/close", "/render/close", "/render/volume_histogram"})
            recordRole(NodeType::Render, QLatin1String(path));
        // POST only, as on the render role: a request sent without a body would fail there.
        for (const char *path : {"/render/create", "/render/render", "/render/info", "/render/histogram", "/render/project"})
            recordRole(NodeType::Render, QLatin1String(path), true);
    }

    qint64 createDataContext(const std::shared_ptr<Control::Session> &session)
    {
        const Answer created = request(Http::Post, "/render/data", session);
        // 200 is the default reply of the recording role, whose status the data context answer
        // takes.
        EXPECT_EQ(created.status, 200);
        return QJsonDocument::fromJson(created.body).object().value("id").toVariant().toLongLong();
    }

    // The render context id is the last forwarded "/render/create" id.
    qint64 createRenderContext(const std::shared_ptr<Control::Session> &session, qint64 dataContext)
    {
        // Clears earlier calls so call 0 is the forwarded "/render/create".
        clear();
        EXPECT_EQ(request(Http::Post, "/render/image/render", session, QStringLiteral(R"({"id": %1})").arg(dataContext).toUtf8())
                      .status,
                  200);
        const QString call = calls().value(0);
        // From "POST /render/create id=12&session=3&... | body", section 2 is the query, its first
        // '&' item is "id=12", and mid(3) leaves 12.
        return call.section(QLatin1Char(' '), 2, 2).section(QLatin1Char('&'), 0, 0).mid(3).toLongLong();
    }
};

} // namespace

TEST_F(RenderRoutesTest, DataContextsTakeIdsFromOneCounterAndAnswerOnlyTheId)
{
    const Answer first = request(Http::Post, "/render/data", a);
    ASSERT_EQ(first.status, 200);
    // The role's body and headers give way to the id.
    EXPECT_EQ(first.body, "{\n    \"id\": " + QByteArray::number(QJsonDocument::fromJson(first.body)["id"].toInt()) + "\n}\n");
    EXPECT_EQ(first.headers, "Content-Type: application/json; charset=UTF-8\r\n");
    const qint64 id = QJsonDocument::fromJson(first.body)["id"].toVariant().toLongLong();

    // A refusal from the role passes its status, body and headers through unchanged.
    reply("/dataContext/create", {409, "page context not found", "Content-Type: text/plain; charset=UTF-8\r\n"});
    const Answer failed = request(Http::Post, "/render/data", a, QStringLiteral(R"({"pageContext": %1})").arg(pageA).toUtf8());
    EXPECT_EQ(failed.status, 409);
    EXPECT_EQ(failed.body, "page context not found");
    EXPECT_EQ(failed.headers, "Content-Type: text/plain; charset=UTF-8\r\n");
    reply("/dataContext/create", RoleReply{201, "{}", ""});
    const Answer next = request(Http::Post, "/render/data", a, "{}");
    EXPECT_EQ(next.status, 201);
    // The failed creation used its id up.
    EXPECT_EQ(QJsonDocument::fromJson(next.body)["id"].toVariant().toLongLong(), id + 2);

    // All three calls carry pageA, including the two whose body names no page context, and none of
    // the three forwards the browser's body.
    const QString query = QStringLiteral("session=%1&pageContext=%2").arg(a->renderSessionId()).arg(pageA);
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("GET /dataContext/create id=%1&%2 | ").arg(id).arg(query),
                                    QStringLiteral("GET /dataContext/create id=%1&%2 | ").arg(id + 1).arg(query),
                                    QStringLiteral("GET /dataContext/create id=%1&%2 | ").arg(id + 2).arg(query)}));
    // No event for the refused id + 1.
    EXPECT_EQ(events(), (QStringList{QStringLiteral("context_created %1").arg(id),
                                     QStringLiteral("context_created %1").arg(id + 2)}));
}

TEST_F(RenderRoutesTest, PageContextsOfOtherSessionsAndBadBodiesAreRefusedBeforeAnyIdIsTaken)
{
    struct Case
    {
        QByteArray body;
        int status;
        QByteArray text;
    };
    // pageB belongs to session b, so it is forbidden; an id no session has is "not found"; a
    // non-object and broken JSON are refused with the parser's text.
    const Case cases[] = {
        {QStringLiteral(R"({"pageContext": %1})").arg(pageB).toUtf8(), 403, "foreign session page context"},
        {R"({"pageContext": 987654321})", 400, "page context not found"},
        {"[1]", 400, "json object expected"},
        {"{", 400, "json parsing error: unterminated object"},
    };
    const qint64 before = createDataContext(a);
    for (const Case &c : cases) {
        const Answer answer = request(Http::Post, "/render/data", a, c.body);
        EXPECT_EQ(answer.status, c.status) << c.body.constData();
        EXPECT_EQ(answer.body, c.text) << c.body.constData();
    }
    // The four refusals took no ids, so the next creation follows the first one directly.
    EXPECT_EQ(createDataContext(a), before + 1);
    // Only the two successful creations reached the role.
    EXPECT_EQ(calls().size(), 2);
}

TEST_F(RenderRoutesTest, RenderContextRoutesForwardTheirRequestsAndOneEventEach)
{
    const qint64 data = createDataContext(a);
    const qint64 render = createRenderContext(a, data);
    const QString ctx = QStringLiteral("/render/volume/render/%1").arg(render);
    const QString query = QStringLiteral("id=%1&session=%2").arg(render).arg(a->renderSessionId());
    struct Case
    {
        int method;
        QString path;
        QByteArray body;
        int status;
        QByteArray reply;
        QString forwarded; // empty: nothing reaches the render role
        QString event;     // empty: no event
    };
    // The first row creates a second render context, which takes the id after render.
    const qint64 nextRender = render + 1;
    // Rows show the rules: a creation forwards POST /render/create with dataContext and the type
    // from the path, and its body is rewritten as indented JSON; frame, info and project bodies go
    // unchanged; an empty histogram body is sent as "{\n}\n"; volume histogram goes as GET without
    // a body; a delete goes as GET /render/close; malformed ids, unknown methods and unknown paths
    // never reach the role.
    const Case cases[] = {
        {Http::Post, "/render/volume/render", QStringLiteral(R"({"id": %1, "w": 2})").arg(data).toUtf8(), 200, "role body",
         QStringLiteral("POST /render/create id=%1&session=%2&dataContext=%3&type=volume | {\n    \"id\": %3,\n    \"w\": 2\n}\n")
             .arg(nextRender).arg(a->renderSessionId()).arg(data),
         QStringLiteral("context_created %1").arg(nextRender)},
        {Http::Post, "/render/foo/render", "", 400, "invalid render context type", "", ""},
        {Http::Post, "/render/image/render", "{}", 404, "invalid data context id or no id specified", "", ""},
        {Http::Post, ctx + "/render", R"({"jpeg_quality": 90})", 200, "role body",
         "POST /render/render " + query + R"( | {"jpeg_quality": 90})", "rendering " + QString::number(render)},
        // An empty frame body goes as GET, which the render role does not take.
        {Http::Post, ctx + "/render", "", 400, "unknown request", "", "rendering " + QString::number(render)},
        {Http::Post, ctx + "/info", R"({"x": 1})", 200, "role body", "POST /render/info " + query + R"( | {"x": 1})",
         "get_render_context_info " + QString::number(render)},
        {Http::Post, ctx + "/project", R"({"p": 1})", 200, "role body", "POST /render/project " + query + R"( | {"p": 1})",
         "get_project_point " + QString::number(render)},
        {Http::Post, ctx + "/histogram", "", 200, "role body", "POST /render/histogram " + query + " | {\n}\n",
         "get_render_context_histogram " + QString::number(render)},
        {Http::Post, ctx + "/volume/histogram", R"({"ignored": 1})", 200, "role body",
         "GET /render/volume_histogram " + query + " | ", "get_render_context_volume_histogram " + QString::number(render)},
        {Http::Post, "/render/volume/render/abc/info", "", 400, "unable to convert request param #1: abc to long integer", "", ""},
        {Http::Get, "/render/data", "", 400, "unknown render request: GET data", "", ""},
        {Http::Put, "/render/a/b/c", "", 400, "unknown render request: PUT a/b/c", "", ""},
        {Http::Delete, ctx, "", 200, "role body", "GET /render/close " + query + " | ",
         "context_deleted " + QString::number(render)},
        // Closed: the id is no longer the session's.
        {Http::Delete, ctx, "", 404, "render context not found", "", ""},
    };
    for (const Case &c : cases) {
        // Clears before each row so calls and events hold only that row's results.
        clear();
        const Answer answer = request(c.method, c.path, a, c.body);
        // The trace labels failures of the EXPECTs that follow with the row's path and body.
        SCOPED_TRACE(c.path.toStdString() + " " + c.body.toStdString());
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.reply);
        EXPECT_EQ(calls(), c.forwarded.isEmpty() ? QStringList() : QStringList{c.forwarded});
        EXPECT_EQ(events(), c.event.isEmpty() ? QStringList() : QStringList{c.event});
    }
}

TEST_F(RenderRoutesTest, RoleFailuresPassUnchangedWithoutEventsAndCloseEndsTheConnection)
{
    const qint64 render = createRenderContext(a, createDataContext(a));
    const QString ctx = QStringLiteral("/render/image/render/%1").arg(render);
    // A Connection: close among the role's headers must make the answer stop keeping the
    // connection alive.
    reply("/render/info", {409, R"({"error":"busy"})", "Content-Type: application/json\r\nConnection: close\r\n"});
    clear();
    const Answer info = request(Http::Post, ctx + "/info", a, "{}");
    EXPECT_EQ(info.status, 409);
    EXPECT_EQ(info.body, R"({"error":"busy"})");
    EXPECT_TRUE(info.headers.contains("Content-Type: application/json\r\nConnection: close\r\n"));
    EXPECT_FALSE(info.keepAlive);
    // The refused info request queues no event.
    EXPECT_TRUE(events().isEmpty());

    // A frame's event goes out even when the render role fails it.
    reply("/render/render", {500, "out of video memory", ""});
    // Unlike info, a frame queues its event even when the role fails it with 500.
    EXPECT_EQ(request(Http::Post, ctx + "/render", a, "{}").status, 500);
    EXPECT_EQ(events(), QStringList{"rendering " + QString::number(render)});
}

TEST_F(RenderRoutesTest, AnotherSessionsContextIdsAreNotForwarded)
{
    const qint64 dataB = createDataContext(b);
    const qint64 renderB = createRenderContext(b, dataB);
    const qint64 dataA = createDataContext(a);
    clear();
    struct Case
    {
        int method;
        QString path;
        QByteArray body;
        QByteArray text;
    };
    const QString ctx = QStringLiteral("/render/image/render/%1").arg(renderB);
    const Case cases[] = {
        {Http::Delete, QStringLiteral("/render/data/%1").arg(dataB), "", "data context doesn't exists"},
        {Http::Delete, QStringLiteral("/render/image/data/%1").arg(dataB), "", "data context doesn't exists"},
        {Http::Post, "/render/mpr/render", QStringLiteral(R"({"id": %1})").arg(dataB).toUtf8(), "data context doesn't exists"},
        {Http::Delete, ctx, "", "render context not found"},
        {Http::Post, ctx + "/render", "{}", "render context not found"},
        {Http::Post, ctx + "/info", "{}", "render context not found"},
        {Http::Post, ctx + "/histogram", "{}", "render context not found"},
        {Http::Post, ctx + "/volume/histogram", "", "render context not found"},
        {Http::Post, ctx + "/project", "{}", "render context not found"},
    };
    for (const Case &c : cases) {
        const Answer answer = request(c.method, c.path, a, c.body);
        // Each of session b's ids is refused for session a with 404, before anything is forwarded.
        EXPECT_EQ(answer.status, 404) << c.path.toStdString();
        EXPECT_EQ(answer.body, c.text) << c.path.toStdString();
    }
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_TRUE(events().isEmpty());

    // Both close routes send the same request; the first close drops the id.
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/render/image/data/%1").arg(dataA), a).status, 200);
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/render/data/%1").arg(dataA), a).status, 404);
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/render/data/%1").arg(dataB), b).status, 200);
    // Both close routes forward the same GET /dataContext/close with the context id and that
    // session's render session.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("GET /dataContext/close id=%1&session=%2 | ").arg(dataA).arg(a->renderSessionId()),
                                    QStringLiteral("GET /dataContext/close id=%1&session=%2 | ").arg(dataB).arg(b->renderSessionId())}));
}

TEST_F(RenderRoutesTest, OversizeBodiesAreRefusedBeforeTheSessionLookup)
{
    // 262145 bytes is one over the limit: 413 with an empty body and Connection: close, before any
    // session is looked at.
    const Answer answer = request(Http::Post, "/render/data", nullptr, QByteArray(262145, '{'));
    EXPECT_EQ(answer.status, 413);
    EXPECT_TRUE(answer.body.isEmpty());
    EXPECT_TRUE(answer.headers.contains("Connection: close\r\n"));
    EXPECT_FALSE(answer.keepAlive);
    // Exactly 262144 bytes passes the size check and fails only at the session check, since no
    // session items are sent.
    EXPECT_EQ(request(Http::Post, "/render/data", nullptr, QByteArray(262144, ' ')).status, 401);
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(RenderRoutesTest, CookieModeTakesTheSessionFromThePath)
{
    // Routes are cleared, the setting changed, and routes registered again, so the new routes see
    // cookie mode.
    Control::clearRoutes();
    Configuration::setSessionDataInCookie(true);
    Control::registerRoutes();
    // In this mode the key comes from the cookie and the session id from the path's first segment.
    const QByteArray cookie = "Cookie: sessionKey=" + a->key() + "\r\n";
    const Answer created = request(Http::Post, QStringLiteral("/%1/render/data").arg(a->id()), nullptr, "", cookie);
    EXPECT_EQ(created.status, 200);
    struct Case
    {
        QString path;
        int status;
        QByteArray text;
    };
    const Case cases[] = {
        {"/abc/render/nothing", 401, "invalid session"},
        {"/5/render/nothing", 400, "unknown render request: POST nothing"},
    };
    for (const Case &c : cases) {
        const Answer answer = request(Http::Post, c.path, nullptr, "", cookie);
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString();
        EXPECT_EQ(answer.body, c.text) << c.path.toStdString();
    }
}

TEST(ForwardingQueries, ControlItemsComeFirstAndValuesKeepTheirText)
{
    TestUserSession session(Control::nextSessionId(), 5);
    session.setStorageSessionId(77);
    session.setRenderNodeSession(1, 88);
    // Control's id and session items come first, then the caller's items in their order, with
    // their values kept as given.
    EXPECT_EQ(Control::storageContextQuery(session, 3, {{"q", "50% & a=b"}, {"n", "2"}}).toString(QUrl::FullyDecoded),
              "id=3&session=77&q=50% & a=b&n=2");
    const QUrlQuery study = Control::studyStorageQuery(session, "1.2%3", {{"x", "y"}});
    EXPECT_EQ(study.queryItemValue("study", QUrl::FullyDecoded), "1.2%3");
    EXPECT_EQ(study.queryItemValue("session"), "77");
    // The render context query uses the render node session (88), not the storage session (77).
    EXPECT_EQ(Control::renderContextQuery(session, 9).toString(), "id=9&session=88");
}

TEST_F(RenderRoutesTest, RefusedRequestsQueueOnlyTheProcessorsApiError)
{
    // Installs API error reporting for this test only; later lines set it back to null.
    Control::installApiErrorReport();
    QStringList errors;
    std::mutex errorMutex;
    // Replaces the fixture's hook, so the fixture's event list stays empty here; the hook records
    // name, endpoint and HTTP status.
    setTelemetryPostHook([&](const QList<TelemetryEvent> &posted) {
        std::lock_guard<std::mutex> lock(errorMutex);
        for (const TelemetryEvent &event : posted)
            errors.append(QStringLiteral("%1 %2 %3")
                              .arg(telemetryEventNames().nameOf(event.eventCode()),
                                   event.values().value(TelemetryParameters::endpoint).toString(),
                                   event.values().value(TelemetryParameters::httpStatus).toString()));
    });
    const Answer answer = request(Http::Post, "/render/foo/render", a, R"({"id": 1})");
    Control::RequestProcessorServices services = Control::requestProcessorServices();
    // Removes the report before the checks, so later tests queue no API errors.
    services.reportApiError = nullptr;
    Control::setRequestProcessorServices(services);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, "invalid render context type");
    EXPECT_TRUE(calls().isEmpty());
    std::lock_guard<std::mutex> lock(errorMutex);
    // The refused request queues exactly one api_error event, for its endpoint and status.
    EXPECT_EQ(errors, QStringList{"api_error /render/foo/render 400"});
}

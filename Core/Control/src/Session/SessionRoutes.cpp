/*
 * Registers the session routes and implements their handlers: opening, joining and ending a
 * session, keep-alive, creating and deleting page contexts, and the render table list. A page
 * context is made in a fixed order: id first, then its render node mirror, then its storage node
 * mirror, and only then registration with the page context manager. The join handler looks for a
 * session but tolerates not finding one, and joinSession turns a missing session, or a join that
 * fails with kind Failure, into a login through openSession. The render table list comes from a
 * function installed with setClutListSource and guarded by a shared mutex.
 */
#include "Session/SessionRoutes.h"

#include "Context/ContextManager.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Journal/UserJournal.h"
#include "Node/NodeRequests.h"
#include "Session/Login.h"
#include "Session/PageContext.h"
#include "Session/Session.h"
#include "Session/SessionErrors.h"
#include "Session/SessionFeatures.h"
#include "Session/SessionManager.h"
#include "Telemetry/TelemetryNames.h"
#include "User/LinkLogin.h"

#include <QJsonDocument>

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace Nimbra {
namespace Control {

namespace {

// One process-wide atomic counter, so concurrent request threads get distinct ids; fetch_add
// returns the old value, so the first id is 1 and ids below 1 never occur.
qint64 nextPageContextId()
{
    static std::atomic<qint64> counter{1};
    return counter.fetch_add(1);
}

// Readers of the list source take this lock shared and the installer takes it exclusively, so a
// replacement waits for every running call to finish.
std::shared_mutex clutSourceMutex;
std::function<QJsonArray()> &clutSource()
{
    static std::function<QJsonArray()> source;
    return source;
}

// POST "/session/join": the session is optional, so a failed lookup is no
// answer of its own; the body is read as for the login.
class JoinSessionHandler : public VariadicHttpRequestHandler
{
public:
    JoinSessionHandler(const QVector<HttpRouteQueryItem> &queryItems, qint64 maxBodySize)
        : VariadicHttpRequestHandler(queryItems, maxBodySize, true)
    {
    }

    // The session id travels as a route parameter only when session data sits in the cookie;
    // registration passes this same count, so both follow the configuration.
    static int parameterCount() { return Configuration::sessionDataInCookie() ? 1 : 0; }

protected:
    void invoke(HttpRequestParser &request, HttpResponse &response, const QStringList &parameters) override
    {
        // takeSessionIdParameter needs a list it can change, and the incoming parameters are
        // const.
        QStringList rest = parameters;
        qint64 sessionId = -1;
        if (!takeSessionIdParameter(rest, response, sessionId))
            return;
        std::shared_ptr<Session> session;
        // A lookup error is not answered; the request goes on without a session, which joinSession
        // treats as a login.
        if (findRequestSession(request, sessionId, session).isError())
            session.reset();
        QJsonObject body;
        // The body is read even when a session was found, because the fallback to a login needs
        // it.
        const Result read = HttpArgument<QJsonObject>::bind(request, response, body);
        if (read.isError()) {
            response.setResult(read);
            return;
        }
        // Telemetry is posted only when the join or login produced a valid event.
        joinSession(request, session, body, response).telemetry.postIfValid();
    }
};

} // namespace

// Only "/session" POST runs without a session; "/session/close" POST and "/session" DELETE both
// end the session through the same handler.
void registerSessionRoutes()
{
    noSessionRoute(QStringLiteral("/session")).add(Http::Post, openSession);
    HttpRoute join = sessionRoute(QStringLiteral("/session/join"));
    join.addHandler(Http::Post, std::make_unique<JoinSessionHandler>(join.queryItems(), join.maxBodySize()),
                    JoinSessionHandler::parameterCount());
    sessionRoute(QStringLiteral("/session/close")).add(Http::Post, endSession);
    sessionRoute(QStringLiteral("/session")).add(Http::Delete, endSession);
    sessionRoute(QStringLiteral("/pagecontext")).add(Http::Post, postPageContext);
    sessionRoute(QStringLiteral("/pagecontext/{id}")).add(Http::Delete, deletePageContext);
    sessionRoute(QStringLiteral("/session/keep-alive")).add(Http::Post, keepSessionAlive);
    sessionRoute(QStringLiteral("/render/clut-list")).add(Http::Get, clutList);
}

// On a render node status of 400 or more the render node's body is appended to the 500 message; on
// a storage failure the render mirror is already made but nothing is registered. Registration last
// means a half-built page context is never found by lookups.
Result createPageContext(HttpRequestController *controller, const std::shared_ptr<Session> &session,
                         std::shared_ptr<PageContext> &pageContext, int storageNode)
{
    const qint64 id = nextPageContextId();
    pageContext = std::make_shared<PageContext>(id, session);

    const NodeSession render = session->renderNodeSession();
    QUrlQuery renderQuery;
    renderQuery.addQueryItem(QStringLiteral("id"), QString::number(id));
    renderQuery.addQueryItem(QStringLiteral("session"), QString::number(render.second));
    QByteArray body;
    QByteArray headers;
    int status = renderNodeRequest(quint32(render.first), QStringLiteral("/pageContext/create"), renderQuery,
                                   QByteArray(), body, headers, controller);
    if (status >= 400)
        return Result::internalError(QByteArrayLiteral("unable to create render node page context: ") + body);
    pageContext->setRenderPageContext(NodePageContext(render, id));

    // Example: storageNode -1 uses session->storageNode(); storageNode 3 uses node 3, always with
    // the session's own storage session id.
    const NodePageContext storage({storageNode < 0 ? session->storageNode() : storageNode, session->storageSessionId()},
                                  id);
    body.clear();
    headers.clear();
    status = storageNodeRequest(quint32(storage.node), QStringLiteral("/pageContext/create"), pageContextQuery(storage),
                                QByteArray(), body, headers, controller);
    if (status >= 400) {
        return Result::internalError(
            storageNodeError(status, QStringLiteral("failed to create storage node page context"), body, headers));
    }
    pageContext->setStoragePageContext(storage);

    // Refused when the session was closed meanwhile: the page context then
    // closes its mirrors as it goes.
    ContextManager *manager = ContextManager::managerFor(PageContext::contextTypeName());
    // A missing manager is answered the same as a refused add.
    if (!manager || !manager->add(pageContext))
        return Result::unauthorized("session not found");
    // Only the first page context of a session becomes its default; later ones leave it unchanged.
    if (session->pageContextId() < 1)
        session->setPageContextId(id);
    return Result::created();
}

ResultWithTelemetry<HttpReply> postPageContext(std::shared_ptr<Session> session, HttpRequestController *controller)
{
    std::shared_ptr<PageContext> pageContext;
    const Result created = createPageContext(controller, session, pageContext, -1);
    if (created.isError())
        return {HttpReply::fromResult(created), TelemetryEvent()};
    // The reply keeps the created status and carries {"id": id} as its body.
    const Result reply = Result::merged(Result::created(), Result::ok(QJsonObject{{QStringLiteral("id"), pageContext->id()}}));
    return {HttpReply::fromResult(reply),
            TelemetryEvent::contextCreated(*session, TelemetryContextKinds::page, pageContext->id())};
}

// Not found covers a missing manager, an unknown id and a context of another type; a page context
// of a different session is forbidden rather than released.
ResultWithTelemetry<Result> deletePageContext(std::shared_ptr<Session> session, qint64 id)
{
    ContextManager *manager = ContextManager::managerFor(PageContext::contextTypeName());
    const std::shared_ptr<Context> pageContext = manager ? manager->find(id) : nullptr;
    if (!std::dynamic_pointer_cast<PageContext>(pageContext))
        return {Result::notFound("page context not found"), TelemetryEvent()};
    if (pageContext->ownerId() != session->id())
        return {Result::forbidden("foreign session page context"), TelemetryEvent()};
    manager->release(id);
    return {Result(), TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::page, id)};
}

ResultWithTelemetry<Result> endSession(std::shared_ptr<Session> session, QHostAddress address)
{
    // The journal entry is written before the session leaves the registry; the shared pointer
    // keeps the session usable for the telemetry event afterwards.
    journalUserSessionClosed(session->userId(), session->id(), address);
    closeSession(session->id());
    return {Result::okJson("{}"), TelemetryEvent(*session, TelemetryEvents::sessionClosed)};
}

Result keepSessionAlive(std::shared_ptr<Session>)
{
    // The lookup that found the session renewed it.
    return Result::okJson("{}");
}

ResultWithTelemetry<Result> clutList(std::shared_ptr<Session> session)
{
    // Without an installed source the reply is an empty array; the source runs under the shared
    // lock.
    QJsonArray tables;
    {
        std::shared_lock<std::shared_mutex> lock(clutSourceMutex);
        if (clutSource())
            tables = clutSource()();
    }
    return {Result::ok(tables), TelemetryEvent(*session, TelemetryEvents::getClutList)};
}

// Any error other than kind Failure is returned as is; on success the reply holds the join's own
// fields plus "id", "pageContext" and "features" as indented JSON with status 200.
ResultWithTelemetry<void> joinSession(HttpRequestParser &request, const std::shared_ptr<Session> &session,
                                      const QJsonObject &body, HttpResponse &response)
{
    if (!session)
        return openSession(request, body, response);
    std::shared_ptr<SessionFeatures> features;
    std::shared_ptr<PageContext> pageContext;
    QJsonObject reply;
    const Result joined =
        joinDataSource(request.controller(), request.query(), session, features, pageContext, reply);
    if (joined.kind == Result::Failure)
        return openSession(request, body, response);
    if (joined.isError()) {
        response.setResult(joined);
        return {};
    }
    reply.insert(QStringLiteral("id"), session->id());
    reply.insert(QStringLiteral("pageContext"), pageContext->id());
    reply.insert(QStringLiteral("features"), featuresJson(features));
    response.setJsonBody(200, QJsonDocument(reply).toJson(QJsonDocument::Indented));
    // The page context values are added to the link event only where it lacks them, so one event
    // reports both.
    TelemetryEvent event(*session, TelemetryEvents::sessionLinkOpened);
    event.addMissingValues(
        TelemetryEvent::contextCreated(*session, TelemetryContextKinds::page, pageContext->id()).values());
    return {event};
}

Result joinDataSource(HttpRequestController *controller, const QUrlQuery &query,
                      const std::shared_ptr<Session> &session, std::shared_ptr<SessionFeatures> &features,
                      std::shared_ptr<PageContext> &pageContext, QJsonObject &reply)
{
    // Study links are the only data source joined here.
    return joinLinkStudy(controller, query, session, features, pageContext, reply);
}

void setClutListSource(std::function<QJsonArray()> source)
{
    std::unique_lock<std::shared_mutex> lock(clutSourceMutex);
    clutSource() = std::move(source);
}

} // namespace Control
} // namespace Nimbra

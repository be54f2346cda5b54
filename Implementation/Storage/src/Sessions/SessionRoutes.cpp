/*
 * HTTP handlers through which the control role creates and closes storage sessions, records the
 * studies a session may open, and mirrors its page contexts and event queues. Every handler but
 * session creation receives its session already looked up from the "session" query item and held
 * for the call. Page contexts and event queues are found by id, checked against that session's id,
 * and released through the context manager registered for their type.
 */
#include "Sessions/SessionRoutes.h"

#include "Api/StorageRequestProcessor.h"
#include "Http/HttpRoute.h"
#include "Query/DataSource.h"
#include "Query/QueryItems.h"
#include "Sessions/StorageEventQueue.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionArgument.h"

#include <limits>

namespace Nimbra::Storage {

namespace {

const QString studyKey = QStringLiteral("study");
const QString dataSourceKey = QStringLiteral("dataSource");
const QString anonymizationKey = QStringLiteral("anonymization");

} // namespace

Result handleSessionCreate(const QUrlQuery &query, const QJsonObject &body)
{
    bool ok = false;
    // Validity rests on ok alone; a session id is a full 64-bit value with no range check, unlike
    // the user id below.
    const qint64 id = queryItemToLongLong(query, QStringLiteral("id"), &ok);
    if (!ok)
        return Result::badRequest("invalid session id or no session id specified");
    const qint64 user = queryItemToLongLong(query, QStringLiteral("user"), &ok);
    // Truncating would turn 2^32 + 1 into user 1.
    if (!ok || user < std::numeric_limits<int>::min() || user > std::numeric_limits<int>::max())
        return Result::badRequest("invalid user id or no user id specified");

    // For example, user=7 yields a user session for user 7, while user=0 or user=-3 yields a plain
    // session that sees only referenced studies; null means the id is already registered.
    const std::shared_ptr<Session> session = SessionManager::createStorageSession(id, int(user));
    if (!session)
        return Result::badRequest("session with such id already exists");
    // Lets one request both create the session and attach its first study; a body without "study"
    // attaches nothing.
    handleSessionStudy(session, body);
    return Result::created();
}

Result handleSessionStudy(std::shared_ptr<Session> session, const QJsonObject &body)
{
    if (!body.contains(studyKey))
        return Result();
    const QString studyUid = body.value(studyKey).toString();
    // An absent "dataSource" or "anonymization" member reaches fromJson as an empty object.
    const DataSource source = DataSource::fromJson(body.value(dataSourceKey).toObject(), -1);
    const AnonymizationFlags flags = AnonymizationFlags::fromJson(body.value(anonymizationKey).toObject());
    // Referencing the same study and source again merges the new flags into the stored ones.
    session->addStudyReference(studyUid, source, flags);
    return Result();
}

Result handleSessionClose(std::shared_ptr<Session> session)
{
    // The handler's argument still holds the session, so it outlives its removal from the registry
    // until this call returns.
    SessionManager::closeSession(session);
    return Result();
}

Result handlePageContextCreate(std::shared_ptr<Session> session, qint64 id)
{
    if (!PageContext::create(id, session))
        return Result::badRequest("page context already exists");
    return Result::created();
}

Result handlePageContextClose(std::shared_ptr<Session> session, qint64 id)
{
    const std::shared_ptr<PageContext> pageContext = PageContext::find(id);
    if (!pageContext)
        return Result::notFound("page context not found");
    // find looks the id up among all sessions' page contexts, so without this check one session
    // could close another's page.
    if (pageContext->sessionId() != session->id())
        return Result::forbidden("foreign session page context");
    // With no manager registered for the type, nothing is released and the request still succeeds.
    if (ContextManager *manager = ContextManager::managerFor(PageContext::staticTypeName()))
        manager->release(id);
    return Result();
}

Result handleEventQueueAdd(std::shared_ptr<Session> session, qint64 id, qint64 pageContextId)
{
    const std::shared_ptr<PageContext> pageContext = PageContext::find(pageContextId);
    if (!pageContext)
        return Result::internalError("page context not found");
    if (pageContext->sessionId() != session->id())
        return Result::forbidden("foreign session page context");
    // Null either when the id is taken or when the page context is no longer registered.
    if (!EventQueue::create(id, pageContext))
        return Result::internalError("event queue already exists");
    return Result::created();
}

Result handleEventQueueRemove(std::shared_ptr<Session> session, qint64 id)
{
    const std::shared_ptr<EventQueue> queue = EventQueue::find(id);
    if (!queue)
        return Result::notFound("event queue not found");
    // Queue ids are likewise looked up across all sessions.
    if (queue->sessionId() != session->id())
        return Result::internalError("foreign session event queue");
    if (ContextManager *manager = ContextManager::managerFor(EventQueue::staticTypeName()))
        manager->release(id);
    return Result();
}

void registerSessionRoutes()
{
    // The session argument of each handler is bound from the "session" query item by its
    // HttpArgument specialization, not from the items listed in these paths.
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/session/create")).add(Http::Post, &handleSessionCreate);
    HttpRoute(tree, QStringLiteral("/session/study")).add(Http::Post, &handleSessionStudy);
    HttpRoute(tree, QStringLiteral("/session/close")).add(Http::Get, &handleSessionClose);
    HttpRoute(tree, QStringLiteral("/pagecontext/create?id")).add(Http::Get, &handlePageContextCreate);
    HttpRoute(tree, QStringLiteral("/pagecontext/close?id")).add(Http::Get, &handlePageContextClose);
    HttpRoute(tree, QStringLiteral("/eventQueue/add?id&pageContext")).add(Http::Get, &handleEventQueueAdd);
    HttpRoute(tree, QStringLiteral("/eventQueue/remove?id")).add(Http::Get, &handleEventQueueRemove);
}

} // namespace Nimbra::Storage

/*
 * Root registry of storage sessions, created with no parent kind. Its static helpers reach it
 * through the global manager lookup, so they do nothing or return null until it is registered. The
 * request helpers parse the "session" query item, look the id up, and narrow the result to a user
 * session when the handler asks for one.
 */
#include "Sessions/StorageSessionManager.h"

#include "Contexts/ContextFactories.h"
#include "Http/HttpRequestParser.h"
#include "Query/QueryItems.h"

namespace Nimbra::Storage {

SessionManager::SessionManager()
    : ContextManager(Session::staticTypeName(), QString())
{
}

SessionManager::~SessionManager() = default;

std::unique_ptr<ContextManager> SessionManager::create()
{
    return std::make_unique<SessionManager>();
}

SessionManager *SessionManager::instance()
{
    // The cast also yields null when a manager of another type is registered under this name.
    return dynamic_cast<SessionManager *>(ContextManager::managerFor(Session::staticTypeName()));
}

std::shared_ptr<Session> SessionManager::createSession(qint64 id, int userId)
{
    const std::shared_ptr<Session> session = makeSession(id, userId);
    // makeSession chooses the session type by user id; if add fails because the id is taken, the
    // new session is discarded.
    return add(session) ? session : nullptr;
}

std::shared_ptr<Session> SessionManager::createStorageSession(qint64 id, int userId)
{
    SessionManager *manager = instance();
    return manager ? manager->createSession(id, userId) : nullptr;
}

void SessionManager::closeSession(const std::shared_ptr<Session> &session)
{
    SessionManager *manager = instance();
    if (!manager || !session)
        return;
    // The session leaves the registry first; the user-closed notice follows only for users above
    // 0.
    manager->release(session->id());
    if (session->userId() > 0)
        userSessionClosed(session->userId());
}

Result findStorageSession(HttpRequestParser &request, std::shared_ptr<Session> &out)
{
    bool ok = false;
    const qint64 id = queryItemToLongLong(request.query(), QStringLiteral("session"), &ok);
    if (!ok)
        return Result::badRequest("no storage session specified");
    // An unknown id, or a context of another type, casts to null.
    out = std::dynamic_pointer_cast<Session>(ContextManager::findContext(Session::staticTypeName(), id));
    if (!out)
        return Result::badRequest("session not found");
    return Result();
}

Result findStorageUserSession(HttpRequestParser &request, std::shared_ptr<UserSession> &out)
{
    std::shared_ptr<Session> session;
    const Result found = findStorageSession(request, session);
    if (found.isError())
        return found;
    // The cast fails for a plain session, which has no user.
    out = std::dynamic_pointer_cast<UserSession>(session);
    if (!out)
        return Result::badRequest("invalid storage session type");
    return Result();
}

} // namespace Nimbra::Storage

#pragma once

#include "Context/ContextManager.h"
#include "Http/Result.h"
#include "Sessions/StorageSession.h"

#include <memory>

namespace Nimbra {
class HttpRequestParser;
}

namespace Nimbra::Storage {

// The registry of storage sessions ("StorageSession"). Sessions are roots:
// adding and closing one never involves a parent manager.
class SessionManager final : public ContextManager
{
public:
    SessionManager();
    ~SessionManager() override;

    static std::unique_ptr<ContextManager> create();
    // Null while the storage role's managers are not registered.
    static SessionManager *instance();

    // A user session for a user id above 0, else a plain session; null when
    // the id is taken.
    std::shared_ptr<Session> createSession(qint64 id, int userId);
    static std::shared_ptr<Session> createStorageSession(qint64 id, int userId);
    // Removes the session from the manager; its page contexts and event
    // queue records end once nobody holds the session any longer.
    static void closeSession(const std::shared_ptr<Session> &session);
};

// The session named by the request's query item "session": 400 "no storage
// session specified" without a numeric item, 400 "session not found" for an
// unknown id.
Result findStorageSession(HttpRequestParser &request, std::shared_ptr<Session> &out);
// The same, and 400 "invalid storage session type" for a session without user.
Result findStorageUserSession(HttpRequestParser &request, std::shared_ptr<UserSession> &out);

} // namespace Nimbra::Storage

#pragma once

#include "Context/ContextManager.h"
#include "Http/Result.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace Nimbra {
namespace Control {

class Session;
class SessionReleaseThread;

// The registry of live control sessions. Besides the plain context table it
// keeps one session per user where the session asks for it, lets sessions
// expire after session_timeout seconds without use (checked on every add and
// lookup, oldest first), and destroys every session that leaves it on a
// release thread of its own.
class SessionManager : public QObject, public ContextManager
{
public:
    // Milliseconds since the epoch.
    using Clock = std::function<qint64()>;

    SessionManager();
    ~SessionManager() override;

    static std::unique_ptr<SessionManager> create();
    static SessionManager *instance();

    // Created, or 500 "duplicate session id".
    Result addSession(const std::shared_ptr<Session> &session);
    // Drops expired sessions, then finds the session without renewing it.
    std::shared_ptr<Session> lookupSession(qint64 id);
    // Marks the session used now, when it is still registered.
    void renewSession(const std::shared_ptr<Session> &session);
    // lookupSession and renewSession in one.
    std::shared_ptr<Session> findSession(qint64 id);
    void closeSession(qint64 id);
    // Closes every session of the account; returns their ids.
    QList<qint64> closeUserSessions(int userId);

    void setClock(Clock clock);

private:
    using SessionList = QList<std::shared_ptr<Session>>;

    void expire(SessionList &removed);
    std::shared_ptr<Session> remove(qint64 id);
    void append(Session *session);
    void unlink(Session *session);
    void releaseSessions(const SessionList &sessions);
    qint64 now() const;

    QHash<int, std::shared_ptr<Session>> m_sessionsByUser;
    Session *m_oldest = nullptr;
    Session *m_newest = nullptr;
    Clock m_clock;

    std::mutex m_releaseMutex;
    QHash<qint64, SessionReleaseThread *> m_releaseThreads;
};

Result addSession(const std::shared_ptr<Session> &session);
void closeSession(qint64 id);
QList<qint64> closeUserSessions(int userId);
std::shared_ptr<Session> findSession(qint64 id);

} // namespace Control
} // namespace Nimbra

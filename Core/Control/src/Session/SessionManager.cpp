/*
 * Keeps every live control session both in the ContextManager's id table and in a doubly linked
 * list ordered by last activity, oldest first, so expiry only has to look at the list head.
 * Sessions of single-session users are also indexed by user id, so a new login can evict the older
 * session. All of these structures change under mutex(). Sessions taken out are collected and
 * handed to releaseSessions once the lock is dropped. releaseSessions destroys each one on a
 * SessionReleaseThread, because a Session's destructor sends close requests to nodes. Adding and
 * looking up a session run expiry first, and findSession also moves the found session to the tail.
 */
#include "Session/SessionManager.h"

#include "Journal/UserJournal.h"
#include "Log/Log.h"
#include "Session/Session.h"
#include "Session/SessionReleaseThread.h"
#include "Settings/Configuration.h"

#include <QDateTime>

namespace Nimbra {
namespace Control {

// The default clock is wall time in ms; setClock replaces it.
SessionManager::SessionManager()
    : ContextManager(Session::contextTypeName(), QString())
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

// The release threads are swapped out under their own lock and then joined, so every pending
// session destruction completes before the manager goes away.
SessionManager::~SessionManager()
{
    QHash<qint64, SessionReleaseThread *> threads;
    {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        threads.swap(m_releaseThreads);
    }
    for (SessionReleaseThread *thread : threads) {
        thread->wait();
        delete thread;
    }
    // Sessions still registered are destroyed by the ContextManager part, here.
    std::lock_guard<std::mutex> lock(mutex());
    m_sessionsByUser.clear();
    m_oldest = m_newest = nullptr;
}

std::unique_ptr<SessionManager> SessionManager::create()
{
    return std::make_unique<SessionManager>();
}

SessionManager *SessionManager::instance()
{
    return dynamic_cast<SessionManager *>(ContextManager::managerFor(Session::contextTypeName()));
}

// Returns created on success. A duplicate id gives an internal error and registers nothing. For a
// single-session user, the older session is unregistered and queued with the expired ones, and all
// of them are released only after the lock is dropped.
Result SessionManager::addSession(const std::shared_ptr<Session> &session)
{
    SessionList removed;
    Result result = Result::created();
    {
        std::lock_guard<std::mutex> lock(mutex());
        expire(removed);
        if (findEntry(session->id())) {
            result = Result::internalError("duplicate session id");
        } else {
            const bool single = session->isSingleSessionPerUser();
            const int userId = session->userId();
            if (single) {
                const std::shared_ptr<Session> older = m_sessionsByUser.take(userId);
                if (older) {
                    Tessal::Log::warning(QStringLiteral("user #%1 session already exists - closing...").arg(userId));
                    takeEntry(older->id());
                    unlink(older.get());
                    // The hook works by user id, so the older session's row goes.
                    session->onRemoved();
                    removed.append(older);
                }
            }
            addEntry(session);
            if (single)
                m_sessionsByUser.insert(userId, session);
            // Taking the time now and appending at the tail keeps the list sorted by lastActivity.
            session->m_lastActivity = now();
            append(session.get());
            session->onAdded();
        }
    }
    releaseSessions(removed);
    return result;
}

// Expiry runs first, so a session whose timeout has passed is released here and not returned.
std::shared_ptr<Session> SessionManager::lookupSession(qint64 id)
{
    SessionList removed;
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(mutex());
        expire(removed);
        session = std::static_pointer_cast<Session>(findEntry(id));
    }
    releaseSessions(removed);
    return session;
}

// Does nothing when the id is no longer registered to this very object, so a removed session is
// never linked back into the list.
void SessionManager::renewSession(const std::shared_ptr<Session> &session)
{
    std::lock_guard<std::mutex> lock(mutex());
    if (findEntry(session->id()) != session)
        return;
    session->m_lastActivity = now();
    // Moving the session to the tail keeps the list ordered, which lets expire stop at the first
    // head that has not timed out.
    if (m_newest != session.get()) {
        unlink(session.get());
        append(session.get());
    }
}

std::shared_ptr<Session> SessionManager::findSession(qint64 id)
{
    std::shared_ptr<Session> session = lookupSession(id);
    if (session)
        renewSession(session);
    return session;
}

void SessionManager::closeSession(qint64 id)
{
    std::shared_ptr<Session> session;
    {
        std::lock_guard<std::mutex> lock(mutex());
        session = remove(id);
    }
    if (session)
        releaseSessions({session});
}

// Matching ids are collected before any removal, because remove() unlinks list nodes during the
// walk. The ids returned are those actually removed.
QList<qint64> SessionManager::closeUserSessions(int userId)
{
    SessionList removed;
    {
        std::lock_guard<std::mutex> lock(mutex());
        QList<qint64> ids;
        for (const Session *session = m_oldest; session; session = session->m_next) {
            if (session->userId() == userId)
                ids.append(session->id());
        }
        for (const qint64 id : ids) {
            if (std::shared_ptr<Session> session = remove(id))
                removed.append(session);
        }
    }
    releaseSessions(removed);
    QList<qint64> ids;
    for (const std::shared_ptr<Session> &session : removed)
        ids.append(session->id());
    return ids;
}

void SessionManager::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(mutex());
    m_clock = std::move(clock);
}

// Example: with a 30 s timeout and the clock at 100000, a head last active at 69999 is removed
// (69999 + 30000 < 100000), while one at 70000 stays and ends the loop. The break stops the loop
// from spinning on a head that remove() can't take out.
void SessionManager::expire(SessionList &removed)
{
    const qint64 timeoutMs = qint64(Configuration::sessionTimeout()) * 1000;
    const qint64 current = now();
    while (m_oldest && m_oldest->m_lastActivity + timeoutMs < current) {
        const qint64 id = m_oldest->id();
        Tessal::Log::info(QStringLiteral("closing expired session #%1...").arg(id));
        const std::shared_ptr<Session> session = remove(id);
        if (!session)
            break;
        removed.append(session);
        journalSessionTimeout(*session);
    }
}

// Clears every index of the session: the per-user entry (only if it points at this very session,
// otherwise the mismatch is logged), the id table and the activity list. It then calls the
// session's onRemoved hook. Unknown ids return null with no side effects.
std::shared_ptr<Session> SessionManager::remove(qint64 id)
{
    const std::shared_ptr<Session> session = std::static_pointer_cast<Session>(findEntry(id));
    if (!session)
        return nullptr;
    if (session->isSingleSessionPerUser()) {
        auto byUser = m_sessionsByUser.find(session->userId());
        if (byUser == m_sessionsByUser.end() || *byUser != session) {
            Tessal::Log::error(QStringLiteral("closeSession(): no user id (%1) record for session %2 ")
                                   .arg(session->userId())
                                   .arg(id));
        } else {
            m_sessionsByUser.erase(byUser);
        }
    }
    takeEntry(id);
    unlink(session.get());
    session->onRemoved();
    return session;
}

// Links the session at the tail; the first session in an empty list also becomes the head.
void SessionManager::append(Session *session)
{
    session->m_previous = m_newest;
    session->m_next = nullptr;
    if (m_newest)
        m_newest->m_next = session;
    else
        m_oldest = session;
    m_newest = session;
}

// Repairs the neighbours' links or the head and tail pointers, then clears the session's own
// links. A session that is not in the list, with null links and not the head or tail, is left
// unchanged.
void SessionManager::unlink(Session *session)
{
    if (session->m_previous)
        session->m_previous->m_next = session->m_next;
    else if (m_oldest == session)
        m_oldest = session->m_next;
    if (session->m_next)
        session->m_next->m_previous = session->m_previous;
    else if (m_newest == session)
        m_newest = session->m_previous;
    session->m_next = session->m_previous = nullptr;
}

// Each session gets its own thread holding a reference to it, so the Session destructor runs there
// once every other reference is gone. Threads are tracked by session id, so the manager's
// destructor can join those still running.
void SessionManager::releaseSessions(const SessionList &sessions)
{
    for (const std::shared_ptr<Session> &session : sessions) {
        const qint64 id = session->id();
        auto *thread = new SessionReleaseThread(session);
        {
            std::lock_guard<std::mutex> lock(m_releaseMutex);
            m_releaseThreads.insert(id, thread);
        }
        // Runs on the manager's thread once its event loop gets to it.
        QObject::connect(thread, &QThread::finished, this, [this, thread, id] {
            {
                std::lock_guard<std::mutex> lock(m_releaseMutex);
                auto found = m_releaseThreads.find(id);
                if (found != m_releaseThreads.end() && *found == thread)
                    m_releaseThreads.erase(found);
            }
            // finished comes just before the thread really ends.
            thread->wait();
            delete thread;
        }, Qt::QueuedConnection);
        // The thread starts only after it is registered and connected, so even a quick finish
        // finds its table entry.
        thread->start();
    }
}

qint64 SessionManager::now() const
{
    return m_clock();
}

// These free functions go through the registered instance. When none exists they do nothing, or
// return an error or an empty result.
Result addSession(const std::shared_ptr<Session> &session)
{
    SessionManager *manager = SessionManager::instance();
    return manager ? manager->addSession(session) : Result::internalError("no session registry");
}

void closeSession(qint64 id)
{
    if (SessionManager *manager = SessionManager::instance())
        manager->closeSession(id);
}

QList<qint64> closeUserSessions(int userId)
{
    SessionManager *manager = SessionManager::instance();
    return manager ? manager->closeUserSessions(userId) : QList<qint64>();
}

std::shared_ptr<Session> findSession(qint64 id)
{
    SessionManager *manager = SessionManager::instance();
    return manager ? manager->findSession(id) : nullptr;
}

} // namespace Control
} // namespace Nimbra

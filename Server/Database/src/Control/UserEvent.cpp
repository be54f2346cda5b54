/*
 * Builds user events, fills their data, and hands each one to a single process-wide poster. Every
 * setter writes into the event's data map by data-type code and returns the event, so calls chain
 * after a factory. commit() marks the event committed, then calls the poster registered through
 * setPoster(); auto-commit events run commit() from their destructor, and commit() does nothing
 * when the event is already committed. The poster is read under a mutex, so setPoster() may run on
 * another thread while events are committed.
 */
#include "Control/UserEvent.h"

#include <mutex>

namespace Nimbra {

namespace Control {

namespace {

// The poster and the mutex that guards it; the only state shared between events.
struct PosterSlot
{
    std::mutex mutex;
    UserEvent::Poster poster;
};

PosterSlot &posterSlot()
{
    // A function-local static is built on the first call, and the language makes that construction
    // thread-safe.
    static PosterSlot slot;
    return slot;
}

} // namespace

QString userEventTypeName(int type)
{
    // Codes outside the enumerators fall through to the fallback; 2 has no enumerator, so it
    // yields "event(2)".
    switch (static_cast<UserEventType>(type)) {
    case UserEventType::AdminAuthError: return QStringLiteral("admin_auth_error");
    case UserEventType::UserAuthError: return QStringLiteral("user_auth_error");
    case UserEventType::UserSessionOpened: return QStringLiteral("user_session_opened");
    case UserEventType::UserSessionClosed: return QStringLiteral("user_session_closed");
    case UserEventType::UserSessionClosedByTimeout: return QStringLiteral("user_session_closed_by_timeout");
    case UserEventType::UserDataChanged: return QStringLiteral("user_data_changed");
    }
    return QStringLiteral("event(%1)").arg(type);
}

// Same rule as userEventTypeName: a code of 12 yields "data(12)".
QString userEventDataTypeName(int dataType)
{
    switch (static_cast<UserEventDataType>(dataType)) {
    case UserEventDataType::IpAddress: return QStringLiteral("ip_address");
    case UserEventDataType::UsedWrongLogin: return QStringLiteral("used_wrong_login");
    case UserEventDataType::OldLogin: return QStringLiteral("old_login");
    case UserEventDataType::NewLogin: return QStringLiteral("new_login");
    case UserEventDataType::NewStatus: return QStringLiteral("new_status");
    case UserEventDataType::PasswordChanged: return QStringLiteral("password_changed");
    case UserEventDataType::OldStorageNode: return QStringLiteral("old_storage_node");
    case UserEventDataType::NewStorageNode: return QStringLiteral("new_storage_node");
    case UserEventDataType::SessionId: return QStringLiteral("session_id");
    case UserEventDataType::Reason: return QStringLiteral("reason");
    }
    return QStringLiteral("data(%1)").arg(dataType);
}

void UserEvent::setPoster(Poster poster)
{
    PosterSlot &slot = posterSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Events committed after this line reach the new poster; an empty poster makes later commits
    // drop their events.
    slot.poster = std::move(poster);
}

UserEvent::UserEvent(int type, int userId, bool autoCommit)
    : time(QDateTime::currentDateTimeUtc())
    , type(type)
    , userId(userId)
    , autoCommit(autoCommit)
{
}

// A copy is a record of the event, never a second hand-over.
UserEvent::UserEvent(const UserEvent &other)
    : time(other.time)
    , type(other.type)
    , userId(other.userId)
    , data(other.data)
    , autoCommit(false)
    , committed(other.committed)
{
}

// The target keeps its own autoCommit, so assigning into an auto-commit event still hands it over
// once at destruction unless the copied committed flag is already true.
UserEvent &UserEvent::operator=(const UserEvent &other)
{
    time = other.time;
    type = other.type;
    userId = other.userId;
    data = other.data;
    committed = other.committed;
    return *this;
}

UserEvent::~UserEvent()
{
    // An event built with autoCommit and never committed is posted here; one already committed by
    // hand is not posted again.
    if (autoCommit && !committed)
        commit();
}

UserEvent UserEvent::adminAuthError(int userId) { return UserEvent(int(UserEventType::AdminAuthError), userId, true); }
UserEvent UserEvent::userAuthError(int userId) { return UserEvent(int(UserEventType::UserAuthError), userId, true); }
UserEvent UserEvent::userSessionOpened(int userId) { return UserEvent(int(UserEventType::UserSessionOpened), userId, true); }
UserEvent UserEvent::userSessionClosed(int userId) { return UserEvent(int(UserEventType::UserSessionClosed), userId, true); }
UserEvent UserEvent::userSessionClosedByTimeout(int userId)
{
    return UserEvent(int(UserEventType::UserSessionClosedByTimeout), userId, true);
}
UserEvent UserEvent::userDataChanged(int userId) { return UserEvent(int(UserEventType::UserDataChanged), userId, true); }

// A second value for the same data type replaces the first, so each event holds at most one text
// per type.
UserEvent &UserEvent::setData(int dataType, const QString &text)
{
    data.insert(dataType, text);
    return *this;
}

UserEvent &UserEvent::setIpAddress(const QString &address) { return setData(int(UserEventDataType::IpAddress), address); }
UserEvent &UserEvent::setUsedWrongLogin(const QString &login)
{
    return setData(int(UserEventDataType::UsedWrongLogin), login);
}

UserEvent &UserEvent::setLogins(const QString &oldLogin, const QString &newLogin)
{
    setData(int(UserEventDataType::OldLogin), oldLogin);
    return setData(int(UserEventDataType::NewLogin), newLogin);
}

UserEvent &UserEvent::setNewStatus(int status)
{
    return setData(int(UserEventDataType::NewStatus), QString::number(status));
}

UserEvent &UserEvent::setPasswordChanged()
{
    return setData(int(UserEventDataType::PasswordChanged), QStringLiteral("true"));
}

UserEvent &UserEvent::setStorageNodes(int oldNode, int newNode)
{
    setData(int(UserEventDataType::OldStorageNode), QString::number(oldNode));
    return setData(int(UserEventDataType::NewStorageNode), QString::number(newNode));
}

UserEvent &UserEvent::setSessionId(int sessionId)
{
    return setData(int(UserEventDataType::SessionId), QString::number(sessionId));
}

UserEvent &UserEvent::setReason(const QString &reason) { return setData(int(UserEventDataType::Reason), reason); }

void UserEvent::commit()
{
    if (committed)
        return;
    // Set before the poster runs, so a poster that commits this same event again returns at once.
    committed = true;
    Poster poster;
    {
        PosterSlot &slot = posterSlot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        // The poster is copied and the lock released before calling it, so a poster that calls
        // setPoster() or commits another event does not block on the same mutex.
        poster = slot.poster;
    }
    if (poster)
        poster(*this);
}

} // namespace Control

} // namespace Nimbra

/*
 * Builds user journal events as values. Each factory stamps the current UTC time and turns
 * auto-commit on. Chained setters fill a map from data type to text. The event goes to the journal
 * thread through commit, or at the latest from the destructor. The committed flag posts each
 * object at most once, and copies start committed with auto-commit off, so copying a record never
 * posts it again. Type and data-type numbers map to the stored journal names, with a numbered
 * fallback for unknown values, and three free helpers journal a session's open, close and timeout
 * in one statement each.
 */
#include "Journal/UserEvent.h"

#include "Journal/UserEventJournalThread.h"
#include "Session/Session.h"

#include <QHostAddress>

namespace Nimbra {
namespace Control {

namespace {

// Longer texts from outside (tried logins) would let anyone grow the journal.
constexpr int maxDataLength = 256;

} // namespace

// m_committed starts false from its member initializer, so an event built here posts once: on
// commit or, with autoCommit, on destruction.
UserEvent::UserEvent(int type, int userId, bool autoCommit)
    : m_time(QDateTime::currentDateTimeUtc())
    , m_type(type)
    , m_userId(userId)
    , m_autoCommit(autoCommit)
{
}

// A copy is a record of the same event, never a second journal entry.
UserEvent::UserEvent(const UserEvent &other)
    : m_time(other.m_time)
    , m_type(other.m_type)
    , m_userId(other.m_userId)
    , m_data(other.m_data)
    , m_autoCommit(false)
    , m_committed(true)
{
}

// The target takes on the copy rules too: whatever it held before, it ends as a committed record
// with auto-commit off, so it is never posted from here.
UserEvent &UserEvent::operator=(const UserEvent &other)
{
    m_time = other.m_time;
    m_type = other.m_type;
    m_userId = other.m_userId;
    m_data = other.m_data;
    m_autoCommit = false;
    m_committed = true;
    return *this;
}

// Posting from the destructor lets a factory-built temporary be journaled by one chained
// expression; it posts at the end of that full expression.
UserEvent::~UserEvent()
{
    if (m_autoCommit)
        commit();
}

// Every factory returns with autoCommit true, so the caller's object posts when it goes out of
// scope unless commit ran first.
UserEvent UserEvent::adminAuthError(int userId)
{
    return UserEvent(int(UserEventType::AdminAuthError), userId, true);
}

UserEvent UserEvent::userAuthError(int userId)
{
    return UserEvent(int(UserEventType::UserAuthError), userId, true);
}

UserEvent UserEvent::userSessionOpened(int userId)
{
    return UserEvent(int(UserEventType::UserSessionOpened), userId, true);
}

UserEvent UserEvent::userSessionClosed(int userId)
{
    return UserEvent(int(UserEventType::UserSessionClosed), userId, true);
}

UserEvent UserEvent::userSessionClosedByTimeout(int userId)
{
    return UserEvent(int(UserEventType::UserSessionClosedByTimeout), userId, true);
}

UserEvent UserEvent::userDataChanged(int userId)
{
    return UserEvent(int(UserEventType::UserDataChanged), userId, true);
}

// Each text is cut to maxDataLength (256) characters, so a 300-character tried login keeps its
// first 256. Setting a data type again replaces its earlier text.
UserEvent &UserEvent::setData(int dataType, const QString &text)
{
    m_data.insert(dataType, text.left(maxDataLength));
    return *this;
}

UserEvent &UserEvent::setIpAddress(const QHostAddress &address)
{
    // A null address is stored as an empty text, so the entry is present even when no address is
    // known.
    return setData(int(UserEventDataType::IpAddress), address.isNull() ? QString() : address.toString());
}

UserEvent &UserEvent::setUsedWrongLogin(const QString &login)
{
    return setData(int(UserEventDataType::UsedWrongLogin), login);
}

// Two entries, old then new, each cut to length on its own.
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

// The id is narrowed to qint32 before formatting, so only its low 32 bits are written; 4294967301
// (2^32 + 5) is stored as "5".
UserEvent &UserEvent::setSessionId(qint64 sessionId)
{
    return setData(int(UserEventDataType::SessionId), QString::number(qint32(sessionId)));
}

UserEvent &UserEvent::setReason(const QString &reason)
{
    return setData(int(UserEventDataType::Reason), reason);
}

// The flag is set before posting, so the destructor's later call returns at once and the event is
// posted at most once.
void UserEvent::commit()
{
    if (m_committed)
        return;
    m_committed = true;
    UserEventJournalThread::postEvent(*this);
}

// Numbers outside the enum, including 2, which it skips, come back as "event(N)"; for example, 2
// gives "event(2)".
QString UserEvent::typeName(int type)
{
    switch (UserEventType(type)) {
    case UserEventType::AdminAuthError:
        return QStringLiteral("admin_auth_error");
    case UserEventType::UserAuthError:
        return QStringLiteral("user_auth_error");
    case UserEventType::UserSessionOpened:
        return QStringLiteral("user_session_opened");
    case UserEventType::UserSessionClosed:
        return QStringLiteral("user_session_closed");
    case UserEventType::UserSessionClosedByTimeout:
        return QStringLiteral("user_session_closed_by_timeout");
    case UserEventType::UserDataChanged:
        return QStringLiteral("user_data_changed");
    }
    return QStringLiteral("event(%1)").arg(type);
}

QString UserEvent::dataTypeName(int dataType)
{
    // The array is indexed by the UserEventDataType value, so its order must follow the enum: 0 is
    // "ip_address" and 9 is "reason". Anything outside 0–9, for example -1, gives "data(-1)".
    static const char *const names[] = {"ip_address",  "used_wrong_login", "old_login",        "new_login",
                                        "new_status",  "password_changed", "old_storage_node", "new_storage_node",
                                        "session_id",  "reason"};
    if (dataType >= 0 && dataType < int(sizeof(names) / sizeof(names[0])))
        return QString::fromLatin1(names[dataType]);
    return QStringLiteral("data(%1)").arg(dataType);
}

// The event is a temporary, posted when this statement ends.
void journalUserSessionOpened(int userId, qint64 sessionId, const QHostAddress &address)
{
    UserEvent::userSessionOpened(userId).setSessionId(sessionId).setIpAddress(address);
}

void journalUserSessionClosed(int userId, qint64 sessionId, const QHostAddress &address)
{
    UserEvent::userSessionClosed(userId).setSessionId(sessionId).setIpAddress(address);
}

// A timeout records no address, only the user and the session id.
void journalSessionTimeout(const Session &session)
{
    UserEvent::userSessionClosedByTimeout(session.userId()).setSessionId(session.id());
}

} // namespace Control
} // namespace Nimbra

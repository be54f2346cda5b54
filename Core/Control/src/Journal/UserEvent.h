#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

class QHostAddress;

namespace Nimbra {
namespace Control {

class Session;

enum class UserEventType : int {
    AdminAuthError = 0,
    UserAuthError = 1,
    UserSessionOpened = 3,
    UserSessionClosed = 4,
    UserSessionClosedByTimeout = 5,
    UserDataChanged = 6,
};

enum class UserEventDataType : int {
    IpAddress = 0,
    UsedWrongLogin = 1,
    OldLogin = 2,
    NewLogin = 3,
    NewStatus = 4,
    PasswordChanged = 5,
    OldStorageNode = 6,
    NewStorageNode = 7,
    SessionId = 8,
    Reason = 9,
};

// One security-relevant event for the user journal. Built where the event is
// noticed and handed to the journal thread, on commit or, with auto-commit,
// when it goes out of scope; at most once either way.
class UserEvent
{
public:
    UserEvent(int type, int userId, bool autoCommit);
    UserEvent(const UserEvent &other);
    UserEvent &operator=(const UserEvent &other);
    ~UserEvent();

    static UserEvent adminAuthError(int userId);
    static UserEvent userAuthError(int userId);
    static UserEvent userSessionOpened(int userId);
    static UserEvent userSessionClosed(int userId);
    static UserEvent userSessionClosedByTimeout(int userId);
    static UserEvent userDataChanged(int userId);

    UserEvent &setData(int dataType, const QString &text);
    UserEvent &setIpAddress(const QHostAddress &address);
    UserEvent &setUsedWrongLogin(const QString &login);
    UserEvent &setLogins(const QString &oldLogin, const QString &newLogin);
    UserEvent &setNewStatus(int status);
    UserEvent &setPasswordChanged();
    UserEvent &setStorageNodes(int oldNode, int newNode);
    UserEvent &setSessionId(qint64 sessionId);
    UserEvent &setReason(const QString &reason);
    // Writing leaves the user out (USER_ID NULL) from now on.
    void clearUserId() { m_userId = -1; }

    void commit();

    QDateTime time() const { return m_time; }
    int type() const { return m_type; }
    int userId() const { return m_userId; }
    const QHash<int, QString> &data() const { return m_data; }

    // The names stored in the journal.
    static QString typeName(int type);
    static QString dataTypeName(int dataType);

private:
    QDateTime m_time;
    int m_type;
    int m_userId;
    QHash<int, QString> m_data;
    bool m_autoCommit;
    bool m_committed = false;
};

void journalUserSessionOpened(int userId, qint64 sessionId, const QHostAddress &address);
void journalUserSessionClosed(int userId, qint64 sessionId, const QHostAddress &address);
// "user_session_closed_by_timeout" of a session the registry let expire.
void journalSessionTimeout(const Session &session);

} // namespace Control
} // namespace Nimbra

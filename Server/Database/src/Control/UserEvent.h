#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>

namespace Nimbra {

namespace Control {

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

// Names the journal stores; codes without one become "event(n)" and "data(n)".
QString userEventTypeName(int type);
QString userEventDataTypeName(int dataType);

// One security-relevant event about a user, on its way to the journal. An
// auto-commit event is handed over when it goes out of scope; any event at
// most once.
class UserEvent
{
public:
    // What hands a committed event to the journal; without one the event is
    // dropped.
    using Poster = std::function<void(const UserEvent &)>;
    static void setPoster(Poster poster);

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
    UserEvent &setIpAddress(const QString &address);
    UserEvent &setUsedWrongLogin(const QString &login);
    UserEvent &setLogins(const QString &oldLogin, const QString &newLogin);
    UserEvent &setNewStatus(int status);
    UserEvent &setPasswordChanged();
    UserEvent &setStorageNodes(int oldNode, int newNode);
    UserEvent &setSessionId(int sessionId);
    UserEvent &setReason(const QString &reason);

    void commit();

    QDateTime time;
    int type;
    int userId;
    QHash<int, QString> data;
    bool autoCommit;
    bool committed = false;
};

} // namespace Control

} // namespace Nimbra

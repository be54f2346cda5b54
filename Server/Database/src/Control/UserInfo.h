#pragma once

#include <QJsonObject>
#include <QString>

namespace Nimbra {

namespace Control {

// One row of USERS, with the id of the user's open session when there is one.
struct UserInfo
{
    UserInfo() = default;
    UserInfo(int id, const QString &login, int status, int storageNodeId);

    int id = -1;
    QString login;
    QString passwordHash;
    QString passwordSalt;
    // 0 disabled, anything else enabled.
    int status = -1;
    int storageNodeId = -1;
    qint64 sessionId = -1;

    bool hasLogin() const { return !login.isEmpty(); }
    // Hashes with the record's own salt, which must be set first.
    void setPassword(const QString &password);
    // Takes what the changed record carries; id, salt and session stay.
    void mergeChanges(const UserInfo &changed);
    QJsonObject toJson() const;
};

} // namespace Control

} // namespace Nimbra

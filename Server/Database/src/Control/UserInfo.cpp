/*
 * Builds, hashes and merges a user record and renders it as JSON. toJson leaves out the password
 * hash and salt.
 */
#include "Control/UserInfo.h"

#include "Control/PasswordHash.h"

namespace Nimbra {

namespace Control {

UserInfo::UserInfo(int id, const QString &login, int status, int storageNodeId)
    : id(id)
    , login(login)
    , status(status)
    , storageNodeId(storageNodeId)
{
}

void UserInfo::setPassword(const QString &password)
{
    // The salt is read at this moment, so a salt assigned afterwards does not change the stored
    // hash.
    passwordHash = Control::passwordHash(password, passwordSalt);
}

void UserInfo::mergeChanges(const UserInfo &changed)
{
    if (!changed.login.isEmpty())
        login = changed.login;
    if (!changed.passwordHash.isEmpty())
        passwordHash = changed.passwordHash;
    // Status is always taken over. An empty login or hash, or a storage node id of 0 or below,
    // keeps the current value instead.
    status = changed.status;
    if (changed.storageNodeId > 0)
        storageNodeId = changed.storageNodeId;
}

QJsonObject UserInfo::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("login"), login},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("storageNodeId"), storageNodeId}};
    if (sessionId > 0)
        object.insert(QStringLiteral("sessionId"), double(sessionId));
    return object;
}

} // namespace Control

} // namespace Nimbra

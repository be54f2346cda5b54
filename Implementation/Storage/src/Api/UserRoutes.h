/*
 * Declares the user and node handlers that registerUserAndPacsRoutes binds to routes. The first
 * group takes a UserSession and acts on that session's user; the AdminRequest group takes the user
 * id as a parameter instead, and the node pair acts on the node's title. Each returns a Result for
 * the HTTP layer.
 */
#pragma once

#include "Api/AdminRequest.h"
#include "Http/Result.h"
#include "Sessions/StorageSession.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra::Storage {

// The SCU titles and personal PACS servers of the session's user or, for an
// administrator, of a user named by id; the storage users; the node's title.
void registerUserAndPacsRoutes();

Result handleGetUserScus(std::shared_ptr<UserSession> session);
Result handleAddUserScu(std::shared_ptr<UserSession> session, const QString &scu);
Result handleUpdateUserScu(std::shared_ptr<UserSession> session, const QString &scu, const QString &update);
Result handleRemoveUserScu(std::shared_ptr<UserSession> session, const QString &scu);
Result handleGetUserServers(std::shared_ptr<UserSession> session);
Result handleAddUserServer(std::shared_ptr<UserSession> session, const QJsonObject &body);
Result handleUpdateUserServer(std::shared_ptr<UserSession> session, const QJsonObject &body, const QString &name);
Result handleRemoveUserServer(std::shared_ptr<UserSession> session, const QString &name);

// These take the user id explicitly and check it against no session.
Result handleAdminGetUserServers(AdminRequest, int userId);
Result handleAdminAddUserServer(AdminRequest, const QJsonObject &body, int userId);
Result handleAdminUpdateUserServer(AdminRequest, const QJsonObject &body, int userId, const QString &name);
Result handleAdminRemoveUserServer(AdminRequest, int userId, const QString &name);
Result handleAddUser(AdminRequest, int userId, const QString &scu);
Result handleGetUser(AdminRequest, int userId);
Result handleUpdateUser(AdminRequest, int userId, const QString &scu);
Result handleGetNodeScu(AdminRequest);
Result handleSetNodeScu(AdminRequest, const QString &scu);

} // namespace Nimbra::Storage

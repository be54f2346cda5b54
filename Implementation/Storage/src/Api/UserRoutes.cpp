/*
 * Serves a user's SCU titles and personal PACS servers, the administrator variants that name the
 * user by id, the storage user records and the node's own SCU title. Session handlers take the
 * user id from the UserSession, so a user only reaches their own rows; admin handlers take it from
 * the request. Both kinds go through the same private helpers, so a server body is validated and a
 * list is shaped the same way for a user and an administrator. Most handlers hand the database
 * layer's Result back unchanged.
 */
#include "Api/UserRoutes.h"

#include "Api/RemoteRoutes.h"
#include "Api/StorageRequestProcessor.h"
#include "Http/HttpRoute.h"
#include "Query/PacsServer.h"
#include "Sessions/StorageSessionArgument.h"
#include "StorageDatabase/ScuTable.h"
#include "StorageDatabase/UserPacsServerTable.h"

#include <QJsonArray>
#include <QVector>

namespace Nimbra::Storage {

namespace {

// Only a named, personal record that the table can hold may become a user's
// server.
bool readPersonalServer(const QJsonObject &body, PacsServer &server)
{
    // The server is overwritten even when the check fails; callers use it only on true.
    server = PacsServer::fromJson(body);
    return server.isValid() && server.isPersonal() && server.fitsTable();
}

Result userScus(int userId)
{
    QStringList titles;
    QString defaultTitle;
    // An error is passed on; success gives {"default": title, "list": [titles]}.
    const Result result = Database::userScus(userId, &titles, &defaultTitle);
    if (result.isError())
        return result;
    return Result::ok(QJsonObject{{QStringLiteral("default"), defaultTitle},
                                  {QStringLiteral("list"), QJsonArray::fromStringList(titles)}});
}

Result userServers(int userId)
{
    QVector<PacsServer> servers;
    // Success gives a JSON array of each server's toJson in the order the database returned them.
    const Result result = Database::userPacsServers(userId, &servers);
    if (result.isError())
        return result;
    QJsonArray list;
    for (const PacsServer &server : servers)
        list.append(server.toJson());
    return Result::ok(list);
}

Result addServer(int userId, const QJsonObject &body)
{
    PacsServer server;
    // Validation runs before the database is touched, so a bad body changes nothing.
    if (!readPersonalServer(body, server))
        return Result::badRequest("invalid server");
    return Database::addUserPacsServer(userId, server);
}

Result updateServer(int userId, const QJsonObject &body, const QString &name)
{
    PacsServer server;
    if (!readPersonalServer(body, server))
        return Result::badRequest("invalid server");
    // The name selects the stored server to replace; the body gives its new record.
    return Database::updateUserPacsServer(userId, name, server);
}

} // namespace

Result handleGetUserScus(std::shared_ptr<UserSession> session)
{
    // The id comes from the session, never from the request.
    return userScus(session->userId());
}

Result handleAddUserScu(std::shared_ptr<UserSession> session, const QString &scu)
{
    return Database::addUserScu(session->userId(), scu);
}

Result handleUpdateUserScu(std::shared_ptr<UserSession> session, const QString &scu, const QString &update)
{
    return Database::renameUserScu(session->userId(), scu, update);
}

Result handleRemoveUserScu(std::shared_ptr<UserSession> session, const QString &scu)
{
    return Database::removeUserScu(session->userId(), scu);
}

Result handleGetUserServers(std::shared_ptr<UserSession> session)
{
    return userServers(session->userId());
}

Result handleAddUserServer(std::shared_ptr<UserSession> session, const QJsonObject &body)
{
    return addServer(session->userId(), body);
}

Result handleUpdateUserServer(std::shared_ptr<UserSession> session, const QJsonObject &body, const QString &name)
{
    return updateServer(session->userId(), body, name);
}

Result handleRemoveUserServer(std::shared_ptr<UserSession> session, const QString &name)
{
    return Database::removeUserPacsServer(session->userId(), name);
}

// The AdminRequest argument is not read here; only the userId from the request decides whose list
// is returned.
Result handleAdminGetUserServers(AdminRequest, int userId)
{
    return userServers(userId);
}

Result handleAdminAddUserServer(AdminRequest, const QJsonObject &body, int userId)
{
    return addServer(userId, body);
}

Result handleAdminUpdateUserServer(AdminRequest, const QJsonObject &body, int userId, const QString &name)
{
    return updateServer(userId, body, name);
}

Result handleAdminRemoveUserServer(AdminRequest, int userId, const QString &name)
{
    return Database::removeUserPacsServer(userId, name);
}

Result handleAddUser(AdminRequest, int userId, const QString &scu)
{
    return Database::addUser(userId, scu);
}

Result handleGetUser(AdminRequest, int userId)
{
    QString scu;
    const Result result = Database::userDefaultScu(userId, &scu);
    if (result.isError())
        return result;
    // Replies {"id": userId, "scu": the user's default title}.
    return Result::ok(QJsonObject{{QStringLiteral("id"), userId}, {QStringLiteral("scu"), scu}});
}

Result handleUpdateUser(AdminRequest, int userId, const QString &scu)
{
    return Database::setUserDefaultScu(userId, scu);
}

Result handleGetNodeScu(AdminRequest)
{
    QString scu;
    const Result result = Database::nodeScu(&scu);
    if (result.isError())
        return result;
    // The node title goes back as raw UTF-8 text, not as JSON.
    return Result::ok(scu.toUtf8());
}

Result handleSetNodeScu(AdminRequest, const QString &scu)
{
    // An empty node title is refused here, before the database call; the user title handlers pass
    // titles on unchecked.
    if (scu.isEmpty())
        return Result::badRequest("empty scu");
    return Database::setNodeScu(scu);
}

void registerUserAndPacsRoutes()
{
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/user/get/scu")).add(Http::Get, &handleGetUserScus);
    HttpRoute(tree, QStringLiteral("/user/add/scu?scu")).add(Http::Get, &handleAddUserScu);
    HttpRoute(tree, QStringLiteral("/user/update/scu?scu&update")).add(Http::Get, &handleUpdateUserScu);
    HttpRoute(tree, QStringLiteral("/user/remove/scu?scu")).add(Http::Get, &handleRemoveUserScu);
    HttpRoute(tree, QStringLiteral("/user/get/servers")).add(Http::Get, &handleGetUserServers);
    HttpRoute(tree, QStringLiteral("/user/add/server")).add(Http::Post, &handleAddUserServer);
    HttpRoute(tree, QStringLiteral("/user/update/server?name")).add(Http::Post, &handleUpdateUserServer);
    HttpRoute(tree, QStringLiteral("/user/remove/server?name")).add(Http::Get, &handleRemoveUserServer);
    // The remote routes join the same tree, registered between the session routes and the admin
    // routes.
    registerRemoteRoutes();
    // The {id} path segment supplies userId to the admin handlers.
    HttpRoute(tree, QStringLiteral("/user/{id}/get/servers")).add(Http::Get, &handleAdminGetUserServers);
    HttpRoute(tree, QStringLiteral("/user/{id}/add/server")).add(Http::Post, &handleAdminAddUserServer);
    HttpRoute(tree, QStringLiteral("/user/{id}/update/server?name")).add(Http::Post, &handleAdminUpdateUserServer);
    HttpRoute(tree, QStringLiteral("/user/{id}/remove/server?name")).add(Http::Get, &handleAdminRemoveUserServer);
    // User records are added and changed through GET with query items, as are the SCU title
    // routes.
    HttpRoute(tree, QStringLiteral("/user/add?id&scu")).add(Http::Get, &handleAddUser);
    HttpRoute(tree, QStringLiteral("/user/get?id")).add(Http::Get, &handleGetUser);
    HttpRoute(tree, QStringLiteral("/user/update?id&scu")).add(Http::Get, &handleUpdateUser);
    HttpRoute(tree, QStringLiteral("/node/get/scu")).add(Http::Get, &handleGetNodeScu);
    HttpRoute(tree, QStringLiteral("/node/set/scu?scu")).add(Http::Get, &handleSetNodeScu);
}

} // namespace Nimbra::Storage

/*
 * HTTP handlers for the administrator's PACS work, each returning its result together with a
 * telemetry event. Shared servers live in the control database and are validated here before they
 * are written. A user's own servers and SCU AE title are forwarded to that user's storage node,
 * with names and titles carried as query values through exactQueryValue. The server-wide SCU title
 * goes to the local storage node. Invalid input and failed reads return an empty event instead of
 * a named one.
 */
#include "Admin/AdminPacsRoutes.h"

#include "Admin/AdminSession.h"
#include "Control/PacsServerTable.h"
#include "Control/UserInfoArgument.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/Forwarding.h"
#include "Telemetry/TelemetryNames.h"
#include "User/PacsServerRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace Nimbra {
namespace Admin {

namespace {

// Storage requests are served in process: every node id reaches this
// process's storage role.
constexpr int localStorageNode = 1;

// Telemetry for a shared-server change carries the server's own values, taken from the request
// body.
TelemetryEvent serverEvent(const Session &session, int eventCode, const PacsServer &server)
{
    TelemetryEvent event(session, eventCode);
    event.addValues(Control::telemetryPacsServerValues(server));
    return event;
}

// Telemetry for a per-user action carries the target user's id.
TelemetryEvent userEvent(const Session &session, int eventCode, const Control::UserInfo &user)
{
    TelemetryEvent event(session, eventCode);
    event.setUserId(user.id);
    return event;
}

// A query holding the single pair name=value, used for the one name or id that a storage request
// takes.
QUrlQuery queryOf(const QString &name, const QString &value)
{
    QUrlQuery query;
    query.addQueryItem(name, value);
    return query;
}

// Routes to the storage node recorded for the user, so requests for users on different nodes go to
// different places.
HttpReply requestUserStorage(HttpRequestController *controller, const Control::UserInfo &user, const QString &path,
                             const QUrlQuery &query, const QByteArray &body = QByteArray())
{
    return Control::requestStorageNode(user.storageNodeId, path, query, body, controller);
}

} // namespace

QString exactQueryValue(const QByteArray &value)
{
    // Percent-encodes the UTF-8 text of value and leaves only unreserved characters as they are,
    // so a&b%c becomes a%26b%25c and cannot split or alter the query.
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(value)));
}

void registerPacsRoutes()
{
    using Control::sessionRoute;
    // Shared and per-user lists use separate paths: /control/pacs for the database's servers, and
    // /control/users/{id}/pacs for those on the user's storage node.
    sessionRoute(QStringLiteral("/control/pacs")).add(Http::Post, addCommonPacsServer);
    sessionRoute(QStringLiteral("/control/pacs")).add(Http::Get, getCommonPacsServers);
    sessionRoute(QStringLiteral("/control/pacs/{name}")).add(Http::Put, updateCommonPacsServer);
    sessionRoute(QStringLiteral("/control/pacs/{name}")).add(Http::Delete, removeCommonPacsServer);

    sessionRoute(QStringLiteral("/control/users/{id}/pacs")).add(Http::Get, getUserPacsServers);
    sessionRoute(QStringLiteral("/control/users/{id}/pacs")).add(Http::Post, addUserPacsServer);
    sessionRoute(QStringLiteral("/control/users/{id}/pacs/{name}")).add(Http::Put, updateUserPacsServer);
    sessionRoute(QStringLiteral("/control/users/{id}/pacs/{name}")).add(Http::Delete, removeUserPacsServer);
    sessionRoute(QStringLiteral("/control/users/{id}/scu")).add(Http::Get, getUserScu);
    sessionRoute(QStringLiteral("/control/users/{id}/scu")).add(Http::Put, setUserScu);
}

void registerServerScuRoutes()
{
    Control::sessionRoute(QStringLiteral("/control/server/scu")).add(Http::Get, getServerScu);
    Control::sessionRoute(QStringLiteral("/control/server/scu")).add(Http::Put, setServerScu);
}

ResultWithTelemetry<Result, EveryReplyTelemetry> addCommonPacsServer(std::shared_ptr<Session> session, QJsonObject body)
{
    const PacsServer server = PacsServer::fromJson(body);
    // Both checks must pass; if either fails, the reply is a 400 with no telemetry event.
    if (!server.isValid() || !server.fitsTable())
        return {Result::badRequest("invalid PACS server"), TelemetryEvent()};
    // The database result, success or failure, is returned with the event built from the body.
    return {Control::Database::addCommonPacsServer(server),
            serverEvent(*session, TelemetryEvents::addPacsServer, server)};
}

ResultWithTelemetry<Result> getCommonPacsServers(std::shared_ptr<Session> session)
{
    QList<PacsServer> servers;
    const Result found = Control::Database::findCommonPacsServers(servers);
    // A failed lookup returns its error with no event.
    if (found.isError())
        return {found, TelemetryEvent()};
    QJsonArray array;
    // Each server becomes one JSON object in the array, in the order the database returned them;
    // when there are no servers, the array is empty.
    for (const PacsServer &server : servers)
        array.append(server.toJson());
    return {Result::ok(array), TelemetryEvent(*session, TelemetryEvents::getPacsServers)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> updateCommonPacsServer(std::shared_ptr<Session> session,
                                                                        QJsonObject body, QString name)
{
    const PacsServer server = PacsServer::fromJson(body);
    if (!server.isValid() || !server.fitsTable())
        return {Result::badRequest("invalid PACS server"), TelemetryEvent()};
    // name from the path selects the stored server to change; the event describes the values in
    // the body.
    return {Control::Database::updateCommonPacsServer(name, server),
            serverEvent(*session, TelemetryEvents::updatePacsServer, server)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> removeCommonPacsServer(std::shared_ptr<Session> session,
                                                                        QString name)
{
    // Removal has only the name, so its event carries no server values.
    return {Control::Database::removeCommonPacsServer(name),
            TelemetryEvent(*session, TelemetryEvents::removePacsServer)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> getUserPacsServers(std::shared_ptr<Session> session,
                                                                       HttpRequestController *controller,
                                                                       Control::UserInfo user)
{
    // The user's id is placed in the storage path, and the storage node's reply is passed back as
    // is.
    return {requestUserStorage(controller, user, QStringLiteral("/user/%1/get/servers").arg(user.id), QUrlQuery()),
            userEvent(*session, TelemetryEvents::getPacsListForUser, user)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> addUserPacsServer(std::shared_ptr<Session> session,
                                                                      HttpRequestController *controller,
                                                                      Control::UserInfo user, QByteArray body)
{
    // The body is forwarded without being parsed here.
    return {requestUserStorage(controller, user, QStringLiteral("/user/%1/add/server").arg(user.id), QUrlQuery(), body),
            userEvent(*session, TelemetryEvents::addPacsServerForUser, user)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> updateUserPacsServer(std::shared_ptr<Session> session,
                                                                         HttpRequestController *controller,
                                                                         Control::UserInfo user, QByteArray body,
                                                                         QString name)
{
    // The name goes in the query rather than the path, encoded by exactQueryValue so that names
    // containing & or % reach the storage node intact.
    return {requestUserStorage(controller, user, QStringLiteral("/user/%1/update/server").arg(user.id),
                               queryOf(QStringLiteral("name"), exactQueryValue(name.toUtf8())), body),
            userEvent(*session, TelemetryEvents::updatePacsServerForUser, user)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> removeUserPacsServer(std::shared_ptr<Session> session,
                                                                         HttpRequestController *controller,
                                                                         Control::UserInfo user, QString name)
{
    return {requestUserStorage(controller, user, QStringLiteral("/user/%1/remove/server").arg(user.id),
                               queryOf(QStringLiteral("name"), exactQueryValue(name.toUtf8()))),
            userEvent(*session, TelemetryEvents::removePacsServerForUser, user)};
}

ResultWithTelemetry<HttpReply> getUserScu(std::shared_ptr<Session> session, HttpRequestController *controller,
                                          Control::UserInfo user)
{
    // Reads the user's whole record from storage and keeps only its scu field.
    const HttpReply reply = requestUserStorage(controller, user, QStringLiteral("/user/get"),
                                               queryOf(QStringLiteral("id"), QString::number(user.id)));
    // Any storage error status is returned unchanged, with no event.
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    // A body that is not a JSON object, or that has no string scu, yields an empty title rather
    // than an error.
    const QString scu = QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("scu")).toString();
    // The reply is the bare title as UTF-8, not JSON.
    return {HttpReply::fromResult(Result::ok(scu.toUtf8())),
            userEvent(*session, TelemetryEvents::getUserScuAeTitle, user)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> setUserScu(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller,
                                                               Control::UserInfo user, QByteArray body)
{
    QUrlQuery query = queryOf(QStringLiteral("id"), QString::number(user.id));
    // The raw body is the new title; it travels as the scu query value, and the forwarded request
    // itself has no body.
    query.addQueryItem(QStringLiteral("scu"), exactQueryValue(body));
    return {requestUserStorage(controller, user, QStringLiteral("/user/update"), query),
            userEvent(*session, TelemetryEvents::setUserScuAeTitle, user)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> getServerScu(std::shared_ptr<Session> session,
                                                                 HttpRequestController *controller)
{
    // The server's own title is always read from the local storage node, whatever node the users
    // are on.
    return {Control::requestStorageNode(localStorageNode, QStringLiteral("/node/get/scu"), QUrlQuery(), QByteArray(),
                                        controller),
            TelemetryEvent(*session, TelemetryEvents::getServerScu)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> setServerScu(std::shared_ptr<Session> session,
                                                                 HttpRequestController *controller, QByteArray body)
{
    // As with a user's title, the body becomes the encoded scu query value.
    return {Control::requestStorageNode(localStorageNode, QStringLiteral("/node/set/scu"),
                                        queryOf(QStringLiteral("scu"), exactQueryValue(body)), QByteArray(), controller),
            TelemetryEvent(*session, TelemetryEvents::setServerScu)};
}

} // namespace Admin
} // namespace Nimbra

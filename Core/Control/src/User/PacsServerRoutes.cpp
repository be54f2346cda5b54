/*
 * Serves the PACS server routes of a session. Reading, adding, updating and removing the user's
 * own servers is forwarded to the session's storage node through requestUserServers, and the
 * listing then appends the shared servers read from the database. Adds and updates pass
 * checkOwnServer before anything is forwarded. Each successful route pairs its reply with a
 * telemetry event, and add and update also carry the server's retrieve mode and character set.
 */
#include "User/PacsServerRoutes.h"

#include "Control/PacsServerTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/Forwarding.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Nimbra {
namespace Control {

namespace {

// Forwards to the session's storage node, using the session's storage query plus items; an empty
// body is sent as no bytes at all, and any other body as indented JSON.
HttpReply requestUserServers(HttpRequestController *controller, const Session &session, const QString &path,
                             const QueryItems &items, const QJsonObject &body)
{
    const QByteArray bytes = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Indented);
    return requestStorageNode(session.storageNode(), path, storageSessionQuery(session, items), bytes, controller);
}

// A user may change only their own servers; the storage role checks the rest.
Result checkOwnServer(const PacsServer &server)
{
    if (!server.isValid())
        return Result::badRequest("invalid server");
    if (!server.isPersonal())
        return Result::forbidden("forbidden");
    return Result();
}

ResultWithTelemetry<HttpReply> changeOwnServer(const UserSession &session, HttpRequestController *controller,
                                               const QJsonObject &body, const QString &path, const QueryItems &items,
                                               int eventCode)
{
    // The parsed server is used only for the check and for telemetry; the storage node receives
    // the request body unchanged.
    const PacsServer server = PacsServer::fromJson(body);
    const Result checked = checkOwnServer(server);
    if (checked.isError())
        return {HttpReply::fromResult(checked), TelemetryEvent()};
    TelemetryEvent event(session, eventCode);
    event.addValues(telemetryPacsServerValues(server));
    return {requestUserServers(controller, session, path, items, body), event};
}

} // namespace

void registerPacsServerRoutes()
{
    // Both /pacs and /remote/dicom/servers answer GET with the same listing.
    sessionRoute(QStringLiteral("/pacs")).add(Http::Get, getPacsServers);
    sessionRoute(QStringLiteral("/remote/dicom/servers")).add(Http::Get, getPacsServers);
    sessionRoute(QStringLiteral("/remote/dicom/servers")).add(Http::Post, addPacsServer);
    sessionRoute(QStringLiteral("/remote/dicom/servers/{server}")).add(Http::Put, updatePacsServer);
    sessionRoute(QStringLiteral("/remote/dicom/servers/{server}?type=personal")).add(Http::Delete, removePacsServer);
}

TelemetryValues telemetryPacsServerValues(const PacsServer &server)
{
    const Tessal::Dicom::ConnectionParameters connection = server.connectionParameters();
    // Modes 0 and 1 and charsets 0 to 3 index these tables; any other value is written with its
    // number, so mode 4 gives "retrieve_mode(4)" and charset -1 gives "charset(-1)".
    static const char *const modes[] = {"cmove", "cget"};
    static const char *const charsets[] = {"unknown", "utf8", "latin", "cyrillic"};
    TelemetryValues values;
    values.insert(TelemetryParameters::pacsRetrieveMode,
                  connection.mode == 0 || connection.mode == 1
                      ? QString::fromLatin1(modes[connection.mode])
                      : QStringLiteral("retrieve_mode(%1)").arg(connection.mode));
    values.insert(TelemetryParameters::pacsCharacterSet,
                  connection.charset >= 0 && connection.charset <= 3
                      ? QString::fromLatin1(charsets[connection.charset])
                      : QStringLiteral("charset(%1)").arg(connection.charset));
    return values;
}

ResultWithTelemetry<HttpReply> getPacsServers(std::shared_ptr<BaseUserSession> session,
                                              HttpRequestController *controller)
{
    const HttpReply own = requestUserServers(controller, *session, QStringLiteral("/user/get/servers"), {}, {});
    // A failed own list from the storage node is passed back as it is, without shared servers and
    // without an event.
    if (own.status >= 400)
        return {own, TelemetryEvent()};
    // A body that is not a JSON array yields an empty array, so then only the shared servers are
    // listed.
    QJsonArray servers = QJsonDocument::fromJson(own.body).array();
    QList<PacsServer> shared;
    const Result read = Database::findCommonPacsServers(shared);
    if (read.isError())
        return {HttpReply::fromResult(read), TelemetryEvent()};
    // Own servers come first and shared ones after them, in the order findCommonPacsServers gave
    // them.
    for (const PacsServer &server : shared)
        servers.append(server.toJson());
    return {HttpReply::fromResult(Result::ok(servers)), TelemetryEvent(*session, TelemetryEvents::getPacsServers)};
}

ResultWithTelemetry<HttpReply> addPacsServer(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                             QJsonObject body)
{
    return changeOwnServer(*session, controller, body, QStringLiteral("/user/add/server"), {},
                           TelemetryEvents::addPacsServer);
}

ResultWithTelemetry<HttpReply> updatePacsServer(std::shared_ptr<UserSession> session,
                                                HttpRequestController *controller, QJsonObject body, QString name)
{
    return changeOwnServer(*session, controller, body, QStringLiteral("/user/update/server"),
                           {{QStringLiteral("name"), name}}, TelemetryEvents::updatePacsServer);
}

ResultWithTelemetry<HttpReply> removePacsServer(std::shared_ptr<UserSession> session,
                                                HttpRequestController *controller, QString name, QString type)
{
    // The type is compared lower-cased, so "Personal" also removes; only personal servers are
    // forwarded, common ones are forbidden, and any other type is a bad request.
    const QString kind = type.toLower();
    HttpReply reply;
    if (kind == QLatin1String("personal"))
        reply = requestUserServers(controller, *session, QStringLiteral("/user/remove/server"),
                                   {{QStringLiteral("name"), name}}, {});
    else if (kind == QLatin1String("common"))
        reply = HttpReply::fromResult(Result::forbidden("forbidden"));
    else
        reply = HttpReply::fromResult(Result::badRequest("invalid server type"));
    // The removal event is returned with every outcome, the forbidden and bad request replies
    // included.
    return {reply, TelemetryEvent(*session, TelemetryEvents::removePacsServer)};
}

} // namespace Control
} // namespace Nimbra

/*
 * Administers render and storage nodes. Each change is written to the NODE table inside a
 * WriteTransaction and checked against the in-memory NodeRegistry while the transaction is open.
 * The registry itself is changed only after the commit. A storage node also gets its SCU AE title
 * sent over HTTP to /node/set/scu after an add or change. Type words from the path are parsed
 * case-insensitively into NodeType, and ping and SCU reads forward the node's own HTTP reply.
 */
#include "Admin/NodeAdministration.h"

#include "Admin/AdminPacsRoutes.h"
#include "Admin/AdminSession.h"
#include "Control/NodeTable.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseErrors.h"
#include "Database/WriteTransaction.h"
#include "Http/ApiErrors.h"
#include "Node/Forwarding.h"
#include "Node/NodeRegistry.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonArray>
#include <QUrl>

namespace Nimbra {
namespace Admin {

namespace {

// Compared in lower case, so "Storage" and "RENDER" are accepted. Any other word, the empty one
// included, is a 400 that repeats the word as given.
Result nodeType(const QString &word, NodeType &type)
{
    const QString lower = word.toLower();
    if (lower == QLatin1String("storage"))
        type = NodeType::Storage;
    else if (lower == QLatin1String("render"))
        type = NodeType::Render;
    else
        return Result::badRequest(QStringLiteral("unknown node type: %1").arg(word));
    return Result();
}

TelemetryEvent nodeEvent(const Session &session, int eventCode, int id, const QString &type)
{
    TelemetryEvent event(session, eventCode);
    event.addValues(telemetryNodeValues(id, type));
    return event;
}

bool isRegistered(NodeType type, int id)
{
    // A negative id is never registered. Otherwise this is true only when the registry's record
    // for that id reports the same id back.
    return id >= 0 && NodeRegistry::node(type, id).id() == id;
}

// What the registry would refuse, asked before anything is written: a new
// address of a node that sessions use, or one that is no URL.
bool canChangeAddress(NodeType type, int id, const QString &address)
{
    const NodeInfo node = NodeRegistry::node(type, id);
    if (node.address() == address)
        return true;
    // An unchanged address is always allowed. A new address needs zero sessions on the node and
    // must be a valid URL in strict mode.
    return node.sessionCount() == 0 && QUrl(address, QUrl::StrictMode).isValid();
}

HttpReply withStorageScu(int id, const QJsonObject &body, HttpRequestController *controller)
{
    const Result scu = setStorageNodeScu(id, body, controller);
    // An SCU error becomes the reply. Success and the 204 for an absent "scu" both collapse into
    // the empty Result's reply.
    return HttpReply::fromResult(scu.isError() ? scu : Result());
}

// The type word and the body's record, checked for add and change.
Result nodeFromBody(const QString &type, const QJsonObject &body, NodeType &kind, NodeInfo &node)
{
    const Result known = nodeType(type, kind);
    if (known.isError())
        return known;
    // The record's own type must match the path's type word; validateNode checks this along with
    // the address and the record.
    node = NodeInfo::fromJson(body);
    return validateNode(kind, node);
}

HttpReply failed(const Result &result)
{
    return HttpReply::fromResult(result);
}

} // namespace

Result validateNode(NodeType type, const NodeInfo &node)
{
    if (node.type() != type)
        return Result::badRequest("invalid node type");
    if (!QUrl(node.address(), QUrl::StrictMode).isValid() || node.address().isEmpty())
        return Result::badRequest("invalid node address");
    if (!node.isValid())
        return Result::badRequest("invalid node");
    return Result();
}

Result setStorageNodeScu(int id, const QJsonObject &body, HttpRequestController *controller)
{
    // A missing or non-string "scu" reads as empty and means there is nothing to send: the result
    // is 204 and no request reaches the node.
    const QString scu = body.value(QStringLiteral("scu")).toString();
    if (scu.isEmpty())
        return Result::noContent();
    QUrlQuery query;
    // The title's UTF-8 bytes go through exactQueryValue into the "scu" query item, and the
    // request carries an empty body.
    query.addQueryItem(QStringLiteral("scu"), exactQueryValue(scu.toUtf8()));
    const HttpReply reply =
        Control::requestStorageNode(id, QStringLiteral("/node/set/scu"), query, QByteArray(), controller);
    // Any 4xx or 5xx from the node becomes a 500 whose message carries the node's reply body.
    if (reply.status >= 400)
        return Result::internalError(
            QStringLiteral("storage node communication error: %1").arg(QString::fromUtf8(reply.body)));
    return Result();
}

ResultWithTelemetry<Result> getNodes(std::shared_ptr<Session> session, QString type)
{
    NodeType kind = NodeType::None;
    const Result known = nodeType(type, kind);
    if (known.isError())
        return {known, TelemetryEvent()};
    QJsonArray array;
    // Lists the nodes of the type as the registry holds them, not as read from the table.
    for (const NodeInfo &node : NodeRegistry::nodes(kind))
        array.append(node.toJson());
    return {Result::ok(array), nodeEvent(*session, TelemetryEvents::getNodes, -1, type)};
}

ResultWithTelemetry<Result> getNode(std::shared_ptr<Session> session, QString type, int id)
{
    NodeType kind = NodeType::None;
    const Result known = nodeType(type, kind);
    if (known.isError())
        return {known, TelemetryEvent()};
    const NodeInfo node = NodeRegistry::node(kind, id);
    // A record that fails isValid is answered with 404 nodeNotFound.
    if (!node.isValid())
        return {Result::notFound(Errors::nodeNotFound()), TelemetryEvent()};
    return {Result::ok(node.toJson()), nodeEvent(*session, TelemetryEvents::getNode, id, type)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> addNode(std::shared_ptr<Session> session,
                                                            HttpRequestController *controller, QJsonObject body,
                                                            QString type)
{
    NodeType kind = NodeType::None;
    NodeInfo node;
    Result step = nodeFromBody(type, body, kind, node);
    if (step.isError())
        return {failed(step), TelemetryEvent()};

    DatabaseConnection connection;
    // The registry changes only once the row is committed.
    step = WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        const Result added = Control::Database::addNode(db, node);
        if (added.isError())
            return added;
        // Runs after the insert: if the registry already holds the node's id, the transaction
        // fails and the insert is rolled back.
        if (isRegistered(kind, node.id()))
            return Result::internalError("unknown internal error");
        return Result();
    });
    if (step.isError())
        return {failed(step), TelemetryEvent()};
    // This runs after the commit, so if the registry refuses the node, the row stays written and
    // the reply is a 500.
    if (!NodeRegistry::addNode(node))
        return {failed(Result::internalError("unknown internal error")), TelemetryEvent()};

    // Only a storage node gets its SCU title set; a render node is answered with a default
    // HttpReply.
    const HttpReply reply = kind == NodeType::Storage ? withStorageScu(node.id(), body, controller) : HttpReply();
    return {reply, nodeEvent(*session, TelemetryEvents::addNewNode, node.id(), type)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> updateNode(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller, QJsonObject body,
                                                               QString type, int id)
{
    NodeType kind = NodeType::None;
    NodeInfo node;
    Result step = nodeFromBody(type, body, kind, node);
    if (step.isError())
        return {failed(step), TelemetryEvent()};
    // The body's id must equal the path id, so an update cannot move a record to another id.
    if (node.id() != id)
        return {failed(Result::badRequest("invalid node id")), TelemetryEvent()};

    DatabaseConnection connection;
    // Both registry changes are tested first and made after the commit, so a
    // refusal leaves row and registry as they were.
    step = WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        const Result updated = Control::Database::updateNode(db, node);
        if (updated.isError())
            return updated;
        // Checked while the transaction is open, so a node unknown to the registry or a refused
        // address change rolls the update back.
        if (!isRegistered(kind, id))
            return Result::badRequest("unable to change node status");
        if (!canChangeAddress(kind, id, node.address()))
            return Result::badRequest("unable to change node address");
        return Result();
    });
    if (step.isError())
        return {failed(step), TelemetryEvent()};
    // Status and address change only after the commit. changeAddress's answer is still checked,
    // and a refusal gives 400.
    NodeRegistry::changeStatus(kind, id, node.status());
    if (!NodeRegistry::changeAddress(kind, id, node.address()))
        return {failed(Result::badRequest("unable to change node address")), TelemetryEvent()};

    const HttpReply reply = kind == NodeType::Storage ? withStorageScu(id, body, controller) : HttpReply();
    return {reply, nodeEvent(*session, TelemetryEvents::updateNode, id, type)};
}

ResultWithTelemetry<Result> removeNode(std::shared_ptr<Session> session, QString type, int id)
{
    NodeType kind = NodeType::None;
    Result step = nodeType(type, kind);
    if (step.isError())
        return {step, TelemetryEvent()};
    DatabaseConnection connection;
    step = WriteTransaction::run(connection, [&](QSqlDatabase &db) -> Result {
        const Result removed = Control::Database::removeNode(db, kind, id);
        if (removed.isError())
            return removed;
        // A node unknown to the registry, or one that still has sessions, rolls the delete back.
        if (!isRegistered(kind, id) || NodeRegistry::node(kind, id).sessionCount() > 0)
            return Result::badRequest("unable to remove node");
        return Result();
    });
    if (step.isError())
        return {step, TelemetryEvent()};
    // Registry removal after the commit; if it is refused, the reply is 400 although the row is
    // already deleted.
    if (!NodeRegistry::removeNode(kind, id))
        return {Result::badRequest("unable to remove node"), TelemetryEvent()};
    return {Result(), nodeEvent(*session, TelemetryEvents::removeNode, id, type)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> pingNode(std::shared_ptr<Session> session,
                                                             HttpRequestController *controller, QString type, int id)
{
    NodeType kind = NodeType::None;
    const Result known = nodeType(type, kind);
    if (known.isError())
        return {failed(known), TelemetryEvent()};
    const QString path = QStringLiteral("/ping");
    // Any parsed type other than render, that is storage, goes through the storage node forwarder.
    const HttpReply reply = kind == NodeType::Render
        ? Control::requestRenderNode(id, path, QUrlQuery(), QByteArray(), controller)
        : Control::requestStorageNode(id, path, QUrlQuery(), QByteArray(), controller);
    return {reply, nodeEvent(*session, TelemetryEvents::pingNode, id, type)};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> getNodeScu(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller, int id)
{
    // Always addresses a storage node, and the node's reply is forwarded as it is.
    return {Control::requestStorageNode(id, QStringLiteral("/node/get/scu"), QUrlQuery(), QByteArray(), controller),
            nodeEvent(*session, TelemetryEvents::getNodeScu, id, QStringLiteral("storage"))};
}

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> setNodeScu(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller, QByteArray body,
                                                               int id)
{
    QUrlQuery query;
    // The whole raw request body, not a JSON member, is the title; its bytes go through
    // exactQueryValue into the "scu" query item.
    query.addQueryItem(QStringLiteral("scu"), exactQueryValue(body));
    return {Control::requestStorageNode(id, QStringLiteral("/node/set/scu"), query, QByteArray(), controller),
            nodeEvent(*session, TelemetryEvents::setNodeScu, id, QStringLiteral("storage"))};
}

} // namespace Admin
} // namespace Nimbra

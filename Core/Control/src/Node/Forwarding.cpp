/*
 * Helpers shared by routes that forward to the render and storage roles. Role requests are
 * captured into HttpReply records. The query builders put the role session (and an id or a study)
 * first and extra items after. The held-context functions map each HeldContext kind to a name in
 * the session's node table. A route records a context with holdContext when a role creates it,
 * checks it with checkHeld before naming it, finds its node with heldContextNode and drops it with
 * releaseContext after a close. Receiver and remote data sources are checked against the same
 * table before their storage node is looked up.
 */
#include "Node/Forwarding.h"

#include "EventQueue/EventQueueRoutes.h"
#include "Json/JsonNumber.h"
#include "Node/NodeRequests.h"
#include "Query/DataSource.h"
#include "Query/DataSourceWithUser.h"
#include "Query/QueryItems.h"
#include "Session/Session.h"

#include <QJsonDocument>

namespace Nimbra::Control {

namespace {

// Appends the extra items in list order after whatever the query already holds.
QUrlQuery withExtra(QUrlQuery query, const QueryItems &extra)
{
    for (const auto &item : extra)
        addQueryItem(query, item.first, item.second);
    return query;
}

// These names are the keys in the session's node table, so renaming one makes contexts already
// held under the old name unreachable.
QString heldKindName(HeldContext kind)
{
    switch (kind) {
    case HeldContext::RenderData:
        return QStringLiteral("RenderDataContext");
    case HeldContext::Render:
        return QStringLiteral("RenderContext");
    case HeldContext::Upload:
        return QStringLiteral("UploadContext");
    case HeldContext::Import:
        return QStringLiteral("ImportContext");
    case HeldContext::PacsServer:
        return QStringLiteral("PacsServerContext");
    case HeldContext::RemoteStudy:
        return QStringLiteral("RemoteStudyContext");
    case HeldContext::StudyUpload:
        return QStringLiteral("StudyUploadContext");
    }
    return QString();
}

// The 404 text checkHeld returns for each kind, with a generic text for values outside the enum.
const char *notHeldText(HeldContext kind)
{
    switch (kind) {
    case HeldContext::RenderData:
        return "data context doesn't exists";
    case HeldContext::Render:
        return "render context not found";
    case HeldContext::Upload:
        return "upload context not found";
    case HeldContext::Import:
        return "import context not found";
    case HeldContext::PacsServer:
        return "pacs server context not found";
    case HeldContext::RemoteStudy:
        return "remote study context not found";
    case HeldContext::StudyUpload:
        return "study upload context not found";
    }
    return "context not found";
}

} // namespace

ResultWithTelemetry<HttpReply> refused(const Result &result)
{
    return {HttpReply::fromResult(result), TelemetryEvent()};
}

// The status comes from the call's return value, while body and headers are filled through its
// out-parameters.
HttpReply requestRenderNode(int nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                            HttpRequestController *controller)
{
    HttpReply reply;
    reply.status = renderNodeRequest(quint32(nodeId), path, query, body, reply.body, reply.headers, controller);
    return reply;
}

HttpReply requestStorageNode(int nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                             HttpRequestController *controller)
{
    HttpReply reply;
    reply.status = storageNodeRequest(quint32(nodeId), path, query, body, reply.body, reply.headers, controller);
    return reply;
}

// Unlike the request variants, no body or controller is passed: the role call takes the browser's
// request itself.
HttpReply relayToRenderNode(int nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request)
{
    HttpReply reply;
    reply.status = sendRenderNodeRequest(quint32(nodeId), path, query, request, reply.body, reply.headers);
    return reply;
}

HttpReply relayToStorageNode(int nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request)
{
    HttpReply reply;
    reply.status = sendStorageNodeRequest(quint32(nodeId), path, query, request, reply.body, reply.headers);
    return reply;
}

// Uses the storage-role session id, not the control session's; for example, storage session 42
// with extra ("a","1") gives session=42&a=1.
QUrlQuery storageSessionQuery(const Session &session, const QueryItems &extra)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("session"), QString::number(session.storageSessionId()));
    return withExtra(query, extra);
}

QUrlQuery storageContextQuery(const Session &session, qint64 id, const QueryItems &extra)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(id));
    query.addQueryItem(QStringLiteral("session"), QString::number(session.storageSessionId()));
    return withExtra(query, extra);
}

QUrlQuery studyStorageQuery(const Session &session, const QString &studyUid, const QueryItems &extra)
{
    QUrlQuery query;
    addQueryItem(query, QStringLiteral("study"), studyUid);
    query.addQueryItem(QStringLiteral("session"), QString::number(session.storageSessionId()));
    return withExtra(query, extra);
}

// Uses the render-role session id and takes no extra items.
QUrlQuery renderContextQuery(const Session &session, qint64 id)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::number(id));
    query.addQueryItem(QStringLiteral("session"), QString::number(session.renderSessionId()));
    return query;
}

// Names are compared after percent-decoding, so removing "title" also removes an item sent as
// "%74itle"; kept items are added back in their encoded form.
QUrlQuery withoutQueryItems(const QUrlQuery &query, const QStringList &names)
{
    QUrlQuery kept;
    for (const auto &item : query.queryItems(QUrl::FullyEncoded)) {
        // The receiving role matches names decoded, so an encoded name is the same name.
        const QString name = QUrl::fromPercentEncoding(item.first.toLatin1());
        if (!names.contains(name))
            kept.addQueryItem(item.first, item.second);
    }
    return kept;
}

// A fractional id is truncated, so 12.7 gives 12; a missing or non-numeric value becomes -1 before
// findRequestPageContext is asked.
Result findBodyPageContext(const std::shared_ptr<Session> &session, const QJsonObject &body,
                           std::shared_ptr<PageContext> &pageContext)
{
    const qint64 id =
        jsonInteger<qint64>(body.value(QStringLiteral("pageContext")), JsonFraction::Truncate).value_or(-1);
    return findRequestPageContext(session, id, pageContext);
}

// Stores the node with the id, so later requests for this context go to the role that created it.
void holdContext(Session &session, HeldContext kind, qint64 id, int node)
{
    session.setStorageNodeForDataSource(node, heldKindName(kind), id);
}

void releaseContext(Session &session, HeldContext kind, qint64 id)
{
    session.removeStorageNodeForDataSource(heldKindName(kind), id);
}

Result checkHeld(const Session &session, HeldContext kind, qint64 id)
{
    return session.hasNodeForDataSource(heldKindName(kind), id) ? Result() : Result::notFound(notHeldText(kind));
}

int heldContextNode(const Session &session, HeldContext kind, qint64 id)
{
    return session.storageNodeForDataSource(heldKindName(kind), id);
}

// Ids of 0 or below and all other source names pass unchecked. A receiver with id 7 passes only
// when Import context 7 is held, and a remote with id 7 only when RemoteStudy 7 is held.
Result checkHeldDataSource(const Session &session, const DataSource &source)
{
    if (source.id() <= 0)
        return Result();
    if (source.name() == QLatin1String("receiver"))
        return checkHeld(session, HeldContext::Import, source.id());
    if (source.name() == QLatin1String("remote"))
        return checkHeld(session, HeldContext::RemoteStudy, source.id());
    return Result();
}

// A negative node means the session knows none for the user; node is written even when the result
// is an error.
Result findStorageNodeOfUser(const Session &session, int userId, int &node)
{
    node = session.storageNodeOfUser(userId);
    return node < 0 ? Result::notFound("series node not found") : Result();
}

// The held check runs first, so an unheld import or remote context gets its own 404 before any
// node lookup.
Result findSourceNode(const Session &session, const DataSourceWithUser &source, int &node)
{
    const Result held = checkHeldDataSource(session, source.source());
    if (held.isError())
        return held;
    return findStorageNodeOfUser(session, source.userId(), node);
}

// The list holds the one source and the event queue id, serialized as indented JSON.
QByteArray sourceListText(const DataSourceWithUser &source, qint64 eventQueue)
{
    return QJsonDocument(DataSourceList(source.source(), eventQueue).toJson()).toJson(QJsonDocument::Indented);
}

} // namespace Nimbra::Control

/*
 * Creates and drives upload contexts on a storage node that send stored series into a render data
 * context the session holds. createUploadContext checks the page context, the data context, every
 * data source and any event queue, then builds a renamed JSON body and a query, asks the chosen
 * storage node to create the context, and holds the new id under Upload together with that node.
 * The get, sort and destroy handlers forward to the node the context was held with, and destroy
 * releases it through closeHeld.
 */
#include "Node/SenderRoutes.h"

#include "EventQueue/EventQueue.h"
#include "Json/JsonNumber.h"
#include "Node/Forwarding.h"
#include "Node/NodeRegistry.h"
#include "Query/DataSource.h"
#include "Query/QueryItems.h"
#include "Session/PageContext.h"
#include "Session/Session.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonDocument>

#include <atomic>

namespace Nimbra::Control {

namespace {

// This counter is process-wide and atomic, so concurrent creates get distinct ids starting at 1.
std::atomic<qint64> uploadContextIdCounter{1};

// Any non-string value gives an empty string, so {"studyUid": 5} is sent on as "study": "".
QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// A JSON value carried in a query item: compact text of it taken as an object.
QString compactObjectText(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// The request goes to the storage node recorded when the context was held, not to the session's
// current storage node.
HttpReply requestUploadContext(const Session &session, HttpRequestController *controller, const QString &path,
                               const QUrlQuery &query, qint64 id)
{
    return requestStorageNode(heldContextNode(session, HeldContext::Upload, id), path, query, QByteArray(),
                              controller);
}

} // namespace

QJsonArray dataContextUploadNodes(int renderNode, qint64 dataContextId)
{
    // For an address A and id 7, the single entry is "A/dataContext/upload?id=7".
    const QString address = NodeRegistry::node(NodeType::Render, renderNode).address();
    return QJsonArray{QStringLiteral("%1/dataContext/upload?id=%2").arg(address).arg(dataContextId)};
}

ResultWithTelemetry<HttpReply> createUploadContext(std::shared_ptr<Session> session,
                                                   HttpRequestController *controller, QJsonObject body)
{
    std::shared_ptr<PageContext> pageContext;
    const Result found = findBodyPageContext(session, body, pageContext);
    if (found.isError())
        return refused(found);

    // This id is read as qint32 without truncation; a missing value becomes 0 and is refused.
    const qint32 dataContext = jsonInteger<qint32>(body.value(QStringLiteral("dataContextId"))).value_or(0);
    if (dataContext <= 0)
        return refused(Result::badRequest("unknown or invalid data context id"));
    // The render role would fill whatever data context it is told to.
    const Result heldData = checkHeld(*session, HeldContext::RenderData, dataContext);
    if (heldData.isError())
        return refused(heldData);

    // The browser's names are renamed (studyUid to study, seriesUid to series), and only keys
    // present in the body are sent on.
    QJsonObject forwarded;
    if (body.contains(QStringLiteral("studyUid")))
        forwarded.insert(QStringLiteral("study"), textOf(body.value(QStringLiteral("studyUid"))));
    if (body.contains(QStringLiteral("seriesUid")))
        forwarded.insert(QStringLiteral("series"), textOf(body.value(QStringLiteral("seriesUid"))));
    if (body.contains(QStringLiteral("seriesContext")))
        forwarded.insert(QStringLiteral("seriesContext"), body.value(QStringLiteral("seriesContext")));

    // The session's storage node is the default; when sources are given, the storage node of the
    // sources' user replaces it.
    int node = session->storageNode();
    if (body.contains(QStringLiteral("sources"))) {
        const DataSourceList sources = DataSourceList::fromJson(body, session->userId());
        for (const DataSource &source : sources.sources()) {
            // Every source must be held by the session, and the first one that is not refuses the
            // whole request.
            const Result held = checkHeldDataSource(*session, source);
            if (held.isError())
                return refused(held);
        }
        forwarded.insert(QStringLiteral("sources"), body.value(QStringLiteral("sources")));
        const Result nodeFound = findStorageNodeOfUser(*session, sources.userId(session->userId()), node);
        if (nodeFound.isError())
            return refused(nodeFound);
    }

    // The id is taken before the event queue check, so a refusal there still uses up an id.
    const qint64 id = uploadContextIdCounter.fetch_add(1);
    QUrlQuery query = storageContextQuery(*session, id);
    addQueryItem(query, QStringLiteral("pageContext"), pageContext->id());
    const qint64 eventQueue =
        jsonInteger<qint64>(body.value(QStringLiteral("eventQueue")), JsonFraction::Truncate).value_or(0);
    // An absent or non-positive queue is left out of the query; a positive one must belong to this
    // session.
    if (eventQueue > 0) {
        const Result owned = checkEventQueueOwner(eventQueue, *session);
        if (owned.isError())
            return refused(owned);
        addQueryItem(query, QStringLiteral("eventQueue"), eventQueue);
    }
    // The target is sent as dst only when it is a string.
    if (body.value(QStringLiteral("target")).isString())
        addQueryItem(query, QStringLiteral("dst"), body.value(QStringLiteral("target")).toString());
    forwarded.insert(QStringLiteral("nodes"), dataContextUploadNodes(session->renderNode(), dataContext));

    HttpReply reply = requestStorageNode(node, QStringLiteral("/upload/create"), query,
                                         QJsonDocument(forwarded).toJson(QJsonDocument::Indented), controller);
    // On error the storage node's reply passes through and nothing is held.
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    holdContext(*session, HeldContext::Upload, id, node);
    // If the storage node's body is not a JSON object, the browser gets just {"id": id}; otherwise
    // the id is added to its answer.
    QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    answer.insert(QStringLiteral("id"), id);
    reply.setJson(answer);
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::upload, id)
                       .setPageContextId(pageContext->id())};
}

ResultWithTelemetry<HttpReply> getUploadContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                QJsonObject body, qint64 id)
{
    QUrlQuery query = storageContextQuery(*session, id);
    // The lastImage value is passed as compact JSON text inside a query item.
    if (body.contains(QStringLiteral("lastImage")))
        addQueryItem(query, QStringLiteral("lastImage"), compactObjectText(body.value(QStringLiteral("lastImage"))));
    return forwardHeld(*session, HeldContext::Upload, id, TelemetryEvent(*session, TelemetryEvents::getUploadContext, id),
                       [&] { return requestUploadContext(*session, controller, QStringLiteral("/upload/status"), query, id); });
}

ResultWithTelemetry<HttpReply> sortUploadContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                 QJsonObject body, qint64 id)
{
    QUrlQuery query = storageContextQuery(*session, id);
    // Each value is sent only when its key is present, so the storage node sees only the sort
    // state the browser supplied.
    if (body.contains(QStringLiteral("lastObject")))
        addQueryItem(query, QStringLiteral("lastObject"), textOf(body.value(QStringLiteral("lastObject"))));
    if (body.contains(QStringLiteral("lastImage")))
        addQueryItem(query, QStringLiteral("lastImage"), compactObjectText(body.value(QStringLiteral("lastImage"))));
    if (body.contains(QStringLiteral("sorting")))
        addQueryItem(query, QStringLiteral("sorting"), textOf(body.value(QStringLiteral("sorting"))));
    return forwardHeld(*session, HeldContext::Upload, id, TelemetryEvent(*session, TelemetryEvents::sortUploadContext, id),
                       [&] { return requestUploadContext(*session, controller, QStringLiteral("/upload/sort"), query, id); });
}

ResultWithTelemetry<HttpReply> destroyUploadContext(std::shared_ptr<Session> session,
                                                    HttpRequestController *controller, qint64 id)
{
    // The destroy request uses the node recorded for this id, and closeHeld is given the deletion
    // telemetry event.
    return closeHeld(*session, HeldContext::Upload, id,
                     TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::upload, id), [&] {
                         return requestUploadContext(*session, controller, QStringLiteral("/upload/destroy"),
                                                     storageContextQuery(*session, id), id);
                     });
}

} // namespace Nimbra::Control

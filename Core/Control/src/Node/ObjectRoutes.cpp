/*
 * Serves object-level reads of a stored study by turning each browser call into a storage-role
 * request plus a telemetry event. findObjects and findObjectTags first resolve which storage node
 * serves the data source, then send sourceListText as the body. downloadVideo uses the session's
 * own storage node and lets the storage role answer into the browser's response. Each refusal
 * returns before any storage request is made.
 */
#include "Node/ObjectRoutes.h"

#include "EventQueue/EventQueue.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Node/Forwarding.h"
#include "Node/NodeRequests.h"
#include "Query/DataSourceWithUser.h"
#include "Query/QueryItems.h"
#include "Session/Session.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonDocument>

namespace Nimbra::Control {

ResultWithTelemetry<HttpReply> findObjects(std::shared_ptr<Session> session, HttpRequestController *controller,
                                           const DataSourceWithUser &source, QString studyUid, QString seriesUid,
                                           qint64 eventQueue)
{
    // The storage role subscribes this queue to the study's events.
    if (eventQueue > 0) {
        // A queue of 0 or below skips the owner check and still goes into sourceListText.
        const Result owned = checkEventQueueOwner(eventQueue, *session);
        if (owned.isError())
            return refused(owned);
    }
    // Stays -1 unless findSourceNode succeeds, and is only used after that.
    int node = -1;
    const Result found = findSourceNode(*session, source, node);
    if (found.isError())
        return refused(found);
    const QUrlQuery query = studyStorageQuery(*session, studyUid, {{QStringLiteral("series"), seriesUid}});
    TelemetryEvent event(*session, TelemetryEvents::findObjects);
    event.setStudyUid(studyUid).setSeriesUid(seriesUid).setDataSourceType(source.name());
    return {requestStorageNode(node, QStringLiteral("/find/objects"), query, sourceListText(source, eventQueue),
                               controller),
            event};
}

ResultWithTelemetry<HttpReply> findObjectTags(std::shared_ptr<Session> session, HttpRequestController *controller,
                                              const DataSourceWithUser &source, QString studyUid, QString seriesUid,
                                              QString objectUid)
{
    // Of the three handlers here, only this one checks access for the source's user, study and
    // source, before the node is looked up.
    if (!session->hasPersonalDataAccess(source.userId(), studyUid, source.source()))
        return refused(Result::forbidden("not allowed"));
    int node = -1;
    const Result found = findSourceNode(*session, source, node);
    if (found.isError())
        return refused(found);
    const QUrlQuery query = studyStorageQuery(
        *session, studyUid, {{QStringLiteral("series"), seriesUid}, {QStringLiteral("object"), objectUid}});
    TelemetryEvent event(*session, TelemetryEvents::getObjectTags);
    event.setStudyUid(studyUid).setSeriesUid(seriesUid).setObjectUid(objectUid).setDataSourceType(source.name());
    // Passes -1 as the queue, the value findObjects also leaves unchecked.
    return {requestStorageNode(node, QStringLiteral("/find/tags"), query, sourceListText(source, -1), controller),
            event};
}

ResultWithTelemetry<void> downloadVideo(std::shared_ptr<Session> session, HttpRequestParser &request,
                                        HttpResponse &response, QString studyUid, QString seriesUid,
                                        QString objectUid)
{
    // The storage role gets the object uid alone; studyUid and seriesUid only go into telemetry.
    QUrlQuery query = storageSessionQuery(*session, {{QStringLiteral("object"), objectUid}});
    const QList<HttpRequestParser::RangeItem> ranges = request.ranges();
    // Only the first range goes on: with two ranges requested, just the first one's start and end
    // reach the storage role.
    if (!ranges.isEmpty()) {
        const HttpRequestParser::RangeItem &range = ranges.first();
        // Any unit other than bytes is answered 400 here with an empty event, without reaching the
        // storage role.
        if (range.unit != "bytes") {
            response.setBadRequest("invalid content range");
            return {TelemetryEvent()};
        }
        addQueryItem(query, QStringLiteral("start"), range.start);
        addQueryItem(query, QStringLiteral("end"), range.end);
    }
    // The storage role answers into response itself, so this handler returns only telemetry and
    // does not look at the status.
    forwardToStorageNode(quint32(session->storageNode()), QStringLiteral("/download/video"), query, QByteArray(),
                         response);
    TelemetryEvent event(*session, TelemetryEvents::downloadVideo);
    event.setStudyUid(studyUid).setSeriesUid(seriesUid).setObjectUid(objectUid);
    return {event};
}

} // namespace Nimbra::Control

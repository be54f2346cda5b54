/*
 * Turns the browser's study requests into calls on a storage node. Each handler first checks what
 * the session may touch: the event queue owner, the held data sources and, for downloads, export
 * access. The first failed check returns at once, so a refused request never reaches the storage
 * role. After that the handler builds the study query for the uid and sends it with
 * requestStorageNode, relayToStorageNode or forwardToStorageNode. It pairs the reply with a
 * telemetry event that carries the study uid where one is known.
 */
#include "Node/StudyRoutes.h"

#include "EventQueue/EventQueue.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Node/Forwarding.h"
#include "Node/NodeRequests.h"
#include "Query/DataSource.h"
#include "Query/DataSourceWithUser.h"
#include "Query/QueryItems.h"
#include "Session/BaseUserSession.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonDocument>

namespace Nimbra::Control {

namespace {

// Data source lists go to the storage node as the request body in indented JSON form.
QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Shared by findStudy and findSeries, which differ only in the storage path and the telemetry
// code. Both always query the session's own storage node with an empty body.
ResultWithTelemetry<HttpReply> findInStudy(const Session &session, HttpRequestController *controller,
                                           const QString &path, int eventCode, const QString &uid)
{
    TelemetryEvent event(session, eventCode);
    event.setStudyUid(uid);
    return {requestStorageNode(session.storageNode(), path, studyStorageQuery(session, uid), QByteArray(), controller),
            event};
}

} // namespace

ResultWithTelemetry<HttpReply> findStudies(std::shared_ptr<BaseUserSession> session, HttpRequestParser &request)
{
    // The browser's filter items go on; every item that names a session is
    // the control side's to set, whatever the browser sent and how often.
    QUrlQuery query = withoutQueryItems(request.query(), {QStringLiteral("session"), QStringLiteral("dummy"),
                                                          QStringLiteral("sessionId"), QStringLiteral("sessionKey")});
    addQueryItem(query, QStringLiteral("session"), session->storageSessionId());
    // The browser's request is relayed with the rewritten query. The telemetry event here carries
    // no study uid.
    return {relayToStorageNode(session->storageNode(), QStringLiteral("/find/studies"), query, request),
            TelemetryEvent(*session, TelemetryEvents::findStudies)};
}

ResultWithTelemetry<HttpReply> findStudy(std::shared_ptr<BaseUserSession> session,
                                         HttpRequestController *controller, QString uid)
{
    return findInStudy(*session, controller, QStringLiteral("/find/study"), TelemetryEvents::findStudy, uid);
}

ResultWithTelemetry<HttpReply> findSeries(std::shared_ptr<Session> session, HttpRequestController *controller,
                                          QString uid)
{
    return findInStudy(*session, controller, QStringLiteral("/find/series"), TelemetryEvents::findSeries, uid);
}

ResultWithTelemetry<HttpReply> requestStudy(std::shared_ptr<Session> session, HttpRequestController *controller,
                                            QJsonObject body, QString uid)
{
    // The session's user id is passed to fromJson along with the body. The sources may name
    // another user, whose storage node is used below.
    const DataSourceList sources = DataSourceList::fromJson(body, session->userId());
    // The event queue is checked before any source, and each source is checked in list order. For
    // example, with a foreign queue and an unheld source, the refusal reports the queue.
    if (sources.hasEventQueue()) {
        const Result owned = checkEventQueueOwner(sources.eventQueue(), *session);
        if (owned.isError())
            return refused(owned);
    }
    for (const DataSource &source : sources.sources()) {
        const Result held = checkHeldDataSource(*session, source);
        if (held.isError())
            return refused(held);
    }
    // node stays -1 unless findStorageNodeOfUser succeeds, and every error returns before node is
    // used. Unlike findStudy, the node belongs to the user the sources name, falling back to the
    // session's user.
    int node = -1;
    const Result nodeFound = findStorageNodeOfUser(*session, sources.userId(session->userId()), node);
    if (nodeFound.isError())
        return refused(nodeFound);
    TelemetryEvent event(*session, TelemetryEvents::getStudy);
    event.setStudyUid(uid);
    return {requestStorageNode(node, QStringLiteral("/request/study"), studyStorageQuery(*session, uid),
                               jsonText(sources.toJson()), controller),
            event};
}

ResultWithTelemetry<HttpReply> unsubscribeStudy(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                QString uid, QString sourceType, qint64 sourceId,
                                                qint64 eventQueueId)
{
    // sourceId arrives as -1 from the two shorter unsubscribe routes.
    const DataSource source(sourceType, sourceId);
    const Result held = checkHeldDataSource(*session, source);
    if (held.isError())
        return refused(held);
    QUrlQuery query = studyStorageQuery(*session, uid);
    source.addToQuery(query);
    // Only a positive id is checked and sent. For example, unsubscribeStudySource passes -1, so
    // the storage node gets the study and source items but no "eventQueue" item.
    if (eventQueueId > 0) {
        const Result owned = checkEventQueueOwner(eventQueueId, *session);
        if (owned.isError())
            return refused(owned);
        addQueryItem(query, QStringLiteral("eventQueue"), eventQueueId);
    }
    TelemetryEvent event(*session, TelemetryEvents::unsubscribeStudyFromEventQueue);
    event.setStudyUid(uid).setDataSourceType(sourceType);
    return {requestStorageNode(session->storageNode(), QStringLiteral("/unsubscribe/study"), query, QByteArray(),
                               controller),
            event};
}

ResultWithTelemetry<HttpReply> unsubscribeStudySource(std::shared_ptr<Session> session,
                                                      HttpRequestController *controller, QString uid,
                                                      QString sourceType, qint64 sourceId)
{
    // -1 stands for "no event queue" in unsubscribeStudy.
    return unsubscribeStudy(std::move(session), controller, uid, sourceType, sourceId, -1);
}

ResultWithTelemetry<HttpReply> unsubscribeStudySourceType(std::shared_ptr<Session> session,
                                                          HttpRequestController *controller, QString uid,
                                                          QString sourceType)
{
    // Both ids are -1, so the data source is built from its type alone.
    return unsubscribeStudy(std::move(session), controller, uid, sourceType, -1, -1);
}

ResultWithTelemetry<void> downloadStudy(std::shared_ptr<Session> session, const DataSourceWithUser &source,
                                        HttpResponse &response, QString uid, QString name)
{
    // Export access is checked before anything else. Refusals are written straight into the
    // response, with an empty telemetry event.
    if (!session->hasStudyExportAccess(source.userId(), uid, source.source())) {
        response.setResult(Result::forbidden("study export is not allowed"));
        return {TelemetryEvent()};
    }
    // The node lookup runs only when the source is held, so a single branch reports whichever
    // check failed first.
    Result checked = checkHeldDataSource(*session, source.source());
    int node = -1;
    if (!checked.isError())
        checked = findStorageNodeOfUser(*session, source.userId(), node);
    if (checked.isError()) {
        response.setResult(checked);
        return {TelemetryEvent()};
    }
    QUrlQuery query = studyStorageQuery(*session, uid);
    // An empty name sends no "name" item at all.
    if (!name.isEmpty())
        addQueryItem(query, QStringLiteral("name"), name);
    // forwardToStorageNode writes the storage node's answer into response itself. This is why the
    // handler returns only telemetry. The body is a list holding just the request's own source.
    forwardToStorageNode(quint32(node), QStringLiteral("/download/study"), query,
                         jsonText(DataSourceList(source.source(), -1).toJson()), response);
    TelemetryEvent event(*session, TelemetryEvents::downloadStudy);
    event.setStudyUid(uid);
    return {event};
}

} // namespace Nimbra::Control

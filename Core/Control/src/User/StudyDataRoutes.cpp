/*
 * Serves removal of stored studies and series, the PDF and report documents of a stored object,
 * and adding or removing a data source on a page context. Every route ends in requestStorageNode,
 * which forwards to a storage node with a query built by the session helpers and returns the reply
 * with a telemetry event. Document reads go through objectDocument, which checks personal data
 * access and finds the source's node. Reference changes go through changeReference, which first
 * checks the page context and the data source with checkReference. Removals use the session's own
 * storage node.
 */
#include "User/StudyDataRoutes.h"

#include "Context/ContextManager.h"
#include "Http/ControlRoutes.h"
#include "Http/DataSourceArgument.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Http/UserContent.h"
#include "Node/Forwarding.h"
#include "Session/PageContext.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"

namespace Nimbra {
namespace Control {

namespace {

ResultWithTelemetry<HttpReply> objectDocument(const Session &session, HttpRequestController *controller,
                                              const DataSourceWithUser &source, const QString &studyUid,
                                              const QString &seriesUid, const QString &objectUid, const QString &path,
                                              int eventCode)
{
    // Access is checked first, so a refused request gets forbidden even when its source would not
    // be found.
    if (!session.hasPersonalDataAccess(source.userId(), studyUid, source.source()))
        return refused(Result::forbidden("not allowed"));
    int node = -1;
    // The node is looked up from the source and its user, rather than taken from
    // session.storageNode() as the removals do.
    const Result found = findSourceNode(session, source, node);
    if (found.isError())
        return refused(found);
    const QUrlQuery query = studyStorageQuery(
        session, studyUid, {{QStringLiteral("series"), seriesUid}, {QStringLiteral("object"), objectUid}});
    // Study, series and object uids are set on the event only after every check has passed;
    // refusals go through refused instead.
    TelemetryEvent event(session, eventCode);
    event.setStudyUid(studyUid).setSeriesUid(seriesUid).setObjectUid(objectUid);
    // The request body is the source's list text, and path selects between /find/pdf and
    // /find/report on that node.
    return {requestStorageNode(node, path, query, sourceListText(source, -1), controller), event};
}

// The page context must be the session's own, and the referenced context
// one the session was given.
Result checkReference(const Session &session, qint64 pageContextId, const DataSource &source)
{
    // A missing page context manager, an unknown id, and a context of another type all give not
    // found.
    ContextManager *manager = ContextManager::managerFor(PageContext::contextTypeName());
    const std::shared_ptr<Context> pageContext = manager ? manager->find(pageContextId) : nullptr;
    if (!std::dynamic_pointer_cast<PageContext>(pageContext))
        return Result::notFound("page context not found");
    // A page context owned by another session is forbidden even when its id is valid.
    if (pageContext->ownerId() != session.id())
        return Result::forbidden("foreign session page context");
    // The referenced source is checked against what the session holds only after the page context
    // has passed.
    return checkHeldDataSource(session, source);
}

ResultWithTelemetry<HttpReply> changeReference(const Session &session, HttpRequestController *controller,
                                               qint64 pageContextId, const QString &dataSourceType,
                                               qint64 dataSourceId, int userId, const QString &path,
                                               TelemetryEvent event)
{
    const DataSource source(dataSourceType, dataSourceId);
    const Result checked = checkReference(session, pageContextId, source);
    if (checked.isError())
        return refused(checked);
    // The storage node receives the page context id and the data source as query items on top of
    // the session query.
    QUrlQuery query = storageSessionQuery(session, {{QStringLiteral("pageContext"), QString::number(pageContextId)}});
    source.addToQuery(query);
    // A userId of -1, the routes' default, takes the session's own user; any other id picks that
    // user's node, so userId 42 forwards to storageNodeOfUser(42).
    const int node = session.storageNodeOfUser(userId < 0 ? session.userId() : userId);
    event.setPageContextId(pageContextId);
    return {requestStorageNode(node, path, query, QByteArray(), controller), event};
}

} // namespace

void registerStudyDataReferenceRoutes()
{
    sessionRoute(QStringLiteral("/storage/studies/{uid}")).add(Http::Delete, removeStudy);
    sessionRoute(QStringLiteral("/storage/studies/{study_uid}/series/{uid}")).add(Http::Delete, removeSeries);
    sessionRoute(QStringLiteral("/storage/studies/{study_uid}/series/{series_uid}/objects/{object_uid}/pdf"))
        .add(Http::Get, getPdf);
    sessionRoute(QStringLiteral("/storage/studies/{study_uid}/series/{series_uid}/objects/{object_uid}/report"))
        .add(Http::Get, getEditableReport);
    sessionRoute(QStringLiteral("/pagecontext/{id}/reference/{dataSourceType}/{dataSourceId}?userId=-1"))
        .add(Http::Post, addDataSourceToPageContext);
    sessionRoute(QStringLiteral("/pagecontext/{id}/reference/{dataSourceType}/{dataSourceId}?userId=-1"))
        .add(Http::Delete, removeDataSourceFromPageContext);
}

ResultWithTelemetry<HttpReply> removeStudy(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                           QString uid)
{
    // Removals take a UserSession and always go to that session's own storage node, with no source
    // argument.
    TelemetryEvent event(*session, TelemetryEvents::removeStudy);
    event.setStudyUid(uid);
    return {requestStorageNode(session->storageNode(), QStringLiteral("/remove/study"),
                               studyStorageQuery(*session, uid), QByteArray(), controller),
            event};
}

ResultWithTelemetry<HttpReply> removeSeries(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                            QString studyUid, QString uid)
{
    TelemetryEvent event(*session, TelemetryEvents::removeSeries);
    event.setStudyUid(studyUid).setSeriesUid(uid);
    return {requestStorageNode(session->storageNode(), QStringLiteral("/remove/series"),
                               studyStorageQuery(*session, studyUid, {{QStringLiteral("series"), uid}}), QByteArray(),
                               controller),
            event};
}

ResultWithTelemetry<HttpReply> getPdf(std::shared_ptr<Session> session, HttpRequestController *controller,
                                      const DataSourceWithUser &source, QString studyUid, QString seriesUid,
                                      QString objectUid)
{
    // Sandboxing would keep browsers' PDF viewers from showing it at all.
    ResultWithTelemetry<HttpReply> reply = objectDocument(*session, controller, source, studyUid, seriesUid, objectUid,
                                                          QStringLiteral("/find/pdf"), TelemetryEvents::getPdf);
    // This applies to every reply objectDocument returns, refusals included.
    forbidTypeSniffing(reply.result);
    return reply;
}

ResultWithTelemetry<HttpReply> getEditableReport(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                 const DataSourceWithUser &source, QString studyUid,
                                                 QString seriesUid, QString objectUid)
{
    // A captured report is HTML from a user: its scripts must not run as this server.
    ResultWithTelemetry<HttpReply> reply = objectDocument(*session, controller, source, studyUid, seriesUid, objectUid,
                                                          QStringLiteral("/find/report"),
                                                          TelemetryEvents::getEditableReport);
    // Sandboxing follows objectDocument, so refused replies are sandboxed as well.
    sandboxUserContent(reply.result);
    return reply;
}

ResultWithTelemetry<HttpReply> addDataSourceToPageContext(std::shared_ptr<Session> session,
                                                          HttpRequestController *controller, qint64 pageContextId,
                                                          QString dataSourceType, qint64 dataSourceId, int userId)
{
    // Adding logs only the page context id, while removal also logs the data source type.
    return changeReference(*session, controller, pageContextId, dataSourceType, dataSourceId, userId,
                           QStringLiteral("/add/reference"),
                           TelemetryEvent(*session, TelemetryEvents::addDataSourceToPageContext));
}

ResultWithTelemetry<HttpReply> removeDataSourceFromPageContext(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller,
                                                               qint64 pageContextId, QString dataSourceType,
                                                               qint64 dataSourceId, int userId)
{
    TelemetryEvent event(*session, TelemetryEvents::removeDataSourceFromPageContext);
    // The type is set before changeReference, which adds the page context id to this same event.
    event.setDataSourceType(dataSourceType);
    return changeReference(*session, controller, pageContextId, dataSourceType, dataSourceId, userId,
                           QStringLiteral("/remove/reference"), event);
}

} // namespace Control
} // namespace Nimbra

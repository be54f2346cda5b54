/*
 * Registers the study routes of the storage HTTP API and implements their handlers, most of which
 * parse parameters and pass them on to the lookup, removal and filter functions. The reference
 * routes tie a page context to an import or remote study context. referenceTarget checks the page
 * and fetches the context with one use retained for the handler, and each reference handler gives
 * that use back before it returns. Adding a reference takes a second use that the page keeps;
 * removing one gives back both the page's use and the handler's. Unsubscribing goes to the
 * session's imports alone.
 */
#include "Api/StudyRoutes.h"

#include "Api/ImportRoutes.h"
#include "Api/StorageRequestProcessor.h"
#include "Api/StudyFilterParameters.h"
#include "Api/StudyLookup.h"
#include "Api/StudyRemoval.h"
#include "Api/UserRoutes.h"
#include "Context/ContextManager.h"
#include "Dicom/Model/TagQuery.h"
#include "Http/HttpRoute.h"
#include "Import/ImportContext.h"
#include "Json/JsonNumber.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "StorageModel/DicomStudy.h"
#include "Sessions/StorageSessionArgument.h"
#include "Sessions/StoragePageContext.h"
#include "StorageDatabase/StudyListQuery.h"

#include <QJsonArray>
#include <QTimeZone>

namespace Nimbra::Storage {

namespace {

// Compared with the dataSource parameter of the reference and unsubscribe routes; the two kinds
// name the context manager a context is retained and released under.
const QString receiverName = receiverDataSourceType();
const QString remoteName = RemoteStudyContext::dataSourceType();
const QString importKind = ImportContext::staticTypeName();
const QString remoteStudyKind = RemoteStudyContext::staticTypeName();

// The page context of the request's session; kind 0 when it is one.
Result ownPageContext(const Session &session, qint64 id, std::shared_ptr<PageContext> &page)
{
    // A missing page context is reported as an internal error rather than as not found.
    page = PageContext::find(id);
    if (!page)
        return Result::internalError("page context not found");
    if (page->sessionId() != session.id())
        return Result::forbidden("foreign session page context");
    return Result();
}

// An import context of the session with one use counted for the caller.
Result retainedImportContext(const Session &session, qint64 id, std::shared_ptr<Context> &context)
{
    ContextManager *manager = ContextManager::managerFor(importKind);
    // With no manager registered for the kind, context stays null and the result is not found.
    context = manager ? manager->findAndRetain(id) : nullptr;
    if (!context)
        return Result::notFound("import context not found");
    // The use just taken is given back before refusing, so a foreign id leaves no count behind.
    if (context->sessionId() != session.id()) {
        manager->release(context);
        context.reset();
        return Result::forbidden("foreign session import context");
    }
    return Result();
}

// The remote study context with one use counted for the caller, once the
// session may use its study.
Result usableRemoteStudyContext(const Session &session, qint64 id, std::shared_ptr<Context> &context)
{
    // Cleared first, so that the not-found path also leaves context empty.
    context.reset();
    const std::shared_ptr<RemoteStudyContext> remote = RemoteStudyContext::findAndRetain(id);
    if (!remote)
        return Result::notFound("remote study context not found");
    context = remote;
    // Access is judged by the context's own study and data source, not by anything in the request.
    if (!session.canAccessStudy(remote->study()->uid(), remote->dataSource(), remote.get())) {
        releaseRemoteStudyContext(remote);
        context.reset();
        return Result::forbidden("foreign user remote study context");
    }
    return Result();
}

// The page and the context of a reference, the context with one use
// counted for the handler.
struct ReferenceTarget
{
    std::shared_ptr<PageContext> page;
    std::shared_ptr<Context> context;
    QString kind;
};

// The page is checked first: with a bad page the source is never looked at.
Result referenceTarget(const Session &session, const QString &dataSource, qint64 dataSourceId, qint64 pageContextId,
                       ReferenceTarget &target)
{
    // When the page fails, no context has been retained yet, so there is nothing to release.
    const Result page = ownPageContext(session, pageContextId, target.page);
    if (page.isError())
        return page;
    if (dataSource == remoteName) {
        // The kind is set before the context is fetched, so the handlers release under the same
        // kind it was retained under.
        target.kind = remoteStudyKind;
        return usableRemoteStudyContext(session, dataSourceId, target.context);
    }
    if (dataSource == receiverName) {
        target.kind = importKind;
        return retainedImportContext(session, dataSourceId, target.context);
    }
    return Result::badRequest("invalid or unknown data source type");
}

} // namespace

void registerFindRoutes()
{
    HttpRouteTree *tree = &routeTree();
    // GET carries query items only, and POST may add a JSON body; both go to the same handler.
    HttpRoute(tree, QStringLiteral("/find/studies")).add(Http::Get, &handleFindStudies).add(Http::Post, &handleFindStudies);
    HttpRoute(tree, QStringLiteral("/find/study?study")).add(Http::Get, &handleFindStudy);
    HttpRoute(tree, QStringLiteral("/request/study?study")).add(Http::Post, &handleRequestStudy);
    // No sources are passed here, so only the user's storage is searched.
    HttpRoute(tree, QStringLiteral("/find/series?study")).add(Http::Get, &handleFindSeries);
    HttpRoute(tree, QStringLiteral("/find/objects?study&series"))
        .add(Http::Get, &handleFindObjects)
        .add(Http::Post, &handleFindObjects);
}

void registerStudyRoutes()
{
    // Also registers the import, user and PACS routes; the find routes are registered separately.
    registerImportRoutes();
    registerUserAndPacsRoutes();
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/remove/study?study")).add(Http::Get, &handleRemoveStudy);
    HttpRoute(tree, QStringLiteral("/remove/series?study&series")).add(Http::Get, &handleRemoveSeries);
    HttpRoute(tree, QStringLiteral("/filter/studies")).add(Http::Post, &handleFilterStudies);
    // The -1 defaults mean any import of the session, and a queue id that is passed to unsubscribe
    // as it stands.
    HttpRoute(tree, QStringLiteral("/unsubscribe/study?study&dataSource&dataSourceId=-1&eventQueue=-1"))
        .add(Http::Get, &handleUnsubscribeStudy);
    HttpRoute(tree, QStringLiteral("/add/reference?dataSource&dataSourceId&pageContext"))
        .add(Http::Get, &handleAddReference);
    HttpRoute(tree, QStringLiteral("/remove/reference?dataSource&dataSourceId&pageContext"))
        .add(Http::Get, &handleRemoveReference);
}

Result handleFindStudies(std::shared_ptr<UserSession> session, const QUrlQuery &query, const QJsonObject &body)
{
    Tessal::Dicom::TagQuery filter;
    readStudyFilterQuery(filter, query);
    // The body is read only when it is non-empty, so a plain GET uses the query items alone.
    if (!body.isEmpty())
        readStudyFilterJson(filter, body);
    QJsonArray studies;
    // The time zone always comes from the query items, even when a body is sent.
    const Result result = findStudies(*session, filter, studyFilterTimeZone(query), studies);
    if (result.isError())
        return result;
    return Result::ok(studies);
}

Result handleFindStudy(std::shared_ptr<UserSession> session, const QString &studyUid)
{
    return findStudy(*session, studyUid);
}

Result handleRequestStudy(std::shared_ptr<Session> session, const QJsonObject &body, const QString &studyUid)
{
    // The body may name sources and an event queue; an empty source list makes findSeries search
    // the user's storage.
    const DataSourceList sources = DataSourceList::fromJson(body, session->userId());
    QVector<SourceStudyEntry> entries;
    const Result found = findSeries(*session, studyUid, sources, entries);
    if (found.isError())
        return found;

    QJsonObject reply;
    // With no entries, findSeries has already failed, so this check only guards first(); the
    // top-level study is the first entry's, anonymized for that entry's source.
    if (!entries.isEmpty())
        reply.insert(QStringLiteral("study"),
                     entries.first().study.toJson(
                         session->studyAnonymization(studyUid, entries.first().dataSource).study));
    reply.insert(QStringLiteral("series"), mergedSeriesJson(entries));
    QJsonArray perSource;
    bool subscribed = false;
    for (const SourceStudyEntry &entry : qAsConst(entries)) {
        QJsonObject json = entry.dataSource.toJson();
        json.insert(QStringLiteral("study"),
                    entry.study.toJson(session->studyAnonymization(studyUid, entry.dataSource).study));
        QJsonArray series;
        for (const SeriesRecord &record : entry.series)
            series.append(record.toJson());
        json.insert(QStringLiteral("series"), series);
        // Each entry whose events follow gets the queue id; any such entry turns the reply into
        // 201 Created, with the queue id at the top level as well.
        if (entry.eventsFollow) {
            json.insert(QStringLiteral("eventQueue"), double(sources.eventQueue()));
            subscribed = true;
        }
        perSource.append(json);
    }
    reply.insert(QStringLiteral("sources"), perSource);
    if (subscribed) {
        reply.insert(QStringLiteral("eventQueue"), double(sources.eventQueue()));
        return Result::created(reply);
    }
    return Result::ok(reply);
}

Result handleFindSeries(std::shared_ptr<Session> session, const QString &studyUid)
{
    QVector<SourceStudyEntry> entries;
    const Result found = findSeries(*session, studyUid, DataSourceList(), entries);
    if (found.isError())
        return found;
    return Result::ok(mergedSeriesJson(entries));
}

Result handleFindObjects(HttpRequestController *controller, std::shared_ptr<Session> session, const QJsonObject &body,
                         const QString &studyUid, const QString &seriesUid)
{
    const DataSourceList sources = DataSourceList::fromJson(body, session->userId());
    DataSource source;
    QJsonArray objects;
    bool eventsFollow = false;
    const Result found = findObjects(*session, studyUid, seriesUid, sources, source, objects, eventsFollow, controller);
    if (found.isError())
        return found;
    return Result::ok(objects);
}

Result handleFilterStudies(HttpRequestController *, const QJsonObject &body)
{
    // A missing or non-integer user_id becomes 0.
    const int userId = jsonInteger<int>(body.value(QStringLiteral("user_id"))).value_or(0);
    Tessal::Dicom::TagQuery filter;
    readStudyFilterJson(filter, body.value(QStringLiteral("filter")).toObject());
    // A default QTimeZone is invalid and is passed on as it is when timeZone is absent; an unknown
    // zone name also yields an invalid zone.
    QTimeZone zone;
    if (body.contains(QStringLiteral("timeZone")))
        zone = QTimeZone(body.value(QStringLiteral("timeZone")).toString().toUtf8());
    QVector<StudyRecord> studies;
    const Result result = Database::filterStudies(userId, filter, zone, &studies);
    // NoContent is returned as it is, with no array.
    if (result.isError() || result.kind == Result::NoContent)
        return result;
    QJsonArray array;
    for (const StudyRecord &study : qAsConst(studies))
        array.append(study.toJson());
    return Result::ok(array);
}

Result handleAddReference(std::shared_ptr<Session> session, const QString &dataSource, qint64 dataSourceId,
                          qint64 pageContextId)
{
    ReferenceTarget target;
    const Result found = referenceTarget(*session, dataSource, dataSourceId, pageContextId, target);
    if (found.isError())
        return found;
    // The page's own use, given back with the reference; then the
    // handler's. A remote study context counts it by joining its manager's
    // index of studies.
    if (target.kind == remoteStudyKind)
        RemoteStudyContextManager::registerStudyContext(std::static_pointer_cast<RemoteStudyContext>(target.context));
    else
        ContextManager::retainContext(target.kind, target.context);
    // The reference is recorded by kind and id, which is how handleRemoveReference finds it again.
    target.page->addReference(target.kind, target.context->id());
    // Gives back the handler's use from referenceTarget; the page's use stays.
    ContextManager::releaseContext(target.kind, target.context);
    return Result();
}

Result handleRemoveReference(std::shared_ptr<Session> session, const QString &dataSource, qint64 dataSourceId,
                             qint64 pageContextId)
{
    ReferenceTarget target;
    const Result found = referenceTarget(*session, dataSource, dataSourceId, pageContextId, target);
    if (found.isError())
        return found;
    // Another page's use must stay: only a reference this page holds goes.
    bool held = false;
    {
        // The check and the removal run under the page's lock, so two removals of the same
        // reference cannot both find it held and release the page's use twice.
        std::lock_guard<std::mutex> lock(target.page->referenceMutex());
        held = target.page->hasReferenceUnlocked(target.kind, target.context->id());
        if (held)
            target.page->removeReferenceUnlocked(target.kind, target.context->id());
    }
    // The first release is the page's use, made only when the page held the reference; the second
    // is the handler's use and always happens.
    if (held)
        ContextManager::releaseContext(target.kind, target.context);
    ContextManager::releaseContext(target.kind, target.context);
    return held ? Result() : Result::notFound("reference not found");
}

Result handleUnsubscribeStudy(std::shared_ptr<Session> session, const QString &studyUid, const QString &dataSource,
                              qint64 dataSourceId, qint64 eventQueueId)
{
    // Only imports take study subscriptions.
    bool removed = false;
    if (dataSource == receiverName) {
        // With a positive dataSourceId only that import is asked, and the loop stops after it;
        // with -1, every import of the session is asked and any success counts.
        for (const std::shared_ptr<ImportContext> &import : importContextsOfSession(*session)) {
            if (dataSourceId > 0 && dataSourceId != import->id())
                continue;
            // unsubscribe is called before the ||, so it still runs for each import after an
            // earlier one succeeded.
            removed = import->unsubscribe(studyUid, eventQueueId) || removed;
            if (dataSourceId > 0)
                break;
        }
    }
    return removed ? Result() : Result::notFound("study subscription not found");
}

} // namespace Nimbra::Storage

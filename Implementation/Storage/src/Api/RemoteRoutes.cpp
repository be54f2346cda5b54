/*
 * Implements the storage role's PACS endpoints: contexts that hold a server for a page, study
 * search on that server, remote study contexts for retrieving and storing series, and uploads of
 * stored studies to a server. Handlers receive contexts already checked by the binders declared
 * with these functions, which tie each context to the request's session. pacsServerFromRequest is
 * the one place a request body becomes a server, shared by context creation, remote study
 * creation, filtering and upload. Searches, retrievals, stores and uploads are handed to the
 * contexts, with progress going to the event queue named in the query.
 */
#include "Api/RemoteRoutes.h"

#include "Api/StorageRequestProcessor.h"
#include "Api/StudyFilterParameters.h"
#include "Context/ContextManager.h"
#include "Dicom/Model/TagQuery.h"
#include "Http/HttpRoute.h"
#include "Remote/PacsServerContext.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Sessions/StorageEventQueue.h"
#include "StudyUpload/StudyUploadContext.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionArgument.h"
#include "StorageDatabase/ScuTable.h"
#include "StorageDatabase/StudyLoad.h"
#include "StorageDatabase/UserPacsServerTable.h"
#include "StorageModel/DicomStudy.h"
#include "Threading/MethodController.h"

#include <QJsonArray>

namespace Nimbra::Storage {

namespace {

// Page contexts are looked up by id alone, so ownership is checked here: 500 when the id is
// unknown, 403 when the page belongs to another session.
Result findPageContext(const std::shared_ptr<Session> &session, qint64 id, std::shared_ptr<PageContext> &out)
{
    out = PageContext::find(id);
    if (!out)
        return Result::internalError("page context not found");
    if (out->sessionId() != session->id())
        return Result::forbidden("foreign session page context");
    return Result();
}

} // namespace

Result findPacsServerContext(HttpRequestParser &request, std::shared_ptr<PacsServerContext> &out)
{
    std::shared_ptr<UserSession> session;
    const Result found = findStorageUserSession(request, session);
    if (found.isError())
        return found;
    bool ok = false;
    const qint64 id = queryItemToLongLong(request.query(), QStringLiteral("remoteContext"), &ok);
    if (!ok)
        return Result::badRequest("no remote context id specified");
    // The manager's generic context is narrowed to a PacsServerContext; a context of another type
    // under that id counts as not found.
    out = std::dynamic_pointer_cast<PacsServerContext>(
        ContextManager::findContext(PacsServerContext::staticTypeName(), id));
    if (!out)
        return Result::badRequest("pacs server context not found");
    if (out->sessionId() != session->id())
        return Result::forbidden("foreign session pacs server context");
    return Result();
}

Result findRemoteStudyContext(HttpRequestParser &request, RemoteStudyContextReference &out)
{
    std::shared_ptr<Session> session;
    // Any storage session may reach a remote study context, not only a user session; access is
    // then decided per study below.
    const Result found = findStorageSession(request, session);
    if (found.isError())
        return found;
    bool ok = false;
    const qint64 id = queryItemToLongLong(request.query(), QStringLiteral("studyContext"), &ok);
    if (!ok)
        return Result::badRequest("no remote study context id specified");
    // findAndRetain takes one use of the context in its manager, which releaseRemoteStudyContext
    // gives back.
    const std::shared_ptr<RemoteStudyContext> remote = RemoteStudyContext::findAndRetain(id);
    if (!remote)
        return Result::badRequest("remote study context not found");
    out.context = remote;
    // The use is attached before the study checks, so the retained use is given back once out and
    // every copy of it are destroyed, including after the error returns below.
    out.use = std::shared_ptr<void>(nullptr, [remote](void *) { releaseRemoteStudyContext(remote); });
    if (!remote->study())
        return Result::internalError("no study");
    // Access is judged by study UID, data source and the context itself, so a context that exists
    // can still be refused to this session.
    if (!session->canAccessStudy(remote->study()->uid(), remote->dataSource(), remote.get()))
        return Result::forbidden("foreign user remote study context");
    return Result();
}

Result pacsServerFromRequest(int userId, const QJsonObject &body, PacsServer &server, int *serverUserId,
                             int *contextUserId)
{
    // "server" wins when both keys are present. An inline server belongs to no user (serverUserId
    // 0), and the context is attributed to the requesting user only when that id is positive.
    if (body.contains(QStringLiteral("server"))) {
        server = PacsServer::fromJson(body.value(QStringLiteral("server")).toObject());
        if (!server.isValid())
            return Result::badRequest("invalid PACS server data");
        // An inline server without a calling AE title takes the user's default SCU title, or the
        // node's SCU title for a user id of 0 or below; a failed lookup ends the request with that
        // error.
        if (server.connectionParameters().callingAeTitle.isEmpty()) {
            QString title;
            const Result found = userId > 0 ? Database::userDefaultScu(userId, &title) : Database::nodeScu(&title);
            if (found.isError())
                return found;
            server.setScuAeTitle(title);
        }
        *serverUserId = 0;
        *contextUserId = userId > 0 ? userId : 0;
        return Result();
    }
    if (body.contains(QStringLiteral("server_name"))) {
        // "user_id" in the body replaces the requesting user as owner: userId 7 with "user_id": 12
        // looks up user 12's stored server of that name and attributes server and context to 12. A
        // non-numeric "user_id" reads as 0.
        const int owner = body.contains(QStringLiteral("user_id")) ? body.value(QStringLiteral("user_id")).toInt()
                                                                   : userId;
        *serverUserId = owner;
        *contextUserId = owner;
        return Database::findUserPacsServer(owner, body.value(QStringLiteral("server_name")).toString(), &server);
    }
    // Reached only when the body has neither "server" nor "server_name".
    return Result::badRequest("no pacs server specified");
}

Result handleCreatePacsServerContext(std::shared_ptr<UserSession> session, const QJsonObject &body, qint64 id,
                                     qint64 pageContext)
{
    std::shared_ptr<PageContext> page;
    // The page must belong to the session before the server is resolved.
    Result result = findPageContext(session, pageContext, page);
    if (result.isError())
        return result;
    PacsServer server;
    int serverUserId = 0;
    int contextUserId = 0;
    result = pacsServerFromRequest(session->userId(), body, server, &serverUserId, &contextUserId);
    if (result.isError())
        return result;
    ContextManager *manager = ContextManager::managerFor(PacsServerContext::staticTypeName());
    // The context is created with the requesting user's id. A missing manager or a refused add,
    // such as for an id already in use, answers 500.
    const std::shared_ptr<PacsServerContext> context =
        PacsServerContext::create(id, page, session->userId(), server);
    if (!manager || !manager->add(context))
        return Result::internalError("pacs server context with such id already exists");
    return Result::created(QJsonObject{{"id", id}});
}

Result handleClosePacsServerContext(std::shared_ptr<PacsServerContext> context)
{
    // A failed release is not reported; once the binder has found the context, closing answers
    // success.
    if (ContextManager *manager = ContextManager::managerFor(PacsServerContext::staticTypeName()))
        manager->release(context->id());
    return Result();
}

Result handleCreateRemoteStudy(std::shared_ptr<Session> session, const QJsonObject &body, qint64 pageContext,
                               const QString &study, const QString &accessionNumber, const QString &series)
{
    // At least one of study UID and accession number is needed; when both are given, both must
    // match.
    if (study.isEmpty() && accessionNumber.isEmpty())
        return Result::badRequest("no valid study identifier");
    std::shared_ptr<PageContext> page;
    Result result = findPageContext(session, pageContext, page);
    if (result.isError())
        return result;
    PacsServer server;
    int serverUserId = 0;
    int contextUserId = 0;
    const int userId = session->userId();
    result = pacsServerFromRequest(userId, body, server, &serverUserId, &contextUserId);
    if (result.isError())
        return result;

    // Each given identifier adds one exact condition; findRemoteStudy then fills record from the
    // server, under a controller local to this call.
    Tessal::Dicom::TagQuery query;
    if (!study.isEmpty())
        query.addTextCondition(Tessal::Dicom::TagQuery::StudyUidField, study, Tessal::Dicom::TagQuery::Equal, false);
    if (!accessionNumber.isEmpty())
        query.addTextCondition(Tessal::Dicom::TagQuery::AccessionNumberField, accessionNumber,
                               Tessal::Dicom::TagQuery::Equal, false);
    Tessal::Dicom::StudyListRecord record;
    Tessal::MethodController controller;
    result = findRemoteStudy(query, server, record, &controller);
    if (result.isError())
        return result;

    // The server's owner and the context's user from pacsServerFromRequest go along with the found
    // record; a null context answers 500.
    const std::shared_ptr<RemoteStudyContext> context =
        RemoteStudyContextManager::getOrCreate(userId, record, server, serverUserId, contextUserId, nullptr);
    if (!context)
        return Result::internalError("unknown internal error");
    // The page takes its reference before the series lookup, so a failing lookup below still
    // leaves the context referenced by the page.
    page->addReference(RemoteStudyContext::staticTypeName(), context->id());
    // The series argument, empty when the query omits it, is passed on with default anonymization
    // and no event queue.
    result = context->findSeries(nullptr, AnonymizationFlags(), series);
    if (result.isError())
        return result;
    // The answer carries the server's study UID, which the caller needs when it gave only an
    // accession number.
    return Result::ok(QJsonObject{{"id", context->id()}, {"studyUid", record.studyInstanceUid}});
}

// No session or context is bound here. The user for server resolution is the body's "user_id", 0
// when absent, so a named server without that field is looked up for user 0 and an inline one
// without calling title takes the node's SCU title.
Result handleFilterRemoteStudies(HttpRequestController *controller, const QJsonObject &body)
{
    PacsServer server;
    int serverUserId = 0;
    int contextUserId = 0;
    Result result = pacsServerFromRequest(body.value(QStringLiteral("user_id")).toInt(), body, server, &serverUserId,
                                          &contextUserId);
    if (result.isError())
        return result;
    Tessal::Dicom::TagQuery query;
    readStudyFilterJson(query, body.value(QStringLiteral("filter")).toObject());
    QVector<Tessal::Dicom::StudyListRecord> records;
    // The search can be cancelled through the request's controller when one is given, otherwise
    // with none.
    result = queryStudies(server, query, records, controller ? controller->methodController() : nullptr);
    // An empty result set returns queryStudies' own success result rather than an empty array.
    if (result.isError() || records.isEmpty())
        return result;
    QJsonArray studies;
    for (const Tessal::Dicom::StudyListRecord &record : std::as_const(records))
        studies.append(foundStudyJson(record));
    return Result::ok(studies);
}

Result handleFindRemoteStudies(std::shared_ptr<PacsServerContext> context, const QUrlQuery &query,
                               qint64 eventQueue)
{
    Tessal::Dicom::TagQuery filter;
    // The filter is built from the request's query items; the event queue id goes to the context
    // as a plain number.
    readStudyFilterQuery(filter, query);
    return context->findStudies(filter, eventQueue);
}

Result handleCancelFindRemoteStudies(std::shared_ptr<PacsServerContext> context)
{
    return context->cancelFindStudies();
}

Result handleFindRemoteSeries(std::shared_ptr<PacsServerContext> context, const QString &study, qint64 eventQueue)
{
    // Unlike the study search, the queue id is resolved by findEventQueue before the context sees
    // it.
    return context->findSeries(study, findEventQueue(eventQueue));
}

Result handleStoreRemoteStudy(RemoteStudyContextReference reference, qint64 eventQueue)
{
    return RemoteStudyContext::storeAllSeries(reference.context, findEventQueue(eventQueue));
}

Result handleStoreRemoteSeries(RemoteStudyContextReference reference, const QJsonArray &body, qint64 eventQueue)
{
    const std::shared_ptr<EventQueue> queue = findEventQueue(eventQueue);
    // An empty JSON array stores every series, the same as the GET route.
    if (body.isEmpty())
        return RemoteStudyContext::storeAllSeries(reference.context, queue);
    QStringList uids;
    // Entries that are not strings become empty UIDs through toString.
    for (const QJsonValue &value : body)
        uids.append(value.toString());
    return RemoteStudyContext::storeSelectedSeries(reference.context, uids, queue);
}

Result handleCancelRemoteTask(RemoteStudyContextReference reference, qint64 task)
{
    return reference.context->cancelTask(task);
}

Result handleDownloadRemoteSeries(std::shared_ptr<Session> session, RemoteStudyContextReference reference,
                                  const QString &series, qint64 eventQueue)
{
    const std::shared_ptr<RemoteStudyContext> &context = reference.context;
    // The session's anonymization for this study and data source is applied to the downloaded
    // series.
    const AnonymizationFlags flags = session->studyAnonymization(context->study()->uid(), context->dataSource());
    qint64 task = -1;
    Result result = context->downloadSeries(series, findEventQueue(eventQueue), flags, &task);
    // A successful start is answered as Accepted; errors pass through unchanged.
    if (!result.isError())
        result.kind = Result::Accepted;
    return result;
}

Result handleUploadStudy(std::shared_ptr<UserSession> session, const QJsonObject &body, const QString &study,
                         qint64 eventQueue)
{
    PacsServer server;
    int serverUserId = 0;
    int contextUserId = 0;
    Result result = pacsServerFromRequest(session->userId(), body, server, &serverUserId, &contextUserId);
    if (result.isError())
        return result;
    QStringList seriesUids;
    // A body without "series" gives an empty list, handed to loadStudy as it is.
    for (const QJsonValue &value : body.value(QStringLiteral("series")).toArray())
        seriesUids.append(value.toString());
    std::shared_ptr<DicomStudy> stored;
    // The study is loaded from the requesting user's storage.
    result = Database::loadStudy(session->userId(), study, seriesUids, stored);
    if (result.isError())
        return result;
    const std::shared_ptr<StudyUploadContext> upload = StudyUploadContext::create(server, stored);
    // A null context and a failed start both answer 500.
    if (!upload || !upload->start(findEventQueue(eventQueue)))
        return Result::internalError("unknown internal error");
    return Result::created(QJsonObject{{"id", upload->id()}});
}

Result handleCancelStudyUpload(std::shared_ptr<UserSession> session, qint64 studyUploadContext)
{
    ContextManager *manager = ContextManager::managerFor(StudyUploadContext::staticTypeName());
    const auto upload =
        std::dynamic_pointer_cast<StudyUploadContext>(manager ? manager->find(studyUploadContext) : nullptr);
    if (!upload)
        return Result::notFound("study upload context not found");
    // Only the owning user may cancel; cancelling is releasing the context from its manager.
    if (upload->ownerId() != session->userId())
        return Result::forbidden("foreign user study upload context");
    manager->release(studyUploadContext);
    return Result();
}

void registerRemoteRoutes()
{
    // Items written with "=" default to an empty string; context arguments such as remoteContext
    // and studyContext are not in the patterns but read by the binders.
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/remote/create?id&pageContext")).add(Http::Post, &handleCreatePacsServerContext);
    HttpRoute(tree, QStringLiteral("/remote/close")).add(Http::Get, &handleClosePacsServerContext);
    HttpRoute(tree, QStringLiteral("/remote/study/create?pageContext&study=&accessionNumber=&series="))
        .add(Http::Post, &handleCreateRemoteStudy);
    HttpRoute(tree, QStringLiteral("/remote/filter/studies")).add(Http::Post, &handleFilterRemoteStudies);
    HttpRoute(tree, QStringLiteral("/remote/find/studies?eventQueue")).add(Http::Get, &handleFindRemoteStudies);
    HttpRoute(tree, QStringLiteral("/remote/find/studies/cancel")).add(Http::Get, &handleCancelFindRemoteStudies);
    HttpRoute(tree, QStringLiteral("/remote/find/series?study&eventQueue")).add(Http::Get, &handleFindRemoteSeries);
    // One path carries two verbs: GET stores every series, POST the listed ones.
    HttpRoute storeRoute(tree, QStringLiteral("/remote/store/study?eventQueue"));
    storeRoute.add(Http::Get, &handleStoreRemoteStudy);
    storeRoute.add(Http::Post, &handleStoreRemoteSeries);
    HttpRoute(tree, QStringLiteral("/remote/store/cancel?task")).add(Http::Get, &handleCancelRemoteTask);
    HttpRoute(tree, QStringLiteral("/remote/download/series?series&eventQueue"))
        .add(Http::Get, &handleDownloadRemoteSeries);
    HttpRoute(tree, QStringLiteral("/remote/upload/study?study&eventQueue")).add(Http::Post, &handleUploadStudy);
    HttpRoute(tree, QStringLiteral("/remote/upload/cancel?studyUploadContext"))
        .add(Http::Get, &handleCancelStudyUpload);
}

} // namespace Nimbra::Storage

/*
 * Handles remote DICOM (PACS) work for a session by checking what the session holds and then
 * asking the storage role to do it. Three kinds of held context chain together. A PACS server
 * context, whose id comes from a local counter, allows study and series searches. A remote study
 * context, whose id a storage reply hands out, allows storing, series download and task cancel. A
 * study upload context, also from a storage reply, allows cancelling the upload. SCU AE titles and
 * personal servers are per-user pass-throughs with no held context.
 */
#include "Node/RemoteDicomRoutes.h"

#include "EventQueue/EventQueue.h"
#include "Control/PacsServerTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Json/JsonNumber.h"
#include "Node/Forwarding.h"
#include "Query/QueryItems.h"
#include "Session/PageContext.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonDocument>

#include <atomic>

namespace Nimbra::Control {

namespace {

// Process-wide; each PACS server context gets the next id from 1, and an id is used up even when
// the open is then refused.
std::atomic<qint64> pacsServerContextCounter{1};

// Storage request bodies are sent as indented JSON text.
QByteArray jsonText(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// items are added to the session's storage query; the body defaults to empty.
HttpReply requestStorage(const Session &session, HttpRequestController *controller, const QString &path,
                         const QueryItems &items, const QByteArray &body = QByteArray())
{
    return requestStorageNode(session.storageNode(), path, storageSessionQuery(session, items), body, controller);
}

// The id a storage reply hands out ("id"), 0 without one.
qint64 replyId(const HttpReply &reply)
{
    // A body that is not a JSON object, or one with no usable "id", falls through to value_or and
    // gives 0.
    return jsonInteger<qint64>(QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("id")),
                               JsonFraction::Truncate)
        .value_or(0);
}

// A context the storage role opened for the session is the session's to name.
void holdReplyContext(Session &session, HeldContext kind, const HttpReply &reply)
{
    const qint64 id = replyId(reply);
    // Both must hold: an error reply, or a 200 with no positive id, holds nothing.
    if (reply.status < 400 && id > 0)
        holdContext(session, kind, id, session.storageNode());
}

TelemetryEvent contextEvent(const Session &session, int eventCode, int contextKind, qint64 id)
{
    TelemetryEvent event(session, eventCode, id);
    event.setContextType(contextKind);
    return event;
}

// The owner check of an event queue named by a request, then of the context.
Result checkQueueAndContext(const Session &session, qint64 eventQueue, HeldContext kind, qint64 id)
{
    // Unlike createImport and findObjects, there is no positive-only guard: every queue value goes
    // to checkEventQueueOwner, and a failing queue returns before the context is looked at.
    const Result owned = checkEventQueueOwner(eventQueue, session);
    return owned.isError() ? owned : checkHeld(session, kind, id);
}

} // namespace

// /remote/dicom/{id} names a server context from openPacsServerContext, /store/study/{id} a remote
// study context and /upload/{id} a study upload context, each a context the handler checks before
// it acts.
void registerRemoteDicomRoutes()
{
    sessionRoute(QStringLiteral("/user/settings/scu"))
        .add(Http::Get, getUserScuAeTitles)
        .add(Http::Post, addUserScuAeTitle);
    sessionRoute(QStringLiteral("/user/settings/scu/{scu}"))
        .add(Http::Put, updateUserScuAeTitle)
        .add(Http::Delete, removeUserScuAeTitle);
    sessionRoute(QStringLiteral("/remote/dicom")).add(Http::Post, openPacsServerContext);
    sessionRoute(QStringLiteral("/remote/dicom/{id}")).add(Http::Delete, closePacsServerContext);
    sessionRoute(QStringLiteral("/remote/dicom/{id}/studies?eventQueue")).add(Http::Get, findRemoteStudies);
    sessionRoute(QStringLiteral("/remote/dicom/{id}/studies/{uid}/series?eventQueue")).add(Http::Get, findRemoteSeries);
    sessionRoute(QStringLiteral("/remote/dicom/{id}/studies/stop")).add(Http::Post, cancelRemoteStudySearch);
    sessionRoute(QStringLiteral("/remote/dicom/study/{uid}")).add(Http::Post, openRemoteStudyContext);
    sessionRoute(QStringLiteral("/remote/dicom/store/study/{id}?eventQueue")).add(Http::Post, storeRemoteStudy);
    sessionRoute(QStringLiteral("/remote/dicom/download/study/{id}/series/{uid}?eventQueue"))
        .add(Http::Post, downloadRemoteSeries);
    sessionRoute(QStringLiteral("/remote/dicom/store/study/{id}/task/{task_id}")).add(Http::Delete, cancelRemoteStoreTask);
    sessionRoute(QStringLiteral("/remote/dicom/upload/study/{uid}?eventQueue")).add(Http::Post, uploadStudyToPacs);
    sessionRoute(QStringLiteral("/remote/dicom/upload/{id}")).add(Http::Delete, cancelStudyUpload);
}

// type is matched case-insensitively: "common" looks the named server up and sends its JSON as
// "server", "personal" sends only the name as "server_name", and anything else, a missing type
// included, is 400 with storageBody left untouched.
Result readPacsServerChoice(const QJsonObject &choice, QJsonObject &storageBody)
{
    const QString type = choice.value(QStringLiteral("type")).toString().toLower();
    const QString name = choice.value(QStringLiteral("name")).toString();
    if (type == QLatin1String("common")) {
        PacsServer server;
        // A name the lookup does not find returns its error unchanged.
        const Result found = Database::findPacsServerByName(name, server);
        if (found.isError())
            return found;
        storageBody.insert(QStringLiteral("server"), server.toJson());
        return Result();
    }
    if (type == QLatin1String("personal")) {
        storageBody.insert(QStringLiteral("server_name"), name);
        return Result();
    }
    return Result::badRequest("unknown server type");
}

ResultWithTelemetry<HttpReply> openPacsServerContext(std::shared_ptr<BaseUserSession> session,
                                                     HttpRequestController *controller, QJsonObject body)
{
    std::shared_ptr<PageContext> pageContext;
    const Result found = findBodyPageContext(session, body, pageContext);
    if (found.isError())
        return refused(found);
    // The id is drawn before the server choice is read, so a bad choice also uses one up.
    const qint64 id = pacsServerContextCounter.fetch_add(1);
    QUrlQuery query = storageContextQuery(*session, id);
    addQueryItem(query, QStringLiteral("pageContext"), pageContext->id());
    QJsonObject storageBody;
    const Result chosen = readPacsServerChoice(body, storageBody);
    if (chosen.isError())
        return refused(chosen);
    HttpReply reply = requestStorageNode(session->storageNode(), QStringLiteral("/remote/create"), query,
                                         jsonText(storageBody), controller);
    // On failure the storage reply goes back as it is; on success its body is replaced by the
    // local id, which is also the id held and reported.
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    holdContext(*session, HeldContext::PacsServer, id, session->storageNode());
    reply.setJson(QJsonObject{{QStringLiteral("id"), id}});
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::pacsServer, id)
                       .setPageContextId(pageContext->id())};
}

ResultWithTelemetry<HttpReply> closePacsServerContext(std::shared_ptr<BaseUserSession> session,
                                                      HttpRequestController *controller, qint64 id)
{
    // The storage role is told the context as remoteContext, the same item the searches use.
    return closeHeld(*session, HeldContext::PacsServer, id,
                     TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::pacsServer, id), [&] {
                         return requestStorage(*session, controller, QStringLiteral("/remote/close"),
                                               {{QStringLiteral("remoteContext"), QString::number(id)}});
                     });
}

ResultWithTelemetry<HttpReply> findRemoteStudies(std::shared_ptr<BaseUserSession> session, HttpRequestParser &request,
                                                 qint64 id, qint64 eventQueue)
{
    // The queue and the server context are both checked before anything is sent.
    const Result checked = checkQueueAndContext(*session, eventQueue, HeldContext::PacsServer, id);
    if (checked.isError())
        return refused(checked);
    // The filter goes on; the items the storage role takes as the session,
    // the context and the queue are the checked ones only.
    QUrlQuery query = withoutQueryItems(
        request.query(), {QStringLiteral("session"), QStringLiteral("dummy"), QStringLiteral("sessionId"),
                          QStringLiteral("sessionKey"), QStringLiteral("remoteContext"), QStringLiteral("eventQueue")});
    addQueryItem(query, QStringLiteral("session"), session->storageSessionId());
    addQueryItem(query, QStringLiteral("remoteContext"), id);
    addQueryItem(query, QStringLiteral("eventQueue"), eventQueue);
    // Uses the request's own controller, since this handler takes the parser rather than a
    // controller.
    return {requestStorageNode(session->storageNode(), QStringLiteral("/remote/find/studies"), query, QByteArray(),
                               request.controller()),
            TelemetryEvent(*session, TelemetryEvents::findStudies, id)};
}

ResultWithTelemetry<HttpReply> findRemoteSeries(std::shared_ptr<BaseUserSession> session,
                                                HttpRequestController *controller, qint64 id, QString uid,
                                                qint64 eventQueue)
{
    const Result checked = checkQueueAndContext(*session, eventQueue, HeldContext::PacsServer, id);
    if (checked.isError())
        return refused(checked);
    // The study uid goes in through studyStorageQuery; the server context and queue are added as
    // text.
    const QUrlQuery query = studyStorageQuery(*session, uid,
                                              {{QStringLiteral("remoteContext"), QString::number(id)},
                                               {QStringLiteral("eventQueue"), QString::number(eventQueue)}});
    const HttpReply reply =
        requestStorageNode(session->storageNode(), QStringLiteral("/remote/find/series"), query, QByteArray(), controller);
    // A successful series reply that carries a positive id makes that id a held RemoteStudy
    // context; the reply reaches the browser unchanged, id included.
    holdReplyContext(*session, HeldContext::RemoteStudy, reply);
    TelemetryEvent event(*session, TelemetryEvents::findSeries, id);
    event.setStudyUid(uid);
    return {reply, event};
}

ResultWithTelemetry<HttpReply> cancelRemoteStudySearch(std::shared_ptr<BaseUserSession> session,
                                                       HttpRequestController *controller, qint64 id)
{
    return forwardHeld(*session, HeldContext::PacsServer, id,
                       TelemetryEvent(*session, TelemetryEvents::cancelStudySearch, id), [&] {
                           // The search to cancel is named by its server context, sent as
                           // remoteContext.
                           return requestStorage(*session, controller, QStringLiteral("/remote/find/studies/cancel"),
                                                 {{QStringLiteral("remoteContext"), QString::number(id)}});
                       });
}

ResultWithTelemetry<HttpReply> openRemoteStudyContext(std::shared_ptr<UserSession> session,
                                                      HttpRequestController *controller, QJsonObject body, QString uid)
{
    std::shared_ptr<PageContext> pageContext;
    const Result found = findBodyPageContext(session, body, pageContext);
    if (found.isError())
        return refused(found);
    // Reads the server choice from the body's top level, as openPacsServerContext does, but draws
    // no local id: the storage reply names it.
    QJsonObject storageBody;
    const Result chosen = readPacsServerChoice(body, storageBody);
    if (chosen.isError())
        return refused(chosen);
    const HttpReply reply = requestStorage(
        *session, controller, QStringLiteral("/remote/study/create"),
        {{QStringLiteral("pageContext"), QString::number(pageContext->id())}, {QStringLiteral("study"), uid}},
        jsonText(storageBody));
    // A refused open returns the storage reply with an empty event and holds nothing.
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    holdReplyContext(*session, HeldContext::RemoteStudy, reply);
    // The reply is passed on unchanged, and telemetry reports the id read from it, the one
    // holdReplyContext used.
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::remoteStudy, replyId(reply))
                       .setPageContextId(pageContext->id())};
}

ResultWithTelemetry<HttpReply> storeRemoteStudy(std::shared_ptr<UserSession> session,
                                                HttpRequestController *controller, QByteArray body, qint64 id,
                                                qint64 eventQueue)
{
    // Needs the queue's owner check and a held RemoteStudy context with this id; the browser's
    // body is passed on raw.
    const Result checked = checkQueueAndContext(*session, eventQueue, HeldContext::RemoteStudy, id);
    if (checked.isError())
        return refused(checked);
    return {requestStorage(*session, controller, QStringLiteral("/remote/store/study"),
                           {{QStringLiteral("studyContext"), QString::number(id)},
                            {QStringLiteral("eventQueue"), QString::number(eventQueue)}},
                           body),
            contextEvent(*session, TelemetryEvents::storeStudy, TelemetryContextKinds::pacsStudyStore, id)};
}

ResultWithTelemetry<HttpReply> downloadRemoteSeries(std::shared_ptr<Session> session,
                                                    HttpRequestController *controller, qint64 id, QString uid,
                                                    qint64 eventQueue)
{
    const Result checked = checkQueueAndContext(*session, eventQueue, HeldContext::RemoteStudy, id);
    if (checked.isError())
        return refused(checked);
    // Reported as a series download of the study context, with the series uid added.
    TelemetryEvent event =
        contextEvent(*session, TelemetryEvents::downloadSeries, TelemetryContextKinds::pacsSeriesDownload, id);
    event.setSeriesUid(uid);
    return {requestStorage(*session, controller, QStringLiteral("/remote/download/series"),
                           {{QStringLiteral("studyContext"), QString::number(id)},
                            {QStringLiteral("series"), uid},
                            {QStringLiteral("eventQueue"), QString::number(eventQueue)}}),
            event};
}

ResultWithTelemetry<HttpReply> cancelRemoteStoreTask(std::shared_ptr<UserSession> session,
                                                     HttpRequestController *controller, qint64 id, qint64 taskId)
{
    // Only the study context must be held; the task id is passed on as given and also goes into
    // telemetry.
    TelemetryEvent event =
        contextEvent(*session, TelemetryEvents::cancelStoreTask, TelemetryContextKinds::pacsStudyStore, id);
    event.addValues(telemetryStoreTaskValues(taskId));
    return forwardHeld(*session, HeldContext::RemoteStudy, id, event, [&] {
        return requestStorage(*session, controller, QStringLiteral("/remote/store/cancel"),
                              {{QStringLiteral("studyContext"), QString::number(id)},
                               {QStringLiteral("task"), QString::number(taskId)}});
    });
}

ResultWithTelemetry<HttpReply> uploadStudyToPacs(std::shared_ptr<UserSession> session,
                                                 HttpRequestController *controller, QJsonObject body, QString uid,
                                                 qint64 eventQueue)
{
    // Only the queue is checked: the upload starts from a study uid, and its own context comes
    // back in the reply.
    const Result owned = checkEventQueueOwner(eventQueue, *session);
    if (owned.isError())
        return refused(owned);
    QJsonObject storageBody;
    // The server choice sits under "server" here, while both open routes read it from the body's
    // top level.
    const Result chosen = readPacsServerChoice(body.value(QStringLiteral("server")).toObject(), storageBody);
    if (chosen.isError())
        return refused(chosen);
    // series is copied as is only when present; without it the storage body names only the server.
    if (body.contains(QStringLiteral("series")))
        storageBody.insert(QStringLiteral("series"), body.value(QStringLiteral("series")));
    const HttpReply reply = requestStorage(*session, controller, QStringLiteral("/remote/upload/study"),
                                           {{QStringLiteral("study"), uid},
                                            {QStringLiteral("eventQueue"), QString::number(eventQueue)}},
                                           jsonText(storageBody));
    // A successful reply with a positive id holds a StudyUpload context, the one cancelStudyUpload
    // checks.
    holdReplyContext(*session, HeldContext::StudyUpload, reply);
    TelemetryEvent event(*session, TelemetryEvents::uploadStudy);
    event.setStudyUid(uid);
    return {reply, event};
}

ResultWithTelemetry<HttpReply> cancelStudyUpload(std::shared_ptr<UserSession> session,
                                                 HttpRequestController *controller, qint64 id)
{
    // The upload is named to the storage role as studyUploadContext.
    return closeHeld(*session, HeldContext::StudyUpload, id,
                     contextEvent(*session, TelemetryEvents::cancelUploadStudy, TelemetryContextKinds::removeStudyUpload, id),
                     [&] {
                         return requestStorage(*session, controller, QStringLiteral("/remote/upload/cancel"),
                                               {{QStringLiteral("studyUploadContext"), QString::number(id)}});
                     });
}

HttpReply getUserScuAeTitles(std::shared_ptr<BaseUserSession> session, HttpRequestController *controller)
{
    // AE title calls need no held context: the session's storage query and the given values go
    // straight on.
    return requestStorage(*session, controller, QStringLiteral("/user/get/scu"), {});
}

ResultWithTelemetry<HttpReply> addUserScuAeTitle(std::shared_ptr<UserSession> session,
                                                 HttpRequestController *controller, QByteArray body)
{
    // The raw body text becomes the scu query item, not a request body.
    return {requestStorage(*session, controller, QStringLiteral("/user/add/scu"),
                           {{QStringLiteral("scu"), QString::fromUtf8(body)}}),
            TelemetryEvent(*session, TelemetryEvents::setUserScuAeTitle)};
}

ResultWithTelemetry<HttpReply> updateUserScuAeTitle(std::shared_ptr<UserSession> session,
                                                    HttpRequestController *controller, QByteArray body, QString scu)
{
    // scu from the path names the entry, and update carries the raw body text.
    return {requestStorage(*session, controller, QStringLiteral("/user/update/scu"),
                           {{QStringLiteral("scu"), scu}, {QStringLiteral("update"), QString::fromUtf8(body)}}),
            TelemetryEvent(*session, TelemetryEvents::updateUserScuAeTitle)};
}

ResultWithTelemetry<HttpReply> removeUserScuAeTitle(std::shared_ptr<UserSession> session,
                                                    HttpRequestController *controller, QString scu)
{
    return {requestStorage(*session, controller, QStringLiteral("/user/remove/scu"), {{QStringLiteral("scu"), scu}}),
            TelemetryEvent(*session, TelemetryEvents::removeUserScuAeTitle)};
}

// Personal server calls return a plain reply with no telemetry.
HttpReply getPersonalPacsServers(HttpRequestController *controller, const BaseUserSession &session)
{
    return requestStorage(session, controller, QStringLiteral("/user/get/servers"), {});
}

HttpReply addPersonalPacsServer(HttpRequestController *controller, const UserSession &session, const QByteArray &body)
{
    return requestStorage(session, controller, QStringLiteral("/user/add/server"), {}, body);
}

HttpReply updatePersonalPacsServer(HttpRequestController *controller, const UserSession &session,
                                   const QByteArray &body, const QString &name)
{
    // The server is named by the name item, its new settings by the body as given.
    return requestStorage(session, controller, QStringLiteral("/user/update/server"), {{QStringLiteral("name"), name}},
                          body);
}

HttpReply removePersonalPacsServer(HttpRequestController *controller, const UserSession &session,
                                   const QString &name)
{
    return requestStorage(session, controller, QStringLiteral("/user/remove/server"), {{QStringLiteral("name"), name}});
}

} // namespace Nimbra::Control

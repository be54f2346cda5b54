/*
 * Carries a file import through the storage role for a user session. createImport draws a fresh id
 * from a process-wide counter and asks the storage role to create the import. Only on success does
 * it record the id as an Import context the session holds, and the browser names that id in every
 * later call. importFile and storeImport go through forwardHeld with that kind and id. closeImport
 * checks the held id itself, optionally finishes, always asks for the close and releases the id
 * only when the close succeeded.
 */
#include "Node/ImportRoutes.h"

#include "EventQueue/EventQueue.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/Forwarding.h"
#include "Query/QueryItems.h"
#include "Session/PageContext.h"
#include "Settings/Configuration.h"
#include "Telemetry/TelemetryNames.h"
#include "Session/UserSession.h"

#include <atomic>

namespace Nimbra::Control {

namespace {

// Shared by all sessions and threads; fetch_add gives each create a distinct id counting up from
// 1, and an id is used up even when the storage role then refuses, so the ids a client sees can
// skip.
std::atomic<qint64> importIdCounter{1};

// Sends an empty body with the storage context query for id to the session's storage node; the
// finish and the close both go through here.
HttpReply requestImport(const Session &session, HttpRequestController *controller, const QString &path, qint64 id)
{
    return requestStorageNode(session.storageNode(), path, storageContextQuery(session, id), QByteArray(), controller);
}

} // namespace

void registerImportRoutes()
{
    sessionRoute(QStringLiteral("/storage/receiver?eventQueue=-1")).add(Http::Post, createImport);
    // Files go to the storage role as they arrive: only the announced size is checked here.
    sessionRoute(QStringLiteral("/storage/receiver/{id}?type=&position=0&password="))
        .add(Http::Post, importFile, true, Configuration::maxImportedFileSize());
    sessionRoute(QStringLiteral("/storage/receiver/{id}/store")).add(Http::Post, storeImport);
    // store defaults to true, so a plain DELETE finishes the import before closing it.
    sessionRoute(QStringLiteral("/storage/receiver/{id}?store=true")).add(Http::Delete, closeImport);
}

ResultWithTelemetry<HttpReply> createImport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                            QJsonObject body, qint64 eventQueue)
{
    std::shared_ptr<PageContext> pageContext;
    // The body must name a page context the session can find; its id goes to the storage role and
    // into telemetry.
    const Result found = findBodyPageContext(session, body, pageContext);
    if (found.isError())
        return refused(found);
    // Only a positive queue is owner-checked; 0 or the default -1 skips the check but is still
    // sent on in the query.
    if (eventQueue > 0) {
        const Result owned = checkEventQueueOwner(eventQueue, *session);
        if (owned.isError())
            return refused(owned);
    }
    const qint64 id = importIdCounter.fetch_add(1);
    QUrlQuery query = storageContextQuery(*session, id);
    addQueryItem(query, QStringLiteral("pageContext"), pageContext->id());
    addQueryItem(query, QStringLiteral("eventQueue"), eventQueue);
    HttpReply reply =
        requestStorageNode(session->storageNode(), QStringLiteral("/import/create"), query, QByteArray(), controller);
    // A refused create returns the storage reply unchanged with an empty event and holds nothing.
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    // Held only after the storage role accepted, together with its node, so that later checks on
    // this id succeed.
    holdContext(*session, HeldContext::Import, id, session->storageNode());
    // The storage body is replaced, so the browser sees only the local id, e.g. {"id": 7} for the
    // seventh create since the process started.
    reply.setJson(QJsonObject{{QStringLiteral("id"), id}});
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::import, id)
                       .setPageContextId(pageContext->id())};
}

// position reaches the storage role as cdPosition; the lambda captures by reference and runs
// within forwardHeld, while request and query are still alive.
ResultWithTelemetry<HttpReply> importFile(std::shared_ptr<UserSession> session, HttpRequestParser &request, qint64 id,
                                          QString type, qint64 position, QString password)
{
    const QUrlQuery query = storageContextQuery(*session, id,
                                                {{QStringLiteral("type"), type},
                                                 {QStringLiteral("cdPosition"), QString::number(position)},
                                                 {QStringLiteral("password"), password}});
    return forwardHeld(*session, HeldContext::Import, id, TelemetryEvent(*session, TelemetryEvents::importFile, id),
                       [&] { return relayToStorageNode(session->storageNode(), QStringLiteral("/import"), query, request); });
}

// Asks for the finish only, not the close.
ResultWithTelemetry<HttpReply> storeImport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                           qint64 id)
{
    return forwardHeld(*session, HeldContext::Import, id,
                       TelemetryEvent(*session, TelemetryEvents::storeImportedFiles, id),
                       [&] { return requestImport(*session, controller, QStringLiteral("/import/finish"), id); });
}

ResultWithTelemetry<HttpReply> closeImport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                           qint64 id, bool store)
{
    // Checked here rather than through forwardHeld because two storage requests follow and the
    // release depends on the second.
    const Result held = checkHeld(*session, HeldContext::Import, id);
    if (held.isError())
        return refused(held);
    HttpReply finished;
    if (store)
        finished = requestImport(*session, controller, QStringLiteral("/import/finish"), id);
    // Closed whatever the store gave, so its temporary files go.
    const HttpReply closed = requestImport(*session, controller, QStringLiteral("/import/close"), id);
    // A failed close leaves the id held, so the client can send the DELETE again.
    if (closed.status < 400)
        releaseContext(*session, HeldContext::Import, id);
    // A stored import that could not be closed is still open: say so.
    const HttpReply &reply = store && closed.status < 400 ? finished : closed;
    return {reply, TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::import, id)};
}

} // namespace Nimbra::Control

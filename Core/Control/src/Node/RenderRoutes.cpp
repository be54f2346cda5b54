/*
 * Sends the browser's render requests to the session's render node and tracks which data and
 * render contexts each session holds. Creating a data context asks the render node for one, tied
 * to a page context, and holds the new id as RenderData. Creating a render context needs a held
 * data context id and holds the new id as Render. Every later request about a render context is
 * checked against the session's held Render ids before it is forwarded, and closing goes through
 * closeHeld. A catch-all route answers any other /render path with a bad request.
 */
#include "Node/RenderRoutes.h"

#include "EventQueue/EventQueueRoutes.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Json/JsonNumber.h"
#include "Node/Forwarding.h"
#include "Node/NodeRequests.h"
#include "Session/PageContext.h"
#include "Session/Session.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonDocument>

#include <atomic>

namespace Nimbra::Control {

namespace {

// These are process-wide and shared by all sessions, so ids are unique across sessions; fetch_add
// returns the old value, so the first id is 1. The two counters are separate, so data context 3
// and render context 3 can coexist because they are held under different HeldContext kinds.
std::atomic<qint64> dataContextCounter{1};
std::atomic<qint64> renderContextCounter{1};

// Only renderFrame uses this bare check, because it streams into the response instead of going
// through forwardHeld.
Result checkRenderContext(const Session &session, qint64 id)
{
    return checkHeld(session, HeldContext::Render, id);
}

// A request about one held render context, with the event of `eventCode`.
template <typename Send>
ResultWithTelemetry<HttpReply> forwardAboutContext(const Session &session, int eventCode, qint64 id, Send send)
{
    return forwardHeld(session, HeldContext::Render, id, TelemetryEvent(session, eventCode, id), send);
}

// The render role reads the browser's body itself.
ResultWithTelemetry<HttpReply> relayAboutContext(const Session &session, HttpRequestParser &request, const QString &path,
                                                 int eventCode, qint64 id)
{
    return forwardAboutContext(session, eventCode, id, [&] {
        // The parser itself is passed on, so the browser's body reaches the render node as it
        // arrived, with the query naming the session's render context id.
        return relayToRenderNode(session.renderNode(), path, renderContextQuery(session, id), request);
    });
}

// For example, a GET whose catch-all path is "x" yields "unknown render request: GET x".
Result unknownRenderRequest(HttpRequestParser &request, const QString &path)
{
    return Result::badRequest(QStringLiteral("unknown render request: %1 %2")
                                  .arg(QString::fromLatin1(request.methodText()), path));
}

// The match is case-sensitive, so "Image" is refused. Only createRenderContext checks {type}; the
// other handlers ignore it.
bool isRenderContextType(const QString &type)
{
    static const QStringList types{QStringLiteral("image"), QStringLiteral("volume"), QStringLiteral("mpr"),
                                   QStringLiteral("curved"), QStringLiteral("waveform")};
    return types.contains(type);
}

} // namespace

void registerRenderRoutes()
{
    sessionRoute(QStringLiteral("/render/data")).add(Http::Post, createRenderDataContext);
    sessionRoute(QStringLiteral("/render/data/{id}")).add(Http::Delete, closeRenderDataContext);
    // Both paths close the same kind of data context through the same handler.
    sessionRoute(QStringLiteral("/render/image/data/{id}")).add(Http::Delete, closeRenderDataContext);
    sessionRoute(QStringLiteral("/render/{type}/render")).add(Http::Post, createRenderContext);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}")).add(Http::Delete, closeRenderContext);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/render")).add(Http::Post, renderFrame);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/info")).add(Http::Post, renderContextInfo);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/histogram")).add(Http::Post, renderContextHistogram);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/volume/histogram"))
        .add(Http::Post, renderContextVolumeHistogram);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/project")).add(Http::Post, projectRenderContextPoint);

    // Installs unknownRenderRequest for each of the six methods, reusing the route's own query
    // items and body size limit for every handler.
    HttpRoute unknown = sessionRoute(QStringLiteral("/render/{path}..."));
    for (int method : {Http::Get, Http::Head, Http::Patch, Http::Post, Http::Put, Http::Delete})
        unknown.addHandler(method,
                           std::make_unique<HttpSessionCallableHandler>(unknownRenderRequest, unknown.queryItems(),
                                                                        unknown.maxBodySize()),
                           HttpSessionCallableHandler::parameterCount());
}

ResultWithTelemetry<HttpReply> createRenderDataContext(std::shared_ptr<Session> session,
                                                       HttpRequestController *controller, QByteArray body)
{
    std::shared_ptr<PageContext> pageContext;
    // The page context is found from the raw body, and its id goes to the render node so the data
    // context is bound to that page.
    const Result found = findRequestPageContext(session, body, pageContext);
    if (found.isError())
        return refused(found);
    // The id is taken before the render node answers, so a refused create leaves a gap in the ids.
    const qint64 id = dataContextCounter.fetch_add(1);
    QUrlQuery query = renderContextQuery(*session, id);
    query.addQueryItem(QStringLiteral("pageContext"), QString::number(pageContext->id()));
    HttpReply reply =
        requestRenderNode(session->renderNode(), QStringLiteral("/dataContext/create"), query, QByteArray(), controller);
    // On failure, the render node's reply passes through unchanged and nothing is held.
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    holdContext(*session, HeldContext::RenderData, id, session->renderNode());
    // The render node's answer is replaced by just {"id": id}. For example, with the counter at 5,
    // the browser gets {"id": 5} and the query carried id 5.
    reply.setJson(QJsonObject{{QStringLiteral("id"), id}});
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::renderData, id)
                       .setPageContextId(pageContext->id())};
}

ResultWithTelemetry<HttpReply> closeRenderDataContext(std::shared_ptr<Session> session,
                                                      HttpRequestController *controller, qint64 id)
{
    return closeHeld(*session, HeldContext::RenderData, id,
                     TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::renderData, id), [&] {
                         return requestRenderNode(session->renderNode(), QStringLiteral("/dataContext/close"),
                                                  renderContextQuery(*session, id), QByteArray(), controller);
                     });
}

ResultWithTelemetry<HttpReply> createRenderContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                   QJsonObject body, QString type)
{
    if (!isRenderContextType(type))
        return refused(Result::badRequest("invalid render context type"));
    // A fractional id is truncated, so 3.7 becomes 3; a missing or non-numeric id becomes 0, and
    // any id of 0 or below is refused as not found.
    const qint64 dataContext =
        jsonInteger<qint64>(body.value(QStringLiteral("id")), JsonFraction::Truncate).value_or(0);
    if (dataContext <= 0)
        return refused(Result::notFound("invalid data context id or no id specified"));
    // The data context must be one this session created, so a session cannot build a render
    // context on another session's data.
    const Result held = checkHeld(*session, HeldContext::RenderData, dataContext);
    if (held.isError())
        return refused(held);
    const qint64 id = renderContextCounter.fetch_add(1);
    QUrlQuery query = renderContextQuery(*session, id);
    query.addQueryItem(QStringLiteral("dataContext"), QString::number(dataContext));
    query.addQueryItem(QStringLiteral("type"), type);
    // The whole body, including its "id" member, is re-serialised and sent on.
    const HttpReply reply = requestRenderNode(session->renderNode(), QStringLiteral("/render/create"), query,
                                              QJsonDocument(body).toJson(QJsonDocument::Indented), controller);
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    // The Render id is held only after the render node accepts it, and it is recorded against the
    // render node in use at that moment.
    holdContext(*session, HeldContext::Render, id, session->renderNode());
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::render, id)
                       .setRenderContextType(type)
                       .setRenderDataContext(dataContext)};
}

ResultWithTelemetry<HttpReply> closeRenderContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                  QString, qint64 id)
{
    return closeHeld(*session, HeldContext::Render, id,
                     TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::render, id), [&] {
                         return requestRenderNode(session->renderNode(), QStringLiteral("/render/close"),
                                                  renderContextQuery(*session, id), QByteArray(), controller);
                     });
}

ResultWithTelemetry<void> renderFrame(std::shared_ptr<Session> session, HttpRequestParser &request,
                                      HttpResponse &response, QString, qint64 id)
{
    // For an unknown or foreign id, the error is written into the response and no telemetry is
    // recorded.
    const Result held = checkRenderContext(*session, id);
    if (held.isError()) {
        response.setResult(held);
        return {TelemetryEvent()};
    }
    // The render node's answer goes straight into response, so this handler has no HttpReply to
    // inspect.
    forwardBodyToRenderNode(quint32(session->renderNode()), QStringLiteral("/render/render"),
                            renderContextQuery(*session, id), request, response);
    // Queued whatever the render role answered.
    return {TelemetryEvent(*session, TelemetryEvents::rendering, id)};
}

ResultWithTelemetry<HttpReply> renderContextInfo(std::shared_ptr<Session> session, HttpRequestParser &request, QString,
                                                 qint64 id)
{
    return relayAboutContext(*session, request, QStringLiteral("/render/info"), TelemetryEvents::getRenderContextInfo,
                             id);
}

ResultWithTelemetry<HttpReply> renderContextHistogram(std::shared_ptr<Session> session,
                                                      HttpRequestController *controller, QJsonObject body, QString,
                                                      qint64 id)
{
    return forwardAboutContext(*session, TelemetryEvents::getRenderContextHistogram, id, [&] {
        // Unlike info and project, this handler sends the parsed body re-serialised rather than
        // the raw request.
        return requestRenderNode(session->renderNode(), QStringLiteral("/render/histogram"),
                                 renderContextQuery(*session, id), QJsonDocument(body).toJson(QJsonDocument::Indented),
                                 controller);
    });
}

ResultWithTelemetry<HttpReply> renderContextVolumeHistogram(std::shared_ptr<Session> session,
                                                            HttpRequestController *controller, QString, qint64 id)
{
    // The browser's body, if any, is not the render role's business.
    return forwardAboutContext(*session, TelemetryEvents::getRenderContextVolumeHistogram, id, [&] {
        return requestRenderNode(session->renderNode(), QStringLiteral("/render/volume_histogram"),
                                 renderContextQuery(*session, id), QByteArray(), controller);
    });
}

ResultWithTelemetry<HttpReply> projectRenderContextPoint(std::shared_ptr<Session> session,
                                                         HttpRequestParser &request, QString, qint64 id)
{
    // Like renderContextInfo, this relays the raw request to the render node.
    return relayAboutContext(*session, request, QStringLiteral("/render/project"), TelemetryEvents::getProjectPoint, id);
}

} // namespace Nimbra::Control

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

// Kinds of the session's context table: the ids it may name later.
const QString dataContextKind = QStringLiteral("RenderDataContext");
const QString renderContextKind = QStringLiteral("RenderContext");

std::atomic<qint64> dataContextCounter{1};
std::atomic<qint64> renderContextCounter{1};

ResultWithTelemetry<HttpReply> failure(const Result &result)
{
    return {HttpReply::fromResult(result), TelemetryEvent()};
}

Result checkRenderContext(const Session &session, qint64 id)
{
    return session.hasNodeForDataSource(renderContextKind, id) ? Result() : Result::notFound("render context not found");
}

// A request about one render context: the event of `eventCode` when the
// render role succeeds.
ResultWithTelemetry<HttpReply> withContextEvent(const Session &session, HttpReply reply, int eventCode, qint64 id)
{
    return {std::move(reply), TelemetryEvent(session, eventCode, id)};
}

// The render role reads the browser's body itself.
ResultWithTelemetry<HttpReply> relayAboutContext(const Session &session, HttpRequestParser &request, const QString &path,
                                                 int eventCode, qint64 id)
{
    const Result held = checkRenderContext(session, id);
    if (held.isError())
        return failure(held);
    return withContextEvent(session,
                            relayToRenderNode(session.renderNode(), path, renderContextQuery(session, id), request),
                            eventCode, id);
}

Result unknownRenderRequest(HttpRequestParser &request, const QString &path)
{
    return Result::badRequest(QStringLiteral("unknown render request: %1 %2")
                                  .arg(QString::fromLatin1(request.methodText()), path));
}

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
    sessionRoute(QStringLiteral("/render/image/data/{id}")).add(Http::Delete, closeRenderDataContext);
    sessionRoute(QStringLiteral("/render/{type}/render")).add(Http::Post, createRenderContext);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}")).add(Http::Delete, closeRenderContext);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/render")).add(Http::Post, renderFrame);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/info")).add(Http::Post, renderContextInfo);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/histogram")).add(Http::Post, renderContextHistogram);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/volume/histogram"))
        .add(Http::Post, renderContextVolumeHistogram);
    sessionRoute(QStringLiteral("/render/{type}/render/{id}/project")).add(Http::Post, projectRenderContextPoint);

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
    const Result found = findRequestPageContext(session, body, pageContext);
    if (found.isError())
        return failure(found);
    const qint64 id = dataContextCounter.fetch_add(1);
    QUrlQuery query = renderContextQuery(*session, id);
    query.addQueryItem(QStringLiteral("pageContext"), QString::number(pageContext->id()));
    HttpReply reply =
        requestRenderNode(session->renderNode(), QStringLiteral("/dataContext/create"), query, QByteArray(), controller);
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    session->setStorageNodeForDataSource(session->renderNode(), dataContextKind, id);
    reply.setJson(QJsonObject{{QStringLiteral("id"), id}});
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::renderData, id)
                       .setPageContextId(pageContext->id())};
}

ResultWithTelemetry<HttpReply> closeRenderDataContext(std::shared_ptr<Session> session,
                                                      HttpRequestController *controller, qint64 id)
{
    if (!session->hasNodeForDataSource(dataContextKind, id))
        return failure(Result::notFound("data context not found"));
    HttpReply reply = requestRenderNode(session->renderNode(), QStringLiteral("/dataContext/close"),
                                        renderContextQuery(*session, id), QByteArray(), controller);
    if (reply.status < 400)
        session->removeStorageNodeForDataSource(dataContextKind, id);
    return {reply, TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::renderData, id)};
}

ResultWithTelemetry<HttpReply> createRenderContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                   QJsonObject body, QString type)
{
    if (!isRenderContextType(type))
        return failure(Result::badRequest("invalid render context type"));
    const qint64 dataContext =
        jsonInteger<qint64>(body.value(QStringLiteral("id")), JsonFraction::Truncate).value_or(0);
    if (dataContext <= 0)
        return failure(Result::notFound("invalid data context id or no id specified"));
    if (!session->hasNodeForDataSource(dataContextKind, dataContext))
        return failure(Result::notFound("data context not found"));
    const qint64 id = renderContextCounter.fetch_add(1);
    QUrlQuery query = renderContextQuery(*session, id);
    query.addQueryItem(QStringLiteral("dataContext"), QString::number(dataContext));
    query.addQueryItem(QStringLiteral("type"), type);
    const HttpReply reply = requestRenderNode(session->renderNode(), QStringLiteral("/render/create"), query,
                                              QJsonDocument(body).toJson(QJsonDocument::Indented), controller);
    if (reply.status >= 400)
        return {reply, TelemetryEvent()};
    session->setStorageNodeForDataSource(session->renderNode(), renderContextKind, id);
    return {reply, TelemetryEvent::contextCreated(*session, TelemetryContextKinds::render, id)
                       .setRenderContextType(type)
                       .setRenderDataContext(dataContext)};
}

ResultWithTelemetry<HttpReply> closeRenderContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                  QString, qint64 id)
{
    const Result held = checkRenderContext(*session, id);
    if (held.isError())
        return failure(held);
    const HttpReply reply = requestRenderNode(session->renderNode(), QStringLiteral("/render/close"),
                                              renderContextQuery(*session, id), QByteArray(), controller);
    if (reply.status < 400)
        session->removeStorageNodeForDataSource(renderContextKind, id);
    return {reply, TelemetryEvent::contextDeleted(*session, TelemetryContextKinds::render, id)};
}

ResultWithTelemetry<void> renderFrame(std::shared_ptr<Session> session, HttpRequestParser &request,
                                      HttpResponse &response, QString, qint64 id)
{
    const Result held = checkRenderContext(*session, id);
    if (held.isError()) {
        response.setResult(held);
        return {TelemetryEvent()};
    }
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
    const Result held = checkRenderContext(*session, id);
    if (held.isError())
        return failure(held);
    return withContextEvent(*session,
                            requestRenderNode(session->renderNode(), QStringLiteral("/render/histogram"),
                                              renderContextQuery(*session, id),
                                              QJsonDocument(body).toJson(QJsonDocument::Indented), controller),
                            TelemetryEvents::getRenderContextHistogram, id);
}

ResultWithTelemetry<HttpReply> renderContextVolumeHistogram(std::shared_ptr<Session> session,
                                                            HttpRequestController *controller, QString, qint64 id)
{
    const Result held = checkRenderContext(*session, id);
    if (held.isError())
        return failure(held);
    // The browser's body, if any, is not the render role's business.
    return withContextEvent(*session,
                            requestRenderNode(session->renderNode(), QStringLiteral("/render/volume_histogram"),
                                              renderContextQuery(*session, id), QByteArray(), controller),
                            TelemetryEvents::getRenderContextVolumeHistogram, id);
}

ResultWithTelemetry<HttpReply> projectRenderContextPoint(std::shared_ptr<Session> session,
                                                         HttpRequestParser &request, QString, qint64 id)
{
    return relayAboutContext(*session, request, QStringLiteral("/render/project"), TelemetryEvents::getProjectPoint, id);
}

} // namespace Nimbra::Control

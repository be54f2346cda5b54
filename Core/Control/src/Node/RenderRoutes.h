/*
 * Declares registerRenderRoutes and the render handlers it installs. Each handler takes the
 * session first and then the route's path values in path order, type before id. renderFrame alone
 * returns ResultWithTelemetry<void> and writes into an HttpResponse, while the others return an
 * HttpReply with telemetry.
 */
#pragma once

#include "Http/ResultWithTelemetry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
// Forward declarations are enough because these types appear only as pointers or references.
class HttpRequestController;
class HttpRequestParser;
class HttpResponse;
}

namespace Nimbra::Control {

class Session;

// The browser's data contexts, render contexts and frames, handed to the
// session's render role. A session reaches only the contexts it created.
void registerRenderRoutes();

// The body is taken as raw bytes because the page context is looked up from it directly.
ResultWithTelemetry<HttpReply> createRenderDataContext(std::shared_ptr<Session> session,
                                                       HttpRequestController *controller, QByteArray body);
ResultWithTelemetry<HttpReply> closeRenderDataContext(std::shared_ptr<Session> session,
                                                      HttpRequestController *controller, qint64 id);
ResultWithTelemetry<HttpReply> createRenderContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                   QJsonObject body, QString type);
// Here and below, type is the {type} path value; these handlers do not read it.
ResultWithTelemetry<HttpReply> closeRenderContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                  QString type, qint64 id);
// The response is filled directly from the render node's answer instead of being returned.
ResultWithTelemetry<void> renderFrame(std::shared_ptr<Session> session, HttpRequestParser &request,
                                      HttpResponse &response, QString type, qint64 id);
ResultWithTelemetry<HttpReply> renderContextInfo(std::shared_ptr<Session> session, HttpRequestParser &request,
                                                 QString type, qint64 id);
ResultWithTelemetry<HttpReply> renderContextHistogram(std::shared_ptr<Session> session,
                                                      HttpRequestController *controller, QJsonObject body,
                                                      QString type, qint64 id);
ResultWithTelemetry<HttpReply> renderContextVolumeHistogram(std::shared_ptr<Session> session,
                                                            HttpRequestController *controller, QString type,
                                                            qint64 id);
ResultWithTelemetry<HttpReply> projectRenderContextPoint(std::shared_ptr<Session> session,
                                                         HttpRequestParser &request, QString type, qint64 id);

} // namespace Nimbra::Control

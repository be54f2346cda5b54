#pragma once

#include "Http/HttpTypes.h"
#include "Http/ResultWithTelemetry.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <memory>

namespace Nimbra {
class HttpRequestController;
}

namespace Nimbra::Control {

class UserSession;

// Images, documents and reports captured in the viewer, stored by the
// storage role as new objects of a study.
void registerCaptureRoutes();

ResultWithTelemetry<HttpReply> captureImage(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                            Http::ContentType contentType, QByteArray body, QUrlQuery query);
ResultWithTelemetry<HttpReply> capturePdf(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                          Http::ContentType contentType, QByteArray body, QUrlQuery query,
                                          QString title);
ResultWithTelemetry<HttpReply> captureReport(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                             Http::ContentType contentType, QByteArray body, QUrlQuery query);

} // namespace Nimbra::Control

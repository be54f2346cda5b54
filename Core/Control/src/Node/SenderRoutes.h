#pragma once

#include "Http/ResultWithTelemetry.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace Nimbra {
class HttpRequestController;
}

namespace Nimbra::Control {

class Session;

// The storage role's upload contexts ("senders") that push stored series
// into one of the session's render data contexts.
ResultWithTelemetry<HttpReply> createUploadContext(std::shared_ptr<Session> session,
                                                   HttpRequestController *controller, QJsonObject body);
ResultWithTelemetry<HttpReply> getUploadContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                QJsonObject body, qint64 id);
ResultWithTelemetry<HttpReply> sortUploadContext(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                 QJsonObject body, qint64 id);
ResultWithTelemetry<HttpReply> destroyUploadContext(std::shared_ptr<Session> session,
                                                    HttpRequestController *controller, qint64 id);

// Where the storage role sends a data context's pixel data: one
// "<render node address>/dataContext/upload?id=<id>".
QJsonArray dataContextUploadNodes(int renderNode, qint64 dataContextId);

} // namespace Nimbra::Control

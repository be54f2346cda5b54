#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Nimbra {

class HttpRequestParser;
class WebSocket;

namespace Control {

// What the control processor needs from the session, event queue and
// telemetry layers, installed by them at start. Missing services mean: no
// WebSocket is accepted and API errors are not reported.
struct RequestProcessorServices
{
    // Path items after "eventqueue"; true when the request may attach to that queue.
    std::function<bool(const QStringList &items, HttpRequestParser &request)> acceptEventQueueWebSocket;
    // Takes the request's socket and attaches a WebSocket to the queue; null when the queue is gone.
    std::function<std::shared_ptr<WebSocket>(const QStringList &items, HttpRequestParser &request)>
        connectEventQueueWebSocket;
    // A routed request answered with a status from 400 to 600 (decoded path, status).
    std::function<void(const QString &path, int status)> reportApiError;
};

void setRequestProcessorServices(const RequestProcessorServices &services);
RequestProcessorServices requestProcessorServices();

} // namespace Control
} // namespace Nimbra

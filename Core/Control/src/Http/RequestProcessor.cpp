/*
 * Answers each control request by trying the request rules, then the route tree, then the
 * documents folder, and finally the response rules. WebSocket upgrades under "eventqueue" go to
 * services installed by other layers. The services are one shared value guarded by a mutex and
 * copied out on each use, so callbacks run without the lock held.
 */
#include "Http/RequestProcessor.h"

#include "Http/ControlRoutes.h"
#include "Http/Documents.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRouteNode.h"
#include "Http/RequestProcessorServices.h"
#include "Network/WebSocket/WebSocket.h"
#include "Rules/DocumentRules.h"
#include "Settings/Configuration.h"

#include <QTcpSocket>

#include <mutex>

namespace Nimbra {
namespace Control {

namespace {

std::mutex servicesMutex;

RequestProcessorServices &services()
{
    static RequestProcessorServices current;
    return current;
}

QStringList webSocketPathItems(const HttpRequestParser &request)
{
    return splitRequestPath(request.url().path(QUrl::FullyDecoded));
}

} // namespace

void setRequestProcessorServices(const RequestProcessorServices &installed)
{
    std::lock_guard<std::mutex> lock(servicesMutex);
    services() = installed;
}

RequestProcessorServices requestProcessorServices()
{
    std::lock_guard<std::mutex> lock(servicesMutex);
    // Returns a copy, so a later setRequestProcessorServices cannot change the functions a running
    // call uses.
    return services();
}

RequestProcessor::RequestProcessor(qint64 connectionNumber, qintptr socketDescriptor, QObject *parent)
    : HttpRequestProcessor(connectionNumber, socketDescriptor, parent)
{
}

void RequestProcessor::processRequest(HttpRequestParser &request, HttpResponse &response)
{
    answer(request, response);
}

void RequestProcessor::answer(HttpRequestParser &request, HttpResponse &response)
{
    // True means the request rules already answered; the response rules are skipped as well.
    if (applyRequestRules(request, response))
        return;

    // Routes match the encoded path with the RPC prefix stripped: with prefix "/rpc",
    // "/rpc/features" dispatches as "/features".
    QString routePath = request.url().path(QUrl::FullyEncoded);
    const QString prefix = Configuration::rpcRequestPrefix();
    if (!prefix.isEmpty() && routePath.startsWith(prefix))
        routePath.remove(0, prefix.size());

    if (HttpRouteNode::dispatch(routeTree(), routePath, request, response)) {
        // Only routed requests are reported, with the decoded path; document misses are not.
        if (response.status() >= 400 && response.status() <= 600) {
            const RequestProcessorServices installed = requestProcessorServices();
            if (installed.reportApiError)
                installed.reportApiError(request.url().path(QUrl::FullyDecoded), response.status());
        }
    } else if (request.method() == Http::Options) {
        // An unrouted OPTIONS request gets a bare 200 instead of a document lookup.
        response.setStatus(200);
    } else {
        Result result = serveDocument(request.url().path(QUrl::FullyDecoded), response);
        if (result.isError()) {
            // A missing document may also be an unknown API call, so the body names both.
            if (result.kind == Result::NotFound)
                result.body = QByteArrayLiteral("unknown request or non existing document");
            response.addFlags(HttpResponse::DocumentMissing);
            response.setResult(result);
        }
    }
    applyResponseRules(request, response);
}

bool RequestProcessor::acceptWebSocket(HttpRequestParser &request)
{
    QStringList items = webSocketPathItems(request);
    // Other paths, and requests arriving before the services are installed, are refused.
    if (items.isEmpty() || items.first().toLower() != QLatin1String("eventqueue"))
        return false;
    items.removeFirst();
    const RequestProcessorServices installed = requestProcessorServices();
    return installed.acceptEventQueueWebSocket && installed.acceptEventQueueWebSocket(items, request);
}

void RequestProcessor::onWebSocketConnected(HttpRequestParser &request)
{
    QStringList items = webSocketPathItems(request);
    if (items.isEmpty())
        return;
    if (items.first().toLower() == QLatin1String("eventqueue")) {
        items.removeFirst();
        const RequestProcessorServices installed = requestProcessorServices();
        std::shared_ptr<WebSocket> webSocket;
        if (installed.connectEventQueueWebSocket)
            webSocket = installed.connectEventQueueWebSocket(items, request);
        if (webSocket) {
            webSocket->run(methodController());
            return;
        }
    }
    // Reached for other paths or when the queue went away between accept and connect; the upgraded
    // socket is closed with an internal error code.
    WebSocket::closeSocket(socket(), WebSocket::InternalError);
}

} // namespace Control
} // namespace Nimbra

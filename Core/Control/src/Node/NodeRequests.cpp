/*
 * Builds in-process requests to the render and storage roles and runs them through dispatchToNode
 * on the calling thread. There are three shapes: nodeRequest makes a fresh GET or POST and copies
 * the reply out, sendNodeRequest re-targets the browser's own request, and forwardToNode lets the
 * target answer straight into the browser's response. The render and storage wrappers only fix the
 * NodeType, and the node id goes no further than dispatchNodeRequest.
 */
#include "Node/NodeRequests.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Node/NodeDispatcher.h"

namespace Nimbra::Control {

// DecodedMode takes the path as literal text, so a percent sign in it is encoded rather than read
// as an escape.
QUrl nodeRequestUrl(const QString &path, const QUrlQuery &query)
{
    QUrl url;
    url.setPath(path, QUrl::DecodedMode);
    url.setQuery(query);
    return url;
}

// Only nodeType reaches dispatchToNode, which picks the target's route tree.
void dispatchNodeRequest(NodeType nodeType, quint32, HttpRequestParser &request, HttpResponse &response)
{
    dispatchToNode(nodeType, request, response);
}

int nodeRequest(NodeType nodeType, quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller)
{
    // The method follows from the body: an empty body makes a GET, any other body a POST.
    HttpRequestParser request(controller, body.isEmpty() ? Http::Get : Http::Post, nodeRequestUrl(path, query),
                              body, QByteArray());
    // The response collects what the target role writes; body, header lines and status are copied
    // out once dispatch returns, so only what was written by then reaches the caller.
    HttpResponse response(0, &request);
    dispatchNodeRequest(nodeType, nodeId, request, response);
    replyBody = response.body();
    replyHeaders = response.headerLines();
    return response.status();
}

int sendNodeRequest(NodeType nodeType, quint32 nodeId, const QString &path, const QUrlQuery &query,
                    HttpRequestParser &original, QByteArray &replyBody, QByteArray &replyHeaders)
{
    // original is borrowed by reference and must stay alive until dispatch returns.
    HttpRequestParser request(nodeRequestUrl(path, query), &original);
    HttpResponse response(0, &request);
    dispatchNodeRequest(nodeType, nodeId, request, response);
    replyBody = response.body();
    replyHeaders = response.headerLines();
    return response.status();
}

void forwardToNode(NodeType nodeType, quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                   HttpResponse &browserResponse)
{
    // The browser's controller: its disconnect cancels the target's work.
    HttpRequestParser request(browserResponse.controller(), body.isEmpty() ? Http::Get : Http::Post,
                              nodeRequestUrl(path, query), body, QByteArray());
    // Nothing is copied back: the target role writes its status, headers and body into
    // browserResponse itself.
    dispatchNodeRequest(nodeType, nodeId, request, browserResponse);
}

int renderNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                      QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller)
{
    return nodeRequest(NodeType::Render, nodeId, path, query, body, replyBody, replyHeaders, controller);
}

int storageNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                       QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller)
{
    return nodeRequest(NodeType::Storage, nodeId, path, query, body, replyBody, replyHeaders, controller);
}

int sendRenderNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                          QByteArray &replyBody, QByteArray &replyHeaders)
{
    return sendNodeRequest(NodeType::Render, nodeId, path, query, request, replyBody, replyHeaders);
}

int sendStorageNodeRequest(quint32 nodeId, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                           QByteArray &replyBody, QByteArray &replyHeaders)
{
    return sendNodeRequest(NodeType::Storage, nodeId, path, query, request, replyBody, replyHeaders);
}

void forwardToStorageNode(quint32 nodeId, const QString &path, const QUrlQuery &query, const QByteArray &body,
                          HttpResponse &browserResponse)
{
    forwardToNode(NodeType::Storage, nodeId, path, query, body, browserResponse);
}

void forwardBodyToRenderNode(quint32 nodeId, const QString &path, const QUrlQuery &query,
                             HttpRequestParser &browserRequest, HttpResponse &browserResponse)
{
    QByteArray body;
    // The body is read in full first, so the render role gets it as a byte array; an empty body
    // turns the forwarded request into a GET.
    if (!browserRequest.readBody(body)) {
        browserResponse.setBadRequest("failed to read request body");
        return;
    }
    forwardToNode(NodeType::Render, nodeId, path, query, body, browserResponse);
}

bool removeRenderNodeSession(quint32, qint64)
{
    return true;
}

bool removeStorageNodeSession(quint32, qint64)
{
    return true;
}

} // namespace Nimbra::Control

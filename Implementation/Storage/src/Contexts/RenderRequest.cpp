/*
 * Runs render requests inside this process. The connection and pool functions do nothing, and
 * sendRenderRequest builds a request and dispatches it to the render node.
 */
#include "Contexts/RenderRequest.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Node/NodeDispatcher.h"
#include "NodeClient/NodeConnectionContext.h"

namespace Nimbra::Storage {

// No connection exists, so callers get null, which sendRenderRequest passes on to
// NodeConnectionContext::controller.
NodeConnectionContext *openRenderNodeConnection(HttpRequestController *)
{
    return nullptr;
}

void closeRenderNodeConnection(NodeConnectionContext *)
{
}

RenderNodePool renderNodePool(const QString &)
{
    return {};
}

int sendRenderRequest(NodeConnectionContext *connection, const RenderNodePool &, const QUrl &url,
                      const QByteArray &headerText, const QByteArray &body, QByteArray &replyBody)
{
    HttpRequestParser request(NodeConnectionContext::controller(connection), body.isEmpty() ? Http::Get : Http::Post,
                              url, body, headerText);
    // dispatchToNode fills the response, so its body and status are read only after that call.
    HttpResponse response(0, &request);
    dispatchToNode(NodeType::Render, request, response);
    replyBody = response.body();
    return response.status();
}

} // namespace Nimbra::Storage

#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace Nimbra {
class HttpRequestController;
class NodeConnectionContext;
class NodeConnectionPool;
}

namespace Nimbra::Storage {

// The upload threads' link to the render role. The render role runs in this
// process, so there is no connection to open and no pool to ask: requests
// go straight to its route map.
NodeConnectionContext *openRenderNodeConnection(HttpRequestController *controller);
void closeRenderNodeConnection(NodeConnectionContext *connection);

struct RenderNodePool
{
    std::shared_ptr<NodeConnectionPool> pool;
    std::shared_ptr<int> counter;
};
RenderNodePool renderNodePool(const QString &nodeAddress);

// Runs the render role's handler of url on the calling thread, as POST when
// body is not empty and as GET when it is; the handler's reply body goes to
// replyBody and its status is returned unchanged (400 "unknown request" for
// a path without route). headerText holds CRLF-terminated header lines.
int sendRenderRequest(NodeConnectionContext *connection, const RenderNodePool &pool, const QUrl &url,
                      const QByteArray &headerText, const QByteArray &body, QByteArray &replyBody);

} // namespace Nimbra::Storage

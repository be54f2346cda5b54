/*
 * Runs one blocking request and reply with a node on behalf of a controller that can cancel it.
 * request borrows a socket from the pool and writes with HttpRequestWriter. It then reads the head
 * and, if needed, the body with HttpRequestReader. Finally it hands the socket back to the pool,
 * for reuse or closing depending on how the exchange ended. send is the same call for callers that
 * don't want the reply's header lines.
 */
#include "NodeClient/NodeConnectionContext.h"

#include "Http/HttpRequestController.h"
#include "Log/Log.h"
#include "NodeClient/HttpRequestReader.h"
#include "NodeClient/HttpRequestWriter.h"
#include "NodeClient/NodeConnectionPool.h"

#include <QTcpSocket>

namespace Nimbra {

NodeConnectionContext::NodeConnectionContext(HttpRequestController *controller, QObject *parent)
    : QObject(parent), m_controller(controller)
{
}

NodeConnectionContext::~NodeConnectionContext() = default;

HttpRequestController *NodeConnectionContext::controller(const NodeConnectionContext *context)
{
    // Returns null for a null context instead of dereferencing it.
    return context ? context->m_controller : nullptr;
}

void NodeConnectionContext::cancel()
{
    if (m_controller)
        m_controller->stop();
}

bool NodeConnectionContext::isCanceled() const
{
    return HttpRequestController::isCanceled(m_controller);
}

int NodeConnectionContext::request(NodeConnectionPool &pool, const QUrl &url, const QByteArray &headerLines,
                                   const QByteArray &body, QByteArray &replyBody, QByteArray &replyHeaderLines)
{
    replyBody.clear();
    QTcpSocket *socket = pool.acquireSocket(url, m_controller);
    if (!socket)
        return 0;

    HttpRequestReader reader(socket, m_controller);
    HttpRequestWriter writer(socket, m_controller);
    const bool written = body.isEmpty() ? writer.get(url, headerLines) : writer.post(url, headerLines, body);
    // Stays 500 for every write or read failure that is not a cancellation.
    int status = 500;
    if (!written) {
        Tessal::Log::error(QStringLiteral("sending node request failure: %1").arg(socket->errorString()));
        // A request that was not fully written leaves the connection unusable.
        reader.clearKeepAlive();
    } else {
        const bool headRead = reader.readHead();
        // Checked after the read, so a read that stopped because of a cancel is reported as -1 and
        // is not logged as a failure.
        if (isCanceled()) {
            status = -1;
        } else if (!headRead) {
            Tessal::Log::error(QStringLiteral("reading node response failure: %1").arg(socket->errorString()));
        } else {
            status = reader.status();
            // The body is read only when the head alone did not complete the reply. A failed body
            // read turns a received status back into 500.
            if (!reader.isComplete() && !reader.readBody(replyBody)) {
                Tessal::Log::error(QStringLiteral("reading node response body failure: %1").arg(socket->errorString()));
                status = 500;
            }
        }
    }

    // Unread or partly read reply bytes would become the next request's reply.
    auto *device = static_cast<QTcpSocket *>(reader.takeDevice());
    // Only a full, uncanceled exchange on a keep-alive connection returns the socket for reuse.
    // Every other path goes through discardSocket, which still lowers the pool's in-use count.
    if (!isCanceled() && written && reader.isComplete() && reader.keepAlive())
        pool.releaseSocket(device);
    else
        pool.discardSocket(device);

    // Otherwise replyHeaderLines is left untouched, so it keeps whatever the caller put in it.
    if (status < 400 && !reader.headerLines().isEmpty())
        replyHeaderLines = reader.headerLines();
    return status;
}

int NodeConnectionContext::send(NodeConnectionPool &pool, const QUrl &url, const QByteArray &headerLines,
                                const QByteArray &body, QByteArray &replyBody)
{
    QByteArray replyHeaderLines;
    return request(pool, url, headerLines, body, replyBody, replyHeaderLines);
}

} // namespace Nimbra

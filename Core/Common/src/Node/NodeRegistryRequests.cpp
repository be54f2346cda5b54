/*
 * Sends HTTP requests to nodes over their pooled sockets and returns the replies either as bytes
 * in memory or streamed into a client's response. Each public request or forward first runs
 * exchange, which gets a socket, builds the URL, writes the request and reads the reply head. That
 * outcome sets the node's connection state: Online when a head arrived, Offline otherwise. After
 * the head, readReply or forwardReply consumes the body and returns the socket to the pool,
 * discarding it when reading failed or the node asked to close. The response rules are installed
 * process-wide and guarded by a shared mutex.
 */
#include "Node/NodeRegistry.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Log/Log.h"
#include "NodeClient/HttpRequestReader.h"
#include "NodeClient/HttpRequestWriter.h"

#include <QTcpSocket>

#include <mutex>
#include <shared_mutex>

namespace Nimbra {

namespace {

// Guards responseRules(): applyResponseRules reads the rules under a shared lock, and
// setResponseRules replaces them under an exclusive one.
std::shared_mutex rulesMutex;

NodeRegistry::ResponseRules &responseRules()
{
    // A function-local static, so it is constructed on first use whatever the order in which other
    // statics are set up.
    static NodeRegistry::ResponseRules rules;
    return rules;
}

QByteArray nodeError(const QString &text)
{
    return text.toUtf8();
}

QString resetTypeName(NodeType type)
{
    if (type == NodeType::Render || type == NodeType::Storage)
        return nodeTypeName(type);
    // Any other value shows its number; NodeType::None, for example, gives "unknown node type: 0".
    return QStringLiteral("unknown node type: %1").arg(int(type));
}

// The exchange shared by both body kinds: socket, URL, the write, the head.
bool exchange(NodeType type, int id, const QString &path, const QUrlQuery &query, QByteArray &error,
              HttpRequestReader &reader, HttpRequestController *controller,
              const std::function<bool(HttpRequestWriter &writer, const QUrl &url)> &write)
{
    QTcpSocket *socket = NodeRegistry::acquireSocket(type, id, controller);
    // Without a socket nothing is sent, and the error names only the type.
    if (!socket) {
        error = nodeError(QStringLiteral("%1 node communication error").arg(nodeTypeName(type)));
        return false;
    }
    const QUrl url = NodeRegistry::url(type, id, path, query);
    // An unknown node and a bad address both give an invalid URL; the socket is then discarded
    // rather than pooled.
    if (!url.isValid()) {
        error = nodeError(QStringLiteral("%1 node #%2 configuration error").arg(nodeTypeName(type)).arg(id));
        NodeRegistry::releaseSocket(type, id, socket, true);
        return false;
    }
    HttpRequestWriter writer(socket, controller);
    const bool written = write(writer, url);
    // The reader takes the socket even when the write failed, because the node may already have
    // sent a reply.
    reader = HttpRequestReader(socket, controller);
    // The node may have answered early; its connection is not reused.
    if (!written)
        reader.clearKeepAlive();
    // When no head arrives, the socket is taken back from the reader and discarded, so the reader
    // is left without a device.
    if (!reader.readHead()) {
        NodeRegistry::releaseSocket(type, id, qobject_cast<QTcpSocket *>(reader.takeDevice()), true);
        error = nodeError(QStringLiteral("%1 node #%2 communication error").arg(nodeTypeName(type)).arg(id));
        return false;
    }
    return true;
}

int finishRequest(NodeType type, int id, bool sent, HttpRequestReader &reader, const QByteArray &error,
                  QByteArray &replyBody, QByteArray &replyHeaders)
{
    // A missing head marks the node offline and is answered with 502 and the error text as plain
    // text.
    if (!sent) {
        NodeRegistry::setConnectionState(type, id, NodeConnectionState::Offline);
        replyBody = error;
        replyHeaders = Http::plainTextContentTypeLine;
        return 502;
    }
    // Any head counts as online, even one carrying an error status from the node.
    NodeRegistry::setConnectionState(type, id, NodeConnectionState::Online);
    return NodeRegistry::readReply(type, id, reader, replyBody, replyHeaders);
}

void finishForward(NodeType type, int id, bool sent, HttpRequestReader &reader, const QByteArray &error,
                   HttpResponse &response)
{
    if (!sent) {
        NodeRegistry::setConnectionState(type, id, NodeConnectionState::Offline);
        response.set(502, error, Http::plainTextContentTypeLine);
        return;
    }
    NodeRegistry::setConnectionState(type, id, NodeConnectionState::Online);
    NodeRegistry::forwardReply(type, id, reader, response);
}

} // namespace

QUrl NodeRegistry::url(NodeType type, int id, const QString &path, const QUrlQuery &query)
{
    const NodeInfo found = node(type, id);
    // The empty record from node() has id -1, so an unknown node gives an empty, invalid URL.
    if (found.id() < 0)
        return QUrl();
    // TolerantMode lets the stored address through with common flaws corrected; an address that
    // still fails comes back invalid, and exchange rejects it.
    QUrl url(found.address(), QUrl::TolerantMode);
    if (!url.isValid())
        return url;
    // DecodedMode takes path as plain text, so a '%' in it is encoded rather than read as an
    // escape.
    url.setPath(path, QUrl::DecodedMode);
    url.setQuery(query);
    return url;
}

QTcpSocket *NodeRegistry::acquireSocket(NodeType type, int id, HttpRequestController *controller)
{
    const NodeInfo found = node(type, id);
    // The pool is reached through a copy of the record, since copies share it.
    return found.isValid() ? found.acquireSocket(controller) : nullptr;
}

void NodeRegistry::releaseSocket(NodeType type, int id, QTcpSocket *socket, bool discard)
{
    // A null socket, as from a reader that holds none, is ignored.
    if (!socket)
        return;
    const NodeInfo found = node(type, id);
    // A node removed meanwhile: its socket must not wait in the pool.
    if (!found.isValid() && socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
    found.releaseSocket(socket, discard);
}

bool NodeRegistry::sendRequest(NodeType type, int id, const QString &path, const QUrlQuery &query, const QByteArray &body,
                               QByteArray &error, HttpRequestReader &reader, HttpRequestController *controller)
{
    return exchange(type, id, path, query, error, reader, controller, [&body](HttpRequestWriter &writer, const QUrl &url) {
        // An empty body means a GET; any other body is sent as a POST.
        return body.isEmpty() ? writer.get(url, QByteArray()) : writer.post(url, QByteArray(), body);
    });
}

bool NodeRegistry::sendRequest(NodeType type, int id, const QString &path, const QUrlQuery &query,
                               HttpRequestParser &request, QByteArray &error, HttpRequestReader &reader,
                               HttpRequestController *controller)
{
    return exchange(type, id, path, query, error, reader, controller, [&request](HttpRequestWriter &writer, const QUrl &url) {
        // A positive content length on the client request means its body is passed on with a POST;
        // otherwise a GET is sent.
        return request.contentLength() > 0 ? writer.postRequestBody(url, QByteArray(), request)
                                           : writer.get(url, QByteArray());
    });
}

int NodeRegistry::readReply(NodeType type, int id, HttpRequestReader &reader, QByteArray &body, QByteArray &headerLines)
{
    int status = reader.status();
    // headerLines keeps what the caller passed when the node sent no header besides the content
    // length.
    if (!reader.headerLines().isEmpty())
        headerLines = reader.headerLines();
    bool failed = false;
    // The body is read only when a positive length was announced; a zero or missing length leaves
    // body untouched.
    if (reader.contentLength() > 0) {
        body.clear();
        if (!reader.readBody(body)) {
            // A body that stops short turns the whole result into 502 with a plain-text reason,
            // and the socket is then discarded.
            body = nodeError(QStringLiteral("failed to read response body from %1 node %2").arg(nodeTypeName(type)).arg(id));
            headerLines = Http::plainTextContentTypeLine;
            status = 502;
            failed = true;
        }
    }
    // The socket is discarded when reading failed or the node sent Connection: close; otherwise it
    // goes back to the pool.
    releaseSocket(type, id, qobject_cast<QTcpSocket *>(reader.takeDevice()), failed || !reader.keepAlive());
    return status;
}

void NodeRegistry::applyResponseRules(HttpResponse &response)
{
    std::shared_lock<std::shared_mutex> lock(rulesMutex);
    // Rules run only for a response tied to a request, and they run while the shared lock is held,
    // so a rule must not install rules itself.
    if (responseRules() && response.request())
        responseRules()(*response.request(), response);
}

void NodeRegistry::forwardReply(NodeType type, int id, HttpRequestReader &reader, HttpResponse &response)
{
    // The node's headers and status are copied first, so the rules can see and change them before
    // the head is sent.
    if (!reader.headerLines().isEmpty())
        response.addHeaders(reader.headerLines());
    response.setStatus(reader.status());
    applyResponseRules(response);
    const qint64 length = reader.contentLength();
    // A reply held in memory has no socket: its body goes out in one write, and nothing is
    // released.
    if (reader.isInMemory()) {
        if (length != 0 && (!response.sendHeaderBlock(length) || !response.write(reader.memoryBody())))
            response.closeSocket();
        return;
    }
    bool failed = false;
    if (length != 0) {
        failed = !response.sendHeaderBlock(length < 0 ? -2 : length);
        QByteArray piece;
        // With a length, the loop stops once that many bytes have been passed on; a length of 1000
        // read as 600 and then 400 ends after two pieces.
        while (!failed && !reader.isComplete()) {
            if (!reader.readChunk(piece) || !response.write(piece)) {
                failed = true;
                break;
            }
            if (length < 0)
                response.waitForSocketBytesWritten();
        }
        // A reply without length ends here too, when the node closes.
        if (failed) {
            // What was already written is flushed before the client connection is closed.
            response.waitForBytesWritten();
            response.closeSocket();
        }
    }
    // The node socket is discarded after any failure, including the normal end of a reply without
    // a length.
    releaseSocket(type, id, qobject_cast<QTcpSocket *>(reader.takeDevice()), failed || !reader.keepAlive());
}

int NodeRegistry::request(NodeType type, int id, const QString &path, const QUrlQuery &query, const QByteArray &body,
                          QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller)
{
    QByteArray error;
    // The reader starts without a device; exchange hands it the socket.
    HttpRequestReader reader(nullptr, controller);
    const bool sent = sendRequest(type, id, path, query, body, error, reader, controller);
    return finishRequest(type, id, sent, reader, error, replyBody, replyHeaders);
}

int NodeRegistry::request(NodeType type, int id, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                          QByteArray &replyBody, QByteArray &replyHeaders)
{
    QByteArray error;
    // The controller comes from the client request and is used for both sending and reading.
    HttpRequestReader reader(nullptr, request.controller());
    const bool sent = sendRequest(type, id, path, query, request, error, reader, request.controller());
    return finishRequest(type, id, sent, reader, error, replyBody, replyHeaders);
}

void NodeRegistry::forward(NodeType type, int id, const QString &path, const QUrlQuery &query, const QByteArray &body,
                           HttpResponse &response)
{
    QByteArray error;
    HttpRequestReader reader(nullptr, response.controller());
    const bool sent = sendRequest(type, id, path, query, body, error, reader, response.controller());
    finishForward(type, id, sent, reader, error, response);
}

void NodeRegistry::forward(NodeType type, int id, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                           HttpResponse &response)
{
    QByteArray error;
    HttpRequestReader reader(nullptr, response.controller());
    const bool sent = sendRequest(type, id, path, query, request, error, reader, response.controller());
    finishForward(type, id, sent, reader, error, response);
}

int NodeRegistry::reset(NodeType type, int id, HttpRequestController *controller)
{
    Tessal::Log::info(QStringLiteral("sending reset request to the %1 node #%2...").arg(resetTypeName(type)).arg(id));
    QByteArray error;
    HttpRequestReader reader(nullptr, controller);
    // Stays 502 when no head arrives.
    int status = 502;
    if (sendRequest(type, id, QStringLiteral("/reset"), QUrlQuery(), QByteArray(), error, reader, controller)) {
        setConnectionState(type, id, NodeConnectionState::Online);
        QByteArray body;
        QByteArray headers;
        // The reply body is read only so that the socket can go back to the pool; it is then
        // dropped.
        status = readReply(type, id, reader, body, headers);
    } else {
        setConnectionState(type, id, NodeConnectionState::Offline);
    }
    Tessal::Log::info(QStringLiteral("response code: %1").arg(status));
    return status;
}

void NodeRegistry::setResponseRules(ResponseRules rules)
{
    std::unique_lock<std::shared_mutex> lock(rulesMutex);
    // Replacing the rules waits until no reply is applying them.
    responseRules() = std::move(rules);
}

} // namespace Nimbra

#pragma once

#include "Node/NodeInfo.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpSocket;

namespace Nimbra {

class HttpRequestController;
class HttpRequestParser;
class HttpRequestReader;
class HttpResponse;

// The process-wide table of render and storage nodes. Lookups hand out
// copies under the read lock; changes take the write lock, which is not
// recursive.
class NodeRegistry
{
public:
    static NodeInfo node(NodeType type, int id);
    static NodeInfo renderNode(int id);
    static NodeInfo storageNode(int id);
    static QList<NodeInfo> nodes(NodeType type);
    // Null unless the record is valid.
    static std::shared_ptr<NodeConnectionPool> connectionPool(NodeType type, int id);

    static bool addNode(const NodeInfo &node);
    static bool changeAddress(NodeType type, int id, const QString &address);
    static bool changeStatus(NodeType type, int id, NodeStatus status);
    // Refused while sessions are placed on the node.
    static bool removeNode(NodeType type, int id);

    // Places the session on the least loaded node that takes it; -1 for none.
    static int selectRenderNode(qint32 sessionId);
    static int selectStorageNode(qint32 sessionId);
    static int selectNode(NodeType type, qint32 sessionId);
    static bool lessLoaded(const NodeInfo &a, const NodeInfo &b);
    static bool addStorageNodeSession(int id, qint64 sessionId);
    static bool removeSession(NodeType type, int id, qint64 sessionId);

    static bool isMarked(NodeType type, int id);
    static void setMarked(NodeType type, int id, bool marked);
    static void markAllOfType(NodeType type);
    static void markAll();

    // Requests to a node over its pooled connections. A request that got a
    // reply head marks the node online, whatever the status; one that did
    // not marks it offline and is answered 502 with a text/plain reason.
    static QUrl url(NodeType type, int id, const QString &path, const QUrlQuery &query);
    static QTcpSocket *acquireSocket(NodeType type, int id, HttpRequestController *controller);
    static void releaseSocket(NodeType type, int id, QTcpSocket *socket, bool discard);
    // True when a reply head was read; the socket then stays with the reader.
    static bool sendRequest(NodeType type, int id, const QString &path, const QUrlQuery &query, const QByteArray &body,
                            QByteArray &error, HttpRequestReader &reader, HttpRequestController *controller);
    static bool sendRequest(NodeType type, int id, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                            QByteArray &error, HttpRequestReader &reader, HttpRequestController *controller);
    // The reply's status (or 502) with its body read into memory; gives the socket back.
    static int readReply(NodeType type, int id, HttpRequestReader &reader, QByteArray &body, QByteArray &headerLines);
    // Streams the reply into the client's response; gives the socket back.
    static void forwardReply(NodeType type, int id, HttpRequestReader &reader, HttpResponse &response);
    // Logs a change; false for an absent node.
    static bool setConnectionState(NodeType type, int id, NodeConnectionState state);

    static int request(NodeType type, int id, const QString &path, const QUrlQuery &query, const QByteArray &body,
                       QByteArray &replyBody, QByteArray &replyHeaders, HttpRequestController *controller);
    static int request(NodeType type, int id, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                       QByteArray &replyBody, QByteArray &replyHeaders);
    static void forward(NodeType type, int id, const QString &path, const QUrlQuery &query, const QByteArray &body,
                        HttpResponse &response);
    static void forward(NodeType type, int id, const QString &path, const QUrlQuery &query, HttpRequestParser &request,
                        HttpResponse &response);
    // GET "/reset"; the reply's status or 502.
    static int reset(NodeType type, int id, HttpRequestController *controller);

    // The control role's response rules, applied to forwarded replies.
    using ResponseRules = std::function<void(HttpRequestParser &request, HttpResponse &response)>;
    static void setResponseRules(ResponseRules rules);
    // Applies them to a reply being built for its request (streamed replies
    // of other roles too); nothing when none are installed.
    static void applyResponseRules(HttpResponse &response);

    // Unlocked: only while no other thread uses the registry.
    static void insertType(const NodeTypeInfo &type);
    static bool hasType(NodeType type);
    static void clear();
};

} // namespace Nimbra

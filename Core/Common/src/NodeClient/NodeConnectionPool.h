#pragma once

#include "NodeClient/NodeAddress.h"

#include <QMetaObject>
#include <QMutex>
#include <QUrl>

#include <memory>
#include <vector>

class QTcpSocket;

namespace Nimbra {

class HttpRequestController;
class NodeConnectionPoolHelper;

// Keep-alive connections to one node. A socket is idle (owned here and
// belonging to the main thread), in use (in one caller's hands and belonging
// to that caller's thread) or gone; every acquired socket comes back exactly
// once, through releaseSocket or discardSocket.
class NodeConnectionPool
{
public:
    explicit NodeConnectionPool(const NodeAddress &address);
    ~NodeConnectionPool();

    NodeConnectionPool(const NodeConnectionPool &) = delete;
    NodeConnectionPool &operator=(const NodeConnectionPool &) = delete;

    // A connected socket for the calling thread, or null when no connection
    // could be made or the controller canceled the attempt.
    QTcpSocket *acquireSocket(const QUrl &url, HttpRequestController *controller);
    // After a complete exchange on a connection that may be used again.
    void releaseSocket(QTcpSocket *socket);
    // After a failed or canceled exchange, or when the node asked to close.
    void discardSocket(QTcpSocket *socket);
    // Refused while any socket is in use; otherwise closes the idle sockets.
    bool setAddress(const NodeAddress &address);

    NodeAddress address() const;
    int socketsInUse() const;
    int idleSocketCount() const;

    static std::shared_ptr<NodeConnectionPool> poolFor(const QUrl &url);
    static std::shared_ptr<NodeConnectionPool> poolFor(const NodeAddress &address);
    // Pools still held elsewhere live on.
    static void clearPools();

private:
    std::unique_ptr<QTcpSocket> connectSocket(const QUrl &url, HttpRequestController *controller) const;
    void moveToCallingThread(QTcpSocket *socket);
    void closeIdleSockets(std::vector<std::unique_ptr<QTcpSocket>> sockets);

    NodeAddress m_address;
    std::vector<std::unique_ptr<QTcpSocket>> m_idleSockets;
    std::unique_ptr<NodeConnectionPoolHelper> m_helper;
    QMetaObject::Connection m_helperConnection;
    int m_socketsInUse = 0;
    mutable QMutex m_mutex;
};

} // namespace Nimbra

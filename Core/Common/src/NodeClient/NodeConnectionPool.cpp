/*
 * Keeps pools of keep-alive TCP sockets to nodes, one pool per "host:port" in a process-wide
 * table. acquireSocket first tries idle sockets, asking the application helper to move each one to
 * the calling thread. Failing that, it opens a new connection, on a separate thread when the
 * caller has no event dispatcher. releaseSocket moves a still-connected socket back to the main
 * thread and keeps it as idle, while discardSocket closes it. m_mutex guards the idle list, the
 * in-use count and the address, but it is released around every blocking socket call and thread
 * move.
 */
#include "NodeClient/NodeConnectionPool.h"

#include "Http/HttpRequestController.h"
#include "Log/Log.h"
#include "NodeClient/CreateSocketThread.h"
#include "NodeClient/NodeConnectionPoolHelper.h"
#include "Thread/Thread.h"

#include <QEventLoop>
#include <QHash>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QThread>

namespace Nimbra {

namespace {

// Bounds the wait for a graceful disconnect; the socket is closed either way.
constexpr int disconnectWaitMs = 100;

// The mutex guards only the hash, not the pools in it.
struct PoolTable
{
    QMutex mutex;
    QHash<QString, std::shared_ptr<NodeConnectionPool>> pools;
};

PoolTable &poolTable()
{
    static PoolTable table;
    return table;
}

// Takes ownership, so the socket is deleted when this returns, after at most disconnectWaitMs of
// waiting.
void closeSocket(std::unique_ptr<QTcpSocket> socket)
{
    if (!socket)
        return;
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(disconnectWaitMs);
    socket->close();
}

} // namespace

NodeConnectionPool::NodeConnectionPool(const NodeAddress &address)
    : m_address(address)
{
}

NodeConnectionPool::~NodeConnectionPool()
{
    // Idle sockets belong to the main thread, so each one is moved here or handed to deleteLater
    // rather than deleted directly.
    closeIdleSockets(std::move(m_idleSockets));
}

NodeAddress NodeConnectionPool::address() const
{
    QMutexLocker locker(&m_mutex);
    return m_address;
}

int NodeConnectionPool::socketsInUse() const
{
    QMutexLocker locker(&m_mutex);
    return m_socketsInUse;
}

int NodeConnectionPool::idleSocketCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_idleSockets.size());
}

QTcpSocket *NodeConnectionPool::acquireSocket(const QUrl &url, HttpRequestController *controller)
{
    QThread *const callingThread = QThread::currentThread();
    QMutexLocker locker(&m_mutex);
    // Created lazily under the lock; this pool-owned helper sends the signal that reaches the
    // application helper's slot.
    if (!m_helper)
        m_helper = std::make_unique<NodeConnectionPoolHelper>();
    // The application helper may come after this pool's first use, or be replaced.
    if (!m_helperConnection) {
        if (NodeConnectionPoolHelper *application = NodeConnectionPoolHelper::applicationHelper()) {
            // With a blocking queued connection, emit waits until the main thread has run the
            // slot, so the socket's thread can be checked right afterwards. If no application
            // helper exists yet, a later acquire tries to connect again.
            m_helperConnection = QObject::connect(m_helper.get(), &NodeConnectionPoolHelper::moveSocketToThread,
                                                  application, &NodeConnectionPoolHelper::onMoveSocketToThread,
                                                  Qt::BlockingQueuedConnection);
        }
    }
    // Counted before any socket exists; the failure path at the end takes it back.
    ++m_socketsInUse;

    // Idle sockets are taken newest first. The lock is released while each one is moved or
    // checked, so other threads can use the pool meanwhile.
    while (!m_idleSockets.empty()) {
        std::unique_ptr<QTcpSocket> socket = std::move(m_idleSockets.back());
        m_idleSockets.pop_back();
        locker.unlock();
        if (socket->thread() != callingThread)
            moveToCallingThread(socket.get());
        if (socket->thread() != callingThread) {
            // Only its own thread may delete a socket that could not be moved here.
            socket.release()->deleteLater();
        } else if (socket->state() == QAbstractSocket::ConnectedState) {
            return socket.release();
        } else {
            closeSocket(std::move(socket));
        }
        locker.relock();
    }
    locker.unlock();

    std::unique_ptr<QTcpSocket> socket;
    // connectSocket runs a QEventLoop, which needs an event dispatcher. A thread without one runs
    // the connect on a CreateSocketThread, started at the caller's priority and waited for
    // synchronously.
    if (Thread::eventDispatcherEnabled()) {
        socket = connectSocket(url, controller);
    } else {
        CreateSocketThread thread([this, &url, controller] { return connectSocket(url, controller); },
                                  callingThread);
        thread.start(callingThread->priority());
        thread.wait();
        socket = thread.takeSocket();
    }

    if (socket && socket->state() == QAbstractSocket::ConnectedState) {
        // Turns off Nagle's algorithm so small request heads are sent without delay.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return socket.release();
    }
    if (HttpRequestController::isCanceled(controller))
        Tessal::Log::warning(QStringLiteral("connection to node was canceled"));
    closeSocket(std::move(socket));
    // The lock is taken again before the decrement because the in-use count is shared with other
    // threads.
    locker.relock();
    --m_socketsInUse;
    return nullptr;
}

std::unique_ptr<QTcpSocket> NodeConnectionPool::connectSocket(const QUrl &url, HttpRequestController *controller) const
{
    auto socket = std::make_unique<QTcpSocket>();
    QEventLoop loop;
    // Queued, so that a signal raised before the loop runs still ends it.
    if (controller)
        QObject::connect(controller, &HttpRequestController::canceled, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // A controller canceled before the connect yields an unconnected socket, which acquireSocket
    // treats as failure.
    if (HttpRequestController::isCanceled(controller))
        return socket;
    const int port = url.port();
    // Ports outside 1..65535, including QUrl's -1 for no port, also yield an unconnected socket
    // without an attempt.
    if (port < 1 || port > 65535)
        return socket;
    QObject::connect(socket.get(), &QAbstractSocket::connected, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    socket->connectToHost(url.host(QUrl::FullyDecoded), quint16(port), QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
    // If connectToHost has not finished at once, the loop runs until the socket connects, an error
    // occurs or the controller cancels.
    if (socket->state() != QAbstractSocket::ConnectedState)
        loop.exec();
    QObject::disconnect(socket.get(), nullptr, &loop, nullptr);
    return socket;
}

void NodeConnectionPool::moveToCallingThread(QTcpSocket *socket)
{
    NodeConnectionPoolHelper *application = NodeConnectionPoolHelper::applicationHelper();
    // A blocking call into the main thread from the main thread would never return.
    if (!m_helper || !application || application->thread() == QThread::currentThread()
        || socket->thread() != application->thread())
        return;
    // Blocks until the main thread's slot has run. Callers still compare socket->thread()
    // afterwards, because the slot moves the socket only when it owns it.
    emit m_helper->moveSocketToThread(socket, QThread::currentThread());
}

void NodeConnectionPool::releaseSocket(QTcpSocket *socket)
{
    // Owning the pointer at once means every early return deletes the socket.
    std::unique_ptr<QTcpSocket> owned(socket);
    if (!owned)
        return;
    NodeConnectionPoolHelper *application = NodeConnectionPoolHelper::applicationHelper();
    // Without the main thread's helper nobody could hand the socket on later.
    const bool keep = application && owned->state() == QAbstractSocket::ConnectedState
        && owned->thread() == QThread::currentThread();
    // Allowed here because the current thread owns the socket.
    if (keep)
        owned->moveToThread(application->thread());
    else
        closeSocket(std::move(owned));

    QMutexLocker locker(&m_mutex);
    // owned is null after closeSocket, so only kept sockets join the idle list; the in-use count
    // drops either way.
    if (owned)
        m_idleSockets.push_back(std::move(owned));
    --m_socketsInUse;
}

void NodeConnectionPool::discardSocket(QTcpSocket *socket)
{
    std::unique_ptr<QTcpSocket> owned(socket);
    if (!owned)
        return;
    closeSocket(std::move(owned));
    QMutexLocker locker(&m_mutex);
    --m_socketsInUse;
}

bool NodeConnectionPool::setAddress(const NodeAddress &address)
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    {
        QMutexLocker locker(&m_mutex);
        // Sockets in use are connected to the current address, so the address can't change under
        // them.
        if (m_socketsInUse > 0)
            return false;
        // Idle sockets are swapped out under the lock and closed after it, so blocking disconnects
        // don't hold the mutex.
        idle.swap(m_idleSockets);
        m_address = address;
    }
    closeIdleSockets(std::move(idle));
    return true;
}

void NodeConnectionPool::closeIdleSockets(std::vector<std::unique_ptr<QTcpSocket>> sockets)
{
    for (std::unique_ptr<QTcpSocket> &socket : sockets) {
        if (socket->thread() != QThread::currentThread())
            moveToCallingThread(socket.get());
        if (socket->thread() != QThread::currentThread())
            socket.release()->deleteLater();
        else
            closeSocket(std::move(socket));
    }
}

std::shared_ptr<NodeConnectionPool> NodeConnectionPool::poolFor(const QUrl &url)
{
    return poolFor(NodeAddress(url));
}

std::shared_ptr<NodeConnectionPool> NodeConnectionPool::poolFor(const NodeAddress &address)
{
    PoolTable &table = poolTable();
    QMutexLocker locker(&table.mutex);
    // operator[] inserts an empty entry on the first lookup, so each key gets one pool, created
    // under the table lock and shared by later calls.
    std::shared_ptr<NodeConnectionPool> &pool = table.pools[address.key()];
    if (!pool)
        pool = std::make_shared<NodeConnectionPool>(address);
    return pool;
}

void NodeConnectionPool::clearPools()
{
    QHash<QString, std::shared_ptr<NodeConnectionPool>> pools;
    {
        PoolTable &table = poolTable();
        QMutexLocker locker(&table.mutex);
        // The table is left empty; the swapped-out pools are released when this local goes out of
        // scope.
        pools.swap(table.pools);
    }
    // Pools dropped here close their sockets outside the table's lock.
}

} // namespace Nimbra

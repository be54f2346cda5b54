/*
 * Tests NodeAddress parsing, the shared poolFor registry and NodeConnectionPool's acquire and
 * release cycle. The cycle covers reuse of one connection across sequential requests and across
 * threads, setAddress refusing while a socket is in use, replacing an idle socket the node closed,
 * and null results for unreachable or canceled connects. Each peer echoes the request line as the
 * body, so every reply shows which request it answers. A raw POSIX listener with a full accept
 * queue keeps a connect attempt pending long enough to cancel it mid-connect.
 */
#include "NodeTestPeer.h"

#include "Http/HttpRequestController.h"
#include "NodeClient/HttpRequestReader.h"
#include "NodeClient/HttpRequestWriter.h"
#include "NodeClient/NodeAddress.h"
#include "NodeClient/NodeConnectionContext.h"
#include "NodeClient/NodeConnectionPool.h"
#include "TestSupport.h"
#include "Threading/MethodController.h"

#include <QPointer>
#include <QTcpSocket>
#include <QThread>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using Nimbra::NodeAddress;
using Nimbra::NodeConnectionPool;

namespace {

using PoolTest = NodeTest::NodeClientTest;

// The echoed body is the first head line, for example "GET /b? HTTP/1.1".
NodeTest::Responder echoPath()
{
    return [](const NodeTest::PeerRequest &request) {
        return NodeTest::okReply(request.head.left(request.head.indexOf("\r\n")));
    };
}

// One GET on the socket; true when the whole reply was read.
bool exchange(QTcpSocket *socket, const QUrl &url, QByteArray &body)
{
    Nimbra::HttpRequestWriter writer(socket, nullptr);
    Nimbra::HttpRequestReader reader(socket, nullptr);
    body.clear();
    // Stops at the first failing step. readBody runs only when the head has not already completed
    // the reply, and body is cleared first so it holds only this reply.
    return writer.get(url, {}) && reader.readHead() && (reader.isComplete() || reader.readBody(body));
}

// A listener whose accept queue is full, so that a further connect attempt
// neither succeeds nor fails until it is given up.
class FullListener
{
public:
    // sin_port stays 0, so the kernel picks a free loopback port, which getsockname reads back.
    // The listener never accepts, so with backlog 0 the three filler connections occupy its queue.
    FullListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 0);
        socklen_t size = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        port = ntohs(address.sin_port);
        for (auto &filler : m_fillers) {
            filler = std::make_unique<QTcpSocket>();
            filler->connectToHost(QHostAddress::LocalHost, port);
            // Each filler waits at most 200 ms, and its result is not checked. Filling the queue
            // is all that matters.
            filler->waitForConnected(200);
        }
    }
    // Closes only the listening descriptor. The fillers are destroyed afterwards, as members.
    ~FullListener() { ::close(m_listener); }

    quint16 port = 0;

private:
    int m_listener = -1;
    std::unique_ptr<QTcpSocket> m_fillers[3];
};

} // namespace

TEST(NodeAddressTest, IsBuiltFromANodeUrl)
{
    struct Case
    {
        QString url;
        QString host;
        int port;
        bool valid;
        QString key;
    };
    // Hosts are lowercased. A missing port gives -1 and, like port 0, is invalid. key is
    // "host:port" even for invalid addresses, and is ":-1" for a URL with no host.
    const Case cases[] = {
        {"http://127.0.0.1:8080/path?x=1", "127.0.0.1", 8080, true, "127.0.0.1:8080"},
        {"http://Node.Example:65535", "node.example", 65535, true, "node.example:65535"},
        {"http://node.example/", "node.example", -1, false, "node.example:-1"},
        {"http://node.example:0/", "node.example", 0, false, "node.example:0"},
        {"/only/a/path", "", -1, false, ":-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const NodeAddress address{QUrl(c.url)};
        EXPECT_EQ(address.host(), c.host);
        EXPECT_EQ(address.port(), c.port);
        EXPECT_EQ(address.isValid(), c.valid);
        EXPECT_EQ(address.key(), c.key);
    }
}

TEST_F(PoolTest, PoolForGivesOnePoolPerHostAndPort)
{
    // Pools are keyed by host and port only, so path and query are ignored and a URL matches the
    // equivalent NodeAddress.
    const auto pool = NodeConnectionPool::poolFor(QUrl("http://node-a:9000/studies"));
    EXPECT_EQ(NodeConnectionPool::poolFor(QUrl("http://node-a:9000/other?x=1")), pool);
    EXPECT_EQ(NodeConnectionPool::poolFor(NodeAddress("node-a", 9000)), pool);
    EXPECT_NE(NodeConnectionPool::poolFor(QUrl("http://node-a:9001/")), pool);
    EXPECT_EQ(pool->address(), NodeAddress("node-a", 9000));

    const auto withoutPort = NodeConnectionPool::poolFor(QUrl("http://node-a/"));
    EXPECT_EQ(withoutPort->address().port(), -1);
    EXPECT_EQ(NodeConnectionPool::poolFor(NodeAddress("node-a", -1)), withoutPort);
    // Port -1 is not filled in with 80, so an explicit :80 gets its own pool.
    EXPECT_NE(NodeConnectionPool::poolFor(QUrl("http://node-a:80/")), withoutPort);

    // clearPools empties the registry, so the next poolFor builds a new pool. The old one stays
    // alive through the shared pointer still held here.
    NodeConnectionPool::clearPools();
    EXPECT_NE(NodeConnectionPool::poolFor(QUrl("http://node-a:9000/")), pool);
}

TEST_F(PoolTest, SequentialRequestsFromOneThreadReuseOneConnection)
{
    // Runs once for each of the two modes runOnWorker offers.
    for (const bool qtDispatcher : {false, true}) {
        SCOPED_TRACE(qtDispatcher ? "worker connects itself" : "connect thread");
        NodeTest::Peer peer(echoPath());
        NodeConnectionPool pool{NodeAddress(peer.url({}))};
        std::vector<int> statuses;
        std::vector<QByteArray> bodies;
        std::vector<int> inUse;
        runOnWorker([&] {
            Nimbra::NodeConnectionContext context(nullptr);
            for (const char *path : {"/first", "/second"}) {
                QByteArray body;
                statuses.push_back(context.send(pool, peer.url(path), {}, {}, body));
                bodies.push_back(body);
                inUse.push_back(pool.socketsInUse());
            }
        }, qtDispatcher);
        EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
        EXPECT_EQ(bodies, (std::vector<QByteArray>{"GET /first? HTTP/1.1", "GET /second? HTTP/1.1"}));
        EXPECT_EQ(inUse, (std::vector<int>{0, 0}));
        // Both requests share one connection, and after each send the socket is idle again rather
        // than in use.
        EXPECT_EQ(peer.connectionCount(), 1);
        EXPECT_EQ(pool.idleSocketCount(), 1);
    }
}

// The socket is acquired and released on one worker, then acquired on another. The same pointer
// must come back with its thread affinity moved to the second worker.
TEST_F(PoolTest, SocketReleasedOnOneThreadIsMovedToTheAcquiringThread)
{
    NodeTest::Peer peer(echoPath());
    NodeConnectionPool pool{NodeAddress(peer.url({}))};
    QTcpSocket *first = nullptr;
    QTcpSocket *second = nullptr;
    bool firstOk = false;
    bool secondOk = false;
    bool ownedBySecondThread = false;
    runOnWorker([&] {
        first = pool.acquireSocket(peer.url("/a"), nullptr);
        QByteArray body;
        firstOk = first && exchange(first, peer.url("/a"), body);
        pool.releaseSocket(first);
    });
    runOnWorker([&] {
        second = pool.acquireSocket(peer.url("/b"), nullptr);
        ownedBySecondThread = second && second->thread() == QThread::currentThread();
        QByteArray body;
        secondOk = second && exchange(second, peer.url("/b"), body) && body == "GET /b? HTTP/1.1";
        pool.releaseSocket(second);
    });
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(ownedBySecondThread);
    EXPECT_EQ(peer.connectionCount(), 1);
    EXPECT_EQ(pool.socketsInUse(), 0);
    EXPECT_EQ(pool.idleSocketCount(), 1);
}

TEST_F(PoolTest, SetAddressWaitsUntilNoSocketIsInUse)
{
    NodeTest::Peer peer(echoPath());
    const NodeAddress original(peer.url({}));
    const NodeAddress moved("127.0.0.2", 1234);
    NodeConnectionPool pool(original);
    // Acquired on the test thread itself, and the socket belongs to that thread.
    QTcpSocket *socket = pool.acquireSocket(peer.url("/a"), nullptr);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->thread(), QThread::currentThread());
    // Refused while a socket is in use, and the address is left unchanged.
    EXPECT_FALSE(pool.setAddress(moved));
    EXPECT_EQ(pool.address(), original);

    pool.releaseSocket(socket);
    EXPECT_EQ(pool.idleSocketCount(), 1);
    // Once nothing is in use the change goes through. The idle socket is dropped and closed, and
    // the peer sees one close.
    EXPECT_TRUE(pool.setAddress(moved));
    EXPECT_EQ(pool.address(), moved);
    EXPECT_EQ(pool.idleSocketCount(), 0);
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return peer.closedConnectionCount() == 1; }));
}

TEST_F(PoolTest, IdleSocketClosedByTheNodeIsReplacedByANewConnection)
{
    NodeTest::Peer peer(echoPath());
    NodeConnectionPool pool{NodeAddress(peer.url({}))};
    QTcpSocket *socket = pool.acquireSocket(peer.url("/a"), nullptr);
    ASSERT_NE(socket, nullptr);
    QByteArray body;
    ASSERT_TRUE(exchange(socket, peer.url("/a"), body));
    pool.releaseSocket(socket);
    // QPointer goes null if the pool deletes the socket, so the wait below handles deletion as
    // well as disconnection.
    QPointer<QTcpSocket> idle(socket);

    peer.closeAll();
    ASSERT_TRUE(TestSupport::processEventsUntil(
        [&] { return !idle || idle->state() == QAbstractSocket::UnconnectedState; }));

    int status = 0;
    runOnWorker([&] {
        Nimbra::NodeConnectionContext context(nullptr);
        status = context.send(pool, peer.url("/b"), {}, {}, body);
    });
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "GET /b? HTTP/1.1");
    // The dead idle socket is not reused: send opens a second connection and pools that one.
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_EQ(pool.idleSocketCount(), 1);
    EXPECT_EQ(pool.socketsInUse(), 0);
}

TEST_F(PoolTest, UnreachableNodeGivesNullWithoutLogLine)
{
    const quint16 port = TestSupport::freeTcpPort();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    NodeConnectionPool pool{NodeAddress(url)};
    for (const bool qtDispatcher : {false, true}) {
        SCOPED_TRACE(qtDispatcher ? "worker connects itself" : "connect thread");
        // Sentinel value 1 is never dereferenced. A nullptr afterwards proves acquireSocket ran
        // and returned null.
        QTcpSocket *socket = reinterpret_cast<QTcpSocket *>(1);
        runOnWorker([&] { socket = pool.acquireSocket(url, nullptr); }, qtDispatcher);
        EXPECT_EQ(socket, nullptr);
        EXPECT_EQ(pool.socketsInUse(), 0);
    }
    // An unreachable node gives null silently, unlike a canceled connect, which logs a warning.
    EXPECT_TRUE(logLines().empty());
}

TEST_F(PoolTest, ConnectCanceledBeforeItStartsGivesNullWithWarning)
{
    NodeTest::Peer peer(echoPath());
    NodeConnectionPool pool{NodeAddress(peer.url({}))};
    Tessal::MethodController methodController;
    Nimbra::HttpRequestController controller(&methodController);
    // Stopped before acquiring, so the peer never sees a connection attempt.
    controller.stop();
    QTcpSocket *socket = reinterpret_cast<QTcpSocket *>(1);
    runOnWorker([&] { socket = pool.acquireSocket(peer.url("/a"), &controller); });
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(pool.socketsInUse(), 0);
    EXPECT_TRUE(logged(Tessal::Log::Warning, "connection to node was canceled"));
    EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(PoolTest, ConnectCanceledWhileWaitingGivesNullWithWarning)
{
    FullListener listener;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.port));
    NodeConnectionPool pool{NodeAddress(url)};
    Tessal::MethodController methodController;
    Nimbra::HttpRequestController controller(&methodController);
    std::atomic<bool> started{false};
    QTcpSocket *socket = reinterpret_cast<QTcpSocket *>(1);

    // Set before the TaskThread is created, matching the setup of the canceled-reply test.
    Nimbra::Thread::setEventDispatcherEnabled(false);
    NodeTest::TaskThread thread([&] {
        started = true;
        socket = pool.acquireSocket(url, &controller);
    });
    thread.start();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return started.load(); }));
    // Give the attempt time to be under way; a cancel that came earlier is covered above.
    TestSupport::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    // The attempt must still be pending when stop is called, or this test would not be covering a
    // cancel during the connect.
    EXPECT_FALSE(thread.isFinished()) << "the connect attempt ended by itself";
    controller.stop();
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return thread.isFinished(); }, std::chrono::seconds(30)));
    thread.wait();
    // A cancel during the connect gives null with a warning and leaves no socket counted as in
    // use.
    EXPECT_EQ(socket, nullptr);
    EXPECT_EQ(pool.socketsInUse(), 0);
    EXPECT_TRUE(logged(Tessal::Log::Warning, "connection to node was canceled"));
}

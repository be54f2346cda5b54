/*
 * Drives NodeConnectionContext's request and send against a scripted NodeTest::Peer through a
 * NodeConnectionPool, running the calls on a worker thread. The returned status is checked for
 * each outcome: the node's status on success, 500 for a malformed or cut-short reply, 0 for an
 * unreachable node and -1 when canceled while waiting. Pool bookkeeping is checked as well: a
 * socket goes back idle only after a complete reply that keeps the connection alive, other sockets
 * are dropped, and socketsInUse returns to 0 every time. The static controller accessor and cancel
 * are checked with and without a controller.
 */
#include "NodeTestPeer.h"

#include "Http/HttpRequestController.h"
#include "NodeClient/NodeAddress.h"
#include "NodeClient/NodeConnectionContext.h"
#include "NodeClient/NodeConnectionPool.h"
#include "TestSupport.h"
#include "Threading/MethodController.h"

using Nimbra::NodeAddress;
using Nimbra::NodeConnectionContext;
using Nimbra::NodeConnectionPool;

namespace {

using ContextTest = NodeTest::NodeClientTest;

// Filled on the worker thread and read on the test thread once runOnWorker has returned.
struct Outcome
{
    int status = 0;
    QByteArray body;
    QByteArray headerLines;
};

} // namespace

// request hands back header lines only for statuses below 400. A 404 still delivers its body and
// returns the socket to the pool.
TEST_F(ContextTest, HeaderLinesAreHandedOutBelowStatus400Only)
{
    struct Case
    {
        QByteArray statusLine;
        QByteArray expectedHeaderLines;
    };
    for (const Case &c : {Case{"HTTP/1.1 200 OK", "X-Node: a\r\n"}, Case{"HTTP/1.1 404 Not Found", ""}}) {
        SCOPED_TRACE(c.statusLine.toStdString());
        NodeTest::Peer peer([&](const NodeTest::PeerRequest &) {
            return NodeTest::PeerReply{c.statusLine + "\r\nX-Node: a\r\nContent-Length: 4\r\n\r\nbody", false};
        });
        NodeConnectionPool pool{NodeAddress(peer.url({}))};
        Outcome outcome;
        runOnWorker([&] {
            NodeConnectionContext context(nullptr);
            outcome.status = context.request(pool, peer.url("/x"), {}, {}, outcome.body, outcome.headerLines);
        });
        // mid(9, 3) takes the three digits after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives 404.
        EXPECT_EQ(outcome.status, c.statusLine.mid(9, 3).toInt());
        EXPECT_EQ(outcome.body, "body");
        EXPECT_EQ(outcome.headerLines, c.expectedHeaderLines);
        EXPECT_EQ(pool.idleSocketCount(), 1);
    }
}

// With a non-empty body, send goes out as a POST carrying the extra header lines. The pool tests
// show an empty body going out as a GET.
TEST_F(ContextTest, PostCarriesTheBodyAndExtraHeaderLines)
{
    NodeTest::Peer peer([](const NodeTest::PeerRequest &request) { return NodeTest::okReply(request.body); });
    NodeConnectionPool pool{NodeAddress(peer.url({}))};
    Outcome outcome;
    runOnWorker([&] {
        NodeConnectionContext context(nullptr);
        outcome.status = context.send(pool, peer.url("/store?study=1.2.3"), "X-Token: t\r\n", "{\"a\":1}", outcome.body);
    });
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, "{\"a\":1}");
    const QList<NodeTest::PeerRequest> requests = peer.requests();
    ASSERT_EQ(requests.size(), 1);
    // The peer records the head without its closing blank line. Content-Length 7 is the byte count
    // of {"a":1}.
    EXPECT_EQ(requests[0].head, QByteArray("POST /store?study=1.2.3 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Token: t\r\n"
                                           "Content-Length: 7\r\n"));
}

TEST_F(ContextTest, ReplyAskingToCloseIsNotPooled)
{
    // "Close" in mixed case must still stop pooling. Each send then needs a new connection, giving
    // two connections and never an idle socket.
    NodeTest::Peer peer([](const NodeTest::PeerRequest &) { return NodeTest::okReply("a", "Connection: Close\r\n"); });
    NodeConnectionPool pool{NodeAddress(peer.url({}))};
    std::vector<int> statuses;
    std::vector<int> idle;
    runOnWorker([&] {
        NodeConnectionContext context(nullptr);
        for (int i = 0; i < 2; ++i) {
            QByteArray body;
            statuses.push_back(context.send(pool, peer.url("/x"), {}, {}, body));
            idle.push_back(pool.idleSocketCount());
        }
    });
    EXPECT_EQ(statuses, (std::vector<int>{200, 200}));
    EXPECT_EQ(idle, (std::vector<int>{0, 0}));
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_EQ(pool.socketsInUse(), 0);
}

TEST_F(ContextTest, BodyCutShortIsReportedAndItsSocketDiscarded)
{
    // The first connection gets 10 of 100 promised bytes and is then closed. Later connections get
    // a complete reply.
    NodeTest::Peer peer([](const NodeTest::PeerRequest &request) {
        if (request.connection == 1)
            return NodeTest::PeerReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true};
        return NodeTest::okReply("whole");
    });
    NodeConnectionPool pool{NodeAddress(peer.url({}))};
    std::vector<Outcome> outcomes(2);
    int idleAfterFailure = -1;
    runOnWorker([&] {
        NodeConnectionContext context(nullptr);
        outcomes[0].status = context.send(pool, peer.url("/x"), {}, {}, outcomes[0].body);
        idleAfterFailure = pool.idleSocketCount();
        outcomes[1].status = context.send(pool, peer.url("/x"), {}, {}, outcomes[1].body);
    });
    // A cut-short body maps to 500 and logs from both the reader and the context. The broken
    // socket is not pooled, so the second send opens connection 2.
    EXPECT_EQ(outcomes[0].status, 500);
    EXPECT_EQ(idleAfterFailure, 0);
    EXPECT_TRUE(logged(Tessal::Log::Error, "HttpRequestReader: failed to read body, error: "));
    EXPECT_TRUE(logged(Tessal::Log::Error, "reading node response body failure: "));
    EXPECT_EQ(outcomes[1].status, 200);
    EXPECT_EQ(outcomes[1].body, "whole");
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_EQ(pool.socketsInUse(), 0);
}

TEST_F(ContextTest, MalformedReplyIsReportedAndItsSocketDiscarded)
{
    struct Case
    {
        QByteArray reply;
        QString logLine;
    };
    // The first reply has no status code and fails in the head. The second sends 4 bytes where 2
    // are promised, and this is reported as a body failure.
    const Case cases[] = {
        {"HTTP/1.1 OK\r\n\r\n", "reading node response failure: "},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcd", "reading node response body failure: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        NodeTest::Peer peer([&](const NodeTest::PeerRequest &) { return NodeTest::PeerReply{c.reply, false}; });
        NodeConnectionPool pool{NodeAddress(peer.url({}))};
        int status = 0;
        runOnWorker([&] {
            NodeConnectionContext context(nullptr);
            QByteArray body;
            status = context.send(pool, peer.url("/x"), {}, {}, body);
        });
        EXPECT_EQ(status, 500);
        EXPECT_TRUE(logged(Tessal::Log::Error, c.logLine));
        EXPECT_EQ(pool.idleSocketCount(), 0);
        EXPECT_EQ(pool.socketsInUse(), 0);
    }
}

TEST_F(ContextTest, UnreachableNodeGivesStatus0)
{
    // The port comes from freeTcpPort and is expected to have no listener, so the connect fails.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(TestSupport::freeTcpPort()));
    NodeConnectionPool pool{NodeAddress(url)};
    // Starts at -2 so that 0 proves send itself returned 0.
    int status = -2;
    runOnWorker([&] {
        NodeConnectionContext context(nullptr);
        QByteArray body;
        status = context.send(pool, url, {}, {}, body);
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pool.socketsInUse(), 0);
}

TEST_F(ContextTest, CancelStopsTheControllerAndIsNullSafe)
{
    // The static accessor tolerates a null context, and cancel on a context without a controller
    // does nothing.
    EXPECT_EQ(NodeConnectionContext::controller(nullptr), nullptr);
    NodeConnectionContext withoutController(nullptr);
    withoutController.cancel();
    EXPECT_FALSE(withoutController.isCanceled());

    Tessal::MethodController methodController;
    Nimbra::HttpRequestController controller(&methodController);
    NodeConnectionContext context(&controller);
    EXPECT_EQ(NodeConnectionContext::controller(&context), &controller);
    EXPECT_FALSE(context.isCanceled());
    context.cancel();
    EXPECT_TRUE(context.isCanceled());
    EXPECT_TRUE(controller.isCanceled());
}

TEST_F(ContextTest, ReplyCanceledWhileWaitingIsMinusOneAndNotPooled)
{
    std::atomic<bool> requestSeen{false};
    NodeTest::Peer peer([&](const NodeTest::PeerRequest &) {
        requestSeen = true;
        // An empty PeerReply leaves the request unanswered, so the worker blocks waiting for the
        // head.
        return NodeTest::PeerReply{}; // never answers
    });
    NodeConnectionPool pool{NodeAddress(peer.url({}))};
    Tessal::MethodController methodController;
    Nimbra::HttpRequestController controller(&methodController);
    int status = 0;
    Nimbra::Thread::setEventDispatcherEnabled(false);
    NodeTest::TaskThread thread([&] {
        NodeConnectionContext context(&controller);
        QByteArray body;
        status = context.send(pool, peer.url("/slow"), {}, {}, body);
    });
    thread.start();
    // Stops only after the peer has the request, so the cancel hits the wait for the reply rather
    // than the connect or the write.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return requestSeen.load(); }));
    controller.stop();
    // Polls for up to 30 seconds, so a cancel that fails to wake the worker ends in a failed
    // expectation.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return thread.isFinished(); }, std::chrono::seconds(30)));
    thread.wait();
    // -1 is the status for a canceled request. The socket is discarded, and the peer then sees
    // exactly one closed connection.
    EXPECT_EQ(status, -1);
    EXPECT_EQ(pool.idleSocketCount(), 0);
    EXPECT_EQ(pool.socketsInUse(), 0);
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return peer.closedConnectionCount() == 1; }));
}

/*
 * Tests how NodeRegistry talks to nodes over HTTP. reset, request and forward run against
 * NodeTest::Peer servers or against ports nobody listens on. The tests check the status, body and
 * headers returned, the log lines written, the connection state recorded, and whether the pooled
 * connection is kept. Registry calls go through runOnWorker, and TearDown clears the registry
 * before the base fixture tears down. The last test relays a curl upload through a
 * LoopbackListener to a peer and streams the peer's reply back.
 */
#include "../NodeClient/NodeTestPeer.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Node/NodeRegistry.h"
#include "NodeClient/NodeConnectionPool.h"
#include "LoopbackListener.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace Nimbra;

namespace {

class NodeRequestsTest : public NodeTest::NodeClientTest
{
protected:
    void TearDown() override
    {
        NodeRegistry::clear();
        NodeClientTest::TearDown();
    }

    // ASSERT_TRUE inside a void helper returns only from the helper, and the calling test goes on.
    static void addNode(NodeType type, int id, const QUrl &address)
    {
        ASSERT_TRUE(NodeRegistry::addNode(NodeInfo(id, type, NodeStatus::Enabled, address.toString())));
    }

    // Counts the log lines that start with prefix; the tests use it to check that a state change
    // is logged once.
    int stateLines(const QString &prefix) const
    {
        int count = 0;
        for (const auto &line : logLines())
            count += line.second.startsWith(prefix) ? 1 : 0;
        return count;
    }
};

struct Reply
{
    int status = 0;
    QByteArray body;
    QByteArray headers;
};

} // namespace

TEST_F(NodeRequestsTest, ResetLogsItsOutcomeAndEachConnectionStateChangeOnce)
{
    NodeTest::Peer peer([](const NodeTest::PeerRequest &) { return NodeTest::okReply("reset"); });
    addNode(NodeType::Render, 1, peer.url({}));
    // freeTcpPort gives a port with no listener, so connecting to node 2 is refused.
    addNode(NodeType::Render, 2, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(TestSupport::freeTcpPort())));

    int online = 0;
    int refused = 0;
    int refusedAgain = 0;
    runOnWorker([&] {
        online = NodeRegistry::reset(NodeType::Render, 1, nullptr);
        refused = NodeRegistry::reset(NodeType::Render, 2, nullptr);
        // The second reset of node 2 fails the same way but finds the state already offline.
        refusedAgain = NodeRegistry::reset(NodeType::Render, 2, nullptr);
    });
    EXPECT_EQ(online, 200);
    EXPECT_EQ(refused, 502);
    EXPECT_EQ(refusedAgain, 502);
    // Only node 1 reached a server, and it received a single GET /reset.
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_TRUE(peer.requests().first().head.startsWith("GET /reset"));

    QStringList info;
    for (const auto &line : logLines()) {
        if (line.first == Tessal::Log::Info)
            info.append(line.second);
    }
    // The info lines come in this order: the attempt, the state change to online, then the status
    // code.
    EXPECT_EQ(info.mid(0, 3), (QStringList{"sending reset request to the render node #1...",
                                           "render node #1 connection status changed to online", "response code: 200"}));
    // Two failed resets produce one offline line, because only a change of state is logged.
    EXPECT_EQ(stateLines("render node #2 connection status changed to offline"), 1);
    EXPECT_EQ(NodeRegistry::renderNode(1).connectionState(), NodeConnectionState::Online);
    EXPECT_EQ(NodeRegistry::renderNode(2).connectionState(), NodeConnectionState::Offline);
}

TEST_F(NodeRequestsTest, NodeRepliesPassThroughAndDecideWhetherTheConnectionIsKept)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        bool peerCloses;
        int status;
        QByteArray body;
        QByteArray headers;
        int idleAfter;
    };
    // Replies pass through with their status, body and headers, minus Content-Length. idleAfter is
    // 1 when the connection goes back to the pool idle, and 0 when the peer closes it or asks to
    // close. A body shorter than its Content-Length becomes a 502 with a plain-text reason, while
    // the node still counts as online.
    const Case cases[] = {
        {"error status", "HTTP/1.1 500 Internal\r\nX-Node: a\r\nContent-Length: 4\r\n\r\nboom", false, 500, "boom",
         "X-Node: a\r\n", 1},
        {"empty body", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, 204, "", "", 1},
        {"asks to close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", true, 200, "ok",
         "Connection: close\r\n", 0},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 502,
         "failed to read response body from storage node 4", Http::plainTextContentTypeLine, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NodeTest::Peer peer([&](const NodeTest::PeerRequest &) { return NodeTest::PeerReply{c.reply, c.peerCloses}; });
        // The registry is cleared at the end of each case, so id 4 can be added again with the new
        // peer's address.
        addNode(NodeType::Storage, 4, peer.url({}));
        Reply reply;
        runOnWorker([&] {
            // The request goes out as POST, with the space in the query encoded as %20.
            reply.status = NodeRegistry::request(NodeType::Storage, 4, "/study/list", QUrlQuery("a=b c"), "{}", reply.body,
                                                 reply.headers, nullptr);
        });
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.headers, c.headers);
        EXPECT_EQ(NodeRegistry::storageNode(4).connectionPool()->idleSocketCount(), c.idleAfter);
        EXPECT_EQ(NodeRegistry::storageNode(4).connectionState(), NodeConnectionState::Online);
        ASSERT_EQ(peer.requests().size(), 1);
        EXPECT_TRUE(peer.requests().first().head.startsWith("POST /study/list?a=b%20c HTTP/1.1\r\n"))
            << peer.requests().first().head.constData();
        EXPECT_EQ(peer.requests().first().body, "{}");
        NodeRegistry::clear();
    }
}

TEST_F(NodeRequestsTest, UnreachableNodesAnswer502WithAPlainReason)
{
    addNode(NodeType::Render, 3, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(TestSupport::freeTcpPort())));
    Reply absent;
    Reply refused;
    // The parser has no socket; it only serves as the request that the forwarded response belongs
    // to.
    HttpRequestParser parser(nullptr, Http::Get, QUrl("/x"), QByteArray(), QByteArray());
    HttpResponse forwarded(0, &parser);
    runOnWorker([&] {
        // Node 9 is not registered, so the reply is a generic 502, and with no node to update no
        // state line is logged.
        absent.status = NodeRegistry::request(NodeType::Storage, 9, "/x", {}, {}, absent.body, absent.headers, nullptr);
        refused.status = NodeRegistry::request(NodeType::Render, 3, "/x", {}, {}, refused.body, refused.headers, nullptr);
        // forward writes the same 502 and reason into the response instead of returning them.
        NodeRegistry::forward(NodeType::Render, 3, "/x", {}, QByteArray(), forwarded);
    });
    EXPECT_EQ(absent.status, 502);
    EXPECT_EQ(absent.body, "storage node communication error");
    EXPECT_EQ(absent.headers, Http::plainTextContentTypeLine);
    EXPECT_EQ(stateLines("storage node #9"), 0);
    EXPECT_EQ(refused.status, 502);
    EXPECT_EQ(refused.body, "render node communication error");
    EXPECT_EQ(forwarded.status(), 502);
    EXPECT_EQ(forwarded.body(), "render node communication error");
    // Two attempts on node 3 still log the change to offline only once.
    EXPECT_EQ(stateLines("render node #3 connection status changed to offline"), 1);
}

// A browser's request relayed to a node and the node's reply streamed back,
// through real sockets on both hops.
TEST_F(NodeRequestsTest, ForwardedRequestsAndRepliesStreamThroughBothHops)
{
    if (!QFileInfo::exists("/usr/bin/curl"))
        GTEST_SKIP() << "curl is not installed";
    // (i * 131) >> 3, truncated to a byte, gives a varying pattern, so bytes that arrive out of
    // place show in the comparison.
    QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i * 131) >> 3);
    // The peer replies 201 with the large block followed by whatever body it received, so the
    // reply also shows what was forwarded.
    NodeTest::Peer peer([&](const NodeTest::PeerRequest &request) {
        return NodeTest::PeerReply{"HTTP/1.1 201 Created\r\nX-Node: storage\r\nContent-Length: "
                                       + QByteArray::number(large.size() + request.body.size()) + "\r\n\r\n" + large
                                       + request.body,
                                   false};
    });
    addNode(NodeType::Storage, 4, peer.url({}));
    // /memory forwards the fixed bytes "fixed"; any other path forwards the incoming request, so
    // its body is passed on from the client's connection.
    TestSupport::LoopbackListener listener([](HttpRequestParser &request, HttpResponse &response) {
        const QUrlQuery query = request.query();
        if (request.url().path() == QLatin1String("/memory"))
            NodeRegistry::forward(NodeType::Storage, 4, "/echo", query, QByteArray("fixed"), response);
        else
            NodeRegistry::forward(NodeType::Storage, 4, "/echo", query, request, response);
    });

    QTemporaryDir dir;
    // The upload of 700 KiB plus 3 bytes is written to a file and sent by curl with --data-binary,
    // which sends it unchanged.
    QByteArray upload(700 * 1024 + 3, Qt::Uninitialized);
    for (int i = 0; i < upload.size(); ++i)
        upload[i] = char(i * 7);
    QFile uploadFile(dir.filePath("upload"));
    ASSERT_TRUE(uploadFile.open(QIODevice::WriteOnly));
    uploadFile.write(upload);
    uploadFile.close();

    struct Case
    {
        const char *path;
        QByteArray forwardedBody;
    };
    // The query keeps %26 encoded on its way to the node, so the & stays inside the value of x.
    const Case cases[] = {
        {"/stream?x=a%26b", upload},
        {"/memory?x=a%26b", "fixed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const int before = peer.requests().size();
        QProcess curl;
        curl.start("curl", {"-s", "-D", dir.filePath("head"), "-o", dir.filePath("body"), "--data-binary",
                            "@" + dir.filePath("upload"), QStringLiteral("http://127.0.0.1:%1%2")
                                                              .arg(listener.serverPort())
                                                              .arg(QLatin1String(c.path))});
        ASSERT_TRUE(curl.waitForStarted(10000));
        // Events keep being processed while waiting for curl to finish, for at most 30 s.
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return curl.state() == QProcess::NotRunning; },
                                                    std::chrono::seconds(30)));
        QFile head(dir.filePath("head"));
        QFile body(dir.filePath("body"));
        ASSERT_TRUE(head.open(QIODevice::ReadOnly));
        ASSERT_TRUE(body.open(QIODevice::ReadOnly));
        const QByteArray headers = head.readAll();
        // The node's status and its own X-Node header reach the client unchanged.
        EXPECT_TRUE(headers.startsWith("HTTP/1.1 201")) << headers.constData();
        EXPECT_TRUE(headers.contains("X-Node: storage\r\n")) << headers.constData();
        const QByteArray received = body.readAll();
        EXPECT_EQ(received.size(), large.size() + c.forwardedBody.size());
        EXPECT_TRUE(received == large + c.forwardedBody);
        ASSERT_EQ(peer.requests().size(), before + 1);
        const NodeTest::PeerRequest forwarded = peer.requests().last();
        // Both paths reach the node as POST /echo with the query unchanged.
        EXPECT_TRUE(forwarded.head.startsWith("POST /echo?x=a%26b HTTP/1.1\r\n")) << forwarded.head.constData();
        EXPECT_TRUE(forwarded.body == c.forwardedBody);
    }
}

#include "../NodeClient/NodeTestPeer.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpTypes.h"
#include "Node/NodeRegistry.h"
#include "NodeClient/NodeConnectionPool.h"
#include "TestSupport.h"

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

    static void addNode(NodeType type, int id, const QUrl &address)
    {
        ASSERT_TRUE(NodeRegistry::addNode(NodeInfo(id, type, NodeStatus::Enabled, address.toString())));
    }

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
    addNode(NodeType::Render, 2, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(TestSupport::freeTcpPort())));

    int online = 0;
    int refused = 0;
    int refusedAgain = 0;
    runOnWorker([&] {
        online = NodeRegistry::reset(NodeType::Render, 1, nullptr);
        refused = NodeRegistry::reset(NodeType::Render, 2, nullptr);
        refusedAgain = NodeRegistry::reset(NodeType::Render, 2, nullptr);
    });
    EXPECT_EQ(online, 200);
    EXPECT_EQ(refused, 502);
    EXPECT_EQ(refusedAgain, 502);
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_TRUE(peer.requests().first().head.startsWith("GET /reset"));

    QStringList info;
    for (const auto &line : logLines()) {
        if (line.first == Tessal::Log::Info)
            info.append(line.second);
    }
    EXPECT_EQ(info.mid(0, 3), (QStringList{"sending reset request to the render node #1...",
                                           "render node #1 connection status changed to online", "response code: 200"}));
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
        addNode(NodeType::Storage, 4, peer.url({}));
        Reply reply;
        runOnWorker([&] {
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
    HttpRequestParser parser(nullptr, Http::Get, QUrl("/x"), QByteArray(), QByteArray());
    HttpResponse forwarded(0, &parser);
    runOnWorker([&] {
        absent.status = NodeRegistry::request(NodeType::Storage, 9, "/x", {}, {}, absent.body, absent.headers, nullptr);
        refused.status = NodeRegistry::request(NodeType::Render, 3, "/x", {}, {}, refused.body, refused.headers, nullptr);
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
    EXPECT_EQ(stateLines("render node #3 connection status changed to offline"), 1);
}

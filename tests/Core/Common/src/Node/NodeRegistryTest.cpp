/*
 * Tests NodeRegistry, a static table of nodes keyed by type and id, whose NodeInfo records carry
 * status, connection state, address and sessions. The table is shared, so SetUp and TearDown clear
 * it and no test sees another's nodes. The tests cover lookups of missing nodes, loose JSON names,
 * the guards on adding, removing and readdressing nodes, and how selectRenderNode picks a node for
 * a session.
 */
#include "Node/NodeRegistry.h"
#include "NodeClient/NodeConnectionPool.h"

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

class NodeRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { NodeRegistry::clear(); }
    void TearDown() override { NodeRegistry::clear(); }

    // Builds a render node at port 9000 + id; the session ids 1000 * id + i keep the sessions of
    // different nodes apart.
    static NodeInfo renderNode(int id, NodeStatus status, NodeConnectionState state, int sessions)
    {
        NodeInfo node(id, NodeType::Render, status, QStringLiteral("http://127.0.0.1:%1").arg(9000 + id));
        node.setConnectionState(state);
        for (int i = 0; i < sessions; ++i)
            node.addSession(1000 * id + i);
        return node;
    }
};

TEST_F(NodeRegistryTest, MissingNodesReadAsTheEmptyRecord)
{
    // A missing id yields a default record with id -1 and no connection pool instead of failing.
    const NodeInfo node = NodeRegistry::renderNode(7);
    EXPECT_EQ(node.id(), -1);
    EXPECT_EQ(node.type(), NodeType::None);
    EXPECT_EQ(node.status(), NodeStatus::Disabled);
    EXPECT_EQ(node.connectionState(), NodeConnectionState::Unknown);
    EXPECT_FALSE(node.isMarked());
    EXPECT_TRUE(node.address().isEmpty());
    EXPECT_FALSE(node.isValid());
    EXPECT_EQ(NodeRegistry::connectionPool(NodeType::Render, 7), nullptr);
}

TEST_F(NodeRegistryTest, JsonNamesAreReadLoosely)
{
    // Type and status names are matched regardless of case.
    const NodeInfo node =
        NodeInfo::fromJson(QJsonObject{{"id", 3}, {"type", "Render"}, {"status", "ENABLED"}, {"address", "http://h:1"}});
    EXPECT_EQ(node.id(), 3);
    EXPECT_EQ(node.type(), NodeType::Render);
    EXPECT_EQ(node.status(), NodeStatus::Enabled);
    EXPECT_TRUE(node.isValid());

    const NodeInfo odd = NodeInfo::fromJson(QJsonObject{{"type", "gpu"}, {"status", "paused"}});
    // Unknown names leave type 0, which is written back as "invalid(0)", and status "unknown". A
    // missing id and address become 0 and an empty string.
    EXPECT_EQ(odd.toJson(), (QJsonObject{{"id", 0}, {"type", "invalid(0)"}, {"status", "unknown"}, {"address", ""},
                                         {"sessionCount", 0}}));
    // A status value outside the enum is written as "invalid" followed by its number.
    NodeInfo five(1, NodeType::Storage, NodeStatus(5), QStringLiteral("http://h:2"));
    EXPECT_EQ(five.toJson().value("status").toString(), QStringLiteral("invalid(5)"));
    EXPECT_EQ(nodeConnectionStateName(NodeConnectionState::Online), QStringLiteral("online"));
}

TEST_F(NodeRegistryTest, AddAndRemoveGuardTheTable)
{
    // The nodes are added out of order to show that nodes() returns them sorted by id.
    for (int id : {5, 1, 3})
        ASSERT_TRUE(NodeRegistry::addNode(NodeInfo(id, NodeType::Storage, NodeStatus::Enabled, QStringLiteral("http://h:%1").arg(id))));
    // Both a duplicate id and NodeType::None are refused.
    EXPECT_FALSE(NodeRegistry::addNode(NodeInfo(3, NodeType::Storage, NodeStatus::Disabled, QStringLiteral("http://other"))));
    EXPECT_FALSE(NodeRegistry::addNode(NodeInfo(9, NodeType::None, NodeStatus::Enabled, QStringLiteral("http://h"))));
    QList<int> ids;
    for (const NodeInfo &node : NodeRegistry::nodes(NodeType::Storage))
        ids.append(node.id());
    EXPECT_EQ(ids, (QList<int>{1, 3, 5}));
    EXPECT_EQ(NodeRegistry::storageNode(3).address(), QStringLiteral("http://h:3"));

    // While node 3 holds a session it cannot be removed or moved to another address; setting the
    // address it already has is accepted.
    ASSERT_TRUE(NodeRegistry::addStorageNodeSession(3, 42));
    EXPECT_FALSE(NodeRegistry::removeNode(NodeType::Storage, 3));
    EXPECT_FALSE(NodeRegistry::changeAddress(NodeType::Storage, 3, QStringLiteral("http://new:1")));
    EXPECT_TRUE(NodeRegistry::changeAddress(NodeType::Storage, 3, QStringLiteral("http://h:3")));
    EXPECT_TRUE(NodeRegistry::removeSession(NodeType::Storage, 3, 42));
    EXPECT_TRUE(NodeRegistry::changeAddress(NodeType::Storage, 3, QStringLiteral("http://new:1")));
    // A malformed URL is refused, and the pool keeps the previous host.
    EXPECT_FALSE(NodeRegistry::changeAddress(NodeType::Storage, 3, QStringLiteral("http://[bad")));
    EXPECT_EQ(NodeRegistry::storageNode(3).connectionPool()->address().host(), QStringLiteral("new"));
    EXPECT_TRUE(NodeRegistry::removeNode(NodeType::Storage, 3));
    EXPECT_FALSE(NodeRegistry::removeNode(NodeType::Storage, 3));

    NodeRegistry::setMarked(NodeType::Storage, 1, true);
    EXPECT_TRUE(NodeRegistry::isMarked(NodeType::Storage, 1));
    EXPECT_FALSE(NodeRegistry::isMarked(NodeType::Storage, 5));
    NodeRegistry::markAll();
    EXPECT_TRUE(NodeRegistry::isMarked(NodeType::Storage, 5));
}

TEST_F(NodeRegistryTest, SessionsGoToTheLeastLoadedNodeThatTakesThem)
{
    // Node 1 is online with 2 sessions, node 2 offline with none, and node 3 in an unknown state
    // with 2; a 0 in disabled disables nothing. With all three enabled, node 1 wins the tie with
    // node 3. Without node 1, node 3 beats the idle offline node 2. The offline node is chosen
    // only when it is the last one enabled, and with none enabled the result is -1.
    const struct
    {
        int disabled[3];
        int chosen;
    } cases[] = {
        {{0, 0, 0}, 1},
        {{1, 0, 0}, 3},
        {{1, 0, 3}, 2},
        {{1, 2, 3}, -1},
    };
    for (const auto &item : cases) {
        NodeRegistry::clear();
        NodeRegistry::addNode(renderNode(1, NodeStatus::Enabled, NodeConnectionState::Online, 2));
        NodeRegistry::addNode(renderNode(2, NodeStatus::Enabled, NodeConnectionState::Offline, 0));
        NodeRegistry::addNode(renderNode(3, NodeStatus::Enabled, NodeConnectionState::Unknown, 2));
        for (int id : item.disabled) {
            if (id)
                NodeRegistry::changeStatus(NodeType::Render, id, NodeStatus::Disabled);
        }
        EXPECT_EQ(NodeRegistry::selectRenderNode(77), item.chosen) << item.chosen;
    }

    NodeRegistry::clear();
    // Node 1 already holds session 9, so selecting for session 9 passes over it despite its
    // lighter load and picks node 2, whose count then rises from 5 to 6.
    NodeInfo holder(1, NodeType::Render, NodeStatus::Enabled, QStringLiteral("http://h:1"));
    holder.setConnectionState(NodeConnectionState::Online);
    holder.addSession(9);
    NodeRegistry::addNode(holder);
    NodeRegistry::addNode(renderNode(2, NodeStatus::Enabled, NodeConnectionState::Online, 5));
    EXPECT_EQ(NodeRegistry::selectRenderNode(9), 2);
    EXPECT_EQ(NodeRegistry::renderNode(2).sessionCount(), 6);
}

} // namespace

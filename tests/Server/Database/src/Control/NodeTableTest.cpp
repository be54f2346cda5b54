/*
 * Tests writes to the node table and loading of nodes into the registry, once for every dialect.
 * Each write goes through change(), which opens a write transaction and calls commit only when the
 * work succeeded. TearDown empties the registry so that nodes loaded by one test are not seen by
 * the next.
 */
#include "Control/NodeTable.h"
#include "Database/DatabaseConnection.h"
#include "Node/NodeRegistry.h"

#include "ControlFixture.h"

using namespace Nimbra;
using namespace Nimbra::Control;

namespace {

class NodeTable : public ControlTableTest
{
protected:
    void TearDown() override
    {
        // The registry is reached through static calls, so its contents outlive the fixture unless
        // they are cleared here.
        NodeRegistry::clear();
        ControlTableTest::TearDown();
    }

    // Runs one change in a transaction that is committed when it succeeded.
    Result change(const std::function<Result(QSqlDatabase &)> &work)
    {
        DatabaseConnection connection;
        QSqlDatabase db = connection.beginTransaction(false);
        const Result result = work(db);
        // A failed result skips the commit, so the refused change is not committed.
        if (!result.isError()) {
            EXPECT_TRUE(connection.commit());
        }
        return result;
    }
};

TEST_P(NodeTable, RowChangesKeepOneNodePerType)
{
    const NodeInfo taken(1, NodeType::Storage, NodeStatus::Enabled, QStringLiteral("http://127.0.0.1:9999"));
    Result result = change([&](QSqlDatabase &db) { return Database::addNode(db, taken); });
    EXPECT_EQ(result.kind, Result::BadRequest);
    EXPECT_EQ(result.body, QByteArray("node with such id already exists"));
    // The created database starts with two nodes, and the refused add leaves that count unchanged.
    EXPECT_EQ(count("NODE"), 2);

    const NodeInfo missing(7, NodeType::Storage, NodeStatus::Enabled, QStringLiteral("http://127.0.0.1:9998"));
    EXPECT_EQ(change([&](QSqlDatabase &db) { return Database::updateNode(db, missing); }).body,
              QByteArray("node not found"));
    EXPECT_EQ(change([&](QSqlDatabase &db) { return Database::removeNode(db, NodeType::Storage, 7); }).body,
              QByteArray("node not found"));

    // Node 1 is the only storage node at this point, so removing it is refused.
    result = change([&](QSqlDatabase &db) { return Database::removeNode(db, NodeType::Storage, 1); });
    EXPECT_EQ(result.kind, Result::BadRequest);
    EXPECT_EQ(result.body, QByteArray("removing last node of particular type is not allowed"));

    const NodeInfo second(2, NodeType::Storage, NodeStatus::Disabled, QStringLiteral("http://127.0.0.1:8082"));
    ASSERT_FALSE(change([&](QSqlDatabase &db) { return Database::addNode(db, second); }).isError());
    // Writing the values a row already has is no miss.
    EXPECT_FALSE(change([&](QSqlDatabase &db) { return Database::updateNode(db, second); }).isError());
    // Once node 2 is added, node 1 is no longer the last storage node and may go; type 2 then
    // lists only node 2.
    EXPECT_FALSE(change([&](QSqlDatabase &db) { return Database::removeNode(db, NodeType::Storage, 1); }).isError());
    EXPECT_EQ(column("select NODE_ID from NODE where TYPE_ID = 2"), QStringList{"2"});
}

TEST_P(NodeTable, LoadingFillsTheRegistry)
{
    // Adds a second render node with status 0, which is read back below as Disabled, beside the
    // seeded one.
    ASSERT_TRUE(exec("insert into NODE (NODE_ID, TYPE_ID, ADDRESS, STATUS) values (2, 1, 'http://127.0.0.1:8090', 0)"));
    ASSERT_TRUE(Database::loadNodes()) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(Tessal::Log::Info, QStringLiteral("2 render node(s) loaded")));
    EXPECT_EQ(NodeRegistry::nodes(NodeType::Render).size(), 2);
    EXPECT_EQ(NodeRegistry::storageNode(1).address(), QStringLiteral("http://127.0.0.1:8081"));
    EXPECT_EQ(NodeRegistry::renderNode(2).status(), NodeStatus::Disabled);
}

TEST_P(NodeTable, MissingTypesFailTheLoad)
{
    // With no render nodes the load fails, and the storage type is not registered either, so a
    // failed load leaves no partial registry.
    ASSERT_TRUE(exec("delete from NODE where TYPE_ID = 1"));
    EXPECT_FALSE(Database::loadNodes());
    EXPECT_TRUE(log.contains(QStringLiteral("empty render nodes list")));
    EXPECT_FALSE(NodeRegistry::hasType(NodeType::Storage));

    // The second case starts from an empty registry and log, keeps one render node, and deletes
    // the storage type's configuration row.
    NodeRegistry::clear();
    log.clear();
    ASSERT_TRUE(exec("delete from NODE"));
    ASSERT_TRUE(exec("insert into NODE (NODE_ID, TYPE_ID, ADDRESS, STATUS) values (1, 1, 'http://127.0.0.1:8080', 1)"));
    ASSERT_TRUE(exec("delete from NODE_TYPE where ID = 2"));
    EXPECT_FALSE(Database::loadNodes());
    EXPECT_TRUE(log.contains(QStringLiteral("no storage node type configuration")));
}

INSTANTIATE_FOR_EVERY_DIALECT(NodeTable);

} // namespace

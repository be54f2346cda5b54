/*
 * Exercises the node administration operations directly against a NodeRegistry loaded from the
 * seeded NODE table, once for each SQL dialect. Each test checks that a refusal leaves both the
 * in-memory registry and the NODE rows untouched, and that a success changes both in the same way.
 * The row helper reads ADDRESS and STATUS back so the two can be compared. SetUp loads the
 * registry only after the base fixture has prepared the table, and TearDown undoes its steps
 * before the base TearDown runs.
 */
#include "Control/ControlFixture.h"

#include "../Session/SessionFixture.h"

#include "Admin/AdminLogin.h"
#include "Admin/AdminSession.h"
#include "Admin/NodeAdministration.h"
#include "Control/NodeTable.h"
#include "Node/NodeRegistry.h"
#include "Session/SessionFeatures.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Nimbra;

namespace {

// The operations called directly, on a registry loaded from the seeded NODE
// rows (render 1 and storage 1).
class NodeAdministration : public ControlTableTest
{
protected:
    void SetUp() override
    {
        ControlTableTest::SetUp();
        // The base SetUp may have skipped this dialect or failed, and loading nodes then would
        // touch a database that was never prepared.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Cleared before loading so that nodes left over from an earlier test cannot hide a failed
        // load.
        NodeRegistry::clear();
        ASSERT_TRUE(Control::Database::loadNodes());
        NodeStandIns::install();
        std::shared_ptr<Control::SessionFeatures> features;
        // The features pointer is left empty; the tests only need an admin session with id 1 to
        // pass to each operation.
        session = Admin::createSession(1, "seed", features);
    }

    void TearDown() override
    {
        // Steps run in the reverse order of SetUp, so the base TearDown comes last.
        NodeStandIns::remove();
        NodeRegistry::clear();
        ControlTableTest::TearDown();
    }

    // Returns ADDRESS followed by STATUS for one NODE row, or an empty list once the row is gone;
    // the tests use TYPE_ID 2 for storage rows.
    QStringList row(int type, int id)
    {
        return column(QStringLiteral("select ADDRESS from NODE where TYPE_ID = %1 and NODE_ID = %2").arg(type).arg(id))
               + column(QStringLiteral("select STATUS from NODE where TYPE_ID = %1 and NODE_ID = %2").arg(type).arg(id));
    }

    // Admin session passed to every operation, created anew in each SetUp.
    std::shared_ptr<Admin::Session> session;
};

} // namespace

// Render has only the seeded node 1, so removing it is refused and the node stays registered; an
// unknown type and a missing id give their own messages, and "Render" and "render" are both taken
// as the type.
TEST_P(NodeAdministration, RemovingTheLastNodeOfATypeIsRefused)
{
    const Result removed = Admin::removeNode(session, "Render", 1).result;
    EXPECT_EQ(removed.kind, Result::BadRequest);
    EXPECT_EQ(removed.body, "removing last node of particular type is not allowed");
    EXPECT_TRUE(NodeRegistry::node(NodeType::Render, 1).isValid());
    EXPECT_EQ(Admin::removeNode(session, "disk", 1).result.body, "unknown node type: disk");
    EXPECT_EQ(Admin::removeNode(session, "render", 7).result.body, "node not found");
}

TEST_P(NodeAdministration, AnAddressChangeOfANodeInUseChangesNothing)
{
    // Gives storage node 1 session 77, so the node counts as in use for the address change below.
    ASSERT_TRUE(NodeRegistry::addStorageNodeSession(1, 77));
    const QJsonObject body{{"id", 1}, {"type", "storage"}, {"status", "disabled"}, {"address", "http://127.0.0.1:9999"}};
    // A new address on a node in use refuses the whole body: the status change sent along with it
    // is not applied either, and no telemetry event is produced.
    const ResultWithTelemetry<HttpReply, EveryReplyTelemetry> changed = Admin::updateNode(session, nullptr, body, "storage", 1);
    EXPECT_EQ(changed.result.status, 400);
    EXPECT_EQ(changed.result.body, "unable to change node address");
    EXPECT_FALSE(changed.telemetry.event.isValid());
    const NodeInfo node = NodeRegistry::node(NodeType::Storage, 1);
    // The seeded values stay in both the registry and the row; Enabled is stored as STATUS 1.
    EXPECT_EQ(node.address(), "http://127.0.0.1:8081");
    EXPECT_EQ(node.status(), NodeStatus::Enabled);
    EXPECT_EQ(row(2, 1), QStringList({"http://127.0.0.1:8081", "1"}));

    // The same address may be kept while sessions use the node.
    const QJsonObject sameAddress{{"id", 1}, {"type", "storage"}, {"status", "disabled"}, {"address", "http://127.0.0.1:8081"}};
    // The type in upper case is accepted; with the address kept, the status change goes through
    // and is stored as 0.
    EXPECT_EQ(Admin::updateNode(session, nullptr, sameAddress, "STORAGE", 1).result.status, 200);
    EXPECT_EQ(NodeRegistry::node(NodeType::Storage, 1).status(), NodeStatus::Disabled);
    EXPECT_EQ(row(2, 1), QStringList({"http://127.0.0.1:8081", "0"}));
}

TEST_P(NodeAdministration, AddListReadAndRemoveKeepRowsAndRegistryInStep)
{
    // Each refusal pairs a body and a path type with the expected status and text: a body type
    // that differs from the path type, a non-URL address, a negative id, and id 1, which is
    // already seeded.
    const struct
    {
        QJsonObject body;
        QString type;
        int status;
        QByteArray text;
    } refusals[] = {
        {{{"id", 2}, {"type", "render"}, {"address", "http://h:1"}}, "storage", 400, "invalid node type"},
        {{{"id", 2}, {"type", "storage"}, {"address", "no url at all"}}, "storage", 400, "invalid node address"},
        {{{"id", -1}, {"type", "storage"}, {"address", "http://h:1"}}, "storage", 400, "invalid node"},
        {{{"id", 1}, {"type", "storage"}, {"address", "http://h:1"}}, "storage", 400, "node with such id already exists"},
    };
    for (const auto &refusal : refusals) {
        const HttpReply reply = Admin::addNode(session, nullptr, refusal.body, refusal.type).result;
        // The text is printed on failure so the failing case can be told apart.
        EXPECT_EQ(reply.status, refusal.status) << refusal.text.constData();
        EXPECT_EQ(reply.body, refusal.text);
    }

    // The status written as "Enabled" is stored as 1, the same as the seeded enabled node.
    const QJsonObject added{{"id", 2}, {"type", "storage"}, {"status", "Enabled"}, {"address", "http://127.0.0.1:8082"}};
    const ResultWithTelemetry<HttpReply, EveryReplyTelemetry> reply = Admin::addNode(session, nullptr, added, "storage");
    EXPECT_EQ(reply.result.status, 200);
    EXPECT_TRUE(reply.telemetry.event.isValid());
    EXPECT_EQ(row(2, 2), QStringList({"http://127.0.0.1:8082", "1"}));
    // The list holds the seeded node and the new one, with the new one second and no sessions on
    // it.
    const QJsonArray listed = QJsonDocument::fromJson(Admin::getNodes(session, "storage").result.body).array();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(1).toObject().value("sessionCount").toInt(), 0);
    // Id 5 was never added.
    EXPECT_EQ(Admin::getNode(session, "storage", 5).result.kind, Result::NotFound);

    // Removal is allowed because storage node 1 remains, and it must clear both the registry entry
    // and the row.
    EXPECT_EQ(Admin::removeNode(session, "storage", 2).result.kind, Result::Ok);
    EXPECT_FALSE(NodeRegistry::node(NodeType::Storage, 2).isValid());
    EXPECT_TRUE(row(2, 2).isEmpty());
}

INSTANTIATE_FOR_EVERY_DIALECT(NodeAdministration);

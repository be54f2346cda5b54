/*
 * Tests how UserTaskContextManager shares contexts through ContextManager, using storage tables on
 * a database with the storage role registered. Each user id above zero has one UserTasksContext. A
 * remote study context is keyed by study UID and by how the PACS server is reached. Creating a
 * remote study context again for the same key returns the same context and adds a use. Each
 * release drops one use. When a user's last entry is released, that user's task context goes too.
 * The file also tests how common PACS servers are found by called AE title.
 */
#include "Contexts/ContextFactories.h"
#include "Contexts/UserTaskContextManager.h"
#include "Control/PacsServerTable.h"
#include "Contexts/UserTasksContext.h"

#include "Context/ContextManager.h"
#include "Dicom/Network/StudyListRecord.h"
#include "Remote/RemoteStudyContext.h"
#include "Sessions/StorageRoleFixture.h"
#include "StorageDatabase/StorageTablesFixture.h"

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

// Builds a server that differs from the others only in name, host and personal flag. The AE titles
// and port 104 are fixed, so every server made here answers to the AE title "PACS".
PacsServer server(const QString &name, const QString &host, bool personal = false)
{
    Tessal::Dicom::ConnectionParameters connection;
    connection.mode = 0;
    connection.callingAeTitle = QStringLiteral("USER-AE");
    connection.calledAeTitle = QStringLiteral("PACS");
    connection.host = host;
    connection.port = 104;
    return PacsServer::fromConnectionParameters(personal, name, connection);
}

Tessal::Dicom::StudyListRecord studyRecord(const QString &uid)
{
    Tessal::Dicom::StudyListRecord record;
    record.studyInstanceUid = uid;
    return record;
}

// Use count that the remote study context manager keeps for this context's id.
int remoteUses(const std::shared_ptr<RemoteStudyContext> &context)
{
    return ContextManager::managerFor(RemoteStudyContext::staticTypeName())->useCount(context->id());
}

// The storage role's managers over a database the remote study contexts
// read the user's stored part of a study from.
class UserTaskContextManagerTest : public StorageTablesTest
{
protected:
    // The storage role is registered only after the tables exist, and only if the base setup did
    // not skip or fail.
    void SetUp() override
    {
        StorageTablesTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Testing::registerStorageRole();
    }

    // Teardown runs in the reverse order of setup.
    void TearDown() override
    {
        Testing::unregisterStorageRole();
        StorageTablesTest::TearDown();
    }
};

TEST_P(UserTaskContextManagerTest, OneContextPerUserAndNoneWithoutUser)
{
    // User ids of zero or below get no task context.
    EXPECT_FALSE(UserTaskContextManager::userTasksContext(0));
    EXPECT_FALSE(UserTaskContextManager::userTasksContext(-4));
    const auto tasks = UserTaskContextManager::userTasksContext(5);
    ASSERT_TRUE(tasks);
    EXPECT_EQ(tasks->id(), 5);
    EXPECT_EQ(UserTaskContextManager::userTasksContext(5), tasks);
    EXPECT_EQ(ContextManager::findContext(UserTasksContext::staticTypeName(), 5), tasks);
    EXPECT_FALSE(ContextManager::findContext(UserTasksContext::staticTypeName(), 0));
}

TEST_P(UserTaskContextManagerTest, SameStudyAndServerShareOneRemoteContextUntilTheLastRelease)
{
    const auto first = UserTaskContextManager::createRemoteStudyContext(5, studyRecord("1.2.3"), server("A", "h1"));
    // Only how the server is reached makes the key.
    const auto second = UserTaskContextManager::createRemoteStudyContext(5, studyRecord("1.2.3"), server("B", "h1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(remoteUses(first), 2);
    EXPECT_EQ(first->userId(), 5);
    // A common server gives serverUserId 0. The personal server below gives the user's id, 5.
    EXPECT_EQ(first->serverUserId(), 0);
    const auto other = UserTaskContextManager::createRemoteStudyContext(5, studyRecord("1.2.3"), server("A", "h2", true));
    ASSERT_TRUE(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(other->serverUserId(), 5);

    const auto tasks = UserTaskContextManager::userTasksContext(5);
    UserTaskContextManager::releaseRemoteStudyContext(5, first);
    EXPECT_EQ(remoteUses(first), 1);
    // After two releases the first context has no uses, but the task context stays because `other`
    // still belongs to user 5.
    UserTaskContextManager::releaseRemoteStudyContext(5, first);
    EXPECT_EQ(remoteUses(first), 0);
    EXPECT_EQ(UserTaskContextManager::userTasksContext(5), tasks);

    // The last entry takes the user's task context with it.
    UserTaskContextManager::releaseRemoteStudyContext(5, other);
    EXPECT_FALSE(ContextManager::findContext(UserTasksContext::staticTypeName(), 5));
    const auto renewed = UserTaskContextManager::userTasksContext(5);
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, tasks);
}

TEST_P(UserTaskContextManagerTest, ReleaseForAUserWithoutTasksChangesNothing)
{
    const auto context = UserTaskContextManager::createRemoteStudyContext(5, studyRecord("1.2.4"), server("A", "h1"));
    ASSERT_TRUE(context);
    // User 6 has no entries, so this release leaves the count at 1.
    UserTaskContextManager::releaseRemoteStudyContext(6, context);
    EXPECT_EQ(remoteUses(context), 1);

    // Adding an existing context for user 6 adds one use, and the release below takes it back.
    EXPECT_TRUE(UserTaskContextManager::addRemoteStudyContext(6, context));
    EXPECT_EQ(remoteUses(context), 2);
    UserTaskContextManager::releaseRemoteStudyContext(6, context);
    EXPECT_EQ(remoteUses(context), 1);
    // No task context for user 6 remains once that release is done.
    EXPECT_FALSE(ContextManager::findContext(UserTasksContext::staticTypeName(), 6));
}

// The DICOM listener's lookup of the administrator's servers by AE title.
TEST_P(UserTaskContextManagerTest, CommonPacsServersByTheirAeTitle)
{
    ASSERT_FALSE(Control::Database::addCommonPacsServer(server("A", "h1")).isError());
    ASSERT_FALSE(Control::Database::addCommonPacsServer(server("B", "h2")).isError());
    // Matches are appended after what the list already holds, so "kept" stays first.
    QList<PacsServer> servers{server("kept", "h0")};
    // The result starts as a failure so the next check shows that the call overwrites it.
    Result result = Result::failure();
    EXPECT_FALSE(findCommonPacsServers(result, "PACS", servers, nullptr).isError());
    EXPECT_FALSE(result.isError());
    // Both added servers have the called AE title "PACS", so both are found, giving 1 + 2 entries.
    ASSERT_EQ(servers.size(), 3);
    EXPECT_EQ(servers[0].name(), "kept");
    EXPECT_FALSE(servers[1].isPersonal());
    servers.clear();
    // No server has the AE title "NOBODY", so nothing is appended and the call is still not an
    // error.
    EXPECT_FALSE(findCommonPacsServers(result, "NOBODY", servers, nullptr).isError());
    EXPECT_TRUE(servers.isEmpty());
}

TEST(RemoteStudyKeyTest, ServersCompareByHowTheyAreReached)
{
    const PacsServer base = server("A", "h1");
    PacsServer renamed = server("Other", "h1", true);
    Tessal::Dicom::ConnectionParameters charset = base.connectionParameters();
    charset.charset = 3;
    charset.trace = true;
    const PacsServer recoded = PacsServer::fromConnectionParameters(false, "A", charset);
    const RemoteStudyKey key{"1.2", base};
    EXPECT_EQ(key, (RemoteStudyKey{"1.2", renamed}));
    EXPECT_EQ(qHash(key), qHash(RemoteStudyKey{"1.2", recoded}));
    EXPECT_EQ(key, (RemoteStudyKey{"1.2", recoded}));
    EXPECT_FALSE(key == (RemoteStudyKey{"1.3", base}));
    EXPECT_FALSE(key == (RemoteStudyKey{"1.2", server("A", "h2")}));
}

// Only the SQLite dialect is instantiated here, and each test name takes the dialect's name.
INSTANTIATE_TEST_SUITE_P(Sqlite, UserTaskContextManagerTest,
                         ::testing::Values(Dialect{"SQLite", Nimbra::DatabaseType::Sqlite}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

} // namespace

} // namespace Nimbra::Storage

/*
 * Tests the per-user PACS server table against every database dialect: adding, reading back,
 * updating, renaming and removing servers, and finding them by calling and called AE title. The
 * fixture gives each test the same starting rows, so every test runs against one stored server,
 * "main", of user 1. Failures are checked through the error code string that errorOf returns. Raw
 * columns are read or overwritten with scalar and exec to check how stored text maps to the
 * connection's mode and charset.
 */
#include "StorageDatabase/StorageTablesFixture.h"

#include "StorageDatabase/ScuTable.h"
#include "StorageDatabase/UserPacsServerTable.h"

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

// Only the name, calling title, mode and charset vary. The defaults of mode 1 and charset 1 are
// the values ServersReadBackAsStored expects to read back.
PacsServer server(const QString &name, const QString &scu, int mode = 1, int charset = 1)
{
    Tessal::Dicom::ConnectionParameters connection;
    connection.mode = mode;
    connection.callingAeTitle = scu;
    connection.calledAeTitle = QStringLiteral("PACS");
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = 4242;
    connection.charset = charset;
    connection.trace = true;
    return PacsServer::fromConnectionParameters(true, name, connection);
}

// User 1 has USER-AE and USER-AE2, user 2 has USER2-AE.
class UserPacsServers : public StorageTablesTest
{
protected:
    void SetUp() override
    {
        StorageTablesTest::SetUp();
        // Stops when the base fixture skipped this dialect or failed, since adding rows then has
        // no database to go to.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Titles are added before the server that calls from one; a server whose calling title is
        // not its user's is refused with userScuNotFound.
        ASSERT_FALSE(Database::addUserScu(1, "USER-AE2").isError());
        ASSERT_FALSE(Database::addUser(2, "USER2-AE").isError());
        ASSERT_FALSE(Database::addUserPacsServer(1, server("main", "USER-AE")).isError());
    }
};

TEST_P(UserPacsServers, ServersReadBackAsStored)
{
    PacsServer read;
    ASSERT_FALSE(Database::findUserPacsServer(1, "main", &read).isError());
    EXPECT_TRUE(read.isPersonal());
    const Tessal::Dicom::ConnectionParameters connection = read.connectionParameters();
    EXPECT_EQ(connection.mode, 1);
    EXPECT_EQ(connection.callingAeTitle, "USER-AE");
    EXPECT_EQ(connection.calledAeTitle, "PACS");
    EXPECT_EQ(connection.port, 4242);
    EXPECT_EQ(connection.charset, 1);
    EXPECT_TRUE(connection.trace);
    // Mode 1 is stored as the text "C-GET".
    EXPECT_EQ(scalar("select RETRIEVE_MODE from USER_PACS_SERVER").toString(), "C-GET");
    // The lookup is keyed by user as well as name, so user 2 does not see user 1's "main".
    EXPECT_EQ(errorOf(Database::findUserPacsServer(2, "main", &read)), "pacsServerNotFound");

    // Texts written by other programs: any case of the two modes, unknown sets.
    struct Case
    {
        const char *mode;
        const char *charset;
        int expectedMode;
        int expectedCharset;
    };
    // The mode texts "c-get" and "CGET" read as mode 1, while "get" and "C-MOVE" read as 0. The
    // charset texts "UTF8" and "latin" read as 1 and 2, while the unknown "koi8" and the empty
    // text read as 0.
    const Case cases[] = {{"c-get", "UTF8", 1, 1}, {"CGET", "latin", 1, 2}, {"get", "koi8", 0, 0}, {"C-MOVE", "", 0, 0}};
    for (const Case &c : cases) {
        ASSERT_TRUE(exec(QString("update USER_PACS_SERVER set RETRIEVE_MODE = '%1', CHARACTER_SET = '%2'")
                             .arg(c.mode, c.charset)));
        ASSERT_FALSE(Database::findUserPacsServer(1, "main", &read).isError());
        EXPECT_EQ(read.connectionParameters().mode, c.expectedMode) << c.mode;
        EXPECT_EQ(read.connectionParameters().charset, c.expectedCharset) << c.charset;
    }
    // After the loop, read holds charset 0, and writing it back stores an empty CHARACTER_SET.
    ASSERT_FALSE(Database::updateUserPacsServer(1, "main", read).isError());
    EXPECT_EQ(scalar("select CHARACTER_SET from USER_PACS_SERVER").toString(), "");
}

TEST_P(UserPacsServers, NamesAreUniquePerUserAndTitlesMustBeTheUsers)
{
    // A name is refused when the same user already has it, even with a different calling title.
    EXPECT_EQ(errorOf(Database::addUserPacsServer(1, server("main", "USER-AE2"))), "pacsServerAlreadyExists");
    // The same name is accepted for another user.
    EXPECT_FALSE(Database::addUserPacsServer(2, server("main", "USER2-AE")).isError());
    // A title of another user, or of no user, counts as not found for this user.
    EXPECT_EQ(errorOf(Database::addUserPacsServer(1, server("other", "USER2-AE"))), "userScuNotFound");
    EXPECT_EQ(errorOf(Database::addUserPacsServer(1, server("other", "STORAGE-AE"))), "userScuNotFound");

    ASSERT_FALSE(Database::addUserPacsServer(1, server("second", "USER-AE2")).isError());
    // Renaming onto a name the user already has is refused as well.
    EXPECT_EQ(errorOf(Database::updateUserPacsServer(1, "second", server("main", "USER-AE2"))), "pacsServerAlreadyExists");
    EXPECT_EQ(errorOf(Database::updateUserPacsServer(1, "second", server("second", "USER2-AE"))), "userScuNotFound");
    EXPECT_EQ(errorOf(Database::updateUserPacsServer(1, "missing", server("x", "USER-AE"))), "pacsServerNotFound");
    EXPECT_FALSE(Database::updateUserPacsServer(1, "second", server("second", "USER-AE", 0)).isError());
    // A rename changes the existing row: the list below still holds two servers.
    ASSERT_FALSE(Database::updateUserPacsServer(1, "second", server("renamed", "USER-AE")).isError());

    QVector<PacsServer> servers;
    ASSERT_FALSE(Database::userPacsServers(1, &servers).isError());
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers.at(0).name(), "main");
    EXPECT_EQ(servers.at(1).name(), "renamed");
}

TEST_P(UserPacsServers, RemovalAndLookupByTitles)
{
    QVector<PacsServer> servers;
    int user = 0;
    ASSERT_FALSE(Database::findPacsServers("USER-AE", "PACS", &servers, &user).isError());
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(user, 1);
    servers.clear();
    ASSERT_FALSE(Database::findPacsServers("USER-AE", "OTHER", &servers, &user).isError());
    EXPECT_TRUE(servers.isEmpty());
    // When no server matches, user is set to -1 and the list stays empty.
    EXPECT_EQ(user, -1);

    EXPECT_EQ(errorOf(Database::removeUserPacsServer(2, "main")), "pacsServerNotFound");
    ASSERT_FALSE(Database::removeUserPacsServer(1, "main").isError());
    EXPECT_EQ(errorOf(Database::removeUserPacsServer(1, "main")), "pacsServerNotFound");

    // A server goes with the title it calls from.
    ASSERT_FALSE(Database::addUserPacsServer(1, server("second", "USER-AE2")).isError());
    // Removing a calling title removes the servers that call from it; the count is 0 because
    // "main" was removed above.
    ASSERT_FALSE(Database::removeUserScu(1, "USER-AE2").isError());
    EXPECT_EQ(count("select count(*) from USER_PACS_SERVER"), 0);
}

} // namespace

// Each test runs once for each supported database dialect.
INSTANTIATE_FOR_EVERY_DIALECT(UserPacsServers);

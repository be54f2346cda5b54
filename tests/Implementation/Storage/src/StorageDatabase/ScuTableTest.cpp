/*
 * Tests the SCU title table of the storage database against each SQL dialect. It covers validation
 * and uniqueness of new titles, lookups of owners and default titles, and the order of checks when
 * adding users. It also covers the rule that default titles change only through their setters, and
 * how renaming and removing a title carry over to the PACS server rows that use it.
 */
#include "StorageDatabase/StorageTablesFixture.h"

#include "StorageDatabase/ScuTable.h"

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

class ScuTable : public StorageTablesTest
{
protected:
    void SetUp() override
    {
        StorageTablesTest::SetUp();
        // The base SetUp may skip or fail fatally, and ASSERT there only leaves that function, so
        // this check keeps the extra rows from being added.
        if (IsSkipped() || HasFatalFailure())
            return;
        // User 1 and the node come with the schema; user 2 owns a second title.
        ASSERT_FALSE(Database::addUser(2, "USER2-AE").isError());
        ASSERT_FALSE(Database::addUserScu(2, "USER2-EXTRA").isError());
    }
};

TEST_P(ScuTable, NewTitlesMustBeValidAndFree)
{
    struct Case
    {
        const char *title;
        int kind;
        const char *error;
    };
    // Titles are refused when empty, over 16 characters, holding a backslash or a non-ASCII
    // letter, or made only of spaces. Titles held by the node, user 1 or user 2 are refused as
    // taken, and the 16-character title is accepted.
    const Case cases[] = {
        {"", Result::BadRequest, "invalidScu"},
        {"SEVENTEEN-CHARS-X", Result::BadRequest, "invalidScu"},
        {"BACK\\SLASH", Result::BadRequest, "invalidScu"},
        {"NON-ASCII-\u00c4", Result::BadRequest, "invalidScu"},
        {"    ", Result::BadRequest, "invalidScu"},
        {"STORAGE-AE", Result::BadRequest, "scuAlreadyExisits"},
        {"USER-AE", Result::BadRequest, "scuAlreadyExisits"},
        {"USER2-EXTRA", Result::BadRequest, "scuAlreadyExisits"},
        {"SIXTEEN-CHARS-OK", Result::Ok, ""},
    };
    for (const Case &c : cases) {
        const Result result = Database::addUserScu(2, QString::fromUtf8(c.title));
        EXPECT_EQ(result.kind, c.kind) << c.title;
        EXPECT_EQ(errorOf(result), c.error) << c.title;
    }
    // User 2 ends with three titles: its default, USER2-EXTRA and the one accepted above.
    EXPECT_EQ(count("select count(*) from SCU where USER_ID = 2"), 3);
}

TEST_P(ScuTable, LookupsFindOwnersAndDefaults)
{
    int user = -1;
    bool isDefault = false;
    ASSERT_FALSE(Database::findScu("STORAGE-AE", &user, &isDefault).isError());
    // The node title is reported as owned by user 0 and as a default.
    EXPECT_EQ(user, 0);
    EXPECT_TRUE(isDefault);
    ASSERT_FALSE(Database::findScu("USER2-EXTRA", &user, &isDefault).isError());
    EXPECT_EQ(user, 2);
    EXPECT_FALSE(isDefault);
    EXPECT_EQ(errorOf(Database::findScu("NOBODY", &user, &isDefault)), "userScuNotFound");

    EXPECT_FALSE(Database::hasUserScu(2, "USER2-EXTRA").isError());
    // A title of another user is not found for user 1.
    EXPECT_EQ(Database::hasUserScu(1, "USER2-EXTRA").kind, Result::NotFound);

    QStringList titles;
    QString defaultTitle;
    ASSERT_FALSE(Database::userScus(2, &titles, &defaultTitle).isError());
    titles.sort();
    EXPECT_EQ(titles, QStringList({"USER2-AE", "USER2-EXTRA"}));
    EXPECT_EQ(defaultTitle, "USER2-AE");
    QStringList none;
    // A user with no titles gets a not-found error from userScus but an integrity error from
    // userDefaultScu.
    EXPECT_EQ(errorOf(Database::userScus(5, &none, &defaultTitle)), "userScuNotFound");

    QString title;
    ASSERT_FALSE(Database::nodeScu(&title).isError());
    EXPECT_EQ(title, "STORAGE-AE");
    ASSERT_FALSE(Database::userDefaultScu(1, &title).isError());
    EXPECT_EQ(title, "USER-AE");
    EXPECT_EQ(errorOf(Database::userDefaultScu(5, &title)), "databaseIntegrityError");
}

TEST_P(ScuTable, AddingAnExistingUserFailsBeforeTheTitleCheck)
{
    // User 2 already exists, so its empty title is never checked.
    EXPECT_EQ(errorOf(Database::addUser(2, "")), "userAlreadyExists");
    EXPECT_EQ(errorOf(Database::addUser(3, "USER-AE")), "scuAlreadyExisits");
    // The failed add leaves no user row for user 3.
    EXPECT_EQ(count("select count(*) from STORAGE_USER where ID = 3"), 0);
    // A title for a user the storage does not know fails on the foreign key.
    EXPECT_EQ(errorOf(Database::addUserScu(9, "ORPHAN-AE")), "databaseError");
}

TEST_P(ScuTable, DefaultTitlesChangeOnlyThroughTheDefaultSetter)
{
    // The default title can be neither removed nor renamed directly.
    EXPECT_EQ(errorOf(Database::removeUserScu(2, "USER2-AE")), "unableToChangeDefaultScu");
    EXPECT_EQ(errorOf(Database::renameUserScu(2, "USER2-AE", "RENAMED")), "unableToChangeDefaultScu");

    // The current default passes its own check; another user's title does not.
    EXPECT_FALSE(Database::setUserDefaultScu(2, "USER2-AE").isError());
    EXPECT_EQ(errorOf(Database::setUserDefaultScu(2, "USER-AE")), "scuAlreadyExisits");
    // A free title given to the setter becomes the new default.
    EXPECT_FALSE(Database::setUserDefaultScu(2, "USER2-NEW").isError());
    QString title;
    ASSERT_FALSE(Database::userDefaultScu(2, &title).isError());
    EXPECT_EQ(title, "USER2-NEW");

    EXPECT_FALSE(Database::setNodeScu("STORAGE-AE").isError());
    // The node setter applies the same rule: its own title passes, a user's title is taken, and a
    // free one is accepted.
    EXPECT_EQ(errorOf(Database::setNodeScu("USER2-EXTRA")), "scuAlreadyExisits");
    EXPECT_FALSE(Database::setNodeScu("NODE-AE").isError());
    ASSERT_FALSE(Database::nodeScu(&title).isError());
    EXPECT_EQ(title, "NODE-AE");
}

TEST_P(ScuTable, RenamingAndRemovingFollowThePacsServers)
{
    ASSERT_TRUE(exec("insert into USER_PACS_SERVER (USER_ID, NAME, RETRIEVE_MODE, SCU_AE_TITLE, SCP_AE_TITLE, "
                     "SCP_ADDRESS, SCP_PORT, CHARACTER_SET) values (2, 'pacs', 'C-GET', 'USER2-EXTRA', 'PACS', "
                     "'127.0.0.1', 104, 'utf8')"));
    // Renaming a title to itself succeeds.
    EXPECT_FALSE(Database::renameUserScu(2, "USER2-EXTRA", "USER2-EXTRA").isError());
    ASSERT_FALSE(Database::renameUserScu(2, "USER2-EXTRA", "USER2-OTHER").isError());
    // The rename is carried into the PACS server row that used the old title.
    EXPECT_EQ(scalar("select SCU_AE_TITLE from USER_PACS_SERVER").toString(), "USER2-OTHER");

    const Result missing = Database::renameUserScu(2, "NOT-MINE", "FREE-AE");
    // Renaming a title the user lacks is an internal error, while removing such a title below
    // reports no error.
    EXPECT_EQ(missing.kind, Result::InternalError);
    EXPECT_EQ(errorOf(missing), "userScuNotFound");

    EXPECT_FALSE(Database::removeUserScu(2, "NOT-MINE").isError());
    ASSERT_FALSE(Database::removeUserScu(2, "USER2-OTHER").isError());
    // Removing the title also deletes the PACS server row that used it, leaving only the default
    // title for user 2.
    EXPECT_EQ(count("select count(*) from USER_PACS_SERVER"), 0);
    EXPECT_EQ(count("select count(*) from SCU where USER_ID = 2"), 1);
}

} // namespace

// Creates one run of every ScuTable test for each SQL dialect.
INSTANTIATE_FOR_EVERY_DIALECT(ScuTable);

/*
 * Tests the storage import routes: create, finish, close and the post to /import. Each must be
 * refused with a given status and message when a parameter is missing or malformed, the session
 * has the wrong type, or the page or import belongs to another session. The tests then check that
 * the import records the page's user, the event queue and a receiver data source. It must be
 * listed for every session whose page refers to it, and it goes away on close or when its page is
 * closed.
 */
#include "Sessions/StorageRoleFixture.h"

#include "Context/ContextManager.h"
#include "Import/ImportContext.h"
#include "Sessions/DataSourceUserId.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSession.h"

namespace Nimbra::Storage::Testing {

namespace {

using ImportRoutesTest = StorageRoleTest;

// Parameters, sessions and contexts are checked before anything is made.
TEST_F(ImportRoutesTest, BindingAndOwnershipRefusals)
{
    createPage(1, 7, 10, 20);
    createPage(2, 8, 11, 21);
    // Session 3 is made through the route with user 0, and the cases show it cannot create
    // imports.
    ASSERT_EQ(storageRequest("/session/create", "id=3&user=0", "{}").status, 201);
    // Import 5 on page 10 of session 1 with queue 20; the duplicate-id and foreign-session cases
    // below rely on it.
    ASSERT_EQ(storageRequest("/import/create", "id=5&pageContext=10&session=1&eventQueue=20").status, 201);

    const struct
    {
        const char *path;
        const char *query;
        int status;
        const char *body;
    } cases[] = {
        {"/import/create", "id=abc&pageContext=xyz&session=1", 400, "unable to convert request param #1: xyz to long integer"},
        {"/import/create", "id=6&pageContext=10", 400, "no storage session specified"},
        {"/import/create", "id=6&pageContext=10&session=3", 400, "invalid storage session type"},
        {"/import/create", "id=6&pageContext=99&session=1", 500, "page context not found"},
        {"/import/create", "id=6&pageContext=11&session=1", 403, "foreign session page context"},
        {"/import/create", "id=5&pageContext=10&session=1", 400, "import context creation error (duplicate context id)"},
        {"/import/finish", "session=1", 400, "no import context id specified"},
        {"/import/finish", "id=77&session=1", 500, "import context not found"},
        {"/import/finish", "id=5&session=2", 403, "foreign session import context"},
        {"/import/close", "id=5&session=2", 403, "foreign session import context"},
        {"/import", "type=zip&password=&id=5&session=1", 400, "query item expected: cdPosition"},
        {"/import", "type=zip&cdPosition=0&password=&id=5&session=2", 403, "foreign session import context"},
    };
    for (const auto &c : cases) {
        // Only the /import path carries a body; the other routes are sent an empty one.
        const bool post = QLatin1String(c.path) == QLatin1String("/import");
        const StorageReply reply = storageRequest(c.path, c.query, post ? QByteArray("body") : QByteArray());
        EXPECT_EQ(reply.status, c.status) << c.path << "?" << c.query;
        EXPECT_EQ(reply.body, c.body) << c.path << "?" << c.query;
    }
    const auto import = ImportContext::find(5);
    ASSERT_TRUE(import);
    EXPECT_EQ(import->userId(), 7);
    EXPECT_EQ(import->eventQueueId(), 20);
    // The import's data source pairs "receiver" with its own id 5.
    EXPECT_EQ(import->dataSource(), DataSource("receiver", 5));
    const auto own = std::dynamic_pointer_cast<Session>(ContextManager::findContext(Session::staticTypeName(), 1));
    const auto other = std::dynamic_pointer_cast<Session>(ContextManager::findContext(Session::staticTypeName(), 2));
    EXPECT_EQ(importContextsOfSession(*own), QVector<std::shared_ptr<ImportContext>>{import});
    EXPECT_TRUE(importContextsOfSession(*other).isEmpty());
    // Another page that refers to the import sees it too.
    ContextManager::findContext(PageContext::staticTypeName(), 11)->addReference(ImportContext::staticTypeName(), 5);
    EXPECT_EQ(importContextsOfSession(*other), QVector<std::shared_ptr<ImportContext>>{import});
    // The data source resolves to the page's user 7.
    EXPECT_EQ(dataSourceUserId(import->dataSource(), import.get()), 7);

    EXPECT_EQ(storageRequest("/import/close", "id=5&session=1").status, 200);
    EXPECT_FALSE(ImportContext::find(5));
    // Closing a second time finds no import context.
    EXPECT_EQ(storageRequest("/import/close", "id=5&session=1").body, "import context not found");
}

// A closed page takes its imports with it.
TEST_F(ImportRoutesTest, ImportsLeaveWithTheirPage)
{
    createPage(1, 7, 10, 20);
    ASSERT_EQ(storageRequest("/import/create", "id=5&pageContext=10&session=1").status, 201);
    // Without an eventQueue parameter the import's queue id is -1.
    EXPECT_EQ(ImportContext::find(5)->eventQueueId(), -1);
    ASSERT_EQ(storageRequest("/pageContext/close", "id=10&session=1").status, 200);
    EXPECT_FALSE(ImportContext::find(5));
}

} // namespace

} // namespace Nimbra::Storage::Testing

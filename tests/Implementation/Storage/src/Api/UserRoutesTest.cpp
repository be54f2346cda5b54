/*
 * Exercises the storage routes for users, for a user's SCU titles and personal servers, and for
 * the node's own title, once per database dialect. Each test starts from the schema's rows plus
 * what SetUp adds: user 7 with title SEVEN-AE, session 70 of user 7 and session 71 of user 0.
 * Requests go through storageRequest. Replies are checked by status, by plain-text body or by the
 * word in a JSON "error" field.
 */
#include "Sessions/StorageRoleFixture.h"
#include "StorageDatabase/StorageTablesFixture.h"

#include "StorageDatabase/ScuTable.h"

#include <QJsonDocument>

using namespace Nimbra;
using namespace Nimbra::Storage::Testing;

namespace {

// Parses a reply body as a JSON object; a body that is not a JSON object gives an empty object, so
// a comparison against it fails instead of throwing.
QJsonObject jsonObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// Reads the word the routes put into a JSON body's "error" field; it is empty when the body is
// plain text or has no such field.
QString errorWord(const StorageReply &reply)
{
    return jsonObject(reply.body).value("error").toString();
}

// The schema brings user 1 ("USER-AE") and the node's title ("STORAGE-AE").
class UserRoutes : public StorageTablesTest
{
protected:
    void SetUp() override
    {
        StorageTablesTest::SetUp();
        // When the base skips this dialect or fails, nothing is registered, so registered stays
        // false and TearDown does not unregister.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The storage role must be registered before any route answers; registered records this so
        // TearDown undoes only what SetUp did.
        registerStorageRole();
        registered = true;
        ASSERT_EQ(storageRequest("/user/add", "id=7&scu=SEVEN-AE").status, 200);
        // Session 70 belongs to user 7, so the session-based routes below act on that user's rows.
        ASSERT_EQ(storageRequest("/session/create", "id=70&user=7", "{}").status, 201);
        // Session 71 has user 0; the refusal cases expect it to be turned down as "invalid storage
        // session type".
        ASSERT_EQ(storageRequest("/session/create", "id=71&user=0", "{}").status, 201);
    }

    void TearDown() override
    {
        if (registered)
            unregisterStorageRole();
        StorageTablesTest::TearDown();
    }

    bool registered = false;
};

TEST_P(UserRoutes, ScuTitlesOfTheSessionsUser)
{
    // A new user's list holds only the title given at /user/add, and that title is also its
    // default.
    const StorageReply fresh = storageRequest("/user/get/scu", "session=70");
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(jsonObject(fresh.body), jsonObject(R"({"default":"SEVEN-AE","list":["SEVEN-AE"]})"));

    // USER-AE is already the title of user 1, so user 7 cannot take it.
    const StorageReply taken = storageRequest("/user/add/scu", "session=70&scu=USER-AE");
    EXPECT_EQ(taken.status, 400);
    EXPECT_EQ(errorWord(taken), "scuAlreadyExisits");
    EXPECT_EQ(storageRequest("/user/add/scu", "session=70&scu=SEVEN-B").status, 200);
    EXPECT_EQ(storageRequest("/user/update/scu", "session=70&scu=SEVEN-B&update=SEVEN-C").status, 200);
    // The default title cannot be renamed, although the non-default SEVEN-B was renamed to SEVEN-C
    // just before.
    const StorageReply defaultRename = storageRequest("/user/update/scu", "session=70&scu=SEVEN-AE&update=SEVEN-D");
    EXPECT_EQ(errorWord(defaultRename), "unableToChangeDefaultScu");
    const QJsonObject two = jsonObject(storageRequest("/user/get/scu", "session=70").body);
    // The list now holds SEVEN-AE and SEVEN-C.
    EXPECT_EQ(two.value("list").toArray().size(), 2);
    EXPECT_TRUE(two.value("list").toArray().contains("SEVEN-C"));
    EXPECT_EQ(storageRequest("/user/remove/scu", "session=70&scu=SEVEN-C").status, 200);
    // After the removal the reply equals the fresh one, which shows the refused rename of the
    // default changed nothing.
    EXPECT_EQ(jsonObject(storageRequest("/user/get/scu", "session=70").body), jsonObject(fresh.body));

    struct Case
    {
        const char *path;
        const char *query;
        QByteArray body;
    };
    // Each case is refused with 400 and a plain-text body rather than a JSON error: a session of
    // user 0, a missing scu item, and no session at all.
    const Case refused[] = {
        {"/user/get/scu", "session=71", "invalid storage session type"},
        {"/user/add/scu", "session=70", "query item expected: scu"},
        {"/user/get/scu", "", "no storage session specified"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.path);
        const StorageReply reply = storageRequest(c.path, c.query);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, c.body);
    }
}

TEST_P(UserRoutes, PersonalServersOfTheSessionsUserAndOfAnyUserForTheAdministrator)
{
    // Not personal, or without the called title its table needs.
    for (const QByteArray &invalid : {QByteArray(R"({"name":"A","host":"h","scp":"PACS"})"),
                                      QByteArray(R"({"personal":true,"name":"A","host":"h","scu":"SEVEN-AE"})")}) {
        const StorageReply refused = storageRequest("/user/add/server", "session=70", invalid);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, "invalid server");
    }
    // A complete personal server bound to the user's own title; adding it a second time is
    // refused.
    const QByteArray server = R"({"personal":true,"name":"A","scp":"PACS","host":"h","port":104,"scu":"SEVEN-AE"})";
    EXPECT_EQ(storageRequest("/user/add/server", "session=70", server).status, 200);
    EXPECT_EQ(errorWord(storageRequest("/user/add/server", "session=70", server)), "pacsServerAlreadyExists");

    const QByteArray renamed = R"({"personal":true,"name":"B","scp":"PACS","host":"h2","port":104,"scu":"SEVEN-AE"})";
    // The name item picks the row to change, and the body may rename that row.
    EXPECT_EQ(storageRequest("/user/update/server", "session=70&name=A", renamed).status, 200);
    const QJsonArray own = QJsonDocument::fromJson(storageRequest("/user/get/servers", "session=70").body).array();
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own[0].toObject().value("name").toString(), "B");
    EXPECT_EQ(own[0].toObject().value("host").toString(), "h2");

    // The administrator forms reach the same rows by user id; "get" stays a
    // literal segment beside the id parameter.
    const QJsonArray byId = QJsonDocument::fromJson(storageRequest("/user/7/get/servers", "").body).array();
    // For user 7, the id-based list equals the session-based one.
    EXPECT_EQ(byId, own);
    EXPECT_EQ(QJsonDocument::fromJson(storageRequest("/user/1/get/servers", "").body).array(), QJsonArray());
    // The server names SEVEN-AE, which is not a title of user 1.
    EXPECT_EQ(errorWord(storageRequest("/user/1/add/server", "", server)), "userScuNotFound");
    EXPECT_EQ(storageRequest("/user/7/remove/server", "name=B").status, 200);
    // After the id-based removal of B, the session route no longer finds that server.
    EXPECT_EQ(errorWord(storageRequest("/user/remove/server", "session=70&name=B")), "pacsServerNotFound");
}

TEST_P(UserRoutes, StorageUsersAndTheNodeTitle)
{
    const StorageReply user = storageRequest("/user/get", "id=7");
    EXPECT_EQ(user.status, 200);
    EXPECT_EQ(jsonObject(user.body), jsonObject(R"({"id":7,"scu":"SEVEN-AE"})"));
    EXPECT_EQ(errorWord(storageRequest("/user/add", "id=7&scu=OTHER-AE")), "userAlreadyExists");
    EXPECT_EQ(storageRequest("/user/update", "id=7&scu=SEVEN-NEW").status, 200);
    EXPECT_EQ(jsonObject(storageRequest("/user/get", "id=7").body).value("scu").toString(), "SEVEN-NEW");
    // The id item must be an integer; the plain-text reply names the parameter's index and value.
    EXPECT_EQ(storageRequest("/user/get", "id=seven").body, "unable to convert request param #0: seven to integer");

    const StorageReply node = storageRequest("/node/get/scu", "");
    EXPECT_EQ(node.status, 200);
    EXPECT_EQ(node.body, "STORAGE-AE");
    // An empty scu is refused, and the node title stays STORAGE-AE until the next call.
    const StorageReply empty = storageRequest("/node/set/scu", "scu=");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, "empty scu");
    EXPECT_EQ(storageRequest("/node/set/scu", "scu=NODE-NEW").status, 200);
    EXPECT_EQ(storageRequest("/node/get/scu", "").body, "NODE-NEW");
}

} // namespace

// Runs each UserRoutes test once for every database dialect.
INSTANTIATE_FOR_EVERY_DIALECT(UserRoutes);

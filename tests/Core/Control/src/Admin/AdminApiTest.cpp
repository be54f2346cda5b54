/*
 * Integration tests for the control server's administrator API, instantiated once per SQL dialect.
 * The storage role is stood in by routes added to Storage::routeTree. These routes answer from a
 * process-wide script of replies keyed by path and record every call with its decoded query, so
 * tests can check what the control role asked storage to do. The AdminApi fixture extends
 * UserApiTest: it resets the script and installs default replies in SetUp. It also adds helpers
 * for logging in as administrator, for flushing the event journal before SQL reads, and for
 * reading the Content-Range header. The tests cover login and lockout, refusal of administrator
 * routes to other sessions, user creation with its storage counterpart, paging and sorting,
 * journaling, API keys, and settings held by account 0.
 */
#include "../User/UserApiFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpRoute.h"
#include "Journal/UserEventJournalThread.h"
#include "Session/ControlSessionParts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <mutex>

using namespace Nimbra;

namespace {

// The storage role's administrator paths, scripted: each call is recorded
// with its decoded query.
struct StorageScript
{
    // Every access takes this mutex, since both the route handler and the test body read and write
    // the script.
    std::mutex mutex;
    // Keyed by path, each entry holds a status and a body. A path with no entry answers 200 with
    // an empty body.
    QHash<QString, QPair<int, QByteArray>> replies;
    QStringList calls;
};

// A function-local static, so the capture-free handler can reach it. It lives for the whole
// process, which is why SetUp clears it for each test.
StorageScript &script()
{
    static StorageScript instance;
    return instance;
}

void answerStorage(HttpResponse &response, HttpRequestParser &request)
{
    const QString path = request.url().path();
    std::lock_guard<std::mutex> lock(script().mutex);
    // The query is recorded fully decoded, so a call reads like "/user/add?id=5&scu=AEu2", and
    // characters such as '&' and '%' appear as sent (see the server title test).
    script().calls.append(path + "?" + request.query().toString(QUrl::FullyDecoded));
    const QPair<int, QByteArray> reply = script().replies.value(path, {200, QByteArray()});
    // The content type is picked from the first byte: a body starting with '{' is sent as JSON,
    // and anything else, such as "STORAGE-AE", as plain text.
    response.set(reply.first, reply.second,
                 reply.second.startsWith('{') ? QByteArrayLiteral("Content-Type: application/json\r\n")
                                              : QByteArrayLiteral("Content-Type: text/plain\r\n"));
}

class AdminApi : public UserApiTest
{
protected:
    void SetUp() override
    {
        // Stops if the base fixture skipped or failed fatally, so no storage routes are added for
        // a server that is not running.
        UserApiTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        {
            std::lock_guard<std::mutex> lock(script().mutex);
            script().replies.clear();
            script().calls.clear();
        }
        // Each scripted path answers both GET and POST with the same handler.
        for (const char *path : {"/user/add", "/user/get", "/user/update", "/node/get/scu", "/node/set/scu"})
            HttpRoute(&Storage::routeTree(), QString::fromLatin1(path))
                .add(Http::Get, answerStorage)
                .add(Http::Post, answerStorage);
        // Default replies. The storage node id is 2 and the title is "AEu2", and that title is
        // expected later in the add call and as a new user's scu. The server title is
        // "STORAGE-AE".
        storageReply("/user/get", 200, R"({"id":2,"scu":"AEu2"})");
        storageReply("/node/get/scu", 200, "STORAGE-AE");
    }

    static void storageReply(const QString &path, int status, const QByteArray &body)
    {
        std::lock_guard<std::mutex> lock(script().mutex);
        script().replies.insert(path, {status, body});
    }

    static QStringList storageCalls()
    {
        std::lock_guard<std::mutex> lock(script().mutex);
        return script().calls;
    }

    // The default argument is the administrator password the tests rely on, so callers pass only a
    // wrong or changed password.
    ControlAnswer adminLogin(const QString &password = QStringLiteral("prixl"))
    {
        return controlRequest(Http::Post, "/control/session",
                              QJsonDocument(QJsonObject{{"login", "admin"}, {"password", password}}).toJson());
    }

    // Returns the "sessionId=…&sessionKey=…" query that request() takes. It uses EXPECT rather
    // than ASSERT because gtest's ASSERT macros cannot be used in a function that returns a value.
    QString loginAdmin()
    {
        const ControlAnswer opened = adminLogin();
        EXPECT_EQ(opened.status, 201) << opened.body.constData();
        const QJsonObject reply = opened.json();
        return QStringLiteral("sessionId=%1&sessionKey=%2")
            .arg(reply.value("id").toVariant().toLongLong())
            .arg(reply.value("key").toString());
    }

    ControlAnswer put(const QString &session, const QString &path, const QJsonObject &body)
    {
        return request(Http::Put, session, path, QJsonDocument(body).toJson());
    }

    // The tests read USER_EVENT_JOURNAL straight afterwards, and restarting the journal thread is
    // what they rely on to have queued events written first.
    void flushJournal()
    {
        Control::stopUserEventJournal();
        Control::startUserEventJournal();
    }

    // Header lines are split on '\n' and matched case-insensitively, and 14 is the length of
    // "content-range:". For example, "Content-Range: items 0-1/2\r" becomes "items 0-1/2" after
    // mid and trimmed. An absent header gives an empty string.
    static QString contentRange(const ControlAnswer &answer)
    {
        for (const QByteArray &line : answer.headers.split('\n'))
            if (line.toLower().startsWith("content-range:"))
                return QString::fromLatin1(line.mid(14).trimmed());
        return QString();
    }
};

// The error code that administrator routes give user sessions, and user routes give the
// administrator's session.
const QString refused = QStringLiteral("invalidSessionType");

} // namespace

TEST_P(AdminApi, LoginAnswersAdminFeaturesAndANewLoginEndsTheOlderSession)
{
    const ControlAnswer first = adminLogin();
    ASSERT_EQ(first.status, 201) << first.body.constData();
    const QJsonObject reply = first.json();
    // An administrator login carries no pageContext, but it does carry a key and a feature map.
    EXPECT_FALSE(reply.contains("pageContext"));
    EXPECT_FALSE(reply.value("key").toString().isEmpty());
    const QJsonObject features = reply.value("features").toObject();
    EXPECT_EQ(features.value("session_data").toString(), "query");
    const QJsonObject admin = features.value("admin").toObject();
    // QJsonObject::keys() returns keys in sorted order, so this list is alphabetical regardless of
    // how the server built the object.
    EXPECT_EQ(admin.keys(), QStringList({"api-keys", "audit", "dicom-servers", "links", "profile", "report-templates",
                                         "server", "tools", "users"}));
    EXPECT_EQ(admin.value("server").toArray(), QJsonArray{"edit-scu"});
    EXPECT_EQ(admin.value("dicom-servers").toArray().size(), 6);
    const QString firstSession =
        QStringLiteral("sessionId=%1&sessionKey=%2").arg(reply.value("id").toInt()).arg(reply.value("key").toString());
    // The user list answers 206 because it is always served as a range.
    EXPECT_EQ(request(Http::Get, firstSession, "/control/users").status, 206);

    const QString second = loginAdmin();
    // The second login ended the first session, so its key is now unknown.
    const ControlAnswer stale = request(Http::Get, firstSession, "/control/users");
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(stale.body, "session not found");
    // Closing a session makes its key unusable at once.
    EXPECT_EQ(request(Http::Post, second, "/control/session/close").status, 200);
    EXPECT_EQ(request(Http::Get, second, "/control/users").status, 401);
}

TEST_P(AdminApi, WrongPasswordsAreCountedAndBlockTheAccount)
{
    // Attempts 1 to 4 are plain failures. The fifth wrong password turns into the block.
    for (int attempt = 1; attempt < 5; ++attempt) {
        const ControlAnswer refusedLogin = adminLogin("wrong");
        EXPECT_EQ(refusedLogin.status, 403);
        EXPECT_EQ(refusedLogin.error(), "authenticationFailure") << attempt;
    }
    const ControlAnswer blocking = adminLogin("wrong");
    EXPECT_EQ(blocking.error(), "accountTemporaryBlocked");
    // The block reports a positive time remaining.
    EXPECT_GT(blocking.json().value("details").toObject().value("remainingSeconds").toDouble(), 0.0);
    // While the account is blocked, even the right password is refused with the block error.
    EXPECT_EQ(adminLogin().error(), "accountTemporaryBlocked");
    // The users' account of that name is no way in.
    const ControlAnswer asUser = controlRequest(Http::Post, "/session", R"({"login":"admin","password":"prixl"})");
    EXPECT_EQ(asUser.error(), "authenticationFailure");
    EXPECT_EQ(controlRequest(Http::Post, "/control/session", R"({"login":"user","password":"ravo"})").error(),
              "authenticationFailure");
    flushJournal();
    // Five failed attempts are journaled against account 0, and the row with no user id reads -1
    // through coalesce.
    EXPECT_EQ(column("select coalesce(USER_ID, -1) from USER_EVENT_JOURNAL where EVENT_TYPE = 'admin_auth_error' "
                     "order by ID"),
              QStringList({"0", "0", "0", "0", "0", "-1"}));
}

TEST_P(AdminApi, EveryAdministratorRouteRefusesOtherSessions)
{
    const QString user = loginUser();
    const QString admin = loginAdmin();
    // Every administrator route and method. The path ids and names need not exist, because the
    // session check comes first.
    const struct
    {
        int method;
        QString path;
    } routes[] = {
        {Http::Delete, "/control/session"},
        {Http::Post, "/control/session/close"},
        {Http::Post, "/control/password"},
        {Http::Get, "/control/admin/settings/a"},
        {Http::Post, "/control/admin/settings"},
        {Http::Delete, "/control/admin/settings/a"},
        {Http::Get, "/control/editor/report-templates"},
        {Http::Post, "/control/editor/report-template?name=n"},
        {Http::Get, "/control/editor/report-template/1"},
        {Http::Put, "/control/editor/report-template/1?name=n"},
        {Http::Delete, "/control/editor/report-template/1"},
        {Http::Get, "/control/settings/users/tools"},
        {Http::Get, "/control/settings/users/tools/t"},
        {Http::Put, "/control/settings/users/tools"},
        {Http::Delete, "/control/settings/users/tools/t/s"},
        {Http::Delete, "/control/settings/users/tools"},
        {Http::Get, "/control/pacs"},
        {Http::Post, "/control/pacs"},
        {Http::Put, "/control/pacs/n"},
        {Http::Delete, "/control/pacs/n"},
        {Http::Get, "/control/users"},
        {Http::Post, "/control/users"},
        {Http::Get, "/control/users/1"},
        {Http::Put, "/control/users/1"},
        {Http::Delete, "/control/users/sessions/1"},
        {Http::Get, "/control/users/1/pacs"},
        {Http::Post, "/control/users/1/pacs"},
        {Http::Put, "/control/users/1/pacs/n"},
        {Http::Delete, "/control/users/1/pacs/n"},
        {Http::Get, "/control/users/1/scu"},
        {Http::Put, "/control/users/1/scu"},
        {Http::Get, "/control/server/scu"},
        {Http::Put, "/control/server/scu"},
        {Http::Post, "/control/links"},
        {Http::Get, "/control/journal"},
        {Http::Get, "/control/journal/users"},
        {Http::Post, "/control/apikey"},
        {Http::Get, "/control/apikey"},
        {Http::Get, "/control/apikey/1/requests"},
        {Http::Put, "/control/apikey/1"},
        {Http::Delete, "/control/apikey/1"},
    };
    // A user session gets 403 with invalidSessionType, and a request without a session gets 401
    // with the plain text "no session".
    for (const auto &route : routes) {
        const std::string name = route.path.toStdString();
        const ControlAnswer asUser = request(route.method, user, route.path, "{}");
        EXPECT_EQ(asUser.status, 403) << name;
        EXPECT_EQ(asUser.error(), refused) << name;
        const ControlAnswer without = request(route.method, QString(), route.path, "{}");
        EXPECT_EQ(without.status, 401) << name;
        EXPECT_EQ(without.body, "no session") << name;
    }
    // The user's session survived all of it; the user routes refuse the administrator.
    EXPECT_EQ(request(Http::Get, user, "/user/editor/report-templates").status, 200);
    // User routes refuse the administrator's session with the same code.
    EXPECT_EQ(request(Http::Get, admin, "/pacs").error(), refused);
    EXPECT_EQ(request(Http::Post, admin, "/link", "{}").error(), refused);
}

TEST_P(AdminApi, AddedUsersGetTheirStorageTwinAndLogIn)
{
    const QString admin = loginAdmin();
    // Creating a user sends the new id and its scu to storage's /user/add, which is the first
    // recorded call.
    const ControlAnswer added = post(admin, "/control/users", {{"login", "u2"}, {"password", "p2"}});
    ASSERT_EQ(added.status, 201) << added.body.constData();
    const int id = added.json().value("id").toInt();
    EXPECT_EQ(storageCalls().value(0), QStringLiteral("/user/add?id=%1&scu=AEu2").arg(id));
    loginUser("u2", "p2");
    // Reading the new user's scu gives the title from the default storage reply.
    const ControlAnswer scu = request(Http::Get, admin, QStringLiteral("/control/users/%1/scu").arg(id));
    EXPECT_EQ(scu.status, 200);
    EXPECT_EQ(scu.body, "AEu2");

    const struct
    {
        QJsonObject body;
        int status;
        QByteArray text;
    } refusals[] = {
        {{{"login", "u3"}}, 400, "empty password is not allowed"},
        {{{"login", "u3"}, {"password", ""}}, 400, "empty password is not allowed"},
        {{{"password", "p3"}}, 400, "empty login is not allowed"},
        {{{"login", "u3"}, {"password", "p3"}, {"storageNodeId", 2}}, 400, "invalid user storage node id"},
        {{{"login", "u2"}, {"password", "p3"}}, 400, R"({"error":"userAlreadyExists"})"},
    };
    for (const auto &refusal : refusals) {
        const ControlAnswer answer = post(admin, "/control/users", refusal.body);
        EXPECT_EQ(answer.status, refusal.status) << answer.body.constData();
        EXPECT_EQ(answer.body, refusal.text);
    }
    // Still only the two earlier calls, so none of the refused requests reached storage.
    EXPECT_EQ(storageCalls().size(), 2);

    // A refusing storage role takes the new control row back.
    storageReply("/user/add", 400, R"({"error":"userAlreadyExists"})");
    ControlAnswer failed = post(admin, "/control/users", {{"login", "u4"}, {"password", "p4"}});
    // Storage answering userAlreadyExists becomes a 500 storageNodeIntegrityError. Any other
    // storage error becomes storageNodeError, with storage's status in details and its body under
    // nestedError.
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.error(), "storageNodeIntegrityError");
    storageReply("/user/add", 400, R"({"error":"invalidScu"})");
    failed = post(admin, "/control/users", {{"login", "u5"}, {"password", "p5"}});
    EXPECT_EQ(failed.error(), "storageNodeError");
    EXPECT_EQ(failed.json().value("details").toString(), "400");
    EXPECT_EQ(failed.json().value("nestedError").toObject().value("error").toString(), "invalidScu");
    // Both failed creations left no USERS row behind.
    EXPECT_EQ(scalar("select count(*) from USERS where LOGIN in ('u4', 'u5')").toInt(), 0);
}

TEST_P(AdminApi, UserListPagesByItemRanges)
{
    const QString admin = loginAdmin();
    ASSERT_EQ(post(admin, "/control/users", {{"login", "u2"}, {"password", "p2"}}).status, 201);

    ControlAnswer list = request(Http::Get, admin, "/control/users?sort=id");
    EXPECT_EQ(list.status, 206);
    // Two users, the regular "user" and "u2", so the full range is items 0-1 of 2.
    EXPECT_EQ(contentRange(list), "items 0-1/2");
    EXPECT_EQ(QJsonDocument::fromJson(list.body).array().size(), 2);
    // Sorted by login descending, "user" comes before "u2" because 's' sorts after '2', so the
    // single-item range holds "user".
    list = request(Http::Get, admin, "/control/users?sort=login%20desc", {}, "Range: items=0-0\r\n");
    EXPECT_EQ(list.status, 206);
    EXPECT_EQ(QJsonDocument::fromJson(list.body).array().at(0).toObject().value("login").toString(), "user");

    // A start past the last item gives 416, and the Content-Range with the total is checked only
    // on PostgreSQL.
    const ControlAnswer beyond = request(Http::Get, admin, "/control/users?sort=id", {}, "Range: items=20-29\r\n");
    EXPECT_EQ(beyond.status, 416);
    if (isPostgreSql()) {
        EXPECT_EQ(contentRange(beyond), "items */2");
    }
    // A range that starts inside the list but ends past it is also refused, here with the total in
    // Content-Range on every dialect.
    const ControlAnswer partial = request(Http::Get, admin, "/control/users?sort=id", {}, "Range: items=1-29\r\n");
    EXPECT_EQ(partial.status, 416);
    EXPECT_EQ(contentRange(partial), "items */2");

    const struct
    {
        QString query;
        QByteArray range;
        QByteArray text;
    } refusals[] = {
        {"?sort=id", "Range: bytes=0-1\r\n", "unknown range items: bytes"},
        {"?sort=id", "Range: items=0-1,3-4\r\n", "multiple ranges are not supported"},
        {"?sort=id", "Range: items=5-2\r\n", "range start must be defined"},
        {"", "Range: items=0-1\r\n", "sorting field required"},
        {"?sort=login%20DESC", {}, "unknown sorting direction: DESC"},
        {"?sort=name", {}, "unknown sorting field: name"},
    };
    for (const auto &refusal : refusals) {
        const ControlAnswer answer = request(Http::Get, admin, "/control/users" + refusal.query, {}, refusal.range);
        EXPECT_EQ(answer.status, 400) << refusal.text.constData();
        EXPECT_EQ(answer.body, refusal.text);
    }

    // Id 0 is not served through the user routes, and a non-integer id gets its own plain-text
    // refusal.
    const ControlAnswer zero = request(Http::Get, admin, "/control/users/0");
    EXPECT_EQ(zero.status, 404);
    EXPECT_EQ(zero.error(), "userNotFound");
    EXPECT_EQ(request(Http::Get, admin, "/control/users/abc/scu").body, "integer user ID expected");
    EXPECT_EQ(request(Http::Get, admin, "/control/users/0/pacs").error(), "userNotFound");
}

TEST_P(AdminApi, UserChangesJournalOnlyWhatWasCommitted)
{
    const QString admin = loginAdmin();
    const QString user = loginUser();
    ASSERT_EQ(post(admin, "/control/users", {{"login", "u2"}, {"password", "p2"}}).status, 201);
    // Renaming user 1 to the taken login "u2" is refused, and so is an empty password.
    EXPECT_EQ(put(admin, "/control/users/1", {{"login", "u2"}, {"status", 1}}).error(), "userAlreadyExists");
    EXPECT_EQ(put(admin, "/control/users/1", {{"password", ""}}).body, "empty password is not allowed");
    // A partial change disables the user, which ends the open session.
    ASSERT_EQ(put(admin, "/control/users/1", {{"password", "neu"}}).status, 200);
    const QJsonObject stored = request(Http::Get, admin, "/control/users/1").json();
    // The password-only change left status 0 but kept storage node 1.
    EXPECT_EQ(stored.value("status").toInt(), 0);
    EXPECT_EQ(stored.value("storageNodeId").toInt(), 1);
    // The user's old session is gone, and the new password is refused because the record is
    // disabled.
    EXPECT_EQ(request(Http::Get, user, "/user/editor/report-templates").status, 401);
    EXPECT_EQ(controlRequest(Http::Post, "/session", R"({"login":"user","password":"neu"})").error(),
              "userRecordDisabled");

    flushJournal();
    // Only the committed change is journaled: one user_data_changed entry, whose item types are
    // sorted so the comparison ignores their order.
    const ControlAnswer journal = request(Http::Get, admin, "/control/journal?eventType=user_data_changed");
    const QJsonArray changes = QJsonDocument::fromJson(journal.body).array();
    ASSERT_EQ(changes.size(), 1) << journal.body.constData();
    QStringList items;
    for (const QJsonValue &item : changes.at(0).toObject().value("event_data").toArray())
        items << item.toObject().value("data_type").toString();
    items.sort();
    EXPECT_EQ(items, QStringList({"ip_address", "new_status", "password_changed", "session_id"}));
    // user_login names the administrator who made the change, not the changed user.
    EXPECT_EQ(changes.at(0).toObject().value("user_login").toString(), "admin");
}

TEST_P(AdminApi, DisablingAnAccountEndsItsSessionsAsALogoutWould)
{
    const QString admin = loginAdmin();
    const QString user = loginUser();
    ASSERT_EQ(post(admin, "/control/users", {{"login", "u2"}, {"password", "p2"}}).status, 201);
    // A second user's session is kept to show that only the disabled user's sessions end.
    const QString other = loginUser("u2", "p2");

    // Changing an active account leaves its session alone.
    ASSERT_EQ(put(admin, "/control/users/1", {{"login", "user"}, {"status", 1}}).status, 200);
    EXPECT_EQ(request(Http::Get, user, "/user/editor/report-templates").status, 200);

    // Setting status 0 disables user 1 and closes its open session.
    ASSERT_EQ(put(admin, "/control/users/1", {{"login", "user"}, {"status", 0}}).status, 200);
    const ControlAnswer ended = request(Http::Get, user, "/user/editor/report-templates");
    EXPECT_EQ(ended.status, 401);
    EXPECT_EQ(ended.body, "session not found");
    // The other user stays logged in, and the record is still readable.
    EXPECT_EQ(request(Http::Get, other, "/user/editor/report-templates").status, 200);
    EXPECT_EQ(request(Http::Get, admin, "/control/users/1").status, 200);

    flushJournal();
    // The closing is journaled as user_session_closed, and its session_id item must match the
    // session the test opened.
    const ControlAnswer journal = request(Http::Get, admin, "/control/journal?eventType=user_session_closed");
    const QJsonArray closes = QJsonDocument::fromJson(journal.body).array();
    ASSERT_EQ(closes.size(), 1) << journal.body.constData();
    const QJsonObject close = closes.at(0).toObject();
    EXPECT_EQ(close.value("user_login").toString(), "user");
    QString sessionId;
    for (const QJsonValue &item : close.value("event_data").toArray()) {
        if (item.toObject().value("data_type").toString() == "session_id")
            sessionId = item.toObject().value("data").toString();
    }
    EXPECT_EQ(sessionId, QUrlQuery(user).queryItemValue("sessionId"));
}

TEST_P(AdminApi, JournalSortsFiltersAndTellsTheTrueTotal)
{
    const QString admin = loginAdmin();
    // One administrator login and three user logins give at least four journal rows.
    for (int i = 0; i < 3; ++i)
        loginUser();
    flushJournal();
    const int total = scalar("select count(*) from USER_EVENT_JOURNAL").toInt();
    ASSERT_GE(total, 4);

    // Content-Range reports the full row count after the page, not the page size.
    const ControlAnswer newest = request(Http::Get, admin, "/control/journal?sort=time%20desc", {}, "Range: items=0-1\r\n");
    EXPECT_EQ(newest.status, 206);
    EXPECT_EQ(contentRange(newest), QStringLiteral("items 0-1/%1").arg(total));
    const QJsonArray page = QJsonDocument::fromJson(newest.body).array();
    ASSERT_EQ(page.size(), 2);
    // Timestamps are compared as strings, the newer one first.
    EXPECT_GE(page.at(0).toObject().value("event_utc_time").toString(),
              page.at(1).toObject().value("event_utc_time").toString());
    const ControlAnswer byId = request(Http::Get, admin, "/control/journal?sort=id%20desc");
    EXPECT_EQ(QJsonDocument::fromJson(byId.body).array().at(0).toObject().value("event_id").toInt(),
              scalar("select max(ID) from USER_EVENT_JOURNAL").toInt());

    const ControlAnswer empty = request(Http::Get, admin, "/control/journal?eventType=user_data_changed");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(contentRange(empty), "items */0");
    // A range past the end also answers 200, with an empty array instead of 416.
    const ControlAnswer beyond = request(Http::Get, admin, "/control/journal", {}, "Range: items=500-509\r\n");
    EXPECT_EQ(beyond.status, 200);
    EXPECT_EQ(beyond.body.trimmed(), "[\n]");

    const struct
    {
        QString sort;
        QByteArray text;
    } refusals[] = {
        {"", "invalid sorting field name"},
        {"login", "invalid sorting field name"},
        {"id%20%20asc", "invalid sorting order, expected 'asc' or 'desc'"},
        {"id%20DESC", "invalid sorting order, expected 'asc' or 'desc'"},
    };
    for (const auto &refusal : refusals) {
        const ControlAnswer answer = request(Http::Get, admin, "/control/journal?sort=" + refusal.sort);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, refusal.text) << refusal.sort.toStdString();
    }
    // Lists the logins found in the journal, which include the user logged in by the fixture.
    EXPECT_TRUE(QJsonDocument::fromJson(request(Http::Get, admin, "/control/journal/users").body)
                    .array()
                    .contains(QJsonValue("user")));
}

TEST_P(AdminApi, ApiKeysMatchOnlyTheirExactText)
{
    const QString admin = loginAdmin();
    const ControlAnswer created = post(admin, "/control/apikey", {});
    ASSERT_EQ(created.status, 201) << created.body.constData();
    const QString key = created.json().value("key").toString();
    // The created key has 22 characters and belongs to no user.
    EXPECT_EQ(key.size(), 22);
    EXPECT_FALSE(created.json().contains("userId"));
    const int keyId = created.json().value("id").toInt();

    QString changedCase = key;
    // Flips the case of the first letter in the key, giving text that differs from the key in case
    // only.
    const int letter = int(std::find_if(key.begin(), key.end(), [](QChar c) { return c.isLetter(); }) - key.begin());
    changedCase[letter] = key.at(letter).isUpper() ? key.at(letter).toLower() : key.at(letter).toUpper();
    const struct
    {
        QString query;
        QByteArray headers;
        int status;
        QByteArray text;
    } presented[] = {
        {"", {}, 401, "no api key supplied"},
        {"", "X-Api-Key: a\r\nX-Api-Key: b\r\n", 401, "more than one api key supplied"},
        {"?apikey=" + changedCase, {}, 401, "invalid api key"},
        {"?apikey=" + key + "%20", {}, 401, "invalid api key"},
        {"?apikey=", "X-Api-Key: " + key.toLatin1() + "\r\n", 401, "invalid api key"},
        {"", "x-api-key: " + key.toLatin1() + "\r\n", 403, "request not allowed"},
    };
    for (const auto &item : presented) {
        const ControlAnswer answer = controlRequest(Http::Post, "/api/link" + item.query, "{}", item.headers);
        EXPECT_EQ(answer.status, item.status) << item.query.toStdString();
        EXPECT_EQ(answer.body, item.text) << item.query.toStdString();
    }

    // Grants create_link without deanonymisation, so a link request passes the key check. It then
    // fails only for the missing study, and when it succeeds it carries no deanonymization
    // parameter.
    ASSERT_EQ(put(admin, QStringLiteral("/control/apikey/%1").arg(keyId), {{"requests", QJsonObject{{"create_link", QJsonObject{{"deanon", false}}}}}}).status, 200);
    EXPECT_EQ(controlRequest(Http::Post, "/api/link?apikey=" + key, "{}").error(), "studyIdentifierRequired");
    const ControlAnswer link = controlRequest(
        Http::Post, "/api/link?apikey=" + key,
        QJsonDocument(QJsonObject{{"params", QJsonObject{{"user", "user"}}}, {"study", ctSmallStudy()}}).toJson());
    ASSERT_EQ(link.status, 200) << link.body.constData();
    EXPECT_FALSE(link.json().contains("link_query"));
    EXPECT_TRUE(link.json().value("download_link_query").toString().contains("download="));
    EXPECT_FALSE(link.json().value("download_link_query").toString().contains("deanonymization="));

    EXPECT_EQ(request(Http::Get, admin, QStringLiteral("/control/apikey/%1/requests").arg(keyId)).json(),
              QJsonObject({{"create_link", QJsonObject{{"deanon", false}}}}));
    // An id in the body that differs from the path is refused.
    EXPECT_EQ(put(admin, QStringLiteral("/control/apikey/%1").arg(keyId), {{"id", keyId + 1}}).body, "key id differs");
    // A duplicate key and an unknown request name are both refused, and only one API_KEY row
    // remains.
    EXPECT_EQ(post(admin, "/control/apikey", {{"key", key}}).error(), "apiKeyAlreadyExists");
    EXPECT_EQ(post(admin, "/control/apikey", {{"requests", QJsonObject{{"nothing", QJsonObject()}}}}).body,
              "unknown request name: nothing");
    EXPECT_EQ(count("API_KEY"), 1);
    // A null value for create_link withdraws the grant, so the same request is refused. After
    // deletion, the key is unknown.
    ASSERT_EQ(put(admin, QStringLiteral("/control/apikey/%1").arg(keyId), {{"requests", QJsonObject{{"create_link", QJsonValue()}}}}).status, 200);
    EXPECT_EQ(controlRequest(Http::Post, "/api/link?apikey=" + key, "{}").body, "request not allowed");
    EXPECT_EQ(request(Http::Delete, admin, QStringLiteral("/control/apikey/%1").arg(keyId)).status, 200);
    EXPECT_EQ(controlRequest(Http::Post, "/api/link?apikey=" + key, "{}").body, "invalid api key");

    // The administrator's search shows the key's link as the administrator's.
    const QJsonArray links = QJsonDocument::fromJson(post(admin, "/control/links", {}).body).array();
    ASSERT_EQ(links.size(), 1);
    // The link made with the key is listed with user id 0.
    EXPECT_EQ(links.at(0).toObject().value("userId").toInt(), 0);
}

TEST_P(AdminApi, PasswordSettingsTemplatesAndServerTitleActOnAccountZero)
{
    const QString admin = loginAdmin();
    // A wrong old password, a missing new one and a non-string new one are each refused.
    EXPECT_EQ(post(admin, "/control/password", {{"old", "wrong"}, {"new", "x"}}).error(), "invalidPassword");
    EXPECT_EQ(post(admin, "/control/password", {{"old", "prixl"}}).error(), "invalidBody");
    EXPECT_EQ(post(admin, "/control/password", {{"old", "prixl"}, {"new", 5}}).error(), "invalidBody");
    ASSERT_EQ(post(admin, "/control/password", {{"old", "prixl"}, {"new", "neu"}}).status, 200);
    // After the change, the old password no longer works, so later calls use a session opened with
    // the new one.
    EXPECT_EQ(adminLogin("prixl").error(), "authenticationFailure");
    const QString renewed = [&] {
        const QJsonObject reply =
            controlRequest(Http::Post, "/control/session", R"({"login":"admin","password":"neu"})").json();
        return QStringLiteral("sessionId=%1&sessionKey=%2").arg(reply.value("id").toInt()).arg(reply.value("key").toString());
    }();

    const QString user = loginUser();
    ASSERT_EQ(post(renewed, "/control/admin/settings", {{"layout", "admin"}}).status, 200);
    // A setting saved by the administrator does not appear in the user's own settings.
    EXPECT_EQ(request(Http::Get, user, "/user/settings/layout").error(), "settingNotExists");
    EXPECT_EQ(request(Http::Get, renewed, "/control/admin/settings/layout").json(), QJsonObject({{"layout", "admin"}}));

    const QByteArray html = "Content-Type: text/html\r\n";
    // The template is posted as HTML. Users see it as shared (toBool(true) makes an absent flag
    // fail), cannot delete it through their own route, and only the administrator route removes
    // it.
    const ControlAnswer created = request(Http::Post, renewed, "/control/editor/report-template?name=g", "<p>g</p>", html);
    ASSERT_EQ(created.status, 201) << created.body.constData();
    const int templateId = created.json().value("id").toInt();
    const QJsonArray seen = QJsonDocument::fromJson(request(Http::Get, user, "/user/editor/report-templates").body).array();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen.at(0).toObject().value("personal").toBool(true));
    EXPECT_EQ(request(Http::Delete, user, QStringLiteral("/user/editor/report-template/%1").arg(templateId)).error(),
              "reportTemplateNotFound");
    EXPECT_EQ(request(Http::Delete, renewed, QStringLiteral("/control/editor/report-template/%1").arg(templateId)).status,
              200);

    const ControlAnswer title = request(Http::Get, renewed, "/control/server/scu");
    // The server title comes from storage's default /node/get/scu reply.
    EXPECT_EQ(title.body, "STORAGE-AE");
    // A title with spaces, '&' and '%' must reach storage as one scu query item. The recorded call
    // is decoded, so it reads back exactly as sent.
    EXPECT_EQ(request(Http::Put, renewed, "/control/server/scu", " A&B% ").status, 200);
    EXPECT_EQ(storageCalls().last(), "/node/set/scu?scu= A&B% ");
}

TEST_P(AdminApi, SharedServersToolDefaultsAndUserSessions)
{
    const QString admin = loginAdmin();
    const QString user = loginUser();
    // A complete server that also sets personal and scu. The stored entry is listed with personal
    // false.
    const QJsonObject peer{{"name", "A"}, {"scp", "PEER"}, {"host", "127.0.0.1"}, {"port", 104},
                           {"mode", "cget"}, {"personal", true}, {"scu", "X"}};
    // Unnamed, without an address, or with a title longer than DICOM allows.
    for (const QJsonObject &invalid : {QJsonObject{{"scp", "PEER"}, {"host", "h"}},
                                       QJsonObject{{"name", "C"}, {"scp", "PEER"}},
                                       QJsonObject{{"name", "C"}, {"host", "h"}},
                                       QJsonObject{{"name", "C"}, {"scp", "SEVENTEEN-LETTERS"}, {"host", "h"}}})
        EXPECT_EQ(post(admin, "/control/pacs", invalid).body, "invalid PACS server");
    ASSERT_EQ(post(admin, "/control/pacs", peer).status, 200);
    // Posting the same name again is refused.
    EXPECT_EQ(post(admin, "/control/pacs", peer).error(), "pacsServerAlreadyExists");
    ASSERT_EQ(post(admin, "/control/pacs", {{"name", "B"}, {"scp", "B"}, {"host", "h"}}).status, 200);
    const QJsonArray servers = QJsonDocument::fromJson(request(Http::Get, admin, "/control/pacs").body).array();
    ASSERT_EQ(servers.size(), 2);
    EXPECT_EQ(servers.at(0).toObject().value("mode").toString(), "cget");
    EXPECT_FALSE(servers.at(0).toObject().value("personal").toBool(true));
    // An incomplete body and a rename onto the existing "B" are refused, while rewriting A with
    // its own data succeeds.
    EXPECT_EQ(put(admin, "/control/pacs/A", {{"name", "B"}}).body, "invalid PACS server");
    EXPECT_EQ(put(admin, "/control/pacs/A", {{"name", "B"}, {"scp", "B"}, {"host", "h"}}).error(),
              "pacsServerAlreadyExists");
    EXPECT_EQ(put(admin, "/control/pacs/A", peer).status, 200);
    EXPECT_EQ(request(Http::Delete, admin, "/control/pacs/C").error(), "pacsServerNotFound");

    const QJsonObject tools = request(Http::Get, admin, "/control/settings/users/tools").json();
    ASSERT_FALSE(tools.isEmpty());
    const QString tool = tools.keys().first();
    const QJsonObject settings = tools.value(tool).toObject();
    // Uses the first tool and its first setting, or "width" if the tool lists none.
    const QString setting = settings.isEmpty() ? QStringLiteral("width") : settings.keys().first();
    const QByteArray mixed = QJsonDocument(QJsonArray{
        QJsonObject{{"toolName", tool}, {"settingName", setting}, {"value", "changed"}},
        QJsonObject{{"toolName", "no-such-tool"}, {"settingName", setting}, {"value", 1}}}).toJson();
    // The batch holds one unknown tool, so the whole request is refused and the settings read back
    // unchanged.
    const ControlAnswer refusedChange = request(Http::Put, admin, "/control/settings/users/tools", mixed);
    EXPECT_EQ(refusedChange.status, 404);
    EXPECT_EQ(refusedChange.body, "unknown tool: no-such-tool");
    EXPECT_EQ(request(Http::Get, admin, "/control/settings/users/tools").json(), tools);
    // An empty entry and an unknown setting name are refused, while resetting all tool defaults
    // succeeds.
    EXPECT_EQ(request(Http::Put, admin, "/control/settings/users/tools", "[{}]").body, "no tool settings specified");
    EXPECT_EQ(request(Http::Delete, admin, "/control/settings/users/tools/" + tool + "/no-such-setting").body,
              "unknown tool setting: 'no-such-setting'");
    EXPECT_EQ(request(Http::Delete, admin, "/control/settings/users/tools").status, 200);

    // The administrator's view of user 1 shows the session the user opened.
    const qint64 userSession = QUrlQuery(user).queryItemValue("sessionId").toLongLong();
    EXPECT_EQ(request(Http::Get, admin, "/control/users/1").json().value("sessionId").toVariant().toLongLong(),
              userSession);
    // An unknown session id is refused. Ending the user's real session makes the user's next
    // request fail with 401.
    EXPECT_EQ(request(Http::Delete, admin, "/control/users/sessions/999999").error(), "sessionNotFound");
    EXPECT_EQ(request(Http::Delete, admin, QStringLiteral("/control/users/sessions/%1").arg(userSession)).status, 200);
    EXPECT_EQ(request(Http::Get, user, "/user/editor/report-templates").status, 401);
}

// Runs every AdminApi test once for each SQL dialect.
INSTANTIATE_FOR_EVERY_DIALECT(AdminApi);

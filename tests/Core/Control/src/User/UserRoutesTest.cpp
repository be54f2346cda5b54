/*
 * Tests the user API routes, and each test runs once for every database dialect. The tests open
 * sessions through the fixture, send requests and then check the status, the JSON error word or
 * plain body, and the database rows left behind. checkTable sends each row as a full user, a demo
 * and a link session, and those three sessions are opened once per table. Where a route calls
 * storage, the test scripts the ScriptedStorage reply first. Its recorded bodies and queries then
 * show what was forwarded, or that a refused request forwarded nothing.
 */
#include "UserApiFixture.h"

#include "Control/PasswordHash.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Journal/UserEventJournalThread.h"
#include "Session/ControlSessionParts.h"
#include "Node/NodeAccessToken.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace Nimbra;

namespace {

class UserRoutes : public UserApiTest
{
protected:
    // One session of each kind the user routes tell apart.
    struct Sessions
    {
        QString user;
        QString demo;
        QString link;
    };

    // The link session needs a link that the user session creates, so the user login must come
    // first. The reply's link_query is what loginLink posts with.
    Sessions openSessions()
    {
        Sessions sessions;
        sessions.user = loginUser();
        sessions.demo = loginDemo();
        const QJsonObject queries = createLink(sessions.user, {{"user", "user"}}, ctSmallStudy());
        sessions.link = loginLink(queries.value("link_query").toString());
        return sessions;
    }

    // A route of a family with what each session kind gets: status and the
    // JSON error word ("" for none).
    struct Row
    {
        int method;
        QString path;
        QByteArray body;
        QByteArray headers;
        int user;
        int demo;
        QString demoError;
        int link;
        QString linkError;
    };

    // All rows share one set of sessions, so a row that changes state affects the rows after it.
    // For example, the settings table posts {"a":"1"} before it gets and deletes /user/settings/a,
    // which is why those rows expect 200. Row order therefore matters.
    void checkTable(const std::vector<Row> &rows)
    {
        const Sessions sessions = openSessions();
        for (const Row &row : rows) {
            const std::string name = row.path.toStdString();
            const ControlAnswer asUser = request(row.method, sessions.user, row.path, row.body, row.headers);
            EXPECT_EQ(asUser.status, row.user) << name << " as user: " << asUser.body.constData();
            const ControlAnswer asDemo = request(row.method, sessions.demo, row.path, row.body, row.headers);
            EXPECT_EQ(asDemo.status, row.demo) << name << " as demo";
            EXPECT_EQ(asDemo.error(), row.demoError) << name << " as demo";
            const ControlAnswer asLink = request(row.method, sessions.link, row.path, row.body, row.headers);
            EXPECT_EQ(asLink.status, row.link) << name << " as link";
            EXPECT_EQ(asLink.error(), row.linkError) << name << " as link";
        }
    }

    // Stops and restarts the journal thread. The tests read journal rows only after this.
    void flushJournal()
    {
        Control::stopUserEventJournal();
        Control::startUserEventJournal();
    }
};

// The error word a demo or link session gets when a route is for full users only.
const QString refused = QStringLiteral("invalidSessionType");
// Header for report template bodies; the template routes take text/html only.
const QByteArray html = QByteArrayLiteral("Content-Type: text/html; charset=utf-8\r\n");

} // namespace

TEST_P(UserRoutes, SettingsRoutesTakeFullUserSessionsOnly)
{
    checkTable({
        {Http::Post, "/user/password", R"({"old":"ravo","new":"ravo"})", {}, 200, 403, refused, 403, refused},
        {Http::Get, "/user/settings/education", {}, {}, 200, 403, refused, 403, refused},
        {Http::Put, "/user/settings/education", R"({"mainPage":true})", {}, 200, 403, refused, 403, refused},
        {Http::Post, "/user/settings", R"({"a":"1"})", {}, 200, 403, refused, 403, refused},
        {Http::Get, "/user/settings/a", {}, {}, 200, 403, refused, 403, refused},
        {Http::Delete, "/user/settings/a", {}, {}, 200, 403, refused, 403, refused},
    });
}

// Template 999 does not exist, so the user gets 404. Demo and link still get 403, which shows the
// session kind is checked before the lookup.
TEST_P(UserRoutes, TemplateRoutesTakeFullUserSessionsOnly)
{
    checkTable({
        {Http::Get, "/user/editor/report-templates", {}, {}, 200, 403, refused, 403, refused},
        {Http::Post, "/user/editor/report-template?name=n", "<p/>", html, 201, 403, refused, 403, refused},
        {Http::Get, "/user/editor/report-template/999", {}, {}, 404, 403, refused, 403, refused},
        {Http::Put, "/user/editor/report-template/999?name=n", "<p/>", html, 404, 403, refused, 403, refused},
        {Http::Delete, "/user/editor/report-template/999", {}, {}, 404, 403, refused, 403, refused},
    });
}

TEST_P(UserRoutes, PacsAndLinkRoutesTellSessionKindsApart)
{
    // Storage's server list is scripted empty, so /pacs lists only shared servers for both user
    // and demo.
    ScriptedStorage::reply("/user/get/servers", 200, "[]");
    checkTable({
        {Http::Get, "/pacs", {}, {}, 200, 200, "", 403, refused},
        {Http::Get, "/remote/dicom/servers", {}, {}, 200, 200, "", 403, refused},
        {Http::Post, "/remote/dicom/servers", R"({"name":"n","personal":true})", {}, 200, 403, refused, 403, refused},
        {Http::Put, "/remote/dicom/servers/n", R"({"name":"n","personal":true})", {}, 200, 403, refused, 403, refused},
        {Http::Delete, "/remote/dicom/servers/n", {}, {}, 200, 403, refused, 403, refused},
        {Http::Post, "/link", QJsonDocument(QJsonObject{{"study", ctSmallStudy()}}).toJson(), {}, 200, 403, refused,
         403, refused},
        {Http::Post, "/user/links", "{}", {}, 200, 200, "", 403, refused},
    });
}

// Setting names are trimmed and lowercased, so " Viewer.Layout " is stored as "viewer.layout" and
// read back with any case.
TEST_P(UserRoutes, SettingsNamesIgnoreCaseAndGroupsAreLiteralPrefixes)
{
    const QString user = loginUser();
    const ControlAnswer saved =
        post(user, "/user/settings", {{" Viewer.Layout ", "2x2"}, {"a%b", "1"}, {"axb", "2"}, {"a_c", "3"}});
    ASSERT_EQ(saved.status, 200) << saved.body.constData();
    EXPECT_EQ(request(Http::Get, user, "/user/settings/VIEWER.LAYOUT").json(), QJsonObject({{"viewer.layout", "2x2"}}));
    // A group is a literal prefix: "a%" and "a_" match only "a%b" and "a_c" as wildcards would
    // not, while "a" matches all three. The group flag ignores case, and a value other than true
    // or false is a 400.
    EXPECT_EQ(request(Http::Get, user, "/user/settings/a%25?group=true").json(), QJsonObject({{"a%b", "1"}}));
    EXPECT_EQ(request(Http::Get, user, "/user/settings/a_?group=TRUE").json(), QJsonObject({{"a_c", "3"}}));
    EXPECT_EQ(request(Http::Get, user, "/user/settings/a?group=true").json().size(), 3);
    EXPECT_EQ(request(Http::Get, user, "/user/settings/a?group=yes").status, 400);
    EXPECT_EQ(request(Http::Get, user, "/user/settings/nothing").error(), "settingNotExists");

    // 511 characters is the longest name accepted. 512 is refused the same way on POST, GET and
    // DELETE.
    const QString longest(511, 'n');
    EXPECT_EQ(post(user, "/user/settings", {{longest, "v"}}).status, 200);
    EXPECT_EQ(request(Http::Get, user, "/user/settings/" + longest).status, 200);
    const QString tooLong(512, 'n');
    EXPECT_EQ(post(user, "/user/settings", {{tooLong, "v"}}).error(), "settingsNameIsTooLong");
    EXPECT_EQ(request(Http::Get, user, "/user/settings/" + tooLong).error(), "settingsNameIsTooLong");
    EXPECT_EQ(request(Http::Delete, user, "/user/settings/" + tooLong).error(), "settingsNameIsTooLong");

    // Every refused body must leave the row count as it was, even the last one, whose valid
    // "fresh" entry sits next to a null value.
    const int before = count("USER_SETTINGS");
    for (const QJsonObject &bad : {QJsonObject{}, QJsonObject{{"n", 1}}, QJsonObject{{"  ", "v"}},
                                   QJsonObject{{"fresh", "v"}, {"z", QJsonValue()}}})
        EXPECT_EQ(post(user, "/user/settings", bad).error(), "invalidBody");
    // Two names that differ in case are one name: the second row breaks the
    // unique key and the first is not kept either.
    EXPECT_EQ(post(user, "/user/settings", {{"Dup", "1"}, {"dup", "2"}}).error(), "databaseError");
    EXPECT_EQ(count("USER_SETTINGS"), before);

    // The literal education route has no DELETE: that goes to a setting.
    ASSERT_EQ(post(user, "/user/settings", {{"education", "e"}, {"viewer/layout", "v"}}).status, 200);
    EXPECT_EQ(request(Http::Get, user, "/user/settings/viewer/layout").json(), QJsonObject({{"viewer/layout", "v"}}));
    EXPECT_EQ(request(Http::Delete, user, "/user/settings/education").status, 200);
    EXPECT_EQ(request(Http::Delete, user, "/user/settings/education").error(), "settingNotExists");
    // A group delete removes every name under the prefix, so the group read after it finds
    // nothing.
    EXPECT_EQ(request(Http::Delete, user, "/user/settings/a?group=true").status, 200);
    EXPECT_EQ(request(Http::Get, user, "/user/settings/a?group=true").error(), "settingNotExists");
}

// Covers a missing, empty, non-string or misspelled new password, and a wrong old one; the stored
// hash must not change for any of these.
TEST_P(UserRoutes, PasswordChangeNeedsTheOldPasswordAndANewOne)
{
    const QString user = loginUser();
    const QStringList stored = column("select PASSWORD_HASH from USERS where ID=1");
    for (const QJsonObject &bad : {QJsonObject{{"old", "ravo"}}, QJsonObject{{"old", "ravo"}, {"new", ""}},
                                   QJsonObject{{"old", "ravo"}, {"new", 5}}, QJsonObject{{"old", "ravo"}, {"nwe", "x"}}})
        EXPECT_EQ(post(user, "/user/password", bad).error(), "invalidBody");
    EXPECT_EQ(post(user, "/user/password", {{"old", "wrong"}, {"new", "x"}}).error(), "invalidPassword");
    EXPECT_EQ(column("select PASSWORD_HASH from USERS where ID=1"), stored);

    // After the change, the stored hash must equal passwordHash of the new password with the row's
    // own salt. Logging in with it must work, and the journal must hold one password_changed
    // event.
    ASSERT_EQ(post(user, "/user/password", {{"old", "ravo"}, {"new", "neu"}}).status, 200);
    const QString salt = column("select PASSWORD_SALT from USERS where ID=1").value(0).trimmed();
    EXPECT_EQ(column("select PASSWORD_HASH from USERS where ID=1").value(0).trimmed(),
              Control::passwordHash("neu", salt));
    loginUser("user", "neu");
    flushJournal();
    EXPECT_EQ(column("select d.EVENT_DATA from USER_EVENT_DATA d where d.DATA_TYPE='password_changed'"),
              QStringList{"true"});
}

// The education settings start with four steps.
TEST_P(UserRoutes, EducationProgressIsCheckedBeforeAnythingIsStored)
{
    const QString user = loginUser();
    const QJsonObject before = request(Http::Get, user, "/user/settings/education").json();
    ASSERT_EQ(before.size(), 4);
    struct Case { QByteArray body; QString answer; };
    // Each bad body gets 400 with a plain-text message. The last one shows that a valid mainPage
    // next to an invalid item is not stored either.
    const Case cases[] = {
        {"{}", "empty object is not allowed"},
        {R"({"mainPage":"yes"})", "invalid progress items, allow bool value only"},
        {R"({"MainPage":true})", "invalid step name"},
        {R"({"aaa":1,"mainPage":true})", "invalid progress items, allow bool value only"},
    };
    for (const Case &c : cases) {
        const ControlAnswer answer = request(Http::Put, user, "/user/settings/education", c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(QString::fromUtf8(answer.body), c.answer);
    }
    // The unchanged GET proves none of the refused PUTs stored anything; the valid PUT then
    // changes only mainPage.
    EXPECT_EQ(request(Http::Get, user, "/user/settings/education").json(), before);
    ASSERT_EQ(request(Http::Put, user, "/user/settings/education", R"({"mainPage":true})").status, 200);
    QJsonObject after = before;
    after["mainPage"] = true;
    EXPECT_EQ(request(Http::Get, user, "/user/settings/education").json(), after);
}

TEST_P(UserRoutes, ReportTemplatesOfOthersAreOutOfReach)
{
    const QString user = loginUser();
    // A template with USER_ID 0 is global: the user can list and read it, but not change or delete
    // it.
    ASSERT_TRUE(exec("insert into REPORT_TEMPLATE (USER_ID, NAME, CONTENT) values (0, 'global', '<b>g</b>')"));
    // The content is UTF-8, and the read back must return exactly these bytes.
    const QByteArray content = "<p>r\xc3\xa9sum\xc3\xa9</p>";
    EXPECT_EQ(QString::fromUtf8(request(Http::Post, user, "/user/editor/report-template?name=", content, html).body),
              "report name is empty");
    EXPECT_EQ(QString::fromUtf8(request(Http::Post, user, "/user/editor/report-template?name=n", {},
                                        "Content-Type: text/plain\r\n").body),
              "report content is empty");
    EXPECT_EQ(QString::fromUtf8(request(Http::Post, user, "/user/editor/report-template?name=n", content,
                                        "Content-Type: text/plain\r\n").body),
              "invalid content type");
    // A missing name query item is a 400, just like an empty name.
    EXPECT_EQ(request(Http::Post, user, "/user/editor/report-template", content, html).status, 400);

    const ControlAnswer created = request(Http::Post, user, "/user/editor/report-template?name=mine", content, html);
    ASSERT_EQ(created.status, 201) << created.body.constData();
    const int id = created.json().value("id").toInt();
    const ControlAnswer read = request(Http::Get, user, QStringLiteral("/user/editor/report-template/%1").arg(id));
    EXPECT_EQ(read.body, content);
    EXPECT_TRUE(read.headers.contains("text/html"));
    EXPECT_TRUE(read.headers.contains("X-Content-Type-Options: nosniff"));
    // Scripts in a template must not run as this server.
    EXPECT_TRUE(read.headers.contains("Content-Security-Policy: sandbox\r\n"));

    const QJsonArray list = QJsonDocument::fromJson(request(Http::Get, user, "/user/editor/report-templates").body).array();
    ASSERT_EQ(list.size(), 2);
    const int globalId = scalar("select ID from REPORT_TEMPLATE where USER_ID=0").toInt();
    // Only the user's own template is marked personal.
    for (const QJsonValue &item : list)
        EXPECT_EQ(item["personal"].toBool(), item["id"].toInt() == id);
    const QString global = QStringLiteral("/user/editor/report-template/%1").arg(globalId);
    EXPECT_EQ(request(Http::Get, user, global).body, "<b>g</b>");
    EXPECT_EQ(request(Http::Put, user, global + "?name=x", content, html).error(), "reportTemplateNotFound");
    EXPECT_EQ(request(Http::Delete, user, global).error(), "reportTemplateNotFound");
    const QString mine = QStringLiteral("/user/editor/report-template/%1").arg(id);
    EXPECT_EQ(request(Http::Delete, user, mine).status, 200);
    EXPECT_EQ(request(Http::Delete, user, mine).error(), "reportTemplateNotFound");
}

TEST_P(UserRoutes, PacsListPutsOwnServersFirstAndRefusesSharedChanges)
{
    // Shared servers are inserted B then A, yet the list has A before B, after the personal server
    // from storage.
    ASSERT_TRUE(exec("insert into PACS_SERVER (NAME, RETRIEVE_MODE, SCP_AE_TITLE, SCP_ADDRESS, SCP_PORT, CHARACTER_SET, "
                     "TRACE_REQUESTS) values ('B', 'C-MOVE', 'PB', 'h', 104, 'latin', true)"));
    ASSERT_TRUE(exec("insert into PACS_SERVER (NAME, RETRIEVE_MODE, SCP_AE_TITLE, SCP_ADDRESS, SCP_PORT, CHARACTER_SET, "
                     "TRACE_REQUESTS) values ('A', 'C-GET', 'PA', 'h', 104, 'utf8', false)"));
    const QString user = loginUser();
    ScriptedStorage::reply("/user/get/servers", 200, R"([{"name":"B","personal":true,"scu":"ME"}])");
    const QJsonArray list = QJsonDocument::fromJson(request(Http::Get, user, "/pacs").body).array();
    ASSERT_EQ(list.size(), 3);
    EXPECT_TRUE(list[0]["personal"].toBool());
    EXPECT_EQ(list[1]["name"].toString(), "A");
    // Shared entries map C-GET to "cget" and latin to "ISO_IR 100", and carry no scu.
    EXPECT_EQ(list[1]["mode"].toString(), "cget");
    EXPECT_FALSE(list[1].toObject().contains("scu"));
    EXPECT_EQ(list[2]["charset"].toString(), "ISO_IR 100");
    EXPECT_TRUE(list[2]["trace"].toBool());
    // When storage answers something that is not JSON, only the two shared servers are listed.
    // When storage answers 500, its error word is passed through.
    ScriptedStorage::reply("/user/get/servers", 200, "not json");
    EXPECT_EQ(QJsonDocument::fromJson(request(Http::Get, user, "/pacs").body).array().size(), 2);
    ScriptedStorage::reply("/user/get/servers", 500, R"({"error":"databaseError"})");
    EXPECT_EQ(request(Http::Get, user, "/pacs").error(), "databaseError");

    struct Case { int method; QString path; QByteArray body; int status; QByteArray answer; };
    const Case cases[] = {
        {Http::Post, "/remote/dicom/servers", R"({"name":"n"})", 403, "forbidden"},
        {Http::Post, "/remote/dicom/servers", R"({"personal":true})", 400, "invalid server"},
        {Http::Put, "/remote/dicom/servers/B", R"({"name":"B","personal":false})", 403, "forbidden"},
        {Http::Delete, "/remote/dicom/servers/A?type=common", {}, 403, "forbidden"},
        {Http::Delete, "/remote/dicom/servers/A?type=other", {}, 400, "invalid server type"},
    };
    // Counts the storage calls so far; the same total afterwards proves none of the refused
    // changes reached storage.
    const int sent = ScriptedStorage::bodies("/user/add/server").size() + ScriptedStorage::bodies("/user/update/server").size()
        + ScriptedStorage::bodies("/user/remove/server").size();
    for (const Case &c : cases) {
        const ControlAnswer answer = request(c.method, user, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString();
        EXPECT_EQ(answer.body, c.answer) << c.path.toStdString();
    }
    EXPECT_EQ(ScriptedStorage::bodies("/user/add/server").size() + ScriptedStorage::bodies("/user/update/server").size()
                  + ScriptedStorage::bodies("/user/remove/server").size(),
              sent);
    // The type matches regardless of case. Remove and update both name the old server B in the
    // query, while the update body carries the new name C.
    ASSERT_EQ(request(Http::Delete, user, "/remote/dicom/servers/B?type=PERSONAL").status, 200);
    EXPECT_TRUE(ScriptedStorage::queries("/user/remove/server").last().endsWith("name=B"));
    ASSERT_EQ(request(Http::Put, user, "/remote/dicom/servers/B", R"({"name":"C","personal":true,"scu":"ME"})").status, 200);
    EXPECT_TRUE(ScriptedStorage::queries("/user/update/server").last().endsWith("name=B"));
    EXPECT_EQ(QJsonDocument::fromJson(ScriptedStorage::bodies("/user/update/server").last().toUtf8()).object()["name"], "C");
}

TEST_P(UserRoutes, RestrictedToolsDependOnTheSessionKind)
{
    const Sessions sessions = openSessions();
    // A full user has no restricted tools, while demo and link sessions get the same five. The
    // keys come in QJsonObject's sorted order.
    EXPECT_EQ(request(Http::Get, sessions.user, "/user/settings/restricted/tools").json(), QJsonObject());
    for (const QString &restricted : {sessions.demo, sessions.link}) {
        const QStringList tools = request(Http::Get, restricted, "/user/settings/restricted/tools").json().keys();
        EXPECT_EQ(tools, (QStringList{"createLink", "createLinkSettings", "exportImages", "exportImagesSettings",
                                      "openEditor"}));
    }
}

TEST_P(UserRoutes, InternalServerLookupChecksItemThenToken)
{
    ASSERT_TRUE(exec("insert into PACS_SERVER (NAME, RETRIEVE_MODE, SCP_AE_TITLE, SCP_ADDRESS, SCP_PORT, CHARACTER_SET, "
                     "TRACE_REQUESTS) values ('one', 'C-MOVE', 'PEER', 'h', 104, 'utf8', false)"));
    ASSERT_TRUE(exec("insert into PACS_SERVER (NAME, RETRIEVE_MODE, SCP_AE_TITLE, SCP_ADDRESS, SCP_PORT, CHARACTER_SET, "
                     "TRACE_REQUESTS) values ('two', 'C-GET', 'PEER', 'h', 105, 'utf8', true)"));
    // The token's id is a time in milliseconds, signed by nodeAccessHash; ids an hour ahead or an
    // hour behind are refused with 403.
    const auto token = [](qint64 id) {
        return QStringLiteral("&id=%1&hash=%2").arg(id).arg(QString::fromLatin1(nodeAccessHash(id)));
    };
    const QString path = "/internal/remote/dicom/servers";
    // The missing aeTitle is reported before any token is looked at, as a 400 with a plain
    // message.
    const ControlAnswer missing = controlRequest(Http::Get, path);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "query item expected: aeTitle");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(controlRequest(Http::Get, path + "?aeTitle=PEER" + token(now + 3600000)).status, 403);
    EXPECT_EQ(controlRequest(Http::Get, path + "?aeTitle=PEER" + token(now - 3600000)).status, 403);
    EXPECT_EQ(controlRequest(Http::Get, path + "?aeTitle=PEER&id=1&hash=x").status, 403);
    // An unknown AE title with a valid token gives an empty array, not an error.
    const ControlAnswer unknown = controlRequest(Http::Get, path + "?aeTitle=NOBODY" + token(now));
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(unknown.body).array(), QJsonArray());
    // Both servers with AE title PEER come back, shared and without scu.
    const QJsonArray both =
        QJsonDocument::fromJson(controlRequest(Http::Get, path + "?aeTitle=PEER" + token(now)).body).array();
    ASSERT_EQ(both.size(), 2);
    for (const QJsonValue &server : both) {
        EXPECT_FALSE(server["personal"].toBool());
        EXPECT_FALSE(server.toObject().contains("scu"));
    }
}

// Runs every UserRoutes test once for each database dialect.
INSTANTIATE_FOR_EVERY_DIALECT(UserRoutes);

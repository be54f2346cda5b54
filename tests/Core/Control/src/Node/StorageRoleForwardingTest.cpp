/*
 * Exercises the control routes against a registered storage role and against the control database,
 * once per database dialect. ForwardingToStorageRole brings up the storage role, session context
 * managers, event queues and routes. It then pairs a control session for user 1 with storage
 * session 70, so each test sends requests through withSession and checks what comes back from the
 * storage role. ToolSettingsRoutes registers only context managers and routes over the control
 * tables with tools enabled, and its session has no storage session. Both fixtures set registered
 * only once SetUp has finished, so TearDown undoes registration only when it happened.
 */
#include "EventQueue/EventQueueRoutes.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpTypes.h"
#include "Node/RemoteDicomRoutes.h"
#include "Session/ControlSessionParts.h"
#include "Session/SessionManager.h"
#include "Settings/Configuration.h"

#include "SampleFiles.h"
#include "Session/SessionFixture.h"
#include "Sessions/StorageRoleFixture.h"
#include "Control/ControlFixture.h"
#include "StorageDatabase/StorageTablesFixture.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Nimbra;
using namespace Nimbra::Storage::Testing;

namespace {

// Appends the session's id and key as query items, joining with '&' when the path already has a
// query: "/user/settings/scu" gets "?sessionId=…", while "/storage/studies?session=1" gets
// "&sessionId=…".
QString withSession(const QString &path, const Control::Session &session)
{
    return QStringLiteral("%1%2sessionId=%3&sessionKey=%4")
        .arg(path, path.contains('?') ? "&" : "?")
        .arg(session.id())
        .arg(QString::fromLatin1(session.key()));
}

// The control routes in front of the real storage role on each dialect; the
// control session is user 1's, whose SCU title the schema brings.
class ForwardingToStorageRole : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        // A skipped dialect or a failed base setup leaves registered false, so TearDown does not
        // unregister what was never registered.
        if (IsSkipped() || HasFatalFailure())
            return;
        registerStorageRole();
        Control::registerSessionContextManagers();
        Control::startEventQueues();
        Control::registerRoutes();
        registered = true;
        // Storage session 70 must exist in the storage role before the control session below
        // points at it.
        ASSERT_EQ(storageRequest("/session/create", "id=70&user=1", "{}").status, 201);
        // The control session takes a fresh control-side id; only its storage session id links it
        // to the storage role's session 70.
        session = std::make_shared<TestUserSession>(Control::nextSessionId(), 1);
        session->setStorageSessionId(70);
        ASSERT_EQ(Control::addSession(session).kind, Result::Created);
    }

    void TearDown() override
    {
        // Routes are cleared first and the storage role goes last; the fixture's own session
        // reference is dropped before the context managers are unregistered.
        if (registered) {
            Control::clearRoutes();
            session.reset();
            Control::unregisterSessionContextManagers();
            Control::stopEventQueues();
            unregisterStorageRole();
        }
        StorageTreeTest::TearDown();
    }

    ControlAnswer request(int method, const QString &path, const QByteArray &body = QByteArray())
    {
        return controlRequest(method, withSession(path, *session), body);
    }

    QJsonObject scuTitles() { return request(Http::Get, "/user/settings/scu").json(); }

    bool registered = false;
    std::shared_ptr<TestUserSession> session;
};

TEST_P(ForwardingToStorageRole, ScuTitlesOfTheUserRoundTrip)
{
    // The fresh answer is kept and compared at the end, so every change below must be undone for
    // the test to pass.
    const QJsonObject fresh = scuTitles();
    EXPECT_EQ(fresh, QJsonDocument::fromJson(R"({"default":"USER-AE","list":["USER-AE"]})").object());
    // Texts that a query would split or change arrive as sent.
    EXPECT_EQ(request(Http::Post, "/user/settings/scu", "A&B=C+D").status, 200);
    EXPECT_TRUE(scuTitles().value("list").toArray().contains("A&B=C+D"));
    // The old title is percent-encoded in the path (%26 for '&'), while the new one travels
    // unchanged in the body.
    EXPECT_EQ(request(Http::Put, "/user/settings/scu/A%26B=C+D", "E+F").status, 200);
    EXPECT_TRUE(scuTitles().value("list").toArray().contains("E+F"));

    // The default title cannot be renamed; the 400 carries an error code that error() reads back.
    const ControlAnswer defaultRename = request(Http::Put, "/user/settings/scu/USER-AE", "OTHER");
    EXPECT_EQ(defaultRename.status, 400);
    EXPECT_EQ(defaultRename.error(), "unableToChangeDefaultScu");
    // Deleting E+F restores the fresh answer only because the PUT above replaced A&B=C+D instead
    // of adding a title beside it.
    EXPECT_EQ(request(Http::Delete, "/user/settings/scu/E+F").status, 200);
    EXPECT_EQ(scuTitles(), fresh);
}

// The storage role hears only the asking session, whatever sessions the
// browser's query names: user 1's study stays out of user 2's list.
TEST_P(ForwardingToStorageRole, StudyListsStayWithTheAskingSession)
{
    // User 1's study list with one imported CT file, written to storage so that user 1's session
    // has a study to find.
    Storage::DicomStudyList list(1);
    Storage::AddFileResult added;
    ASSERT_TRUE(list.addFile(StorageTest::ctSmallPath(), Storage::ObjectState(Storage::ObjectState::Imported), added,
                             nullptr));
    const Result stored = Storage::Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr);
    ASSERT_FALSE(stored.isError()) << stored.body.constData();
    // A second storage session, 71, for user 2, paired below with its own control session.
    ASSERT_EQ(storageRequest("/session/create", "id=71&user=2", "{}").status, 201);
    auto other = std::make_shared<TestUserSession>(Control::nextSessionId(), 2);
    other->setStorageSessionId(71);
    ASSERT_EQ(Control::addSession(other).kind, Result::Created);

    const auto studies = [](const ControlAnswer &answer) { return QJsonDocument::fromJson(answer.body).array().size(); };
    const ControlAnswer mine = request(Http::Get, "/storage/studies");
    ASSERT_EQ(mine.status, 200) << mine.body.constData();
    EXPECT_EQ(studies(mine), 1);
    // User 2's request names user 1's session and storage session 70 in the query, and the empty
    // list shows those items are not passed on.
    const ControlAnswer theirs =
        controlRequest(Http::Get, withSession("/storage/studies?session=1&session=70&dummy=1", *other));
    ASSERT_EQ(theirs.status, 200) << theirs.body.constData();
    EXPECT_EQ(studies(theirs), 0) << theirs.body.constData();
}

// Both roles agree on the path that ends a study subscription: the storage
// role answers in its own words, not "unknown request".
TEST_P(ForwardingToStorageRole, StudySubscriptionsEndAtTheStorageRole)
{
    // No subscription exists for study 1.2.3, so both the 404 and its text come from the storage
    // role itself.
    const ControlAnswer ended = request(Http::Delete, "/storage/studies/1.2.3/request/receiver");
    EXPECT_EQ(ended.status, 404) << ended.body.constData();
    EXPECT_EQ(ended.body, "study subscription not found");
}

TEST_P(ForwardingToStorageRole, PersonalPacsServersThroughTheStorageRole)
{
    // The name holds '&', and the update below finds the server by that exact name.
    const QByteArray server = R"({"personal":true,"name":"A&B","scp":"PACS","host":"h","port":104,"scu":"USER-AE"})";
    // These Control functions are called directly, without an HTTP request; the first argument is
    // passed as null.
    EXPECT_EQ(Control::addPersonalPacsServer(nullptr, *session, server).status, 200);
    const QByteArray renamed = R"({"personal":true,"name":"B","scp":"PACS","host":"h2","port":104,"scu":"USER-AE"})";
    // Renames A&B to B and changes the host; the list below must then hold one server, not two.
    EXPECT_EQ(Control::updatePersonalPacsServer(nullptr, *session, renamed, "A&B").status, 200);
    const QJsonArray servers = QJsonDocument::fromJson(Control::getPersonalPacsServers(nullptr, *session).body).array();
    ASSERT_EQ(servers.size(), 1);
    EXPECT_EQ(servers[0].toObject().value("host").toString(), "h2");
    EXPECT_EQ(Control::removePersonalPacsServer(nullptr, *session, "B").status, 200);
    // The second removal finds nothing, because the first one already deleted B.
    EXPECT_EQ(Control::removePersonalPacsServer(nullptr, *session, "B").status, 404);
}

// The tool routes answer from the control database alone.
class ToolSettingsRoutes : public ControlTableTest
{
protected:
    // withTools is set in the constructor, so it is already in place when ControlTableTest::SetUp
    // runs.
    ToolSettingsRoutes() { withTools = true; }

    void SetUp() override
    {
        ControlTableTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Control::registerSessionContextManagers();
        Control::registerRoutes();
        registered = true;
        // No storage session id is set, since these routes never reach a storage role.
        session = std::make_shared<TestUserSession>(Control::nextSessionId(), 1);
        ASSERT_EQ(Control::addSession(session).kind, Result::Created);
    }

    void TearDown() override
    {
        if (registered) {
            Control::clearRoutes();
            session.reset();
            Control::unregisterSessionContextManagers();
        }
        ControlTableTest::TearDown();
    }

    ControlAnswer request(int method, const QString &path, const QByteArray &body = QByteArray())
    {
        return controlRequest(method, withSession(path, *session), body);
    }

    bool registered = false;
    std::shared_ptr<TestUserSession> session;
};

TEST_P(ToolSettingsRoutes, UserValuesOverTheDefaults)
{
    struct Case
    {
        int method;
        QString path;
        QByteArray body;
        int status;
        QByteArray reply; // empty: not compared
    };
    // Refusals come first, then the one valid PUT that the checks after the loop rely on: arrow's
    // hotkey set to Q.
    const Case cases[] = {
        {Http::Put, "/user/settings/tools", "", 400, "json array expected"},
        {Http::Put, "/user/settings/tools", R"([{"toolName": "arrow", "settingName": ""}])", 400,
         "no tool settings specified"},
        {Http::Put, "/user/settings/tools", R"([{"toolName": "arrow", "settingName": "hotkey", "value": "Q"},
                                               {"toolName": "nope", "settingName": "hotkey", "value": "Q"}])",
         404, "unknown tool: nope"},
        {Http::Put, "/user/settings/tools", R"([{"toolName": "arrow", "settingName": "hotkey", "value": "Q"}])", 200, ""},
        {Http::Get, "/user/settings/tools?withDefault=0", "", 400, "unable to convert request param #0: 0 to boolean"},
        {Http::Get, "/user/settings/default/tools/nope", "", 404, "tool not found"},
    };
    for (const Case &c : cases) {
        const ControlAnswer answer = request(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.path.toStdString() << " " << c.body.constData() << " -> " << answer.body.constData();
        if (!c.reply.isEmpty()) {
            EXPECT_EQ(answer.body, c.reply) << c.path.toStdString();
        }
    }
    // Without a query the user's values are merged over the defaults: hotkey Q comes from the user
    // and group 130 from the defaults.
    const QJsonObject merged = request(Http::Get, "/user/settings/tools").json();
    EXPECT_EQ(merged.value("arrow").toObject().value("hotkey").toString(), "Q");
    EXPECT_EQ(merged.value("arrow").toObject().value("group").toString(), "130");
    // FALSE is accepted where 0 was refused above; only the user's own values come back, so ruler
    // is empty.
    const QJsonObject own = request(Http::Get, "/user/settings/tools?withDefault=FALSE").json();
    EXPECT_EQ(own.value("arrow").toObject(), (QJsonObject{{"hotkey", "Q"}}));
    EXPECT_TRUE(own.value("ruler").toObject().isEmpty());
    // The default route still answers A, whatever the user has set.
    EXPECT_EQ(request(Http::Get, "/user/settings/default/tools/arrow").json().value("hotkey").toString(), "A");
    // Deleting the user's tool settings brings the merged answer back to the default hotkey A.
    EXPECT_EQ(request(Http::Delete, "/user/settings/tools").status, 200);
    EXPECT_EQ(request(Http::Get, "/user/settings/tools").json().value("arrow").toObject().value("hotkey").toString(), "A");
}

} // namespace

// Each fixture runs its tests once for every database dialect.
INSTANTIATE_FOR_EVERY_DIALECT(ForwardingToStorageRole);
INSTANTIATE_FOR_EVERY_DIALECT(ToolSettingsRoutes);

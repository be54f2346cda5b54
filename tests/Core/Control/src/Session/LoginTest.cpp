/*
 * Runs the login path end to end on a real control database for each SQL dialect: logins are
 * posted to /session through controlRequest, or sent by curl to a real listener, and the tests
 * check replies, USER_SESSION rows, the user event journal and the calls recorded by NodeStandIns
 * for the render and storage nodes. SetUp starts the login road only once the table fixture has
 * succeeded, and then registers the routes. Journal rows are written by a separate thread, so
 * tests that read USER_EVENT_JOURNAL or USER_EVENT_DATA first call flushJournal. The throttle,
 * demo and disabled accounts, cookie paths and request size limits are each driven through the
 * same login entry.
 */
#include "Control/ControlFixture.h"
#include "../User/UserApiFixture.h"

#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/RequestListener.h"
#include "Http/RequestProcessor.h"
#include "Journal/UserEventJournalThread.h"
#include "Session/ControlSessionParts.h"
#include "Session/LoginThrottle.h"
#include "Session/Session.h"
#include "Session/SessionManager.h"
#include "Settings/Configuration.h"
#include "User/UserLogin.h"

#include "SessionFixture.h"
#include "TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>

#include <thread>

using namespace Nimbra;

namespace {

// The login road on a real control database, with stand-ins for the roles.
class Login : public ControlTableTest
{
protected:
    void SetUp() override
    {
        ControlTableTest::SetUp();
        // A skipped or failed table fixture leaves no database, so the road is not started.
        if (IsSkipped() || HasFatalFailure())
            return;
        startLoginRoad();
        Control::registerRoutes();
    }

    void TearDown() override
    {
        stopLoginRoad();
        ControlTableTest::TearDown();
    }

    ControlAnswer post(const QString &target, const QJsonObject &body)
    {
        // Every post carries the X-Real-IP header; the journal tests expect its address as the
        // event's ip_address, so the client address comes from this header.
        return controlRequest(Http::Post, target, QJsonDocument(body).toJson(), "X-Real-IP: 192.0.2.7\r\n");
    }

    ControlAnswer login(const QString &password)
    {
        // The login name is always the fixture's user #1; only the password varies.
        return post("/session", {{"login", "user"}, {"password", password}});
    }

    // Writes what the journal thread holds by stopping it.
    void flushJournal()
    {
        Control::stopUserEventJournal();
        // Restarting right away keeps the journal running for events later in the same test.
        Control::startUserEventJournal();
    }
};

} // namespace

TEST_P(Login, PasswordLoginOpensTheSessionOnEveryRole)
{
    const ControlAnswer first = login("ravo");
    ASSERT_EQ(first.status, 201) << first.body.constData();
    const QJsonObject reply = first.json();
    const qint64 id = reply.value("id").toVariant().toLongLong();
    // The session key is 64 lowercase hex characters.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(reply.value("key").toString()).hasMatch());
    EXPECT_EQ(reply.value("userName").toString(), "user");
    EXPECT_EQ(reply.value("userId"), QJsonValue(1));
    EXPECT_GT(reply.value("pageContext").toInt(), 0);
    EXPECT_EQ(reply.value("features").toObject().value("session_data").toString(), "query");
    // features.session_data is "query", so the session travels in query items and no cookie is
    // set.
    EXPECT_FALSE(first.headers.contains("Set-Cookie"));
    EXPECT_EQ(column("select SESSION_ID from USER_SESSION where USER_ID=1"), QStringList{QString::number(id)});
    // The render node's session is created first and the storage node's second, with the user id
    // as the last query item.
    const QStringList calls = NodeStandIns::calls();
    ASSERT_GE(calls.size(), 3);
    EXPECT_TRUE(calls[0].startsWith("render /session/create id="));
    EXPECT_TRUE(calls[1].startsWith("storage /session/create id=")) << qPrintable(calls[1]);
    EXPECT_TRUE(calls[1].endsWith("&user=1"));

    // A second login of the same user closes the first session (see the log), so the first id and
    // key pair gets 401 and only the new session row remains.
    const ControlAnswer second = login("ravo");
    ASSERT_EQ(second.status, 201);
    EXPECT_TRUE(logged("user #1 session already exists - closing..."));
    const QString firstItems =
        QStringLiteral("sessionId=%1&sessionKey=%2").arg(id).arg(reply.value("key").toString());
    const ControlAnswer stale = post("/session/keep-alive?" + firstItems, {});
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(stale.body, "session not found");
    EXPECT_EQ(column("select SESSION_ID from USER_SESSION"),
              QStringList{QString::number(second.json().value("id").toVariant().toLongLong())});
}

TEST_P(Login, FourWrongPasswordsThenTheAccountIsBlocked)
{
    // Four wrong passwords each get the plain authenticationFailure error.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const ControlAnswer wrong = login("wrong");
        EXPECT_EQ(wrong.status, 403);
        EXPECT_EQ(wrong.body, R"({"error":"authenticationFailure"})") << attempt;
    }
    // From the fifth attempt on, the account is blocked whatever the password; remainingSeconds is
    // about 300, with five seconds of slack for slow runs.
    for (const char *password : {"wrong", "ravo"}) {
        const ControlAnswer blocked = login(password);
        EXPECT_EQ(blocked.status, 403);
        EXPECT_EQ(blocked.error(), "accountTemporaryBlocked") << password;
        EXPECT_NEAR(blocked.json().value("details").toObject().value("remainingSeconds").toDouble(), 300.0, 5.0);
    }
    flushJournal();
    EXPECT_EQ(count("USER_SESSION"), 0);
    // Six attempts give five reasons: the fifth wrong password is still counted and journaled
    // although its answer is the block, while the right password sent during the block adds no
    // entry.
    EXPECT_EQ(column("select d.EVENT_DATA from USER_EVENT_JOURNAL j join USER_EVENT_DATA d on d.EVENT_ID=j.ID "
                     "where j.EVENT_TYPE='user_auth_error' and d.DATA_TYPE='reason'"),
              (QStringList() << "wrong password" << "wrong password" << "wrong password" << "wrong password"
                             << "wrong password"));
    // Every event carries the address from the X-Real-IP header, and no other.
    EXPECT_EQ(column("select distinct d.EVENT_DATA from USER_EVENT_DATA d where d.DATA_TYPE='ip_address'"),
              QStringList{"192.0.2.7"});
}

TEST_P(Login, ParallelGuessesCannotPassTheLimit)
{
    // 20 threads call loginUser directly, skipping HTTP, all with the same wrong password for the
    // same user.
    std::atomic<int> failures{0};
    std::atomic<int> blocks{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&] {
            std::shared_ptr<Control::Session> session;
            std::shared_ptr<Control::SessionFeatures> features;
            const Result result = Control::loginUser("user", {{"password", "wrong"}}, QHostAddress::LocalHost,
                                                     session, features);
            const QString error = QJsonDocument::fromJson(result.body).object().value("error").toString();
            if (error == "authenticationFailure")
                ++failures;
            else if (error == "accountTemporaryBlocked")
                ++blocks;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Exactly 4 failures and 16 blocks, adding up to 20: counting a failure and deciding to block
    // act as one step, otherwise racing threads could get more than four guesses.
    EXPECT_EQ(failures.load(), 4);
    EXPECT_EQ(blocks.load(), 16);
}

TEST_P(Login, UnknownLoginsAreRefusedAndJournaledShort)
{
    // An unknown login and a 1000-character login get the same reply as a wrong password.
    for (const QJsonObject &body : {QJsonObject{{"login", "admin"}, {"password", "prixl"}},
                                    QJsonObject{{"login", QString(1000, 'x')}, {"password", "x"}}}) {
        const ControlAnswer answer = post("/session", body);
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.body, R"({"error":"authenticationFailure"})");
    }
    flushJournal();
    // The used_wrong_login data is cut to 256 characters, so the 1000 x's are stored as 256.
    EXPECT_EQ(column("select d.EVENT_DATA from USER_EVENT_DATA d where d.DATA_TYPE='used_wrong_login' order by d.EVENT_DATA"),
              (QStringList{"admin", QString(256, 'x')}));
    EXPECT_EQ(count("USER_SESSION"), 0);
}

TEST_P(Login, DemoAndDisabledAccounts)
{
    // A demo login needs no password, only the configured demo user; both demo logins succeed and
    // neither closes the other.
    Configuration::setDemoUser("user");
    const ControlAnswer demoA = post("/session", {{"login", "user"}, {"demo", true}});
    const ControlAnswer demoB = post("/session", {{"login", "user"}, {"demo", true}});
    ASSERT_EQ(demoA.status, 201) << demoA.body.constData();
    ASSERT_EQ(demoB.status, 201);
    EXPECT_TRUE(demoA.json().value("demoSession").toBool());
    EXPECT_TRUE(demoA.json().contains("disabled-features"));
    // Demo sessions write no USER_SESSION row but are still found by findSession.
    EXPECT_EQ(count("USER_SESSION"), 0);
    EXPECT_NE(Control::findSession(demoA.json().value("id").toVariant().toLongLong()), nullptr);

    Configuration::setDemoUser(QString());
    // With the demo user cleared, the same demo request is refused as an authentication failure.
    EXPECT_EQ(post("/session", {{"login", "user"}, {"demo", true}}).error(), "authenticationFailure");

    // STATUS=0 disables user #1: the right password gets userRecordDisabled, while a wrong one
    // still gets authenticationFailure.
    ASSERT_TRUE(exec("update USERS set STATUS=0 where ID=1"));
    EXPECT_EQ(login("ravo").error(), "userRecordDisabled");
    EXPECT_EQ(login("wrong").error(), "authenticationFailure");
}

TEST_P(Login, QueryPrefixOutsideTheCookieRulesOpensNothing)
{
    // With session data in a cookie, query_prefix becomes the cookie's Path; a prefix holding
    // CR/LF is refused with 400 before any session is created.
    Configuration::setSessionDataInCookie(true);
    const ControlAnswer evil = post("/session", {{"login", "user"}, {"password", "ravo"}, {"query_prefix", "/p\r\nX-Evil: 1"}});
    EXPECT_EQ(evil.status, 400);
    EXPECT_EQ(evil.body, "invalid query_prefix");
    EXPECT_EQ(count("USER_SESSION"), 0);

    // The valid prefix "/p" gives a cookie with Path "/p/<session id>", SameSite=Strict and
    // HttpOnly, and the key is left out of the JSON body.
    const ControlAnswer good = post("/session", {{"login", "user"}, {"password", "ravo"}, {"query_prefix", "/p"}});
    ASSERT_EQ(good.status, 201);
    EXPECT_FALSE(good.json().contains("key"));
    EXPECT_TRUE(good.headers.contains(
        "; SameSite=Strict; Path=/p/" + QByteArray::number(good.json().value("id").toVariant().toLongLong()) +
        "; HttpOnly\r\n"));
}

TEST_P(Login, AllEventsPostedBeforeTheStopAreWritten)
{
    // setReason is called on the builder each call returns, 1000 times in quick succession.
    for (int i = 0; i < 1000; ++i)
        Control::UserEvent::userDataChanged(1).setReason(QString::number(i));
    // Stopping writes everything posted so far before it returns: exactly 1000 rows, and no
    // "events have been lost" message.
    Control::stopUserEventJournal();
    EXPECT_EQ(count("USER_EVENT_JOURNAL"), 1000);
    EXPECT_FALSE(logged("events have been lost"));
}

TEST_P(Login, ARefusingRenderNodeUndoesTheSession)
{
    // Makes the render node's session create call answer 500 with a JSON error.
    NodeStandIns::fail("render /session/create", 500, R"({"error":"noDevice"})",
                       "Content-Type: application/json; charset=UTF-8\r\n");
    const ControlAnswer refused = login("ravo");
    // The node's error is nested in a renderNodeError reply with details "500"; no session row is
    // kept and the storage node is never called.
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.json(), QJsonDocument::fromJson(R"({"error":"renderNodeError",
        "message":"failed to create render node session","details":"500","nestedError":{"error":"noDevice"}})")
                                  .object());
    EXPECT_EQ(count("USER_SESSION"), 0);
    EXPECT_TRUE(NodeStandIns::calls().filter("storage /session/create").isEmpty());
}

namespace {

// Runs curl while the listener accepts its connections on this thread.
QByteArray curl(Control::RequestListener &listener, const QStringList &arguments)
{
    // The listener only accepts connections while waitForNewConnection runs on this thread, so it
    // is polled every 20 ms until curl exits; if curl does not start within 10 s, the result is
    // empty.
    QProcess process;
    process.start("curl", QStringList{"-s"} + arguments);
    if (!process.waitForStarted(10000))
        return QByteArray();
    while (!process.waitForFinished(20))
        listener.waitForNewConnection(20);
    return process.readAllStandardOutput();
}

} // namespace

TEST_P(Login, CurlWalk)
{
    if (!QFileInfo::exists("/usr/bin/curl"))
        GTEST_SKIP() << "curl is not installed";
    Control::RequestListener listener;
    // Port 0 lets the system pick a free port, read back by serverPort.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());

    const QByteArray opened = curl(listener, {"-D", "-", "-X", "POST", base + "/session", "-d",
                                              R"({"login":"user","password":"ravo"})"});
    EXPECT_TRUE(opened.startsWith("HTTP/1.1 201")) << opened.constData();
    EXPECT_FALSE(opened.contains("Set-Cookie"));
    // With -D -, the headers come first, so the JSON body starts after the first blank line.
    const QJsonObject reply = QJsonDocument::fromJson(opened.mid(opened.indexOf("\r\n\r\n") + 4)).object();
    const QString items =
        QStringLiteral("?sessionId=%1&sessionKey=%2").arg(reply.value("id").toVariant().toLongLong()).arg(reply.value("key").toString());
    // -w appends the status code after "|": valid session items give "{}" and 200, and none give
    // "no session" and 401.
    EXPECT_EQ(curl(listener, {"-X", "POST", "-w", "|%{http_code}", base + "/session/keep-alive" + items}), "{}|200");
    EXPECT_EQ(curl(listener, {"-X", "POST", "-w", "|%{http_code}", base + "/session/keep-alive"}), "no session|401");

    const QString big = folder.filePath("big");
    // 262145 is 256 KiB plus one byte; a body of that size is refused with 413.
    TestSupport::writeFile(big, QByteArray(262145, 'x'));
    EXPECT_EQ(curl(listener, {"-X", "POST", "-w", "%{http_code}", "--data-binary", "@" + big, base + "/session/close"}),
              "413");

    // The CR/LF prefix sent over a real socket is refused with 400, and the header it tries to
    // inject never shows up in the raw reply.
    const QByteArray evil = curl(listener, {"-D", "-", "-X", "POST", base + "/session", "-d",
                                            R"({"login":"user","password":"ravo","query_prefix":"/p\r\nX-Evil: 1"})"});
    EXPECT_TRUE(evil.startsWith("HTTP/1.1 400")) << evil.constData();
    EXPECT_TRUE(evil.endsWith("invalid query_prefix"));
    EXPECT_FALSE(evil.contains("X-Evil"));

    // A loopback peer is a trusted proxy: its forwarding header names the client.
    curl(listener, {"-X", "POST", "-H", "X-Real-IP: 192.0.2.9", base + "/session", "-d",
                    R"({"login":"user","password":"wrong"})"});
    // Without the header, the loopback address of the peer itself is journaled, after the
    // forwarded address of the previous request.
    curl(listener, {"-X", "POST", base + "/session", "-d", R"({"login":"user","password":"wrong"})"});
    // The listener is closed before the journal is flushed.
    listener.close();
    flushJournal();
    EXPECT_EQ(column("select d.EVENT_DATA from USER_EVENT_DATA d join USER_EVENT_JOURNAL j on j.ID=d.EVENT_ID "
                     "where j.EVENT_TYPE='user_auth_error' and d.DATA_TYPE='ip_address' order by d.EVENT_ID"),
              (QStringList{"192.0.2.9", "127.0.0.1"}));
}

INSTANTIATE_FOR_EVERY_DIALECT(Login);

/*
 * Checks how the request processor finds the session for a session route: from query items, from
 * Cookie headers, or, in cookie mode, from the id in the first path segment. It also checks that
 * only correct keys renew a session before it expires. SetUp registers two viewer sessions, first
 * and second. get() fills in the placeholders, sends a GET with optional raw header lines, and
 * returns the status and body.
 */
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Http/RequestProcessor.h"
#include "Session/ControlSessionParts.h"
#include "Session/SessionManager.h"
#include "Settings/Configuration.h"

#include "RecordingLog.h"
#include "Session/SessionFixture.h"

#include <gtest/gtest.h>

using namespace Nimbra;
using TestSupport::LogRecorder;

namespace {

Result whichSession(std::shared_ptr<Control::Session> session)
{
    // Answers with the found session's id, so a case can tell which session was chosen.
    return Result::ok(QByteArray::number(session->id()));
}

class SessionLookupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Configuration::resetToDefaults();
        Control::registerSessionContextManagers();
        for (auto *session : {&first, &second}) {
            *session = std::make_shared<TestStudyViewSession>(Control::nextSessionId());
            Control::addSession(*session);
        }
    }

    void TearDown() override
    {
        Control::clearRoutes();
        Control::unregisterSessionContextManagers();
        Configuration::resetToDefaults();
    }

    // Status and body of a GET, with "{S}", "{K}", "{O}" replaced by the
    // first session's id and key and the second session's id.
    std::pair<int, QByteArray> get(QString target, QString headers = QString())
    {
        // Placeholders are filled in both target and headers, so a case can put the id or the key
        // in either one.
        for (QString *text : {&target, &headers}) {
            text->replace(QLatin1String("{S}"), QString::number(first->id()));
            text->replace(QLatin1String("{K}"), QString::fromLatin1(first->key()));
            text->replace(QLatin1String("{O}"), QString::number(second->id()));
        }
        HttpRequestParser parser(nullptr, Http::Get, HttpRequestParser::urlFromTarget(target.toUtf8()), QByteArray(),
                                 headers.toUtf8());
        HttpResponse response(0, &parser);
        Control::RequestProcessor::answer(parser, response);
        return {response.status(), response.body()};
    }

    std::shared_ptr<Control::Session> first;
    std::shared_ptr<Control::Session> second;
};

struct LookupCase
{
    const char *name;
    bool cookieMode;
    const char *target;
    const char *headers;
    int status;
    const char *body; // "{S}" for the first session's id
};

} // namespace

TEST_F(SessionLookupTest, FindsTheSessionByQueryCookieAndPath)
{
    // Query items beat cookies, and with several Cookie headers the later one counts. Id 0 is
    // looked up and not found rather than treated as absent. An id beyond 32 bits counts as no id,
    // and a non-numeric cookie id in path mode gives "session not found".
    const LookupCase cases[] = {
        {"query items win over cookies", false, "/which?sessionId={S}&sessionKey={K}", "Cookie: sessionId={O}\r\n", 200, "{S}"},
        {"key taken from a cookie", false, "/which?sessionId={S}", "Cookie: sessionKey={K}\r\n", 200, "{S}"},
        {"no key anywhere", false, "/which?sessionId={S}", "", 401, "invalid session"},
        {"cookie parts trimmed, any order", false, "/which", "Cookie: theme=dark; sessionKey={K} ; sessionId={S}\r\n", 200,
         "{S}"},
        {"later key cookie wins", false, "/which?sessionId={S}", "Cookie: sessionKey=x\r\nCookie: sessionKey={K}\r\n", 200,
         "{S}"},
        {"later key cookie wins, wrong", false, "/which?sessionId={S}", "Cookie: sessionKey={K}\r\nCookie: sessionKey=x\r\n",
         401, "invalid session"},
        {"id 0 is an id", false, "/which?sessionId=0&sessionKey={K}", "", 401, "session not found"},
        {"nothing names a session", false, "/which", "", 401, "no session"},
        {"cookie id beyond 32 bits", false, "/which", "Cookie: sessionId=99999999999; sessionKey={K}\r\n", 401,
         "no session"},
        {"key of another session", false, "/which?sessionId={O}&sessionKey={K}", "", 401, "invalid session"},
        {"path id with key cookie", true, "/{S}/which", "Cookie: sessionId={S}; sessionKey={K}\r\n", 200, "{S}"},
        {"cookie id not a number", true, "/{S}/which", "Cookie: sessionId=abc; sessionKey={K}\r\n", 401,
         "session not found"},
        {"path id not a number", true, "/abc/which", "Cookie: sessionKey={K}\r\n", 401, "invalid session"},
    };
    for (const LookupCase &c : cases) {
        Configuration::setSessionDataInCookie(c.cookieMode);
        // Routes are rebuilt in each case because the session data mode was set just before.
        Control::clearRoutes();
        Control::sessionRoute("/which").add(Http::Get, whichSession);
        const auto answer = get(QString::fromLatin1(c.target), QString::fromLatin1(c.headers));
        QByteArray body = c.body;
        // Only {S} is replaced in expected bodies; every other expected body is fixed text.
        body.replace("{S}", QByteArray::number(first->id()));
        EXPECT_EQ(answer.first, c.status) << c.name;
        EXPECT_EQ(answer.second, body) << c.name;
    }
}

TEST_F(SessionLookupTest, CookieIdThatDiffersFromThePathIsRefusedAndLogged)
{
    LogRecorder log;
    Configuration::setSessionDataInCookie(true);
    Control::sessionRoute("/which").add(Http::Get, whichSession);
    // The path names first and the cookie names second, so the ids disagree. The answer is 401
    // "invalid session data", and an error is logged that names both ids.
    const auto answer = get("/{S}/which", "Cookie: sessionKey={K}; sessionId={O}\r\n");
    EXPECT_EQ(answer.first, 401);
    EXPECT_EQ(answer.second, "invalid session data");
    EXPECT_TRUE(log.contains(Tessal::Log::Error,
                             QStringLiteral("different session ids: %1 and %2").arg(first->id()).arg(second->id())));
}

TEST_F(SessionLookupTest, OnlyTheRightKeyKeepsASessionAlive)
{
    Configuration::setSessionTimeout(2);
    qint64 now = 1000000;
    Control::SessionManager *manager = Control::SessionManager::instance();
    // The fake clock moves only when the test adds to now.
    manager->setClock([&now] { return now; });
    manager->renewSession(second);
    manager->renewSession(first);
    Control::sessionRoute("/which").add(Http::Get, whichSession);

    for (int step = 0; step < 3; ++step) {
        // Each 1500 step stays inside the timeout, which these numbers put between 2000 and 3000
        // clock units, so each correct request renews the session.
        now += 1500;
        EXPECT_EQ(get("/which?sessionId={S}&sessionKey={K}").first, 200);
    }
    // Wrong keys every second do not postpone the expiry.
    for (int step = 0; step < 2; ++step) {
        now += 1000;
        EXPECT_EQ(get("/which?sessionId={S}&sessionKey=wrong").second, "invalid session");
    }
    // The last correct renewal was 2000 units ago, and this step makes it 3000, which is past the
    // timeout. So the session is gone even with the right key.
    now += 1000;
    EXPECT_EQ(get("/which?sessionId={S}&sessionKey={K}").second, "session not found");
}

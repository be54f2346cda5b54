/*
 * Exercises the storage role's routes for sessions, page contexts and event queues, sending each
 * request in process through the fixture and then looking up the resulting contexts directly in
 * the registry. The tests cover duplicate ids, parsing of query values and bodies, and errors
 * raised while binding parameters before any handler runs. They also cover ownership checks
 * between sessions, what closing a session or page releases and tells event sources, the reset
 * route, and one walk over a real loopback socket with curl.
 */
#include "Sessions/StorageRoleFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "LoopbackListener.h"

#include "Sessions/StorageEventQueue.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionManager.h"

#include <QFileInfo>
#include <QJsonDocument>

namespace Nimbra::Storage::Testing {

namespace {

// Returns null when no context of the session kind has that id, or when the one found is not a
// Session.
std::shared_ptr<Session> findSession(qint64 id)
{
    return std::dynamic_pointer_cast<Session>(ContextManager::findContext(Session::staticTypeName(), id));
}

using SessionRoutesTest = StorageRoleTest;

TEST_F(SessionRoutesTest, CreatesEachSessionAndPageContextOnce)
{
    EXPECT_EQ(storageRequest("/session/create", "id=5&user=7", "{}").status, 201);
    // The duplicate create is refused even with another user, and the session keeps user 7.
    const StorageReply again = storageRequest("/session/create", "id=5&user=3", "{}");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body, "session with such id already exists");
    ASSERT_TRUE(findSession(5));
    EXPECT_EQ(findSession(5)->userId(), 7);

    // A page may reuse the number of a session; only a second page with id 5 is refused.
    EXPECT_EQ(storageRequest("/pageContext/create", "id=5&session=5").status, 201);
    const StorageReply page = storageRequest("/pageContext/create", "id=5&session=5");
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.body, "page context already exists");
}

TEST_F(SessionRoutesTest, SessionCreateReadsIdAndUser)
{
    struct Case
    {
        const char *query;
        int status;
        QByteArray body;
        int userId;
    };
    // A userId of -1 marks a rejected query after which no session may exist; user=-4 is accepted
    // and stored as 0.
    const Case cases[] = {
        {"id=1&user=7", 201, "", 7},
        {"id=2&user=0", 201, "", 0},
        {"id=3&user=-4", 201, "", 0},
        {"user=7", 400, "invalid session id or no session id specified", -1},
        {"id=x&user=7", 400, "invalid session id or no session id specified", -1},
        {"id=4", 400, "invalid user id or no user id specified", -1},
        {"id=5&user=seven", 400, "invalid user id or no user id specified", -1},
        // Would be user 1 if cut to 32 bits.
        {"id=6&user=4294967297", 400, "invalid user id or no user id specified", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const StorageReply reply = storageRequest("/session/create", c.query, "{}");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // A missing or non-numeric id parses to 0 here, so rejected cases look up session 0, which
        // no case creates.
        const qint64 id = QUrlQuery(c.query).queryItemValue("id").toLongLong();
        const std::shared_ptr<Session> session = findSession(id);
        if (c.userId < 0) {
            EXPECT_FALSE(session);
            continue;
        }
        ASSERT_TRUE(session);
        EXPECT_EQ(session->userId(), c.userId);
        // Only a positive user yields a UserSession; user 0, whether given or clamped from a
        // negative value, yields a plain Session.
        EXPECT_EQ(bool(std::dynamic_pointer_cast<UserSession>(session)), c.userId > 0);
    }
}

TEST_F(SessionRoutesTest, StudyReferencesFromCreateAndStudyBodies)
{
    // The study in the create body becomes reachable through a data source with no name and id -1,
    // as checked below.
    ASSERT_EQ(storageRequest("/session/create", "id=8&user=0", R"({"study":"1.2.3"})").status, 201);
    ASSERT_EQ(storageRequest("/session/study", "session=8",
                             R"({"study":"1.2.4","dataSource":{"id":5},"anonymization":{"study":{"required":true}}})")
                  .status,
              200);
    const StorageReply array = storageRequest("/session/study", "session=8", "[1]");
    EXPECT_EQ(array.status, 400);
    EXPECT_EQ(array.body, "json object expected");
    // A body without a study is still accepted, but it grants nothing: 1.2.4 stays refused for
    // source 6.
    EXPECT_EQ(storageRequest("/session/study", "session=8", R"({"dataSource":{"id":6}})").status, 200);

    const std::shared_ptr<Session> session = findSession(8);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->canAccessStudy("1.2.3", DataSource(QString(), -1), nullptr));
    EXPECT_TRUE(session->canAccessStudy("1.2.4", DataSource(QStringLiteral("storage"), 5), nullptr));
    EXPECT_FALSE(session->canAccessStudy("1.2.4", DataSource(QStringLiteral("storage"), 6), nullptr));
    // Only the study part of the anonymization object is set, so the flags read (true, false,
    // false).
    EXPECT_EQ(session->studyAnonymization("1.2.4", DataSource(QStringLiteral("storage"), 5)),
              AnonymizationFlags(true, false, false));
}

TEST_F(SessionRoutesTest, BindingErrorsComeBeforeTheHandler)
{
    ASSERT_EQ(storageRequest("/session/create", "id=5&user=7", "{}").status, 201);
    struct Case
    {
        const char *path;
        const char *query;
        QByteArray body;
        QByteArray expected;
    };
    // Every case must fail with status 400 at parameter binding or route matching. An empty
    // expected body stands for a JSON parse error, whose text after the prefix is not fixed here.
    const Case cases[] = {
        {"/session/close", "", "", "no storage session specified"},
        {"/session/close", "session=abc", "", "no storage session specified"},
        {"/session/close", "session=99", "", "session not found"},
        {"/pageContext/create", "session=5", "", "query item expected: id"},
        {"/eventQueue/add", "id=abc&pageContext=xyz&session=5", "", "unable to convert request param #1: xyz to long integer"},
        {"/eventQueue/add", "id=abc&pageContext=1&session=5", "", "unable to convert request param #0: abc to long integer"},
        {"/session/study", "session=5", "{", ""},
        {"/nothing/here", "", "", "unknown request"},
        {"/", "", "", "unknown request"},
        // Registered for GET only.
        {"/session/close", "session=5", "{}", "unknown request"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1?%2").arg(c.path, c.query).toStdString());
        const StorageReply reply = storageRequest(c.path, c.query, c.body);
        EXPECT_EQ(reply.status, 400);
        if (c.expected.isEmpty())
            EXPECT_TRUE(reply.body.startsWith("json parsing error: ")) << reply.body.constData();
        else
            EXPECT_EQ(reply.body, c.expected);
    }
    // None of the failed calls closed session 5, including the POST to the GET-only close route.
    EXPECT_TRUE(findSession(5));
}

TEST_F(SessionRoutesTest, ClosingTheSessionEndsItsPagesAndTellsTheQueueSources)
{
    createPage(5, 7, 5, 11);
    const std::shared_ptr<RecordingEventSource> source = addEventSource(40);
    std::shared_ptr<EventQueue> queue = EventQueue::find(11);
    ASSERT_TRUE(queue);
    // Registers the queue with the source so that the close has a source to notify.
    source->addEventQueue(queue.get(), AnonymizationFlags(), RecordingEventSource::kindName(), source->id());
    // Freed, not only unregistered: what a logout leaves held stays for good.
    const std::weak_ptr<Context> made[] = {findSession(5), PageContext::find(5), queue};
    // The test drops its own reference here; otherwise the queue's weak pointer could not expire.
    queue.reset();

    EXPECT_EQ(storageRequest("/session/close", "session=5").status, 200);
    const StorageReply after = storageRequest("/session/close", "session=5");
    EXPECT_EQ(after.status, 400);
    EXPECT_EQ(after.body, "session not found");
    EXPECT_FALSE(PageContext::find(5));
    EXPECT_FALSE(EventQueue::find(11));
    // The source hears of queue 11 once, even though it was the session, not the queue, that was
    // closed.
    EXPECT_EQ(source->removedQueues(), QList<qint64>{11});
    for (const std::weak_ptr<Context> &context : made)
        EXPECT_TRUE(context.expired());
}

TEST_F(SessionRoutesTest, ARunningRequestKeepsItsClosedSession)
{
    createPage(5, 7, 6, 12);
    std::shared_ptr<Session> held = findSession(5);
    // The close succeeds while the test still holds the session pointer.
    ASSERT_EQ(storageRequest("/session/close", "session=5").status, 200);
    // The page lives on while its session is held, but no lookup finds the session.
    EXPECT_TRUE(PageContext::find(6));
    EXPECT_EQ(storageRequest("/pageContext/create", "id=9&session=5").body, "session not found");
    held.reset();
    // Dropping the held pointer is what ends page 6.
    EXPECT_FALSE(PageContext::find(6));
}

TEST_F(SessionRoutesTest, PagesAndQueuesOfAnotherSessionAreRefused)
{
    createPage(1, 7, 10, 20);
    createPage(2, 8, 30, 40);
    struct Case
    {
        const char *path;
        const char *query;
        int status;
        QByteArray body;
    };
    // Session 1 owns page 10 with queue 20, and session 2 owns page 30 with queue 40. Each case
    // reaches across sessions or names an unknown id, and the status differs by route: a foreign
    // queue removal gives 500, while a foreign page close gives 403.
    const Case cases[] = {
        {"/eventQueue/add", "id=21&pageContext=30&session=1", 403, "foreign session page context"},
        {"/eventQueue/add", "id=21&pageContext=99&session=1", 500, "page context not found"},
        {"/eventQueue/add", "id=40&pageContext=10&session=1", 500, "event queue already exists"},
        {"/eventQueue/remove", "id=40&session=1", 500, "foreign session event queue"},
        {"/eventQueue/remove", "id=99&session=1", 404, "event queue not found"},
        {"/pageContext/close", "id=30&session=1", 403, "foreign session page context"},
        {"/pageContext/close", "id=99&session=1", 404, "page context not found"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1?%2").arg(c.path, c.query).toStdString());
        const StorageReply reply = storageRequest(c.path, c.query);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
    }
    // Nothing of the other session was touched.
    EXPECT_TRUE(PageContext::find(30));
    ASSERT_TRUE(EventQueue::find(40));
    // Queue 40 still belongs to page 30 after the refused add that named its id.
    EXPECT_EQ(EventQueue::find(40)->ownerId(), 30);

    // The same routes succeed for session 1's own queue and page.
    EXPECT_EQ(storageRequest("/eventQueue/remove", "id=20&session=1").status, 200);
    EXPECT_FALSE(EventQueue::find(20));
    EXPECT_EQ(storageRequest("/pageContext/close", "id=10&session=1").status, 200);
    EXPECT_FALSE(PageContext::find(10));
}

TEST_F(SessionRoutesTest, ClosingAPageTellsOnlySourcesThatStillExist)
{
    createPage(1, 7, 10, 20);
    const std::shared_ptr<RecordingEventSource> kept = addEventSource(1);
    const std::shared_ptr<RecordingEventSource> gone = addEventSource(2);
    {
        const std::shared_ptr<EventQueue> queue = EventQueue::find(20);
        ASSERT_TRUE(queue);
        kept->addEventQueue(queue.get(), AnonymizationFlags(), RecordingEventSource::kindName(), kept->id());
        gone->addEventQueue(queue.get(), AnonymizationFlags(), RecordingEventSource::kindName(), gone->id());
    }
    // Source gone is released from its manager while the test keeps its object, so it stays
    // readable but no longer counts as existing.
    ContextManager::managerFor(RecordingEventSource::kindName())->release(gone);

    EXPECT_EQ(storageRequest("/pageContext/close", "id=10&session=1").status, 200);
    EXPECT_EQ(kept->removedQueues(), QList<qint64>{20});
    EXPECT_TRUE(gone->removedQueues().isEmpty());
}

TEST_F(SessionRoutesTest, ResetForgetsSessionsAndPages)
{
    createPage(1, 7, 10, 20);
    EXPECT_EQ(storageRequest("/ping", "").status, 200);
    // After reset the session is unknown, so the page close fails on the session lookup.
    EXPECT_EQ(storageRequest("/reset", "").status, 200);
    EXPECT_EQ(storageRequest("/pageContext/close", "id=10&session=1").body, "session not found");
    EXPECT_FALSE(PageContext::find(10));
    // The managers stay registered: the same ids can be used again.
    createPage(1, 7, 10, 20);
}

TEST_F(SessionRoutesTest, CurlWalkOverALoopbackListener)
{
    // The test is skipped, not failed, when curl is not at that path.
    if (!QFileInfo::exists("/usr/bin/curl"))
        GTEST_SKIP() << "curl is not installed";
    TestSupport::LoopbackListener listener(&StorageRequestProcessor::dispatch);
    ASSERT_TRUE(listener.isListening());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    // Each call appends a newline and the HTTP status to the body, so an expected string is the
    // body, a newline and the status; an empty body gives just a newline and 201.
    const auto call = [&](const QString &pathAndQuery, const QStringList &extra = {}) {
        return listener.curl(QStringList{"-w", "\n%{http_code}", base + pathAndQuery} + extra);
    };

    EXPECT_EQ(call("/session/create?id=5&user=7", {"-d", R"({"study":"1.2.840.1"})"}), "\n201");
    EXPECT_EQ(call("/session/create?id=5&user=7", {"-d", "{}"}), "session with such id already exists\n400");
    // Path segments match whatever their case; query values are percent-decoded.
    EXPECT_EQ(call("/PAGECONTEXT/create?id=%35&session=5"), "\n201");
    // %35 decodes to 5, so this finds the page created through the upper-case path.
    EXPECT_TRUE(PageContext::find(5));
    EXPECT_EQ(call("/eventQueue/add?id=abc&pageContext=xyz&session=5"),
              "unable to convert request param #1: xyz to long integer\n400");
    EXPECT_EQ(call("/session/study?session=5", {"-d", "[1]"}), "json object expected\n400");
    // Closing the session over HTTP also removes its page, as in the in-process tests.
    EXPECT_EQ(call("/session/close?session=5"), "\n200");
    EXPECT_EQ(call("/session/close?session=5"), "session not found\n400");
    EXPECT_FALSE(PageContext::find(5));
}

} // namespace

} // namespace Nimbra::Storage::Testing

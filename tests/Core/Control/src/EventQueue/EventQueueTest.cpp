/*
 * Tests creation, deletion, ownership checks, one-time tokens and envelope checks for event
 * queues, both through the control routes and through the EventQueue API. Creating a queue
 * registers it on each storage node bound to its page context. A refusal from any node makes
 * creation fail and withdraws the registrations already made. The node calls are checked through
 * the call strings NodeStandIns records, and refusals are injected with NodeStandIns::fail.
 */
#include "EventQueue/EventDelivery.h"
#include "EventQueue/EventQueue.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Http/ControlRoutes.h"
#include "Session/PageContext.h"

#include "EventQueueFixture.h"

#include <QJsonDocument>
#include <QRegularExpression>

using namespace Nimbra;

TEST_F(EventQueueTest, QueuesRegisterOnTheStorageNodeAndWithdrawWhenDeleted)
{
    // User session 3; the page context created next is the one a queue binds to when the request
    // names none.
    auto session = addUserSession(3);
    const qint64 page = createPageContext(session);

    const ControlAnswer created = request(Http::Post, "/eventqueue?" + items(session));
    ASSERT_EQ(created.status, 201) << created.body.constData();
    const qint64 id = created.json().value("id").toVariant().toLongLong();
    // Parameters the storage node receives for this queue: the queue id and the session's storage
    // session id, with add also carrying the page context.
    const QString registration = QStringLiteral("id=%1&session=%2").arg(id).arg(session->storageSessionId());
    EXPECT_TRUE(NodeStandIns::calls().contains(
        QStringLiteral("storage /eventQueue/add %1&pageContext=%2").arg(registration).arg(page)));

    // A refused registration still takes its id.
    NodeStandIns::fail(QStringLiteral("storage /eventQueue/add"), 500, "full");
    const ControlAnswer refused = request(Http::Post, "/eventqueue?" + items(session));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "unable to create event queue");
    // The failure is logged at level 1 with the node number, the status and the answer text.
    EXPECT_TRUE(log.contains(1, QStringLiteral("failed to add storage node 1 event queue, code=500(full)")));
    NodeStandIns::fail(QStringLiteral("storage /eventQueue/add"), 200);
    const qint64 next = request(Http::Post, "/eventqueue?" + items(session)).json().value("id").toVariant().toLongLong();
    // Worked through: the first queue has id, the refused one took id + 1, so this one gets id +
    // 2.
    EXPECT_EQ(next, id + 2);

    // Deleting removes the queue from the registry and sends remove to the node with the same
    // parameters as add, minus the page context.
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/eventqueue/%1?").arg(id) + items(session)).status, 200);
    EXPECT_EQ(Control::findEventQueue(id), nullptr);
    EXPECT_TRUE(NodeStandIns::calls().contains(QStringLiteral("storage /eventQueue/remove %1").arg(registration)));
    // A second delete of the same id finds nothing.
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/eventqueue/%1?").arg(id) + items(session)).body,
              "event queue not found");

    // Closed with its page context: the node's page context takes the registration along.
    NodeStandIns::clearCalls();
    // Queue next is bound to this page, so it is gone once the page closes, and no remove call is
    // recorded for it.
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/pagecontext/%1?").arg(page) + items(session)).status, 200);
    EXPECT_EQ(Control::findEventQueue(next), nullptr);
    EXPECT_FALSE(NodeStandIns::calls().join('\n').contains("/eventQueue/remove"));
}

TEST_F(EventQueueTest, ARefusingSecondStorageNodeUndoesTheFirstRegistration)
{
    auto session = addUserSession(3);
    // Page contexts are added by hand, not through the route, so their storage bindings can be set
    // directly.
    ContextManager *pages = ContextManager::managerFor(Control::PageContext::contextTypeName());
    // This page has no storage page contexts, so creating a queue on it contacts no node.
    auto bare = std::make_shared<Control::PageContext>(900000, session);
    ASSERT_TRUE(pages->add(bare));
    auto page = std::make_shared<Control::PageContext>(900001, session);
    // Two bindings with different sessions, so their add calls can be told apart.
    page->setStoragePageContext(Control::NodePageContext({1, 71}, 900001));
    page->setStoragePageContext(Control::NodePageContext({2, 72}, 900001));
    ASSERT_TRUE(pages->add(page));

    NodeStandIns::clearCalls();
    const auto unbound = Control::EventQueue::create(bare, nullptr);
    ASSERT_NE(unbound, nullptr);
    EXPECT_TRUE(NodeStandIns::calls().isEmpty());

    // Both nodes answer through one stand-in in process: the second is told apart by its session.
    const qint64 id = unbound->id() + 1;
    const QList<Control::NodePageContext> bindings = page->storagePageContexts();
    const auto add = [id](qint64 session) {
        return QStringLiteral("storage /eventQueue/add id=%1&session=%2&pageContext=900001").arg(id).arg(session);
    };
    // Only the second binding's add is refused, with 409.
    NodeStandIns::fail(add(bindings[1].session), 409);
    EXPECT_EQ(Control::EventQueue::create(page, nullptr), nullptr);
    // The adds are sent in binding order, the first binding's registration is removed after the
    // second refuses, and nothing else is sent.
    EXPECT_EQ(NodeStandIns::calls(),
              (QStringList{add(bindings[0].session), add(bindings[1].session),
                           QStringLiteral("storage /eventQueue/remove id=%1&session=%2").arg(id).arg(bindings[0].session)}));
}

TEST_F(EventQueueTest, CreationBindsTheNamedOrCurrentPageContext)
{
    auto owner = addUserSession(3);
    auto other = addUserSession(4);
    auto empty = addUserSession(5);
    createPageContext(owner);
    const qint64 second = createPageContext(owner);
    const qint64 foreign = createPageContext(other);

    struct Case
    {
        std::shared_ptr<TestUserSession> session;
        QByteArray body;
        int status;
        QString text; // empty: {"id": n}
    };
    // Cases in order: an empty body and pageContext 0 both take the current page context; the
    // owner's own page id is accepted; another session's page gives 403; an unknown id gives 400;
    // a session with no page context gets 500 for an empty body; JSON that is not an object, and
    // JSON that cannot be parsed, both give 400.
    const Case cases[] = {
        {owner, "", 201, {}},
        {owner, R"({"pageContext": 0})", 201, {}},
        {owner, QByteArray(R"({"pageContext": )") + QByteArray::number(second) + "}", 201, {}},
        {owner, QByteArray(R"({"pageContext": )") + QByteArray::number(foreign) + "}", 403, "foreign session page context"},
        {owner, R"({"pageContext": 987654})", 400, "page context not found"},
        {empty, "", 500, "page context not found"},
        {owner, "[1]", 400, "json object expected"},
        {owner, "{nope", 400, "json parsing error: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.constData());
        const ControlAnswer answer = request(Http::Post, "/eventqueue?" + items(c.session), c.body);
        EXPECT_EQ(answer.status, c.status);
        // Parse errors carry detail after the prefix, so only the start of the body is compared.
        if (c.text.isEmpty())
            EXPECT_GT(answer.json().value("id").toVariant().toLongLong(), 0);
        else
            EXPECT_TRUE(QString::fromUtf8(answer.body).startsWith(c.text)) << answer.body.constData();
    }
}

TEST_F(EventQueueTest, QueueRoutesAnswerOnlyTheOwningSession)
{
    auto owner = addUserSession(3);
    auto other = addUserSession(4);
    createPageContext(owner);
    const qint64 id = request(Http::Post, "/eventqueue?" + items(owner)).json().value("id").toVariant().toLongLong();

    struct Case
    {
        int method;
        QString path;
        std::shared_ptr<TestUserSession> session;
        int status;
        QByteArray body;
    };
    const QString queue = QStringLiteral("/eventqueue/%1").arg(id);
    // A foreign session gets 403 for both token and delete, an unknown id gets 404, a non-numeric
    // id gets 400 from parameter conversion, and a wrong key gets 401.
    const Case cases[] = {
        {Http::Post, queue + "/token", other, 403, "foreign session event queue"},
        {Http::Delete, queue, other, 403, "foreign session event queue"},
        {Http::Post, "/eventqueue/987654/token", owner, 404, "event queue not found"},
        {Http::Delete, "/eventqueue/abc", owner, 400, "unable to convert request param #0: abc to long integer"},
        {Http::Post, QStringLiteral("/eventqueue?sessionId=%1&sessionKey=wrong").arg(owner->id()), owner, 401,
         "invalid session"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // A path that already has a query brings its own credentials, so the session's items are
        // not appended.
        const QString target = c.path + (c.path.contains('?') ? "" : "?" + items(c.session));
        const ControlAnswer answer = request(c.method, target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
    }
    // None of the refused requests removed the queue.
    EXPECT_NE(Control::findEventQueue(id), nullptr);
    // The direct owner check words its refusal differently from the route's 403 body.
    EXPECT_EQ(Control::checkEventQueueOwner(id, *other).body, "event queue from other session");
    EXPECT_FALSE(Control::checkEventQueueOwner(id, *owner).isError());

    const ControlAnswer token = request(Http::Post, queue + "/token?" + items(owner));
    EXPECT_EQ(token.status, 201);
    // The token comes as text/plain and is 43 characters from the URL-safe base64 alphabet.
    EXPECT_TRUE(token.headers.contains("text/plain"));
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9_-]{43}$").match(QString::fromLatin1(token.body)).hasMatch())
        << token.body.constData();
}

TEST_F(EventQueueTest, TokensAreOneTimeAndANewerOneVoidsTheOlder)
{
    auto session = addUserSession(3);
    createPageContext(session);
    const qint64 id = request(Http::Post, "/eventqueue?" + items(session)).json().value("id").toVariant().toLongLong();
    const auto queue = Control::findEventQueue(id);
    ASSERT_NE(queue, nullptr);

    EXPECT_FALSE(queue->useToken(QString())); // none issued yet
    const QString older = queue->createToken();
    // Issuing a second token voids the first.
    const QString newer = queue->createToken();
    EXPECT_NE(older, newer);
    EXPECT_FALSE(queue->useToken(older));
    // Tokens are compared case-sensitively, so the same token in another case is refused.
    EXPECT_FALSE(queue->useToken(newer.toLower() == newer ? newer.toUpper() : newer.toLower()));
    EXPECT_TRUE(queue->useToken(newer));
    // A token is used up by its first successful use.
    EXPECT_FALSE(queue->useToken(newer));
}

TEST_F(EventQueueTest, EnvelopesWithoutSourceOrDestinationsAreRefused)
{
    struct Case
    {
        const char *envelope;
        QByteArray error; // empty: taken
    };
    // The source needs both a type and a nonzero id, and dst must be present and not empty.
    const Case cases[] = {
        {R"({"source": {"type": "import"}, "content": {}, "dst": [5]})", "invalid event source"},
        {R"({"source": {"type": "import", "id": 0}, "content": {}, "dst": [5]})", "invalid event source"},
        {R"({"source": {"id": 4}, "content": {}, "dst": [5]})", "invalid event source"},
        {R"({"source": {"type": "import", "id": 4}, "content": {}, "dst": []})", "empty event queue list"},
        {R"({"source": {"type": "import", "id": 4}, "content": {}})", "empty event queue list"},
        // Unknown queues are logged, not refused.
        {R"({"source": {"type": "import", "id": 4}, "content": {}, "dst": [987654]})", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.envelope);
        const QJsonObject envelope = QJsonDocument::fromJson(c.envelope).object();
        // handleEvent reports the refusal text, which is empty on success; deliverLocalEvent gives
        // only true or false for the same envelope.
        const Result result = Control::handleEvent(envelope);
        EXPECT_EQ(result.body, c.error);
        EXPECT_EQ(result.isError(), !c.error.isEmpty());
        EXPECT_EQ(Control::deliverLocalEvent(envelope), c.error.isEmpty());
    }
    // Unknown queue 987654 was only logged, at level 1.
    EXPECT_TRUE(log.messages(1).join('\n').contains("no such event queue: 987654"));
}

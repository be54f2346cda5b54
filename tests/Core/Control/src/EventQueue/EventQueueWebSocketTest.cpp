/*
 * Runs event queue WebSockets end to end, with a python3 websockets client as a child process
 * talking to a RequestListener that accepts on this thread; each test reads the lines the client
 * prints. The wait loops call waitForNewConnection, which gives the listener time on this thread
 * while the test waits. The tests cover admission by token or by the owning session, the format of
 * delivered events, the memory and log cost of a stalled reader, the drop count after a lost
 * connection, events sent before the socket attaches, and the release of everything on logout.
 * Every test is skipped when python3 or its websockets module is missing.
 */
#include "Event/LocalEventHandler.h"
#include "EventQueue/EventDelivery.h"
#include "EventQueue/EventQueue.h"
#include "Http/RequestListener.h"
#include "Session/PageContext.h"
#include "Session/Session.h"

#include "EventQueueFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>

#include <atomic>

using namespace Nimbra;

namespace {

// Fixed interpreter path; the client tests are skipped when it is missing.
const char *python = "/usr/bin/python3";

bool haveWebsockets()
{
    // True only if the interpreter exists and can import websockets, that is, it exits with code
    // 0.
    return QFileInfo::exists(python) && QProcess::execute(python, {"-c", "import websockets"}) == 0;
}

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Resident size of this process in bytes, read from the VmRSS line in kB (1234 kB gives 1263616);
// returns 0 if the file cannot be read or has no such line.
qint64 residentBytes()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// A python3 websockets client beside a listener that accepts on this thread.
class WebSocketClientTest : public EventQueueTest
{
protected:
    // The skip happens before the base SetUp runs, which is why TearDown checks IsSkipped.
    void SetUp() override
    {
        if (!haveWebsockets())
            GTEST_SKIP() << "python3-websockets is not installed";
        EventQueueTest::SetUp();
        // Port 0 lets the system pick a free port, which wsBase reads back.
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    }

    void TearDown() override
    {
        // A client still running is killed so that it cannot outlive the test.
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished(5000);
        }
        listener.close();
        // The base SetUp never ran for a skipped test.
        if (!IsSkipped())
            EventQueueTest::TearDown();
    }

    QString wsBase() const { return QStringLiteral("ws://127.0.0.1:%1").arg(listener.serverPort()); }

    void startClient(const char *script, const QStringList &arguments)
    {
        // The script is passed inline with -c, and its arguments follow as sys.argv[1:].
        client.start(python, QStringList{"-c", script} + arguments);
        ASSERT_TRUE(client.waitForStarted(10000));
    }

    // Accepts connections and reads the client's output until it holds the text.
    bool waitForOutput(const QString &text, const std::function<void()> &eachRound = {}, int seconds = 20)
    {
        QDeadlineTimer deadline(seconds * 1000);
        // Output builds up across calls, so text printed earlier in the test still counts.
        while (!output.contains(text)) {
            // On timeout or client exit, stderr is read too so a Python error shows in the failure
            // message; the result is whether the text arrived after all.
            if (deadline.hasExpired() || client.state() == QProcess::NotRunning) {
                output += QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError());
                return output.contains(text);
            }
            // Waits of 10 ms alternate between the listener and the client, so the listener gets
            // time on this thread between reads.
            listener.waitForNewConnection(10);
            client.waitForReadyRead(10);
            output += QString::fromUtf8(client.readAllStandardOutput());
            // eachRound lets a test keep sending events until the client reports one.
            if (eachRound)
                eachRound();
        }
        return true;
    }

    Control::RequestListener listener;
    QProcess client;
    // All client output read so far; only a test clears it.
    QString output;
};

// Checks the handshake result for the owner, a foreign session, the token and the same token
// again, then prints two events in sorted compact JSON along with whether each arrived indented,
// then how the socket closed.
const char *const admissionScript = R"(
import asyncio, json, sys, websockets
token_url, owner_url, foreign_url = sys.argv[1:4]

async def status(url):
    try:
        async with websockets.connect(url, open_timeout=10):
            return "open"
    except websockets.exceptions.InvalidStatusCode as refused:
        return str(refused.status_code)

async def main():
    print("owner", await status(owner_url), flush=True)
    print("foreign", await status(foreign_url), flush=True)
    ws = await websockets.connect(token_url, open_timeout=10)
    print("token open", flush=True)
    print("token again", await status(token_url), flush=True)
    for _ in range(2):
        message = await asyncio.wait_for(ws.recv(), 10)
        form = "indented" if message.startswith('{\n    "') and message.endswith("}\n") else "other"
        print("event", form, json.dumps(json.loads(message), sort_keys=True, separators=(",", ":")), flush=True)
    try:
        await asyncio.wait_for(ws.recv(), 10)
        print("unexpected message", flush=True)
    except websockets.exceptions.ConnectionClosed as closed:
        print("closed", closed.rcvd.code if closed.rcvd else -1, flush=True)

asyncio.run(main())
)";

// Holds the socket unread until a line arrives on stdin, then counts the messages received up to
// and including the marker.
const char *const stalledReaderScript = R"(
import asyncio, sys, websockets

async def main():
    ws = await websockets.connect(sys.argv[1], open_timeout=10, max_size=None)
    print("open", flush=True)
    # Reads nothing until told, so the server's side of the connection fills up.
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    received = 0
    while True:
        message = await asyncio.wait_for(ws.recv(), 30)
        received += 1
        if '"marker"' in message:
            print("marker after", received, flush=True)
            return

asyncio.run(main())
)";

// Connects and closes right away, leaving the server with a queue whose connection is gone.
const char *const quittingScript = R"(
import asyncio, sys, websockets

async def main():
    ws = await websockets.connect(sys.argv[1], open_timeout=10)
    print("open", flush=True)
    await ws.close()
    print("closed", flush=True)

asyncio.run(main())
)";

// Prints n from the first two events received, to check their order.
const char *const countingReaderScript = R"(
import asyncio, json, sys, websockets

async def main():
    ws = await websockets.connect(sys.argv[1], open_timeout=10)
    for _ in range(2):
        message = json.loads(await asyncio.wait_for(ws.recv(), 10))
        print("got", message["content"]["n"], flush=True)

asyncio.run(main())
)";

// Reads events until the server closes the socket; prints how it closed.
const char *const readUntilClosedScript = R"(
import asyncio, sys, websockets

async def main():
    async with websockets.connect(sys.argv[1], open_timeout=10) as ws:
        print("open", flush=True)
        async for _ in ws:
            print("event", flush=True)
        print("closed", ws.close_code, flush=True)

asyncio.run(main())
)";

// Counts the lost-event lines without keeping them.
class CountingLog : public Tessal::Log
{
public:
    CountingLog() : Tessal::Log(Debug) {}
    void flush() override {}
    bool write(int, const QString &message) override
    {
        // Only lines ending with this text are counted; everything else is discarded and reported
        // as written.
        if (message.endsWith(QLatin1String("its events are dropped")))
            ++lost;
        return true;
    }
    // Static so the test can read and reset it after handing the instance to Tessal::Log.
    static std::atomic<int> lost;
};

std::atomic<int> CountingLog::lost{0};

} // namespace

TEST_F(WebSocketClientTest, TokenOrOwnerAdmitsAndEventsArriveIndentedUntilThePageCloses)
{
    auto owner = addUserSession(3);
    auto other = addUserSession(4);
    const qint64 page = createPageContext(owner);
    createPageContext(other);
    const qint64 id = request(Http::Post, "/eventqueue?" + items(owner)).json().value("id").toVariant().toLongLong();
    // The token is the plain body of the token route's answer.
    const QString token = QString::fromLatin1(request(Http::Post, QStringLiteral("/eventqueue/%1/token?").arg(id) + items(owner)).body);

    const QString queuePath = QStringLiteral("%1/EventQueue/%2").arg(wsBase()).arg(id);
    // Arguments in script order: the token URL, the owner URL, then the foreign session URL.
    startClient(admissionScript, {queuePath + "?token=" + token, queuePath + "?" + items(owner), queuePath + "?" + items(other)});
    ASSERT_TRUE(waitForOutput("token again")) << output.toStdString();
    // Owner credentials and the token are admitted, while a foreign session and a second use of
    // the token get 403.
    EXPECT_TRUE(output.contains("owner open\nforeign 403\ntoken open\ntoken again 403\n")) << output.toStdString();

    // Queue 999 does not exist, yet the event is still taken and the unknown queue is only logged.
    EXPECT_TRUE(postLocalEvent(json(R"({"source": {"type": "import", "id": 3}, "content": {"p": 1}, "dst": [)" +
                                    QByteArray::number(id) + ", 999]}")));
    // The matrix gives this queue two values of q, which arrive as the list [10, 20] in place of q
    // 0; the entry for 999 goes to an unknown queue.
    EXPECT_TRUE(postLocalEvent(json(R"({"source": {"type": "import", "id": 3}, "content": {"p": 1, "q": 0}, "matrix": [
        {"dst": [)" + QByteArray::number(id) + R"(], "content": [{"name": "q", "value": 10}, {"name": "q", "value": 20}]},
        {"dst": [999], "content": [{"name": "q", "value": 30}]}]})")));
    // Waits for the second event, then checks that the first also arrived.
    ASSERT_TRUE(waitForOutput("event indented {\"content\":{\"p\":1,\"q\":[10,20]}")) << output.toStdString();
    EXPECT_TRUE(output.contains("event indented {\"content\":{\"p\":1},\"source\":{\"id\":3,\"type\":\"import\"}}\n"))
        << output.toStdString();
    EXPECT_TRUE(log.messages(1).join('\n').contains("no such event queue: 999"));

    // The page goes: its queue closes the WebSocket and leaves the node-side cleanup to the page.
    NodeStandIns::clearCalls();
    EXPECT_EQ(request(Http::Delete, QStringLiteral("/pagecontext/%1?").arg(page) + items(owner)).status, 200);
    // 1000 is the WebSocket normal closure code.
    EXPECT_TRUE(waitForOutput("closed 1000")) << output.toStdString();
    EXPECT_FALSE(NodeStandIns::calls().join('\n').contains("/eventQueue/remove"));
}

TEST_F(WebSocketClientTest, AStalledReaderCostsBoundedMemoryAndRecovers)
{
    auto owner = addUserSession(3);
    createPageContext(owner);
    const qint64 id = request(Http::Post, "/eventqueue?" + items(owner)).json().value("id").toVariant().toLongLong();
    const QString token = QString::fromLatin1(request(Http::Post, QStringLiteral("/eventqueue/%1/token?").arg(id) + items(owner)).body);
    // The token is the only credential in this URL.
    startClient(stalledReaderScript, {QStringLiteral("%1/eventqueue/%2?token=%3").arg(wsBase()).arg(id).arg(token)});
    ASSERT_TRUE(waitForOutput("open\n")) << output.toStdString();
    // Returns false after one second, and the result is ignored.
    waitForOutput("never", {}, 1); // lets the server attach the socket

    QJsonObject envelope = json(R"({"source": {"type": "import", "id": 3}})");
    // About 1 KiB of content per event, so 100000 events carry over 100 MB; growth under 64 MiB
    // shows most of them were not kept.
    envelope.insert("content", QJsonObject{{"data", QString(1024, QLatin1Char('x'))}});
    envelope.insert("dst", QJsonArray{id});
    CountingLog::lost = 0;
    // Replaces the log so that lost-event lines are counted; it is reset at the end of the test.
    Tessal::Log::setInstance(std::make_unique<CountingLog>());
    const qint64 before = residentBytes();
    for (int i = 0; i < 100000; ++i)
        Control::deliverLocalEvent(envelope);
    const qint64 grown = residentBytes() - before;
    EXPECT_LT(grown, 64 * 1024 * 1024);
    EXPECT_EQ(CountingLog::lost.load(), 1) << "one line for the stall, not one per event";

    // Reading again, the client gets what was queued and then new events.
    client.write("go\n");
    QJsonObject marker = json(R"({"source": {"type": "import", "id": 3}, "content": {"marker": true}})");
    marker.insert("dst", QJsonArray{id});
    // A marker is delivered every round until the client reports one, with up to 60 seconds
    // allowed, since the client first reads through what was queued.
    EXPECT_TRUE(waitForOutput("marker after", [&] { Control::deliverLocalEvent(marker); }, 60))
        << output.toStdString();
    Tessal::Log::resetInstance();
}

TEST_F(WebSocketClientTest, AGoneConnectionIsLoggedOnceAndItsDropsAreCountedWhenTheQueueEnds)
{
    auto owner = addUserSession(3);
    createPageContext(owner);
    const qint64 id = request(Http::Post, "/eventqueue?" + items(owner)).json().value("id").toVariant().toLongLong();
    const QString token = QString::fromLatin1(request(Http::Post, QStringLiteral("/eventqueue/%1/token?").arg(id) + items(owner)).body);
    startClient(quittingScript, {QStringLiteral("%1/eventqueue/%2?token=%3").arg(wsBase()).arg(id).arg(token)});
    ASSERT_TRUE(waitForOutput("closed\n")) << output.toStdString();

    QJsonObject envelope = json(R"({"source": {"type": "import", "id": 3}, "content": {"p": 1}})");
    envelope.insert("dst", QJsonArray{id});
    // The single error line expected once the server notices the closed connection.
    const QString lost = QStringLiteral("event queue #%1 lost its connection, its events are dropped").arg(id);
    auto lostLines = [&] { return log.messages(Tessal::Log::Error).filter(QStringLiteral("its events are dropped")); };
    // Until the server has seen the close, events still go out.
    QDeadlineTimer deadline(10000);
    // Keeps delivering, giving the listener time, until the loss is logged or 10 s pass.
    while (lostLines().isEmpty() && !deadline.hasExpired()) {
        Control::deliverLocalEvent(envelope);
        listener.waitForNewConnection(10);
    }
    ASSERT_EQ(lostLines(), QStringList{lost});
    // These 20 events go to the lost connection.
    for (int i = 0; i < 20; ++i)
        Control::deliverLocalEvent(envelope);
    EXPECT_EQ(lostLines(), QStringList{lost}) << "one line for the loss, not one per event";

    // Releasing ends the queue and logs its drop count; the expected 21 is the 20 above plus one
    // delivery from the loop.
    ASSERT_TRUE(Control::releaseEventQueue(id));
    const QString ended = QStringLiteral("event queue #%1 ended, 21 events were dropped").arg(id);
    deadline = QDeadlineTimer(10000);
    // The ended line may come later, so the listener gets time until it shows or 10 s pass.
    while (!log.messages(Tessal::Log::Warning).contains(ended) && !deadline.hasExpired())
        listener.waitForNewConnection(10);
    EXPECT_TRUE(log.messages(Tessal::Log::Warning).contains(ended)) << log.messages(Tessal::Log::Warning).join('\n').toStdString();
}

// The client may act on the handshake before its socket is attached to the
// queue; what happens in that window reaches it, in order.
TEST_F(WebSocketClientTest, EventsBetweenAdmissionAndAttachmentArriveInOrder)
{
    auto owner = addUserSession(3);
    createPageContext(owner);
    const qint64 id = request(Http::Post, "/eventqueue?" + items(owner)).json().value("id").toVariant().toLongLong();
    const QString token = QString::fromLatin1(request(Http::Post, QStringLiteral("/eventqueue/%1/token?").arg(id) + items(owner)).body);
    const std::shared_ptr<Control::EventQueue> queue = Control::findEventQueue(id);
    ASSERT_TRUE(queue);
    // Marks the queue as waiting for a socket before any client connects, so the two events below
    // are held for it.
    queue->expectWebSocket();
    for (int n = 1; n <= 2; ++n) {
        QJsonObject envelope = json(R"({"source": {"type": "import", "id": 3}})");
        envelope.insert("content", QJsonObject{{"n", n}});
        envelope.insert("dst", QJsonArray{id});
        // Delivery succeeds although no socket is attached yet.
        EXPECT_TRUE(Control::deliverLocalEvent(envelope));
    }
    startClient(countingReaderScript, {QStringLiteral("%1/eventqueue/%2?token=%3").arg(wsBase()).arg(id).arg(token)});
    // Both events arrive, with 1 before 2.
    EXPECT_TRUE(waitForOutput("got 1\ngot 2\n")) << output.toStdString();
}

// The road a page walks, a few times over: login, event queue with its socket
// open, a second queue, logout. Nothing of it may outlive the logout, neither
// in the registries nor held by anything else: a loop that leaves its
// contexts behind makes the server grow for as long as users come and go.
TEST_F(WebSocketClientTest, NothingOfASessionOutlivesItsLogout)
{
    ContextManager *sessions = ContextManager::managerFor(Control::Session::contextTypeName());
    ContextManager *pages = ContextManager::managerFor(Control::PageContext::contextTypeName());
    ContextManager *queues = ContextManager::managerFor(Control::EventQueue::contextTypeName());
    // Registries for the three context types; the test checks both their contents and their use
    // counts.
    ASSERT_TRUE(sessions && pages && queues);

    for (int loop = 0; loop < 3; ++loop) {
        SCOPED_TRACE(loop);
        output.clear();
        // Weak pointers watch each object without keeping it alive.
        std::weak_ptr<Context> session;
        std::weak_ptr<Context> page;
        std::weak_ptr<Context> queue;
        std::weak_ptr<Context> spareQueue;
        qint64 sessionId = 0, pageId = 0, queueId = 0, spareId = 0;
        {
            // owner lives only in this block, so the test holds no strong reference once the
            // logout is done.
            auto owner = addUserSession(3);
            pageId = createPageContext(owner);
            sessionId = owner->id();
            queueId = request(Http::Post, "/eventqueue?" + items(owner)).json().value("id").toVariant().toLongLong();
            const QString token = QString::fromLatin1(
                request(Http::Post, QStringLiteral("/eventqueue/%1/token?").arg(queueId) + items(owner)).body);
            startClient(readUntilClosedScript,
                        {QStringLiteral("%1/eventqueue/%2?token=%3").arg(wsBase()).arg(queueId).arg(token)});
            ASSERT_TRUE(waitForOutput("open\n")) << output.toStdString();
            QJsonObject envelope = json(R"({"source": {"type": "import", "id": 3}, "content": {"p": 1}})");
            envelope.insert("dst", QJsonArray{queueId});
            // Delivers each round until the client prints an event, which shows the socket is
            // attached.
            ASSERT_TRUE(waitForOutput("event\n", [&] { Control::deliverLocalEvent(envelope); }))
                << output.toStdString();
            // A second queue that never gets a socket, so that both kinds are checked for release.
            spareId = request(Http::Post, "/eventqueue?" + items(owner)).json().value("id").toVariant().toLongLong();

            session = owner;
            page = pages->find(pageId);
            queue = queues->find(queueId);
            spareQueue = queues->find(spareId);
            ASSERT_FALSE(page.expired() || queue.expired() || spareQueue.expired());
            // Logout through the route is the only release step in the loop.
            ASSERT_EQ(request(Http::Post, "/session/close?" + items(owner)).status, 200);
        }

        // Logout closes the queue's socket with the normal closure code.
        EXPECT_TRUE(waitForOutput("closed 1000\n")) << output.toStdString();
        client.waitForFinished(10000);
        QDeadlineTimer deadline(10000);
        auto allGone = [&] {
            return session.expired() && page.expired() && queue.expired() && spareQueue.expired();
        };
        // Releases may finish on later listener rounds, so the test waits up to 10 s for all four
        // to expire.
        while (!allGone() && !deadline.hasExpired())
            listener.waitForNewConnection(10);
        EXPECT_TRUE(session.expired()) << "session";
        EXPECT_TRUE(page.expired()) << "page context";
        EXPECT_TRUE(queue.expired()) << "event queue with a socket";
        EXPECT_TRUE(spareQueue.expired()) << "event queue without a socket";
        // The registries must also report no remaining users for any of the ids.
        EXPECT_EQ(sessions->useCount(sessionId), 0);
        EXPECT_EQ(pages->useCount(pageId), 0);
        EXPECT_EQ(queues->useCount(queueId), 0);
        EXPECT_EQ(queues->useCount(spareId), 0);
        // Stops after the first failing loop so the same failures are not repeated.
        if (HasFailure())
            return;
    }
}

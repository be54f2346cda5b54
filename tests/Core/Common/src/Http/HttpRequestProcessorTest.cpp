/*
 * Tests the connection loop end to end. HttpTest::Connection runs a handler on an accepted socket,
 * the client sends raw bytes, and reply() reads one framed reply at a time. Replies must come back
 * in request order on a kept-alive connection, unread bodies must be skipped before the next
 * request, and refused heads, some statuses and handler-requested closes must end the connection.
 * The log is checked for numbered connections and masked secrets, and a client disconnect must
 * cancel the request's controller so a handler blocked on a read returns.
 */
#include "Http/HttpRequestController.h"
#include "Http/Result.h"
#include "Settings/Configuration.h"

#include "HttpTestHarness.h"
#include "RecordingLog.h"

#include <QBuffer>
#include <QSharedPointer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using HttpTest::Connection;
using Nimbra::HttpRequestParser;
using Nimbra::HttpResponse;
using Nimbra::Result;

namespace {

QByteArray largeBody()
{
    // The pattern i % 251 does not repeat at power-of-two offsets, so a piece sent twice, dropped
    // or out of order shows up as a mismatch in the 8 MiB body.
    QByteArray body(8 * 1024 * 1024, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i % 251);
    return body;
}

// Answers with the target as body; a few paths trigger special replies.
void echo(HttpRequestParser &request, HttpResponse &response)
{
    const QString path = request.url().path();
    if (path == "/unauthorized") {
        response.setResult(Result::unauthorized("no"));
    } else if (path == "/too-large") {
        response.set(413, QByteArray(), Nimbra::Http::plainTextContentTypeLine);
    } else if (path == "/close") {
        response.setResult(Result::ok("bye").closingConnection());
    } else if (path == "/large") {
        // Larger than the send buffer it asks for, so it leaves in pieces.
        response.setSendBufferSize(64 * 1024);
        response.setResult(Result::ok(largeBody()));
    } else if (path == "/body") {
        QByteArray body;
        // The body is read only on this path, so the other paths leave any request body for the
        // loop to skip.
        request.readBody(body);
        response.setResult(Result::ok("got " + body));
    } else {
        response.setResult(Result::ok(request.rawTarget()));
    }
}

class HttpRequestProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override { Nimbra::Configuration::resetToDefaults(); }
    void TearDown() override { Nimbra::Configuration::resetToDefaults(); }

    TestSupport::LogRecorder log;
};

} // namespace

TEST_F(HttpRequestProcessorTest, AnswersPipelinedRequestsInOrderOnOneConnection)
{
    Connection connection(echo);
    connection.send("GET /one HTTP/1.1\r\n\r\nGET /two HTTP/1.1\r\n\r\n");
    const auto first = connection.reply();
    const auto second = connection.reply();
    EXPECT_EQ(first.body, "/one");
    EXPECT_EQ(second.body, "/two");
    // Content-Length comes right after the status line; the text/plain type appears though echo
    // never sets one.
    EXPECT_TRUE(first.head.startsWith("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n"));
    EXPECT_TRUE(first.hasHeader("Content-Type: text/plain; charset=UTF-8"));
    // The connection stays open after both replies.
    EXPECT_EQ(connection.client.state(), QAbstractSocket::ConnectedState);
}

// The reply leaves partly straight from the descriptor and partly through the
// socket object, which meanwhile takes in the client's next request.
TEST_F(HttpRequestProcessorTest, LargeReplyToASlowClientArrivesWholeBeforeTheNextRequest)
{
    Connection connection(echo);
    connection.client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    connection.send("GET /large HTTP/1.1\r\n\r\n");
    // The pause lets the server start the large reply before the next request arrives, so that
    // request comes in while the reply is still leaving.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    connection.send("GET /next HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto large = connection.reply();
    ASSERT_TRUE(large.complete);
    EXPECT_TRUE(large.body == largeBody());
    EXPECT_EQ(connection.reply().body, "/next");
}

TEST_F(HttpRequestProcessorTest, ClientLeavingInTheMiddleOfAHeadGetsNoReply)
{
    Connection connection(echo);
    connection.send("GET /x HTTP/1.1\r\nHost: a");
    connection.client.disconnectFromHost();
    // The close is polled in the log for up to 10 seconds; a truncated head must not be logged as
    // a malformed request.
    QDeadlineTimer deadline(10000);
    while (!log.contains(Tessal::Log::Info, "connection #1 closed") && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "connection #1 closed"));
    EXPECT_FALSE(log.messages().join('\n').contains("malformed request"));
}

TEST_F(HttpRequestProcessorTest, ClosesAfterStatusesThatEndTheConnection)
{
    // Each of these ends the connection even though the client asked for keep-alive, and the 5
    // announced body bytes are never sent.
    for (const char *path : {"/unauthorized", "/too-large", "/close"}) {
        Connection connection(echo);
        connection.send(QByteArray("POST ") + path + " HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n");
        const auto reply = connection.reply();
        EXPECT_TRUE(reply.complete) << path;
        EXPECT_TRUE(HttpTest::waitForClose(connection.client)) << path;
    }
    Connection closing(echo);
    closing.send("GET /close HTTP/1.1\r\n\r\n");
    // A close asked for by the handler is also announced in the reply head.
    EXPECT_TRUE(closing.reply().hasHeader("Connection: close"));
}

TEST_F(HttpRequestProcessorTest, SkipsAnUnreadBodyBeforeTheNextRequest)
{
    Connection connection(echo);
    // /ignored never reads its 10 body bytes, so the loop must skip them to find the GET that
    // follows.
    connection.send("POST /ignored HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789GET /next HTTP/1.1\r\n\r\n"
                    "POST /body HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(connection.reply().body, "/ignored");
    EXPECT_EQ(connection.reply().body, "/next");
    EXPECT_EQ(connection.reply().body, "got abc");
}

TEST_F(HttpRequestProcessorTest, MalformedRequestGets400AndTheConnectionCloses)
{
    Connection connection(echo);
    // A request line with no target or version gives "request parsing error", and the log names
    // connection #1.
    connection.send("GARBAGE\r\n\r\n");
    const auto reply = connection.reply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "request parsing error");
    EXPECT_TRUE(HttpTest::waitForClose(connection.client));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "#1 malformed request"));
}

TEST_F(HttpRequestProcessorTest, ChunkedAndConflictingLengthsAreRefusedAndClosed)
{
    // The bytes after each refused head are never read as a request, since the connection closes
    // first.
    const struct { QByteArray request; int status; } cases[] = {
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 411},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
    };
    for (const auto &c : cases) {
        Connection connection(echo);
        connection.send(c.request);
        EXPECT_EQ(connection.reply().status, c.status);
        EXPECT_TRUE(HttpTest::waitForClose(connection.client));
    }
}

TEST_F(HttpRequestProcessorTest, HeadRepliesCarryTheLengthButNoBody)
{
    Connection connection(echo);
    connection.send("HEAD /abc HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n");
    // reply(true) reads the head without waiting for a body, since none follows a HEAD reply; the
    // length still says 4 for "/abc".
    const auto head = connection.reply(true);
    EXPECT_TRUE(head.hasHeader("Content-Length: 4"));
    EXPECT_TRUE(head.body.isEmpty());
    // The GET after the HEAD still parses, so no body bytes were sent for the HEAD.
    EXPECT_EQ(connection.reply().body, "/x"); // framing intact
}

TEST_F(HttpRequestProcessorTest, AnswersHttp10WithItsVersion)
{
    Connection connection(echo);
    connection.send("GET /old HTTP/1.0\r\n\r\n");
    const auto reply = connection.reply();
    // An HTTP/1.0 request gets a status line with 1.0.
    EXPECT_TRUE(reply.head.startsWith("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n"));
}

TEST_F(HttpRequestProcessorTest, NumbersConnectionsAndMasksSecretsInTheLog)
{
    // Both clients go through one listener, so the log shows #1 and #2; each client is closed when
    // its loop pass ends.
    HttpTest::Listener listener(echo);
    for (int i = 0; i < 2; ++i) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        ASSERT_TRUE(client.waitForConnected(5000));
        ASSERT_TRUE(listener.accept());
        client.write("GET /s?sessionKey=secret&id=1 HTTP/1.1\r\n\r\n");
        QByteArray pending;
        ASSERT_TRUE(HttpTest::readReply(client, pending).complete);
    }
    listener.close();
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "new connection #1 from 127.0.0.1"));
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "new connection #2 from 127.0.0.1"));
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "#2 new request: GET /s?sessionKey=***&id=1"));
    EXPECT_FALSE(log.messages().join('\n').contains("secret"));
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "connection #1 closed"));
}

TEST_F(HttpRequestProcessorTest, ClosingTheListenerEndsBusyConnections)
{
    Connection connection(echo);
    connection.send("GET /a HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(connection.reply().complete);
    connection.listener.close(); // the connection waits for its next request
    // After close returns, no connection is counted as active.
    EXPECT_EQ(connection.listener.activeConnectionCount(), 0);
    EXPECT_TRUE(HttpTest::waitForClose(connection.client));
}

TEST_F(HttpRequestProcessorTest, IdleConnectionsAreClosedWithoutReply)
{
    // With the timeout at 1 and no request sent, the server must close without writing anything.
    Nimbra::Configuration::setKeepAliveTimeout(1);
    Connection connection(echo);
    QByteArray rest;
    EXPECT_TRUE(HttpTest::waitForClose(connection.client, &rest));
    EXPECT_TRUE(rest.isEmpty());
}

TEST_F(HttpRequestProcessorTest, DisconnectCancelsTheRequestController)
{
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    std::atomic<bool> canceled{false};
    Connection connection([&](HttpRequestParser &request, HttpResponse &response) {
        started = true;
        // Blocks reading a body that never comes until the client goes away.
        QByteArray body;
        // The head announces 100 bytes and none are sent, so this read blocks until the client
        // goes away and must then fail.
        EXPECT_FALSE(request.readBody(body));
        canceled = request.controller()->isCanceled();
        done = true;
        response.setStatus(500);
    });
    connection.send("POST /wait HTTP/1.1\r\nContent-Length: 100\r\n\r\n");
    // One deadline covers both waits, so the test ends within 10 seconds even if the handler never
    // starts.
    QDeadlineTimer deadline(10000);
    while (!started && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    connection.client.disconnectFromHost();
    while (!done && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(canceled);
    connection.listener.close();
}

TEST(HttpRequestControllerTest, NullControllersAreNeverCanceled)
{
    // A controller built from a null processor ignores stop and never reports canceled; the static
    // check on null is false as well.
    Nimbra::HttpRequestController fromNull(static_cast<Nimbra::HttpRequestProcessor *>(nullptr));
    fromNull.stop();
    EXPECT_FALSE(fromNull.isCanceled());
    EXPECT_FALSE(Nimbra::HttpRequestController::isCanceled(nullptr));
}

TEST(HttpRequestControllerTest, FollowsItsMethodControllerAndSignalsOnce)
{
    Tessal::MethodController methodController;
    Nimbra::HttpRequestController controller(&methodController);
    int emitted = 0;
    QObject::connect(&controller, &Nimbra::HttpRequestController::canceled, [&] { ++emitted; });
    EXPECT_FALSE(controller.isCanceled());
    // The controller reports the method controller's stop, and a later stop() must not raise the
    // signal a second time.
    methodController.stopMethod();
    controller.stop();
    EXPECT_TRUE(controller.isCanceled());
    EXPECT_EQ(emitted, 1);
}

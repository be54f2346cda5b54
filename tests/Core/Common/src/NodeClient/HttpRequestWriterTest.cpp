/*
 * Tests the HTTP request writer, which builds a GET or POST head from a URL and extra header lines
 * and writes it to the client end of a loopback pair. The accepted end reads back exactly the
 * expected bytes. The case table pins path and query encoding, the trailing "?" when there is no
 * query, a Host line without the port, and a Content-Length only for non-empty POST bodies.
 * Further tests stream the body of a parsed incoming request and check failure on an early node
 * answer, a stopped controller and an aborted socket.
 */
#include "NodeTestPeer.h"
#include "TestSupport.h"

#include "Http/HttpRequestController.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpTypes.h"
#include "NodeClient/HttpRequestWriter.h"
#include "Threading/MethodController.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using SocketPair = TestSupport::LoopbackConnection;

using WriterTest = NodeTest::NodeClientTest;

} // namespace

TEST_F(WriterTest, WritesRequestHeads)
{
    // expected is the exact byte sequence the node must receive: head, blank line and any body.
    struct Case
    {
        const char *name;
        bool post;
        QUrl url;
        QByteArray headerLines;
        QByteArray body;
        QByteArray expected;
    };
    // Host never carries the URL port (8080 and 81 are dropped). Spaces become %20 in both path
    // and query, and existing escapes such as %C3%A4 and %26 pass through unchanged.
    const Case cases[] = {
        {"get without query keeps a lone question mark, host without port", false,
         QUrl("http://node.example:8080/studies/list"), "X-Extra: 1\r\n", "",
         "GET /studies/list? HTTP/1.1\r\nHost: node.example\r\nX-Extra: 1\r\n\r\n"},
        {"path and query fully encoded", false, QUrl("http://node.example/a b/%C3%A4?x=1 2&y=%26"), "", "",
         "GET /a%20b/%C3%A4?x=1%202&y=%26 HTTP/1.1\r\nHost: node.example\r\n\r\n"},
        {"empty path", false, QUrl("http://10.0.0.1:81"), "", "", "GET /? HTTP/1.1\r\nHost: 10.0.0.1\r\n\r\n"},
        {"post with an empty body has no content length", true, QUrl("http://node/reset?all=true"), "", "",
         "POST /reset?all=true HTTP/1.1\r\nHost: node\r\n\r\n"},
        {"post with a body", true, QUrl("http://node/store"), "Content-Type: text/plain\r\n", "hello",
         "POST /store? HTTP/1.1\r\nHost: node\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        Nimbra::HttpRequestWriter writer(&pair.client, nullptr);
        ASSERT_TRUE(c.post ? writer.post(c.url, c.headerLines, c.body) : writer.get(c.url, c.headerLines));
        // Reads exactly as many bytes as expected, so any extra or missing byte changes the
        // comparison.
        EXPECT_EQ(pair.receivedByAccepted(c.expected.size()), c.expected);
    }
}

TEST_F(WriterTest, StreamsTheBodyOfAnIncomingRequest)
{
    // i * 7 cycles through all 256 byte values, zero included, so the streamed copy must be
    // byte-exact and binary-clean.
    QByteArray body(100000, '\0');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char(i * 7);
    // The parsed incoming POST serves as the body source that postRequestBody copies to the node.
    Nimbra::HttpRequestParser incoming(nullptr, Nimbra::Http::Post, QUrl("/upload"), body, {});
    SocketPair pair;
    Nimbra::HttpRequestWriter writer(&pair.client, nullptr);
    ASSERT_TRUE(writer.postRequestBody(QUrl("http://node/import"), {}, incoming));
    // Content-Length 100000 is taken from the incoming request's body size.
    const QByteArray head = "POST /import? HTTP/1.1\r\nHost: node\r\nContent-Length: 100000\r\n\r\n";
    EXPECT_EQ(pair.receivedByAccepted(head.size() + body.size()), head + body);
}

TEST_F(WriterTest, StopsWithoutLogLineWhenTheNodeAnswersEarly)
{
    SocketPair pair;
    pair.accepted->write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
    pair.accepted->waitForBytesWritten(5000);
    // The reply is made readable on the client before the write starts, so the 1 MiB post meets an
    // answer already waiting rather than depending on timing.
    ASSERT_TRUE(pair.client.waitForReadyRead(5000));
    Nimbra::HttpRequestWriter writer(&pair.client, nullptr);
    EXPECT_FALSE(writer.post(QUrl("http://node/store"), {}, QByteArray(1 << 20, 'x')));
    EXPECT_TRUE(logLines().empty());
}

TEST_F(WriterTest, CanceledWriteFailsWithoutLogLine)
{
    SocketPair pair;
    Tessal::MethodController methodController;
    Nimbra::HttpRequestController controller(&methodController);
    // Stopped before the writer exists, so the get must fail without sending anything or logging.
    controller.stop();
    Nimbra::HttpRequestWriter writer(&pair.client, &controller);
    EXPECT_FALSE(writer.get(QUrl("http://node/x"), {}));
    EXPECT_TRUE(logLines().empty());
}

TEST_F(WriterTest, WriteOnAClosedSocketFails)
{
    SocketPair pair;
    // abort closes the client at once, so the write has no open connection.
    pair.client.abort();
    Nimbra::HttpRequestWriter writer(&pair.client, nullptr);
    EXPECT_FALSE(writer.get(QUrl("http://node/x"), {}));
}

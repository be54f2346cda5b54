/*
 * Tests the HTTP response reader over a loopback socket pair: the accepted end sends raw reply
 * bytes, and a reader on the client end parses the status line and headers with readHead, then
 * hands out body bytes through readChunk or readBody. A case table fixes how status,
 * Content-Length, Connection and malformed heads are reported. Other tests cover body bytes that
 * arrive together with the head, a body cut short by a disconnect, a stopped controller, and a
 * reply set directly in memory. Only the cut-short body is expected to write an error log line.
 */
#include "NodeTestPeer.h"
#include "TestSupport.h"

#include "Http/HttpRequestController.h"
#include "NodeClient/HttpRequestReader.h"
#include "Threading/MethodController.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

using SocketPair = TestSupport::LoopbackConnection;

using ReaderTest = NodeTest::NodeClientTest;

// One table row: the raw reply bytes, and what readHead, status, contentLength, keepAlive and
// headerLines are expected to report for them.
struct HeadCase
{
    const char *name;
    QByteArray reply;
    bool ok;
    // Checked even when ok is false: a valid status line followed by a bad header line still
    // yields 200, while a rejected status line leaves 0.
    int status;
    // -1 when the head gives no usable length, as for "12a", "-4" or no Content-Length line at
    // all.
    qint64 contentLength;
    bool keepAlive;
    // The rows show Content-Length lines left out and every other header line kept verbatim with
    // its CRLF, Connection included.
    QByteArray headerLines;
};

} // namespace

TEST_F(ReaderTest, ParsesStatusAndHeaderLines)
{
    // The Connection value is matched without regard to case ("ClOsE" turns keepAlive off).
    // HTTP/1.0 with no Connection line still reports keepAlive true. A tab separates version and
    // status as well as a space does, and a status too large for an int is rejected.
    const HeadCase cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nX-Node: a b\r\n\r\nabc", true, 200, 3, true, "X-Node: a b\r\n"},
        {"close in mixed case stays among the lines", "HTTP/1.1 204 No Content\r\nconnection: ClOsE\r\ncontent-LENGTH: 0\r\n\r\n",
         true, 204, 0, false, "connection: ClOsE\r\n"},
        {"keep-alive", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n", true, 200, 0, true,
         "Connection: keep-alive\r\n"},
        {"length not a number", "HTTP/1.0 404\r\nContent-Length: 12a\r\n\r\n", true, 404, -1, true, ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", true, 200, -1, true, ""},
        {"tab before status", "HTTP/1.1\t301 Moved\r\nLocation: /x\r\n\r\n", true, 301, -1, true, "Location: /x\r\n"},
        {"not http", "HTP/1.1 200 OK\r\n\r\n", false, 0, -1, true, ""},
        {"no status", "HTTP/1.1 OK\r\n\r\n", false, 0, -1, true, ""},
        {"status too large", "HTTP/1.1 99999999999 OK\r\n\r\n", false, 0, -1, true, ""},
        {"no blank after colon", "HTTP/1.1 200 OK\r\nX-A:b\r\n\r\n", false, 200, -1, true, ""},
        {"no colon", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, 200, -1, true, ""},
    };
    for (const HeadCase &c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        pair.sendFromAccepted(c.reply);
        Nimbra::HttpRequestReader reader(&pair.client, nullptr);
        ASSERT_EQ(reader.readHead(), c.ok);
        EXPECT_EQ(reader.status(), c.status);
        // The table fixes only status for failed heads, so the remaining accessors are not checked
        // then.
        if (!c.ok)
            continue;
        EXPECT_EQ(reader.contentLength(), c.contentLength);
        EXPECT_EQ(reader.keepAlive(), c.keepAlive);
        EXPECT_EQ(reader.headerLines(), c.headerLines);
        // Parse failures must not be mistaken for the peer closing the socket.
        EXPECT_FALSE(reader.connectionLost());
    }
}

TEST(HttpRequestReaderStatusLine, ParsesStatusLines)
{
    int major = 0, minor = 0, status = 0;
    // A static parser that needs no socket: it requires the "HTTP" prefix and a numeric status
    // after the version.
    EXPECT_TRUE(Nimbra::HttpRequestReader::parseStatusLine("HTTP/1.1 404 Not Found", major, minor, status));
    EXPECT_EQ(status, 404);
    EXPECT_FALSE(Nimbra::HttpRequestReader::parseStatusLine("HTTP/1.1", major, minor, status));
    EXPECT_FALSE(Nimbra::HttpRequestReader::parseStatusLine("HTTX/1.1 200", major, minor, status));
}

// "abc" is already buffered when the head is parsed. The first readChunk returns those bytes
// before reading from the socket again. After 3 + 4 = 7 bytes, Content-Length is met, and further
// reads return false.
TEST_F(ReaderTest, BodyBytesReceivedWithTheHeadComeFirst)
{
    SocketPair pair;
    pair.sendFromAccepted("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nabc");
    Nimbra::HttpRequestReader reader(&pair.client, nullptr);
    ASSERT_TRUE(reader.readHead());
    QByteArray chunk;
    ASSERT_TRUE(reader.readChunk(chunk));
    EXPECT_EQ(chunk, "abc");
    EXPECT_FALSE(reader.isComplete());

    pair.sendFromAccepted("defg");
    ASSERT_TRUE(reader.readChunk(chunk));
    EXPECT_EQ(chunk, "defg");
    EXPECT_TRUE(reader.isComplete());
    EXPECT_FALSE(reader.readChunk(chunk));
}

TEST_F(ReaderTest, ReadBodyAppendsTheRestOfTheBody)
{
    SocketPair pair;
    const QByteArray body(200000, 'x');
    pair.sendFromAccepted("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body.left(5));
    Nimbra::HttpRequestReader reader(&pair.client, nullptr);
    ASSERT_TRUE(reader.readHead());
    pair.sendFromAccepted(body.mid(5));
    // readBody appends rather than replaces: the 5 bytes buffered with the head plus the 199995
    // sent later land after "prefix:".
    QByteArray out = "prefix:";
    ASSERT_TRUE(reader.readBody(out));
    EXPECT_EQ(out, "prefix:" + body);
    EXPECT_TRUE(reader.isComplete());
}

// Only 3 of the 10 promised bytes arrive before the peer disconnects. readBody fails but keeps
// those 3 bytes, flags the lost connection and logs an error.
TEST_F(ReaderTest, BodyCutShortByTheNodeIsReported)
{
    SocketPair pair;
    pair.sendFromAccepted("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    Nimbra::HttpRequestReader reader(&pair.client, nullptr);
    ASSERT_TRUE(reader.readHead());
    pair.accepted->disconnectFromHost();
    QByteArray out;
    EXPECT_FALSE(reader.readBody(out));
    EXPECT_EQ(out, "abc");
    EXPECT_TRUE(reader.connectionLost());
    EXPECT_FALSE(reader.isComplete());
    EXPECT_TRUE(logged(Tessal::Log::Error, "HttpRequestReader: failed to read body, error: "));
}

TEST_F(ReaderTest, HeadCutShortMarksTheConnectionLost)
{
    SocketPair pair;
    // The head stops in the middle of a header line, with no blank line, so readHead cannot finish
    // before the close.
    pair.sendFromAccepted("HTTP/1.1 200 OK\r\nX-A: b");
    pair.accepted->disconnectFromHost();
    Nimbra::HttpRequestReader reader(&pair.client, nullptr);
    EXPECT_FALSE(reader.readHead());
    EXPECT_TRUE(reader.connectionLost());
}

// Stopping the controller after the head makes readBody fail quietly. This is not treated as a
// lost connection.
TEST_F(ReaderTest, CanceledBodyReadFailsWithoutLogLine)
{
    SocketPair pair;
    pair.sendFromAccepted("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    Tessal::MethodController methodController;
    Nimbra::HttpRequestController controller(&methodController);
    Nimbra::HttpRequestReader reader(&pair.client, &controller);
    ASSERT_TRUE(reader.readHead());
    controller.stop();
    QByteArray out;
    EXPECT_FALSE(reader.readBody(out));
    EXPECT_FALSE(reader.connectionLost());
    EXPECT_TRUE(logLines().empty());
}

TEST_F(ReaderTest, ReplyHeldInMemoryReadsBack)
{
    // A null socket is allowed when the reply is given with setReply. contentLength then comes
    // from the body size: "body" gives 4.
    Nimbra::HttpRequestReader reader(nullptr, nullptr);
    reader.setReply(201, "X-A: b\r\n", "body");
    EXPECT_TRUE(reader.isInMemory());
    EXPECT_EQ(reader.status(), 201);
    EXPECT_EQ(reader.contentLength(), 4);
    EXPECT_EQ(reader.headerLines(), "X-A: b\r\n");
    EXPECT_EQ(reader.memoryBody(), "body");
}

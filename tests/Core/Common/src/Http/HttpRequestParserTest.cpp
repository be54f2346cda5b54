/*
 * Tests HttpRequestParser on a live socket pair and in memory. On a socket, readHead reads a
 * request line and headers and, when it refuses them, fills the HttpReply with the status and body
 * to send; readBody, readBodyChunk and skipBody then take exactly Content-Length bytes, so the
 * next readHead starts at the following pipelined request. The head size limit and keep-alive
 * timeout come from Configuration, which the fixture resets before and after each test because
 * some tests change them. In-memory parsers take raw header lines and a body, and cover content
 * type, forwarded addresses, ranges, WebSocket upgrades and masking of logged targets.
 */
#include "Http/HttpRequestParser.h"
#include "Http/Result.h"
#include "Settings/Configuration.h"

#include "HttpTestHarness.h"
#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <functional>

using Nimbra::HttpReply;
using Nimbra::HttpRequestParser;

namespace {

class HttpRequestParserTest : public ::testing::Test
{
protected:
    void SetUp() override { Nimbra::Configuration::resetToDefaults(); }
    void TearDown() override { Nimbra::Configuration::resetToDefaults(); }

    // Sends the bytes and reads one head from them.
    bool readHead(const QByteArray &bytes, HttpReply &reply)
    {
        pair.sendFromClient(bytes);
        return parser.readHead(reply);
    }

    // Members are built in declaration order, so pair exists before parser takes its accepted
    // socket.
    TestSupport::LogRecorder log;
    HttpTest::SocketPair pair;
    HttpRequestParser parser{pair.accepted.get(), nullptr};
};

HttpRequestParser inMemory(const QByteArray &headers)
{
    return HttpRequestParser(nullptr, Nimbra::Http::Get, QUrl("/x"), QByteArray(), headers);
}

} // namespace

TEST_F(HttpRequestParserTest, RefusesMalformedHeadsWithTheirReplies)
{
    // The bodies separate four kinds of refusal: a bad header line, a bad request line, bad
    // characters or line ends, and a bad URI. Chunked transfer gets 411, and two Content-Length
    // values that differ get 400.
    const struct { QByteArray head; int status; QByteArray body; } cases[] = {
        {"GET / HTTP/1.1\r\nHost:x\r\n\r\n", 400, "header parsing error"},
        {"GET / HTTP/1.1\r\nHost: \r\n\r\n", 400, "header parsing error"},
        {"GET / HTTP/1.1\r\nHost\r\n\r\n", 400, "header parsing error"},
        {"GET / HTTP/1.1 \r\n\r\n", 400, "request parsing error"},
        {"GET / HTTP/1.1x\r\n\r\n", 400, "request parsing error"},
        {"GET /\r\n\r\n", 400, "request parsing error"},
        {"GET / HTTP/99999999999.1\r\n\r\n", 400, "request parsing error"},
        {"GET / HTTP/1.1\nHost: a\r\n\r\n", 400, "malformed request"},
        {"GET / HTTP/1.1\r\nHost: \x80\r\n\r\n", 400, "malformed request"},
        {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400, "malformed request"},
        {"GET http://[::1 HTTP/1.1\r\n\r\n", 400, "URI parsing error"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 411, "transfer encoding is not supported"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400, "conflicting content length"},
    };
    for (const auto &c : cases) {
        // Each case has its own socket pair and parser, so bytes left over from a refused head
        // cannot leak into the next case.
        HttpTest::SocketPair pair;
        HttpRequestParser parser(pair.accepted.get(), nullptr);
        pair.sendFromClient(c.head);
        HttpReply reply;
        EXPECT_FALSE(parser.readHead(reply)) << c.head.constData();
        EXPECT_EQ(reply.status, c.status) << c.head.constData();
        EXPECT_EQ(reply.body, c.body) << c.head.constData();
    }
}

TEST_F(HttpRequestParserTest, ReadsMethodVersionTargetAndHeaders)
{
    HttpReply reply;
    // Both Content-Length lines say 3; equal repeats are accepted, unlike the differing pair
    // refused above.
    ASSERT_TRUE(readHead("get /a%20b?x=1&y=%41 HTTP/9.9\r\nX-A: one \r\nx-a: two\r\nContent-Length: 3\r\n"
                         "Content-Length: 3\r\n\r\nabc", reply));
    // The lower-case "get" is not matched as GET, so method() is Other while methodText keeps the
    // text as sent; the unknown version 9.9 is still accepted.
    EXPECT_EQ(parser.method(), Nimbra::Http::Other);
    EXPECT_EQ(parser.methodText(), "get");
    EXPECT_EQ(parser.versionText(), "HTTP/9.9");
    EXPECT_EQ(parser.rawTarget(), "/a%20b?x=1&y=%41");
    EXPECT_EQ(parser.url().path(), "/a b");
    EXPECT_EQ(parser.query().queryItemValue("y"), "A");
    // Header names match case-insensitively; the values come back newest first, and the trailing
    // space of "one " is kept.
    EXPECT_EQ(parser.headerValues("X-A"), (QList<QByteArray>{"two", "one "}));
    EXPECT_EQ(parser.contentLength(), 3);
    QByteArray body;
    ASSERT_TRUE(parser.readBody(body));
    EXPECT_EQ(body, "abc");
    EXPECT_FALSE(parser.hasUnreadBody());
}

TEST_F(HttpRequestParserTest, HeadBudgetCountsEveryLineWithItsLineEnd)
{
    Nimbra::Configuration::setMaxHttpHeadersSize(40);
    // "GET / HTTP/1.1" is 14 bytes plus 2 for CRLF.
    const QByteArray requestLine = "GET / HTTP/1.1\r\n"; // 16
    {
        // 16 + 22 + 2 = 40 exactly
        HttpTest::SocketPair pair;
        HttpRequestParser parser(pair.accepted.get(), nullptr);
        pair.sendFromClient(requestLine + "X: " + QByteArray(17, 'a') + "\r\n\r\n");
        HttpReply reply;
        EXPECT_TRUE(parser.readHead(reply));
    }
    {
        HttpTest::SocketPair pair;
        HttpRequestParser parser(pair.accepted.get(), nullptr);
        // 18 letters make the head 41 bytes, one over the budget, so it is refused with 431 and an
        // empty body.
        pair.sendFromClient(requestLine + "X: " + QByteArray(18, 'a') + "\r\n\r\n");
        HttpReply reply;
        EXPECT_FALSE(parser.readHead(reply));
        EXPECT_EQ(reply.status, 431);
        EXPECT_TRUE(reply.body.isEmpty());
    }
    {
        HttpTest::SocketPair pair;
        HttpRequestParser parser(pair.accepted.get(), nullptr);
        // Here the request line alone is 56 bytes, over the budget of 40, and the refusal is 414
        // instead of 431.
        pair.sendFromClient("GET /" + QByteArray(40, 'a') + " HTTP/1.1\r\n\r\n");
        HttpReply reply;
        EXPECT_FALSE(parser.readHead(reply));
        EXPECT_EQ(reply.status, 414);
    }
}

TEST_F(HttpRequestParserTest, ReadsRequestLinesLongerThanItsBuffer)
{
    // The target alone is 5001 bytes; it must come back whole and the headers after it must still
    // be read.
    const QByteArray path = "/" + QByteArray(5000, 'p');
    HttpReply reply;
    ASSERT_TRUE(readHead("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n", reply));
    EXPECT_EQ(parser.rawTarget(), path);
    EXPECT_EQ(parser.headerValues("host"), QList<QByteArray>{"h"});
}

TEST_F(HttpRequestParserTest, SplitsPipelinedRequestsAndBodies)
{
    HttpReply reply;
    // All three requests arrive in one send, so each reader must stop at its own boundary: 4 body
    // bytes, then a head with no body, then a 10-byte body.
    ASSERT_TRUE(readHead("POST /one HTTP/1.1\r\nContent-Length: 4\r\n\r\nbodyGET /two HTTP/1.1\r\n\r\n"
                         "POST /three HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", reply));
    QByteArray body;
    ASSERT_TRUE(parser.readBody(body));
    EXPECT_EQ(body, "body");
    ASSERT_TRUE(parser.readHead(reply));
    EXPECT_EQ(parser.rawTarget(), "/two");
    // A request without Content-Length reports -1.
    EXPECT_EQ(parser.contentLength(), -1);
    ASSERT_TRUE(parser.readHead(reply));
    EXPECT_EQ(parser.rawTarget(), "/three");
    // Takes only the first 4 of the 10 body bytes; skipBody then drops the remaining 6.
    ASSERT_TRUE(parser.readBodyChunk(body, 4));
    EXPECT_EQ(body, "0123");
    ASSERT_TRUE(parser.skipBody());
    EXPECT_FALSE(parser.hasUnreadBody());
    // Data sent after the buffered requests are used up is read from the same socket as the next
    // head.
    pair.sendFromClient("GET /four HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(parser.readHead(reply));
    EXPECT_EQ(parser.rawTarget(), "/four");
}

TEST_F(HttpRequestParserTest, ReadsBodyThatArrivesLater)
{
    HttpReply reply;
    // The whole body arrives only after the head has been read, so readBody has to wait for it.
    ASSERT_TRUE(readHead("POST / HTTP/1.1\r\nContent-Length: 70000\r\n\r\n", reply));
    const QByteArray body(70000, 'z');
    pair.sendFromClient(body);
    QByteArray read;
    ASSERT_TRUE(parser.readBody(read));
    EXPECT_EQ(read, body);
}

TEST_F(HttpRequestParserTest, NonNumericContentLengthMeansNoBody)
{
    HttpReply reply;
    // A non-numeric length does not refuse the head; it reads as -1 and as no body.
    ASSERT_TRUE(readHead("POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", reply));
    EXPECT_EQ(parser.contentLength(), -1);
    EXPECT_FALSE(parser.hasUnreadBody());
}

TEST_F(HttpRequestParserTest, RefusesToReadBodiesBeyondTheHardCap)
{
    // The cap is set through a static call, so it is set back to 256 MiB at the end for the tests
    // that follow; 101 is one byte over the cap of 100.
    HttpRequestParser::setMaxBodyReadSize(100);
    HttpReply reply;
    ASSERT_TRUE(readHead("POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", reply));
    QByteArray body;
    EXPECT_FALSE(parser.readBody(body));
    HttpRequestParser::setMaxBodyReadSize(qint64(256) * 1024 * 1024);
}

TEST_F(HttpRequestParserTest, AnnouncedLengthAloneReservesNoMemory)
{
    // Under the hard cap, but far more than the client ever sends.
    HttpReply reply;
    ASSERT_TRUE(readHead("POST / HTTP/1.1\r\nContent-Length: 200000000\r\n\r\n", reply));
    // Only 1000 of the 200000000 announced bytes arrive before the close, so the read fails and
    // the buffer must stay under 1 MiB, grown from what arrived rather than from the announced
    // length.
    pair.sendFromClient(QByteArray(1000, 'x'));
    pair.client.disconnectFromHost();
    QByteArray body;
    EXPECT_FALSE(parser.readBody(body));
    EXPECT_LT(body.capacity(), 1024 * 1024);
}

TEST_F(HttpRequestParserTest, BodiesLongerThanOneGrowthStepArriveWhole)
{
    HttpReply reply;
    // The first 2 body bytes come with the head and the rest later; the marked first bytes and
    // last byte show that pieces are joined in order across buffer growth.
    ASSERT_TRUE(readHead("POST / HTTP/1.1\r\nContent-Length: 300001\r\n\r\nab", reply));
    QByteArray sent(300001, 'q');
    sent[0] = 'a';
    sent[1] = 'b';
    sent[300000] = 'z';
    pair.sendFromClient(sent.mid(2));
    QByteArray read;
    ASSERT_TRUE(parser.readBody(read));
    EXPECT_EQ(read, sent);
}

TEST_F(HttpRequestParserTest, ClosedConnectionDuringHeadIsASocketError)
{
    // The head stops before its blank line and the client closes, which must read as "socket
    // error" with socketError set, not as a malformed request.
    pair.sendFromClient("GET / HTTP/1.1\r\nHost: a");
    pair.client.disconnectFromHost();
    HttpReply reply;
    EXPECT_FALSE(parser.readHead(reply));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "socket error");
    EXPECT_TRUE(parser.socketError());
}

TEST(HttpRequestParserBodyTest, BodyCutShortByTheClientIsASocketErrorForEveryReader)
{
    // More than one skip step arrives before the client goes away.
    const QByteArray sent(40000, 'b');
    // Only 40000 of 100000 announced bytes are sent; every reader must fail, mark socketError and
    // log exactly one error starting with its own prefix.
    const struct
    {
        const char *name;
        std::function<bool(HttpRequestParser &)> read;
        const char *logged;
    } cases[] = {
        {"whole body", [](HttpRequestParser &p) { QByteArray out; return p.readBody(out); },
         "HttpRequestParser: failed to read body, error: "},
        {"chunk", [](HttpRequestParser &p) {
             QByteArray out;
             return p.readBodyChunk(out, 100000);
         },
         "HttpRequestParser: failed to read body, error: "},
        {"skip", [](HttpRequestParser &p) { return p.skipBody(); }, "HttpRequestParser: failed to skip body, error: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogRecorder log;
        HttpTest::SocketPair pair;
        HttpRequestParser parser(pair.accepted.get(), nullptr);
        pair.sendFromClient("POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + sent);
        HttpReply reply;
        ASSERT_TRUE(parser.readHead(reply));
        // Closing after the head succeeds leaves the body reader to meet the end of the stream.
        pair.client.disconnectFromHost();
        EXPECT_FALSE(c.read(parser));
        EXPECT_TRUE(parser.socketError());
        const QStringList errors = log.messages(Tessal::Log::Error);
        ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
        EXPECT_TRUE(errors[0].startsWith(QLatin1String(c.logged))) << errors[0].toStdString();
    }
}

TEST_F(HttpRequestParserTest, SkipsABodyOfManySkipSteps)
{
    HttpReply reply;
    ASSERT_TRUE(readHead("POST /a HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", reply));
    // The next request follows the 100000 body bytes in the same send, so skipBody must stop
    // exactly at the end of the body.
    pair.sendFromClient(QByteArray(100000, 's') + "GET /b HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(parser.skipBody());
    EXPECT_FALSE(parser.hasUnreadBody());
    ASSERT_TRUE(parser.readHead(reply));
    EXPECT_EQ(parser.rawTarget(), "/b");
}

TEST_F(HttpRequestParserTest, GivesUpOnAnIdleConnection)
{
    // With the keep-alive timeout at 1 and nothing sent, readHead gives up and marks idleTimedOut
    // rather than a socket error.
    Nimbra::Configuration::setKeepAliveTimeout(1);
    HttpReply reply;
    EXPECT_FALSE(parser.readHead(reply));
    EXPECT_TRUE(parser.idleTimedOut());
    EXPECT_EQ(reply.status, 200); // nothing to answer
}

TEST_F(HttpRequestParserTest, DerivedRequestReadsForItsParent)
{
    HttpReply reply;
    ASSERT_TRUE(readHead("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz", reply));
    {
        // The derived parser has its own URL and target but reads the body through its parent, so
        // afterwards the parent has no unread body and keeps its own target.
        HttpRequestParser derived(QUrl("/b?q=1"), &parser);
        EXPECT_EQ(derived.rawTarget(), "/b?q=1");
        EXPECT_EQ(derived.query().queryItemValue("q"), "1");
        QByteArray body;
        ASSERT_TRUE(derived.readBody(body));
        EXPECT_EQ(body, "xyz");
    }
    EXPECT_FALSE(parser.hasUnreadBody());
    EXPECT_EQ(parser.rawTarget(), "/a");
}

TEST(HttpRequestParserHeadersTest, InMemoryRequestsTakeHeaderLinesAndBody)
{
    // The line without a colon is skipped, and the last line, having no CRLF, is ignored. The
    // content length comes from the 4-byte body, and the space in the URL is percent-encoded in
    // rawTarget.
    HttpRequestParser request(nullptr, Nimbra::Http::Post, QUrl("/p?a=b c"), "body",
                              "Content-Type: application/json\r\nbroken\r\nX-Y: z\r\ntrailing: ignored");
    EXPECT_EQ(request.contentLength(), 4);
    EXPECT_EQ(request.rawTarget(), "/p?a=b%20c");
    EXPECT_EQ(request.contentType(), Nimbra::Http::ApplicationJson);
    EXPECT_EQ(request.headerValues("x-y"), QList<QByteArray>{"z"});
    EXPECT_TRUE(request.headerValues("trailing").isEmpty());
    QByteArray chunk;
    // Chunks of up to 3 bytes give "bod", then the last "y", then false once the body is used up.
    ASSERT_TRUE(request.readBodyChunk(chunk, 3));
    EXPECT_EQ(chunk, "bod");
    ASSERT_TRUE(request.readBodyChunk(chunk, 3));
    EXPECT_EQ(chunk, "y");
    EXPECT_FALSE(request.readBodyChunk(chunk, 3));
}

TEST(HttpRequestParserHeadersTest, ContentTypeTakesTheFirstKnownPart)
{
    // Content types are compared as integers. Parts are split at ';' and the first recognised part
    // decides, so the charset part is passed over; the mixed-case spelling expects a different
    // value than the lower-case one, and with two Content-Type headers the first wins.
    const struct { QByteArray headers; int type; } cases[] = {
        {"", 0},
        {"Content-Type: text/html; charset=utf-8\r\n", 2},
        {"Content-Type: charset=utf-8; image/png\r\n", 5},
        {"Content-Type: Image/PNG\r\n", 7},
        {"Content-Type: application/pdf\r\nContent-Type: x/y\r\n", 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inMemory(c.headers).contentType(), c.type) << c.headers.constData();
}

TEST(HttpRequestParserHeadersTest, ClientAddressComesFromForwardingHeaders)
{
    // The first address of the first X-Forwarded-For header is taken, and X-Real-IP is used only
    // when that header is missing; an unparseable X-Forwarded-For gives a null address even though
    // X-Real-IP is valid.
    EXPECT_EQ(inMemory("X-Forwarded-For: 10.0.0.1, 10.0.0.2\r\nX-Forwarded-For: 10.0.0.3\r\n").remoteAddress(),
              QHostAddress("10.0.0.1"));
    EXPECT_EQ(inMemory("X-Real-IP: 10.1.1.1\r\n").remoteAddress(), QHostAddress("10.1.1.1"));
    EXPECT_TRUE(inMemory("X-Forwarded-For: nonsense\r\nX-Real-IP: 10.1.1.1\r\n").remoteAddress().isNull());
}

TEST(HttpRequestParserHeadersTest, ParsesRangeItems)
{
    // Items are split at commas with spaces trimmed. An open end reads as -1 and a suffix form
    // such as "-500" has start -1; invalid items, reversed "9-3" and "x", are kept as empty-unit
    // items with -1 and -1 rather than dropped.
    const QList<HttpRequestParser::RangeItem> items =
        inMemory("Range: bytes=0-99,200-299, 500-,-500,9-3,x\r\n").ranges();
    ASSERT_EQ(items.size(), 6);
    const struct { QByteArray unit; qint64 start; qint64 end; } expected[] = {
        {"bytes", 0, 99}, {"bytes", 200, 299}, {"bytes", 500, -1}, {"bytes", -1, 500}, {"", -1, -1}, {"", -1, -1},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i].unit, expected[i].unit) << i;
        EXPECT_EQ(items[i].start, expected[i].start) << i;
        EXPECT_EQ(items[i].end, expected[i].end) << i;
    }
    // A value without '=' still yields one item, with an empty unit.
    const auto noEquals = inMemory("Range: bytes\r\n").ranges();
    ASSERT_EQ(noEquals.size(), 1);
    EXPECT_TRUE(noEquals[0].unit.isEmpty());
}

TEST(HttpRequestParserHeadersTest, RecognisesWebSocketUpgrades)
{
    // The Upgrade token is found in a comma-separated Connection list and "WebSocket" matches
    // case-insensitively; a repeated Upgrade header or a missing Connection header means no
    // upgrade.
    EXPECT_TRUE(inMemory("Connection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n").isWebSocketUpgrade());
    EXPECT_FALSE(inMemory("Connection: Upgrade\r\nUpgrade: websocket\r\nUpgrade: websocket\r\n").isWebSocketUpgrade());
    EXPECT_FALSE(inMemory("Upgrade: websocket\r\n").isWebSocketUpgrade());
}

TEST(HttpRequestParserHeadersTest, MasksSecretsInLoggedTargets)
{
    // Each listed parameter's value becomes "***" while its name and other parameters such as
    // sessionId stay; names match case-insensitively.
    EXPECT_EQ(HttpRequestParser::loggableTarget("/a?sessionId=5&sessionKey=abc&apikey=k&token=t&hash=h&newPassword=p&x=1"),
              "/a?sessionId=5&sessionKey=***&apikey=***&token=***&hash=***&newPassword=***&x=1");
    EXPECT_EQ(HttpRequestParser::loggableTarget("/plain"), "/plain");
    EXPECT_EQ(HttpRequestParser::loggableTarget("/a?SESSIONKEY=x"), "/a?SESSIONKEY=***");
    EXPECT_EQ(HttpRequestParser::loggableTarget("/session?link=L&deanonymization=D&download=W&studyUid=1.2"),
              "/session?link=***&deanonymization=***&download=***&studyUid=1.2");
}


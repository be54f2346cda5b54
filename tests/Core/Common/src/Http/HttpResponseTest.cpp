/*
 * Tests HttpResponse in two ways: building header blocks and merging Result and HttpReply values
 * without a connection, and sending over a loopback socket pair. The sending tests include
 * streaming a body device and the bandwidth limiter turning a displaced reply into a 509. Tests
 * without a socket construct the response with a null request. The sending tests use the Sending
 * fixture, whose response carries id 7, and log lines are checked for that id as "#7".
 */
#include "Http/BandwidthLimiter.h"
#include "Http/HttpResponse.h"
#include "Http/Result.h"

#include "HttpTestHarness.h"
#include "RecordingLog.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using Nimbra::HttpRequestParser;
using Nimbra::HttpResponse;
using Nimbra::Result;

namespace {

// A response on a real connection; the client end reads what it sends.
struct Sending
{
    // Members are initialised in declaration order, so the socket pair exists before the parser
    // takes its accepted end, and the parser exists before the response stores its address.
    Sending() : request(pair.accepted.get(), nullptr), response(7, &request) {}

    // Polls the client in 50 ms steps until at least atLeast bytes arrived or 10 s passed, and
    // returns whatever it has, so a reply that never comes fails the comparison instead of hanging
    // the test.
    QByteArray received(qint64 atLeast)
    {
        QByteArray bytes;
        QDeadlineTimer deadline(10000);
        while (bytes.size() < atLeast && !deadline.hasExpired()) {
            pair.client.waitForReadyRead(50);
            bytes += pair.client.readAll();
        }
        return bytes;
    }

    HttpTest::SocketPair pair;
    HttpRequestParser request;
    HttpResponse response;
};

} // namespace

TEST(HttpResponseTest, UnknownStatusHasNoPhrase)
{
    HttpResponse response(0, nullptr);
    response.setStatus(422);
    // An unknown status such as 422 gets no reason phrase, and with an empty body a length of -1
    // still yields "Content-Length: 0".
    EXPECT_TRUE(response.headerBlock(-1).startsWith("HTTP/1.1 422\r\nContent-Length: 0\r\n"));
}

TEST(HttpResponseTest, HeaderBlockWithoutLengthForStreamsToTheEnd)
{
    HttpResponse response(0, nullptr);
    response.addHeaders("X-A: 1\r\n");
    // The default version here is HTTP/1.0, and a length of -2 leaves out Content-Length, so the
    // block ends with the added header lines and the empty line.
    EXPECT_EQ(response.headerBlock(-2), "HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\n");
    response.setHttpVersion("HTTP/1.1");
    // With an explicit length of 5, Content-Length comes first, ahead of the lines added by
    // addHeaders.
    EXPECT_EQ(response.headerBlock(5), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\n");
}

TEST(HttpResponseTest, ResultWithEmptyBodyKeepsEarlierBody)
{
    HttpResponse response(0, nullptr);
    response.set(200, "kept", "X-B: 2\r\n");
    // noContent carries no body and no headers, so only the status changes to 204 and the earlier
    // body and header lines stay.
    response.setResult(Result::noContent());
    EXPECT_EQ(response.status(), 204);
    EXPECT_EQ(response.body(), "kept");
    EXPECT_EQ(response.headerLines(), "X-B: 2\r\n");

    HttpResponse empty(0, nullptr);
    empty.setResult(Result::noContent());
    EXPECT_EQ(empty.headerBlock(-1), "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpResponseTest, ResultAddsRangePragmaAndClose)
{
    Result result = Result::ok("abc").closingConnection();
    result.rangeUnit = "bytes";
    result.rangeStart = 0;
    result.rangeEnd = 2;
    result.rangeTotal = 10;
    result.pragma = "no-cache";
    HttpResponse response(0, nullptr);
    response.setResult(result);
    EXPECT_EQ(response.status(), 206);
    EXPECT_EQ(response.headerLines(), "Content-Type: text/plain; charset=UTF-8\r\nContent-Range: bytes 0-2/10\r\n"
                                      "Pragma: no-cache\r\nConnection: close\r\n");
    EXPECT_FALSE(response.keepAlive());
}

TEST(HttpResponseTest, ReplyWithConnectionCloseEndsKeepAlive)
{
    HttpResponse response(0, nullptr);
    // A "Connection: close" line in the reply's own headers is enough to clear keepAlive.
    response.setReply(Nimbra::HttpReply{502, "x", "Connection: close\r\n"});
    EXPECT_EQ(response.status(), 502);
    EXPECT_FALSE(response.keepAlive());
}

TEST(HttpResponseTest, SetHeaderReplacesLinesOfTheSameName)
{
    HttpResponse response(0, nullptr);
    response.addHeaders("Content-Type: a\r\nX-Keep: 1\r\ncontent-type: b\r\n");
    // Both Content-Type lines go, matched without regard to case, and the new line is appended
    // after the kept X-Keep line.
    response.setHeader("Content-Type", "text/html");
    EXPECT_EQ(response.headerLines(), "X-Keep: 1\r\nContent-Type: text/html\r\n");
}

TEST(HttpResponseTest, WithoutSocketEveryWriteFails)
{
    HttpResponse response(0, nullptr);
    EXPECT_FALSE(response.send());
    EXPECT_FALSE(response.isSent());
}

TEST(HttpResponseTest, StreamsABodyDeviceCompletely)
{
    TestSupport::LogRecorder log;
    Sending sending;
    // A varying byte pattern over 100000 bytes, so a dropped or reordered chunk shows in the
    // comparison.
    QByteArray data(100000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7);
    auto device = QSharedPointer<QBuffer>::create();
    device->setData(data);
    device->open(QIODevice::ReadOnly);
    sending.response.setBodyDevice(device, data.size());
    ASSERT_TRUE(sending.response.send());
    EXPECT_TRUE(sending.response.isSent());
    const QByteArray bytes = sending.received(100000 + 40);
    ASSERT_TRUE(bytes.startsWith("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"));
    EXPECT_EQ(bytes.mid(bytes.indexOf("\r\n\r\n") + 4), data);
    // Either the exact "0 msec" duration or any logged duration is accepted, since the time taken
    // varies.
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "#7 reply sent (0 msec)") || log.messages().join('\n').contains("#7 reply sent ("));
}

TEST(HttpResponseTest, HandlerWrittenReplyCountsAsSent)
{
    Sending sending;
    // Writing only the header block does not mark the reply as sent; the first body write does.
    ASSERT_TRUE(sending.response.sendHeaderBlock(4));
    EXPECT_FALSE(sending.response.isSent());
    ASSERT_TRUE(sending.response.write("data"));
    EXPECT_TRUE(sending.response.isSent());
}

TEST(HttpResponseTest, RefusedReplyBecomesA509)
{
    TestSupport::LogRecorder log;
    auto limiter = std::make_shared<Nimbra::BandwidthLimiter>();
    // A reply already being sent and another waiting for it.
    Nimbra::BandwidthLimiter::Waiter first;
    ASSERT_TRUE(limiter->acquire(first, 10));
    // Starts true so that false can only come from acquire refusing the waiter.
    bool waitingGranted = true;
    std::thread waiting([&] {
        Nimbra::BandwidthLimiter::Waiter waiter;
        waitingGranted = limiter->acquire(waiter, 10);
        if (waitingGranted)
            limiter->release();
    });
    // Give the waiting reply time to register before the newer one displaces it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    Sending sending;
    sending.response.set(200, "frame", "X-Frame: 1\r\n");
    sending.response.setBandwidthLimiter(limiter);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        limiter->release();
    });
    // Blocks until the releaser frees the slot held by first; the newer reply displaces the
    // waiting one, which is why waitingGranted ends false.
    ASSERT_TRUE(sending.response.send());
    releaser.join();
    waiting.join();
    EXPECT_FALSE(waitingGranted);
    EXPECT_EQ(sending.response.status(), 200);

    // Now the same with this reply being the one displaced.
    Nimbra::BandwidthLimiter::Waiter busy;
    ASSERT_TRUE(limiter->acquire(busy, 10));
    Sending refused;
    refused.response.set(200, "frame", "X-Frame: 1\r\n");
    refused.response.setBandwidthLimiter(limiter);
    bool sent = false;
    std::thread sender([&] { sent = refused.response.send(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Nimbra::BandwidthLimiter::Waiter newer;
    std::thread displacing([&] {
        // This acquire displaces the refused sender while busy still holds the slot, then blocks
        // until the release below.
        if (limiter->acquire(newer, 10))
            limiter->release();
    });
    // The sender can only finish before the slot is released by being displaced, which makes send
    // return true with a 509 written.
    sender.join();
    limiter->release();
    displacing.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(refused.response.status(), 509);
    const QByteArray text = "response canceled due to bandwidth limitation\n";
    // Content-Length 46 is the length of text: 45 characters plus the newline.
    const QByteArray expected = "HTTP/1.1 509 Bandwidth Limit Exceeded\r\nContent-Length: 46\r\n"
                                      "Content-Type: text/plain; charset=UTF-8\r\n\r\n" + text;
    EXPECT_EQ(refused.received(expected.size()), expected);
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "#7 response canceled due to bandwidth limitation, code=509"));
}

/*
 * Runs a real RequestListener on a local port and drives it with the curl tool. It checks
 * connection reuse, byte ranges, HEAD, OPTIONS and the body limit for routes without a session.
 * The listener and curl share this thread, so curl() polls the process and lets the listener
 * accept connections in between. SetUp registers the routes, and TearDown clears them and resets
 * the configuration.
 */
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/RequestListener.h"
#include "Settings/Configuration.h"

#include "RecordingLog.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>

#include <gtest/gtest.h>

namespace Control = Nimbra::Control;
namespace Http = Nimbra::Http;
using Nimbra::HttpRequestParser;
using Nimbra::Result;

namespace {

// Holds 36 bytes, which is the total that Content-Range answers report.
const QByteArray resource = "0123456789abcdefghijklmnopqrstuvwxyz";

// Answers byte ranges of a fixed resource, as download routes do.
Result ranged(HttpRequestParser &request)
{
    const auto ranges = request.ranges();
    if (ranges.isEmpty())
        return Result::ok(resource);
    const auto range = ranges.first();
    Result result;
    result.rangeUnit = "bytes";
    result.rangeTotal = resource.size();
    if (range.unit != "bytes" || range.start < 0 || range.start >= resource.size()) {
        result.kind = Result::RangeNotSatisfiable;
        return result;
    }
    // An open range (end < 0) runs to the last byte, and an end past it is clipped. For 10-19 this
    // gives mid(10, 10), which is "abcdefghij".
    const qint64 end = range.end < 0 ? resource.size() - 1 : std::min<qint64>(range.end, resource.size() - 1);
    result.body = resource.mid(int(range.start), int(end - range.start + 1));
    result.contentType = Http::TextPlain;
    result.rangeStart = range.start;
    result.rangeEnd = end;
    return result;
}

Result upload(const QByteArray &body)
{
    // Echoes the received body's length, so the test sees whether the whole body arrived.
    return Result::ok(QByteArray::number(body.size()));
}

// Runs curl while the listener accepts its connections on this thread.
QByteArray curl(Control::RequestListener &listener, const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start("curl", arguments);
    if (!process.waitForStarted(10000))
        return QByteArray();
    process.write(input);
    process.closeWriteChannel();
    // Alternates short waits so the listener, which runs on this thread, can accept curl's
    // connections until curl exits.
    while (!process.waitForFinished(20))
        listener.waitForNewConnection(20);
    return process.readAllStandardOutput();
}

class ControlListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Nimbra::Configuration::resetToDefaults();
        Control::registerRoutes();
        Control::noSessionRoute("/resource").add(Http::Get, ranged).add(Http::Head, ranged);
        // Port 0 lets the system choose a free port, and base then uses the port actually bound.
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    }

    void TearDown() override
    {
        listener.close();
        Control::clearRoutes();
        Nimbra::Configuration::resetToDefaults();
    }

    TestSupport::LogRecorder log;
    Control::RequestListener listener;
    QString base;
};

} // namespace

TEST_F(ControlListenerTest, CurlReusesTheConnectionAndGetsRanges)
{
    if (!QFileInfo::exists("/usr/bin/curl"))
        GTEST_SKIP() << "curl is not installed";
    // num_connects is 1 for the first URL and 0 for the second, which shows that curl reused the
    // connection.
    const QByteArray twice = curl(listener, {"-s", "-w", "|%{http_code} %{num_connects}\n", base + "/features", base + "/features"});
    EXPECT_EQ(twice, "{\n    \"session_data\": \"query\"\n}\n|200 1\n{\n    \"session_data\": \"query\"\n}\n|200 0\n");

    EXPECT_EQ(curl(listener, {"-s", "-r", "10-19", "-w", "|%{http_code}", base + "/resource"}), "abcdefghij|206");
    const QByteArray headers = curl(listener, {"-s", "-D", "-", "-o", "/dev/null", "-r", "10-19", base + "/resource"});
    EXPECT_TRUE(headers.contains("Content-Range: bytes 10-19/36\r\n")) << headers.constData();
    const QByteArray unsatisfiable = curl(listener, {"-s", "-D", "-", "-o", "/dev/null", "-r", "99-", base + "/resource"});
    EXPECT_TRUE(unsatisfiable.startsWith("HTTP/1.1 416 Range Not Satisfiable\r\n")) << unsatisfiable.constData();
    EXPECT_TRUE(unsatisfiable.contains("Content-Range: bytes */36\r\n"));

    const QByteArray head = curl(listener, {"-s", "-I", "-w", "|%{size_download}", base + "/resource"});
    EXPECT_TRUE(head.contains("Content-Length: 36\r\n")) << head.constData();
    EXPECT_TRUE(head.endsWith("|0"));
    EXPECT_EQ(curl(listener, {"-s", "-X", "OPTIONS", "-w", "|%{http_code}", base + "/anything"}), "|200");
}

TEST_F(ControlListenerTest, RefusesBodiesOverTheNoSessionLimit)
{
    if (!QFileInfo::exists("/usr/bin/curl"))
        GTEST_SKIP() << "curl is not installed";
    Control::noSessionRoute("/upload").add(Http::Post, upload);
    const auto post = [&](int size) {
        return curl(listener, {"-s", "-w", "|%{http_code}", "-H", "Expect:", "-H", "Content-Type: text/plain",
                               "--data-binary", "@-", base + "/upload"}, QByteArray(size, 'x'));
    };
    // The test removes the Expect header and posts bodies of 65536 and 65537 bytes. The first is
    // accepted and the second gets 413 with no body, which puts the limit at exactly 65536.
    EXPECT_EQ(post(65536), "65536|200");
    EXPECT_EQ(post(65537), "|413");
}

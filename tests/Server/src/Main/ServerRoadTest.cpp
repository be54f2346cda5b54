#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// The browser's road through the control port of a real server: login, the
// page context it brings, an event queue with its one-time token and the
// event WebSocket. Later stations of the road extend this walk.
const char *const browserWalk = R"(
import asyncio, json, re, sys, urllib.error, urllib.request
import websockets

base = "http://127.0.0.1:%s" % sys.argv[1]

def post(path, body=b""):
    request = urllib.request.Request(base + path, data=body, method="POST")
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read()

status, body = post("/session", json.dumps({"login": "user", "password": "ravo"}).encode())
assert status == 201, (status, body)
session = json.loads(body)
assert re.fullmatch(r"[0-9a-f]{64}", session["key"]), session
assert session["userName"] == "user" and session["userId"] == 1, session
credentials = "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])
print("logged in", flush=True)

status, body = post("/eventqueue?%s&pageContext=%d" % (credentials, session["pageContext"]))
assert status == 201, (status, body)
queue = json.loads(body)["id"]
status, token = post("/eventqueue/%d/token?%s" % (queue, credentials))
assert status == 201 and re.fullmatch(rb"[A-Za-z0-9_-]{43}", token), (status, token)

async def open_socket(url):
    try:
        async with websockets.connect(url, open_timeout=10):
            return "open"
    except websockets.exceptions.InvalidStatusCode as refused:
        return str(refused.status_code)

url = "ws://127.0.0.1:%s/EventQueue/%d?token=%s" % (sys.argv[1], queue, token.decode())
assert asyncio.run(open_socket(url)) == "open"
assert asyncio.run(open_socket(url)) == "403", "a token opens one socket only"
print("event socket", flush=True)

status, body = post("/session/close?" + credentials)
assert status == 200, (status, body)
status, body = post("/eventqueue?%s&pageContext=%d" % (credentials, session["pageContext"]))
assert status == 401, (status, body)
print("road ok", flush=True)
)";

// A study view link over the control port: the user makes it, each of its
// queries opens a study-view session with exactly its rights, and the
// session-less lookup tells no token. Prints the three tokens last.
const char *const linkWalk = R"(
import json, re, sys, urllib.error, urllib.request

base = "http://127.0.0.1:%s" % sys.argv[1]

def call(method, path, body=None):
    request = urllib.request.Request(base + path, data=body, method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read()

status, body = call("POST", "/session", json.dumps({"login": "user", "password": "ravo"}).encode())
assert status == 201, (status, body)
session = json.loads(body)
credentials = "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])
study = {"uid": "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322",
         "patient": {"id": "1CT1", "name": "CompressedSamples^CT1"}, "modalities": ["CT"]}
status, body = call("POST", "/link?" + credentials, json.dumps({"params": {"user": "user"}, "study": study}).encode())
assert status == 200, (status, body)
queries = json.loads(body)
anonymized = queries["anonymized_link_query"]
link = anonymized[len("link="):]
deanon = queries["link_query"].split("deanonymization=")[1]
download = queries["download_link_query"].split("download=")[1]
tokens = [link, deanon, download]
assert all(re.fullmatch(r"[A-Za-z0-9_-]{22}", t) for t in tokens) and len(set(tokens)) == 3, tokens

def actions(query):
    status, body = call("POST", "/session?" + query, b"{}")
    assert status == 201, (status, body)
    return json.loads(body)["features"]["viewer"]["data-sources"]["local-storage"]["actions"]

plain = ["open-waveform", "open-image", "open-volume", "open-mpr", "open-video"]
personal = ["open-dicom-tags", "open-sr", "open-pdf", "open-report"]
assert actions(anonymized) == plain
assert actions(anonymized + "&deanonymization=" + deanon) == plain + personal
assert actions(anonymized + "&download=" + download) == plain + ["export-zip"]

status, body = call("GET", "/link?" + queries["download_link_query"])
assert status == 200 and deanon.encode() not in body and download.encode() not in body, body
print("link ok", " ".join(tokens), flush=True)
)";

TEST(ServerRoad, BrowserLogsInAndOpensItsEventSocket)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const quint16 port = freeTcpPort();
    writeFile(QDir(folder.path()).filePath(QStringLiteral("drovaneconfig.json")),
              minimalConfiguration(folder.path(), port));
    ServerProcess server(folder.path());
    server.start({});
    ASSERT_TRUE(server.waitForOutput(QStringLiteral("listening port: %1").arg(port))) << server.output().toStdString();

    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(browserWalk),
                                                       QString::number(port)});
    ASSERT_TRUE(browser.waitForFinished(60000));
    const QString walk = QString::fromUtf8(browser.readAll());
    EXPECT_EQ(browser.exitCode(), 0) << walk.toStdString() << server.output().toStdString();
    EXPECT_TRUE(walk.contains(QStringLiteral("road ok"))) << walk.toStdString();

    runServer(folder.path(), {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
    ASSERT_TRUE(server.waitForExit());
    EXPECT_EQ(server.exitCode(), 0);
}

TEST(ServerRoad, StudyViewLinkOpensWithItsRightsAndStaysOutOfTheLog)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const quint16 port = freeTcpPort();
    writeFile(QDir(folder.path()).filePath(QStringLiteral("drovaneconfig.json")),
              minimalConfiguration(folder.path(), port));
    ServerProcess server(folder.path());
    server.start({});
    ASSERT_TRUE(server.waitForOutput(QStringLiteral("listening port: %1").arg(port))) << server.output().toStdString();

    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(linkWalk),
                                                       QString::number(port)});
    ASSERT_TRUE(browser.waitForFinished(60000));
    const QString walk = QString::fromUtf8(browser.readAll());
    EXPECT_EQ(browser.exitCode(), 0) << walk.toStdString() << server.output().toStdString();
    const int ok = walk.indexOf(QStringLiteral("link ok "));
    ASSERT_GE(ok, 0) << walk.toStdString();

    runServer(folder.path(), {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
    ASSERT_TRUE(server.waitForExit());
    const QString log = server.output();
    EXPECT_TRUE(log.contains(QStringLiteral("/session?link=***&deanonymization=***"))) << log.toStdString();
    for (const QString &token : walk.mid(ok + 8).trimmed().split(QLatin1Char(' ')))
        EXPECT_FALSE(log.contains(token)) << token.toStdString();
}

} // namespace

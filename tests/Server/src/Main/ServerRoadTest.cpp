#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace TestSupport;

namespace {

// The browser's road through the control port of a real server: login, the
// page context it brings, an event queue with its one-time token and the
// event WebSocket, an import into storage, its upload to the render role and
// a JPEG frame.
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

# The data road: a file imported into the user's storage, its series uploaded
# to a render data context, and a frame of it as JPEG, while a second socket
# of the same queue carries the page's events.
import io, pydicom
from PIL import Image

def call(path, body=b""):
    return post(path + ("&" if "?" in path else "?") + credentials, body)

page = json.dumps({"pageContext": session["pageContext"]}).encode()
sample = pydicom.data.get_testdata_file("CT_small.dcm")
dataset = pydicom.dcmread(sample)
events = []

async def data_road():
    status, token = post("/eventqueue/%d/token?%s" % (queue, credentials))
    assert status == 201, (status, token)
    url = "ws://127.0.0.1:%s/EventQueue/%d?token=%s" % (sys.argv[1], queue, token.decode())
    async with websockets.connect(url, open_timeout=10) as socket:
        async def wait_for(predicate):
            while True:
                event = json.loads(await asyncio.wait_for(socket.recv(), 30))
                events.append(event)
                if predicate(json.dumps(event)):
                    return event

        status, body = call("/storage/receiver?eventQueue=%d" % queue, page)
        assert status == 201, (status, body)
        receiver = json.loads(body)["id"]
        with open(sample, "rb") as file:
            status, body = call("/storage/receiver/%d?type=dcm" % receiver, file.read())
        assert status < 300, (status, body)
        await wait_for(lambda text: '"receiver"' in text)
        status, body = call("/storage/receiver/%d/store" % receiver)
        assert status == 200, (status, body)
        print("imported", flush=True)

        status, body = call("/render/data", page)
        assert status == 201, (status, body)
        data = json.loads(body)["id"]
        status, body = call("/storage/sender", json.dumps({
            "pageContext": session["pageContext"], "studyUid": dataset.StudyInstanceUID,
            "seriesUid": dataset.SeriesInstanceUID, "dataContextId": data, "eventQueue": queue}).encode())
        assert status == 201, (status, body)
        await wait_for(lambda text: '"sender"' in text and '"finished"' in text)
        print("uploaded", flush=True)

    status, body = call("/render/image/render", json.dumps({
        "id": data, "size": {"w": 256, "h": 256}, "image": {"uid": dataset.SOPInstanceUID, "frame": 0}}).encode())
    assert status == 201, (status, body)
    render = json.loads(body)["id"]
    status, frame = call("/render/image/render/%d/render" % render, json.dumps({"jpeg_quality": 90}).encode())
    assert status == 200, (status, frame[:200])
    image = Image.open(io.BytesIO(frame))
    assert image.format == "JPEG" and image.size == (256, 256), (image.format, image.size)
    print("frame", flush=True)

try:
    asyncio.run(data_road())
except BaseException:
    print("events:", events, flush=True)
    raise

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

TEST(ServerRoad, BrowserWalksFromLoginToAJpegFrame)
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
    for (const char *station : {"imported", "uploaded", "frame", "road ok"})
        EXPECT_TRUE(walk.contains(QLatin1String(station))) << station << "\n" << walk.toStdString();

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

#include "TestSupport.h"
#include "VolumeEngine/ZqEngine.h"

#include <QDir>
#include <QJsonObject>
#include <QJsonDocument>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace TestSupport;

namespace {

// What every walk starts with: the control port's base address and one
// request function that answers refusals with their status too.
const char *const walkPrelude = R"(
import sys, urllib.error, urllib.request

base = "http://127.0.0.1:%s" % sys.argv[1]

def call(method, path, body=None):
    request = urllib.request.Request(base + path, data=body, method=method)
    try:
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as refused:
        return refused.code, refused.read()

def post(path, body=b""):
    return call("POST", path, body)
)";

// The user's login over the control port, with the page context it brings
// and an event queue.
const char *const loginPrelude = R"(
import asyncio, json, re
import websockets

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

def session_post(path, body=b""):
    return post(path + ("&" if "?" in path else "?") + credentials, body)

page = json.dumps({"pageContext": session["pageContext"]}).encode()
events = []

# The address of a new event socket of the queue, with its one-time token.
def socket_url():
    status, token = post("/eventqueue/%d/token?%s" % (queue, credentials))
    assert status == 201, (status, token)
    return "ws://127.0.0.1:%s/EventQueue/%d?token=%s" % (sys.argv[1], queue, token.decode())

async def wait_for(socket, predicate):
    while True:
        event = json.loads(await asyncio.wait_for(socket.recv(), 30))
        events.append(event)
        if predicate(json.dumps(event)):
            return event

# A receiver of the page that takes the files; returns its id.
def receive(files):
    status, body = session_post("/storage/receiver?eventQueue=%d" % queue, page)
    assert status == 201, (status, body)
    receiver = json.loads(body)["id"]
    for data in files:
        status, body = session_post("/storage/receiver/%d?type=dcm" % receiver, data)
        assert status == 201, (status, body)
    return receiver
)";

// Imports a series over the control port and sends it to a new data context
// as a volume; the sender's events name the volume the render role built.
const char *const volumePrelude = R"(
async def send_volume(files, study, series):
    async with websockets.connect(socket_url(), open_timeout=10) as socket:
        status, body = session_post("/storage/receiver/%d/store" % receive(files))
        assert status == 200, (status, body)
        print("imported", flush=True)
        status, body = session_post("/render/data", page)
        assert status == 201, (status, body)
        data = json.loads(body)["id"]
        status, body = session_post("/storage/sender", json.dumps({
            "pageContext": session["pageContext"], "studyUid": study, "seriesUid": series,
            "dataContextId": data, "eventQueue": queue, "target": "volume"}).encode())
        assert status == 201, (status, body)
        await wait_for(socket, lambda text: '"sender"' in text and '"finished"' in text)
        return data

def find_volumes(value):
    if isinstance(value, dict):
        if "volumes_uploaded" in value:
            return value["volumes_uploaded"]
        value = list(value.values())
    if isinstance(value, list):
        for item in value:
            found = find_volumes(item)
            if found:
                return found
    return None

)";

// The browser's road through the control port of a real server: the event
// queue's one-time token and the event WebSocket, an import into storage, its
// upload to the render role and a JPEG frame.
const char *const browserWalk = R"(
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

sample = pydicom.data.get_testdata_file("CT_small.dcm")
dataset = pydicom.dcmread(sample)

async def data_road():
    async with websockets.connect(socket_url(), open_timeout=10) as socket:
        with open(sample, "rb") as file:
            receiver = receive([file.read()])
        await wait_for(socket, lambda text: '"receiver"' in text)
        status, body = session_post("/storage/receiver/%d/store" % receiver)
        assert status == 200, (status, body)
        print("imported", flush=True)

        status, body = session_post("/render/data", page)
        assert status == 201, (status, body)
        data = json.loads(body)["id"]
        status, body = session_post("/storage/sender", json.dumps({
            "pageContext": session["pageContext"], "studyUid": dataset.StudyInstanceUID,
            "seriesUid": dataset.SeriesInstanceUID, "dataContextId": data, "eventQueue": queue}).encode())
        assert status == 201, (status, body)
        await wait_for(socket, lambda text: '"sender"' in text and '"finished"' in text)
        print("uploaded", flush=True)

    status, body = session_post("/render/image/render", json.dumps({
        "id": data, "size": {"w": 256, "h": 256}, "image": {"uid": dataset.SOPInstanceUID, "frame": 0}}).encode())
    assert status == 201, (status, body)
    render = json.loads(body)["id"]
    status, frame = session_post("/render/image/render/%d/render" % render, json.dumps({"jpeg_quality": 90}).encode())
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

// A CT series made here, 40 slices from bottom to top, imported over the
// control port and sent to the render role as a volume: the sender's events
// carry the volume the render role built from it.
const char *const volumeWalk = R"(
import copy, io, numpy, pydicom
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

template = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
series = generate_uid()
files = []
for i in range(40):
    ds = copy.deepcopy(template)
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SeriesInstanceUID = series
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.InstanceNumber = i + 1
    ds.Rows = ds.Columns = 64
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.PixelSpacing = [0.7, 0.7]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [-22.4, -20.0, 10.0 + i]
    ds.SliceLocation = 10.0 + i
    ds.SliceThickness = 1.0
    ds.PixelData = (numpy.arange(64 * 64).reshape(64, 64) % 500 + 10 * i).astype(numpy.int16).tobytes()
    buffer = io.BytesIO()
    ds.save_as(buffer, write_like_original=False)
    files.append(buffer.getvalue())

try:
    asyncio.run(send_volume(files, template.StudyInstanceUID, series))
    volumes = find_volumes(events)
    assert volumes and len(volumes) == 1, volumes
    volume = volumes[0]
    assert volume["uid"] == series + "#40x1#0", volume["uid"]
    meta = volume["metaData"]
    assert meta["pixel_type"] == "s16", meta
    assert meta["size"] == {"x": 64, "y": 64, "z": 58}, meta
    spacing = meta["voxel_size"]
    assert all(abs(s - 0.7) < 1e-6 for s in (spacing.values() if isinstance(spacing, dict) else [spacing])), meta
    assert abs(meta["rescale"]["intercept"] + 1024) < 1e-3, meta
    # Voxel (0, 0, 0): the lowest slice's origin, 0.45 mm below it along the
    # normal, where the 57 voxel steps of 0.7 mm overhang the 39 mm stack.
    corner = [row[3] for row in meta["voxelToRealMatrix"][:3]]
    assert all(abs(a - b) < 1e-4 for a, b in zip(corner, [-22.4, -20.0, 10.0 - 0.45])), corner
    slicing = volume["slicingInfo"]
    assert slicing["sliceDistance"] == 1 and slicing["isSliceDistanceUniform"] is True, slicing
except BaseException:
    print("events:", events, flush=True)
    raise
print("volume ok " + " ".join(repr(float(v)) for row in volume["metaData"]["unitMatrix"] for v in row), flush=True)
)";

// A CT phantom of 1 mm voxels (air, a 40 HU ellipsoid, a 700 HU insert)
// sent as a volume and viewed through a volume render context: its value
// histogram against numpy and a PNG frame along the slices against the
// phantom's columns.
const char *const volumeViewWalk = R"(
import copy, io, numpy, os, pydicom
from PIL import Image
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

X, Y, Z = 96, 96, 64
z, y, x = numpy.mgrid[0:Z, 0:Y, 0:X]
hu = numpy.full((Z, Y, X), -1000, numpy.int16)
hu[((x - 44) / 30) ** 2 + ((y - 52) / 22) ** 2 + ((z - 31.5) / 20) ** 2 <= 1] = 40
hu[((x - 58) / 6) ** 2 + ((y - 40) / 5) ** 2 + ((z - 30) / 8) ** 2 <= 1] = 700
stored = (hu + 1024).astype(numpy.int16)

template = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
series = generate_uid()
files = []
for i in range(Z):
    ds = copy.deepcopy(template)
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SeriesInstanceUID = series
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.InstanceNumber = i + 1
    ds.Rows, ds.Columns = Y, X
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.PixelSpacing = [1.0, 1.0]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.ImagePositionPatient = [0.0, 0.0, float(i)]
    ds.SliceLocation = float(i)
    ds.SliceThickness = 1.0
    ds.PixelData = stored[i].tobytes()
    buffer = io.BytesIO()
    ds.save_as(buffer, write_like_original=False)
    files.append(buffer.getvalue())

try:
    data = asyncio.run(send_volume(files, template.StudyInstanceUID, series))
    volume = find_volumes(events)[0]
    assert volume["metaData"]["size"] == {"x": X, "y": Y, "z": Z}, volume["metaData"]
except BaseException:
    print("events:", events, flush=True)
    raise

status, body = session_post("/render/volume/render", json.dumps({"id": data, "volume": volume["uid"]}).encode())
assert status == 201, (status, body)
created = json.loads(body)
device_class, tolerance = os.environ.get("ROAD_DEVICE_CLASS", "cpu"), int(os.environ.get("ROAD_TOLERANCE", "0"))
assert created["device"]["class"] == device_class and created["device"]["performance"] > 0, created
context = created["id"]

# The CUDA device has no histogram kernel yet.
if os.environ.get("ROAD_HISTOGRAM", "1") == "1":
    status, body = session_post("/render/volume/render/%d/volume/histogram" % context)
    assert status == 200, (status, body)
    histogram = json.loads(body)[0]
    counts = numpy.bincount((stored - stored.min()).ravel())
    assert histogram["begin"] == int(stored.min()) and histogram["end"] == int(stored.max()), histogram["begin"]
    assert histogram["histogramm"] == counts.tolist()
    assert histogram["slope"] == 1 and histogram["intercept"] == -1024, histogram

def point(d, a):
    return {"d": d, "a": a, "r": "255", "g": "0", "b": "0", "amb": "1", "dif": "0", "spec": "0"}

clut = {"type": "wl", "settings": {"charts": [{"name": "step", "points": [
    point("0", "0"), point("49.999", "0"), point("50", "1"), point("100", "1")]}]}}
view = numpy.linalg.inv(numpy.array(volume["metaData"]["unitMatrix"]))
status, body = session_post("/render/volume/render/%d/render" % context, json.dumps({
    "size": {"w": X, "h": Y}, "image_format": "png", "clut": clut, "window": {"l": 0, "w": 2000},
    "model_matrix": view.tolist(),
    "projection": {"type": "parallel", "left": -0.5, "right": X - 0.5, "bottom": -0.5, "top": Y - 0.5,
                   "near": -1000, "far": 1000}}).encode())
assert status == 200, (status, body[:200])
frame = numpy.array(Image.open(io.BytesIO(body)).convert("RGBA"))
assert frame.shape == (Y, X, 4), frame.shape

# Judged by each column and its 8 neighbours along the slices; the
# ellipsoid lies off the centre, so a mirrored frame fails.
solid = (hu >= 0).sum(axis=0)
top = hu.max(axis=0)
padded = lambda a, fill: numpy.pad(a, 1, constant_values=fill)
s, t = padded(solid, 0), padded(top, -1000)
least = numpy.min([s[1 + dy:Y + 1 + dy, 1 + dx:X + 1 + dx] for dy in (-1, 0, 1) for dx in (-1, 0, 1)], axis=0)
most = numpy.max([t[1 + dy:Y + 1 + dy, 1 + dx:X + 1 + dx] for dy in (-1, 0, 1) for dx in (-1, 0, 1)], axis=0)
red, empty = least >= 2, most < 0
assert red.sum() > 1000 and empty.sum() > 1000, (red.sum(), empty.sum())
away = numpy.abs(frame.astype(int) - [255, 0, 0, 255]).max(axis=2)
assert (away[red] <= tolerance).all(), numpy.argwhere(red & (away > tolerance))[:5]
assert (frame[empty] == [0, 0, 0, 0]).all(), numpy.argwhere(empty & (frame != 0).any(axis=2))[:5]
print("view ok", flush=True)
)";

// Refusals over the control port in the owning role's words: finishing an
// import that holds no file, and another session's render data context.
const char *const refusalWalk = R"(
import json

def login(name, password):
    status, body = post("/session", json.dumps({"login": name, "password": password}).encode())
    assert status == 201, (status, body)
    session = json.loads(body)
    credentials = "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])
    page = json.dumps({"pageContext": session["pageContext"]}).encode()
    return credentials, page

# A user's second login ends the first, so the other session is a second user's.
status, body = post("/control/session", json.dumps({"login": "admin", "password": "prixl"}).encode())
assert status == 201, (status, body)
admin = json.loads(body)
status, body = post("/control/users?sessionId=%d&sessionKey=%s" % (admin["id"], admin["key"]),
                    json.dumps({"login": "u2", "password": "p2"}).encode())
assert status == 201, (status, body)
first, first_page = login("user", "ravo")
second, second_page = login("u2", "p2")

status, body = post("/storage/receiver?" + first, first_page)
assert status == 201, (status, body)
receiver = json.loads(body)["id"]
status, body = post("/storage/receiver/%d/store?%s" % (receiver, first))
assert (status, body) == (400, b"no files imported so far"), (status, body)
print("empty import refused", flush=True)

status, body = post("/render/data?" + first, first_page)
assert status == 201, (status, body)
data = json.loads(body)["id"]
status, body = call("DELETE", "/render/data/%d?%s" % (data, second))
assert (status, body) == (404, b"data context doesn't exists"), (status, body)
status, body = call("DELETE", "/render/data/%d?%s" % (data, first))
assert status == 200, (status, body)
print("foreign data context refused", flush=True)
)";

// A study view link over the control port: the user makes it, each of its
// queries opens a study-view session with exactly its rights, and the
// session-less lookup tells no token. Prints the three tokens last.
const char *const linkWalk = R"(
import json, re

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

// The administrator over the control port: a second administrator login
// voids the first key, a new account logs in with its own SCU title, and the
// titles and shared server set here decide which DICOM callers the listener
// takes.
const char *const adminWalk = R"(
import json, subprocess

def admin_login():
    status, body = call("POST", "/control/session", json.dumps({"login": "admin", "password": "prixl"}).encode())
    assert status == 201, (status, body)
    session = json.loads(body)
    assert "admin" in session["features"] and "pageContext" not in session, session
    return "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])

first = admin_login()
admin = admin_login()
status, body = call("GET", "/control/users?" + first)
assert status == 401 and body == b"session not found", (status, body)

status, body = call("POST", "/control/users?" + admin, json.dumps({"login": "u2", "password": "p2"}).encode())
assert status == 201, (status, body)
user = json.loads(body)["id"]
status, body = call("POST", "/session", json.dumps({"login": "u2", "password": "p2"}).encode())
assert status == 201, (status, body)
status, body = call("GET", "/control/users/%d/scu?%s" % (user, admin))
assert status == 200 and body == b"AEu2", (status, body)

status, body = call("PUT", "/control/users/1/scu?" + admin, b"U1AE")
assert status == 200, (status, body)
server = {"name": "peer", "scp": "PEER", "host": "127.0.0.1", "port": 104}
status, body = call("POST", "/control/pacs?" + admin, json.dumps(server).encode())
assert status == 200, (status, body)

def echo(called):
    return subprocess.run(["echoscu", "-to", "10", "-aet", "PEER", "-aec", called, "127.0.0.1", sys.argv[2]],
                          capture_output=True, timeout=30).returncode

assert echo("U1AE") == 0, "the user's title takes the shared server's calls"
assert echo("NOPE") != 0, "an unknown title is rejected"
print("admin ok", flush=True)
)";

// A server on SQLite in a folder of its own, with a DICOM listener, walked
// by one python3 script with the control and DICOM ports as its arguments.
class ServerRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_port = freeTcpPort();
        QJsonObject configuration = QJsonDocument::fromJson(minimalConfiguration(m_folder.path(), m_port)).object();
        m_dicomPort = freeTcpPort();
        configuration.insert(QStringLiteral("dicom_listener"), QJsonObject{{QStringLiteral("port"), m_dicomPort}});
        writeFile(QDir(m_folder.path()).filePath(QStringLiteral("drovaneconfig.json")),
                  QJsonDocument(configuration).toJson());
        m_server = std::make_unique<ServerProcess>(m_folder.path(), program());
        m_server->start(arguments());
        ASSERT_TRUE(m_server->waitForOutput(QStringLiteral("listening port: %1").arg(m_port)))
            << m_server->output().toStdString();
    }

    virtual QString program() const { return QStringLiteral(VISTREL_SERVER_BINARY); }
    virtual QStringList arguments() const { return {}; }
    virtual QProcessEnvironment walkEnvironment() const { return QProcessEnvironment::systemEnvironment(); }

    // The script's output; its exit code must be 0.
    QString walk(const QString &script)
    {
        QProcess browser;
        browser.setProcessEnvironment(walkEnvironment());
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(walkPrelude) + script,
                                                           QString::number(m_port), QString::number(m_dicomPort)});
        EXPECT_TRUE(browser.waitForFinished(60000));
        const QString output = QString::fromUtf8(browser.readAll());
        EXPECT_EQ(browser.exitCode(), 0) << output.toStdString() << m_server->output().toStdString();
        return output;
    }

    // The server's log once it has shut down.
    QString shutDown()
    {
        runServer(m_folder.path(), {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
        EXPECT_TRUE(m_server->waitForExit());
        EXPECT_EQ(m_server->exitCode(), 0);
        return m_server->output();
    }

private:
    QTemporaryDir m_folder;
    quint16 m_port = 0;
    quint16 m_dicomPort = 0;
    std::unique_ptr<ServerProcess> m_server;
};

TEST_F(ServerRoad, BrowserWalksFromLoginToAJpegFrame)
{
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(browserWalk));
    for (const char *station : {"imported", "uploaded", "frame", "road ok"})
        EXPECT_TRUE(output.contains(QLatin1String(station))) << station << "\n" << output.toStdString();
    // The render engine's own device queries, without a GPU.
    const QString log = shutDown();
    for (const char *line : {"1 render devices found:", "#0 - CPU: performance index = ", "choosing device #0"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();
}

TEST_F(ServerRoad, CtSeriesSentAsAVolumeComesBackWithItsGeometry)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(volumeWalk));
    const int ok = output.indexOf(QStringLiteral("volume ok "));
    ASSERT_GE(ok, 0) << output.toStdString();
    shutDown();

    // The browser's camera and a renderer bound to the same series built here
    // (64 x 64 x 40 slices of 0.7 x 0.7 x 1.0 mm, resampled to 0.7 mm) share
    // one matrix.
    const QStringList reported = output.mid(ok + 10).section(QLatin1Char('\n'), 0, 0).trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(reported.size(), 16) << output.toStdString();
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume(zqCreateVolumeBuilder(), zqFreeVolume);
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), 64, 64, 40, 0.7, 0.7, 1.0), ZQ_OK);
    for (int32_t axis : {ZQ_AXIS_X, ZQ_AXIS_Y, ZQ_AXIS_Z})
        ASSERT_EQ(zqSetVolumeSpacing(volume.get(), axis, 0.7), ZQ_OK);
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
    double layerMatrix[16];
    ASSERT_EQ(zqGetLayerMatrix(renderer.get(), 0, layerMatrix), ZQ_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(reported[i].toDouble(), layerMatrix[i], 1e-12) << i;
}

TEST_F(ServerRoad, RefusalsComeInTheOwningRolesWords)
{
    const QString output = walk(refusalWalk);
    for (const char *station : {"empty import refused", "foreign data context refused"})
        EXPECT_TRUE(output.contains(QLatin1String(station))) << station << "\n" << output.toStdString();
    shutDown();
}

TEST_F(ServerRoad, CtPhantomIsViewedAsAVolume)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(volumeViewWalk));
    EXPECT_TRUE(output.contains(QLatin1String("view ok"))) << output.toStdString();
}

// The same road on the server built with the tests' CUDA runtime, drawing
// on its device: the frame keeps to the software frame's picture within the
// maximum-intensity bound of 2 per channel.
class ServerRoadOnFakeCuda : public ServerRoad
{
protected:
    QString program() const override { return QStringLiteral(VISTREL_FAKE_CUDA_SERVER_BINARY); }
    QStringList arguments() const override { return {QStringLiteral("--device"), QStringLiteral("1")}; }
    QProcessEnvironment walkEnvironment() const override
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ROAD_DEVICE_CLASS"), QStringLiteral("gpu"));
        environment.insert(QStringLiteral("ROAD_TOLERANCE"), QStringLiteral("2"));
        environment.insert(QStringLiteral("ROAD_HISTOGRAM"), QStringLiteral("0"));
        return environment;
    }
};

TEST_F(ServerRoadOnFakeCuda, CtPhantomIsViewedAsAVolumeOnTheCudaPath)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(volumeViewWalk));
    EXPECT_TRUE(output.contains(QLatin1String("view ok"))) << output.toStdString();
}

TEST_F(ServerRoad, AdministratorSetsWhoMayCallTheListener)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/echoscu")))
        GTEST_SKIP() << "DCMTK's tools are not installed";
    EXPECT_TRUE(walk(QString::fromUtf8(adminWalk)).contains(QLatin1String("admin ok")));
    shutDown();
}

TEST_F(ServerRoad, StudyViewLinkOpensWithItsRightsAndStaysOutOfTheLog)
{
    const QString output = walk(QString::fromUtf8(linkWalk));
    const int ok = output.indexOf(QStringLiteral("link ok "));
    ASSERT_GE(ok, 0) << output.toStdString();
    const QString log = shutDown();
    EXPECT_TRUE(log.contains(QStringLiteral("/session?link=***&deanonymization=***"))) << log.toStdString();
    for (const QString &token : output.mid(ok + 8).trimmed().split(QLatin1Char(' ')))
        EXPECT_FALSE(log.contains(token)) << token.toStdString();
}

} // namespace

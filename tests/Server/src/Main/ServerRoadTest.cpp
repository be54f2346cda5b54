/*
 * Drives a real server process end to end and checks it from outside through one python3 script
 * per test. Each fixture writes a configuration into a temporary folder, starts the server binary
 * with a control port and a DICOM listener port, and runs a script assembled from the raw-string
 * preludes and walks above, then searches the station markers the script printed. startWalk always
 * puts the walk prelude first, and later pieces use names that earlier ones define (session_post,
 * events, send_volume, view, clut, context), so the order in which a test joins them matters.
 * Subclasses swap the binary, its arguments, the script's environment, the configuration or the
 * database. One fixture also hosts the render role inside the test process, so it can replay the
 * script's recorded requests and compare frames byte for byte.
 */
#include "DialectFixture.h"
#include "HttpsSink.h"
#include "PacsPeer.h"
#include "PrivateDatabaseServer.h"
#include "RenderRequest.h"
#include "TestSupport.h"
#include "Imaging/2D/ImageMetaData.h"
#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"
#include "Json/ValueCodecs.h"
#include "Render/RenderContextRoutes.h"
#include "Render/RenderDataContext.h"
#include "Render/VolumeModel.h"
#include "Render/VolumeRender/VolumeRenderContext.h"
#include "StorageModel/DicomImageObject.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/ZqEngine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonDocument>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUrlQuery>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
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
import copy, io, pydicom
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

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

template = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))

# Files of a new CT series made from pydicom's CT sample: one slice per
# stored (y, x) array, pixels of the given spacing, slice i at corner moved
# up by i times distance.
def ct_files(series, slices, spacing, corner, distance):
    files = []
    for i, pixels in enumerate(slices):
        ds = copy.deepcopy(template)
        ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
        ds.SeriesInstanceUID = series
        ds.SOPInstanceUID = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.InstanceNumber = i + 1
        ds.Rows, ds.Columns = pixels.shape
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
        ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
        ds.PixelSpacing = [spacing, spacing]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.ImagePositionPatient = [corner[0], corner[1], corner[2] + distance * i]
        ds.SliceLocation = corner[2] + distance * i
        ds.SliceThickness = distance
        ds.PixelData = pixels.astype("int16").tobytes()
        buffer = io.BytesIO()
        ds.save_as(buffer, write_like_original=False)
        files.append(buffer.getvalue())
    return files

# The stored (z, y, x) values in cubic voxels of the given size, imported
# and sent as a volume; the data context and the volume the render role
# built.
def send_phantom(stored, spacing):
    series = generate_uid()
    files = ct_files(series, stored, spacing, (0.0, 0.0, 0.0), spacing)
    try:
        data = asyncio.run(send_volume(files, template.StudyInstanceUID, series))
        volume = find_volumes(events)[0]
        size = {"x": stored.shape[2], "y": stored.shape[1], "z": stored.shape[0]}
        assert volume["metaData"]["size"] == size, volume["metaData"]
    except BaseException:
        print("events:", events, flush=True)
        raise
    return data, volume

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
import numpy

series = generate_uid()
ramp = numpy.arange(64 * 64).reshape(64, 64) % 500
files = ct_files(series, [ramp + 10 * i for i in range(40)], 0.7, (-22.4, -20.0, 10.0), 1.0)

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

// A second user account, "u2" with password "p2", made by the administrator,
// and a login.
const char *const secondUserPrelude = R"(
import json

status, body = post("/control/session", json.dumps({"login": "admin", "password": "prixl"}).encode())
assert status == 201, (status, body)
admin = json.loads(body)
status, body = post("/control/users?sessionId=%d&sessionKey=%s" % (admin["id"], admin["key"]),
                    json.dumps({"login": "u2", "password": "p2"}).encode())
assert status == 201, (status, body)

# A user's session, its credentials and its page.
def login(name, password):
    status, body = post("/session", json.dumps({"login": name, "password": password}).encode())
    assert status == 201, (status, body)
    session = json.loads(body)
    credentials = "sessionId=%d&sessionKey=%s" % (session["id"], session["key"])
    return session, credentials, json.dumps({"pageContext": session["pageContext"]}).encode()
)";

// Two users holding the same Study, Series and SOP Instance UIDs with other
// pixels, each sending them to the render role: whoever sends first, each
// sees only the pixels of their own stored files, as a volume and as a 2D
// frame.
const char *const foreignCacheWalk = R"(
import io, numpy
from PIL import Image

def login_with_queue(name, password):
    user, user_credentials, user_page = login(name, password)
    status, body = post("/eventqueue?%s&pageContext=%d" % (user_credentials, user["pageContext"]))
    assert status == 201, (status, body)
    return user, user_credentials, json.loads(body)["id"], user_page

users = {"user": (session, credentials, queue, page), "u2": login_with_queue("u2", "p2")}

# The prelude's requests go out as this user from here on.
def become(name):
    global session, credentials, queue, page, events
    session, credentials, queue, page = users[name]
    events = []

def with_uids(files, sops):
    restamped = []
    for data, sop in zip(files, sops):
        ds = pydicom.dcmread(io.BytesIO(data))
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = sop
        buffer = io.BytesIO()
        ds.save_as(buffer, write_like_original=False)
        restamped.append(buffer.getvalue())
    return restamped

# Eight uniform 32 x 32 slices of the stored value sent as a volume; the
# lowest and highest value of the volume's histogram.
def volume_values(name, series, value, sops):
    become(name)
    files = with_uids(ct_files(series, [numpy.full((32, 32), value)] * 8, 1.0, (0.0, 0.0, 0.0), 1.0), sops)
    data = asyncio.run(send_volume(files, template.StudyInstanceUID, series))
    volume = find_volumes(events)[0]
    status, body = session_post("/render/volume/render", json.dumps({"id": data, "volume": volume["uid"]}).encode())
    assert status == 201, (status, body)
    status, body = session_post("/render/volume/render/%d/volume/histogram" % json.loads(body)["id"])
    assert status == 200, (status, body)
    histogram = json.loads(body)[0]
    return histogram["begin"], histogram["end"]

for first, second in (("user", "u2"), ("u2", "user")):
    series = generate_uid()
    sops = [generate_uid() for _ in range(8)]
    values = {first: 100, second: 900}
    for name in (first, second):
        seen = volume_values(name, series, values[name], sops)
        assert seen == (values[name], values[name]), (name, seen)
print("own volumes", flush=True)

# One CT image at window 40/400, all air (black) or all bone (white); the
# mean of its JPEG frame.
async def frame_mean(name, series, sop, hu):
    become(name)
    ds = copy.deepcopy(template)
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SeriesInstanceUID = series
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = sop
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.WindowCenter, ds.WindowWidth = 40, 400
    ds.PixelData = numpy.full((ds.Rows, ds.Columns), hu + 1024, numpy.int16).tobytes()
    buffer = io.BytesIO()
    ds.save_as(buffer, write_like_original=False)
    async with websockets.connect(socket_url(), open_timeout=10) as socket:
        status, body = session_post("/storage/receiver/%d/store" % receive([buffer.getvalue()]))
        assert status == 200, (status, body)
        status, body = session_post("/render/data", page)
        assert status == 201, (status, body)
        data = json.loads(body)["id"]
        status, body = session_post("/storage/sender", json.dumps({
            "pageContext": session["pageContext"], "studyUid": ds.StudyInstanceUID, "seriesUid": series,
            "dataContextId": data, "eventQueue": queue}).encode())
        assert status == 201, (status, body)
        await wait_for(socket, lambda text: '"sender"' in text and '"finished"' in text)
    status, body = session_post("/render/image/render", json.dumps({
        "id": data, "size": {"w": 64, "h": 64}, "image": {"uid": sop, "frame": 0}}).encode())
    assert status == 201, (status, body)
    status, frame = session_post("/render/image/render/%d/render" % json.loads(body)["id"],
                                 json.dumps({"jpeg_quality": 90}).encode())
    assert status == 200, (status, frame[:200])
    return float(numpy.asarray(Image.open(io.BytesIO(frame)).convert("L")).mean())

for first, second in (("user", "u2"), ("u2", "user")):
    series, sop = generate_uid(), generate_uid()
    black = asyncio.run(frame_mean(first, series, sop, -1000))
    white = asyncio.run(frame_mean(second, series, sop, 1000))
    assert black < 30 and white > 225, (first, black, white)
print("own frames", flush=True)
)";

// A volume sender cancelled a quarter second in leaves its data context
// holding an unfinished volume; the series sent again into a second data
// context still becomes a volume.
const char *const abandonedVolumeWalk = R"(
import numpy

series = generate_uid()
stored = numpy.arange(100 * 32 * 32).reshape(100, 32, 32) % 2000
files = ct_files(series, stored, 1.0, (0.0, 0.0, 0.0), 1.0)

async def abandon_then_send():
    async with websockets.connect(socket_url(), open_timeout=10) as socket:
        status, body = session_post("/storage/receiver/%d/store" % receive(files))
        assert status == 200, (status, body)
        senders = []
        for _ in range(2):
            status, body = session_post("/render/data", page)
            assert status == 201, (status, body)
            status, body = session_post("/storage/sender", json.dumps({
                "pageContext": session["pageContext"], "studyUid": template.StudyInstanceUID, "seriesUid": series,
                "dataContextId": json.loads(body)["id"], "eventQueue": queue, "target": "volume"}).encode())
            assert status == 201, (status, body)
            senders.append(json.loads(body)["id"])
            if len(senders) == 1:
                await asyncio.sleep(0.25)
                status, body = call("DELETE", "/storage/sender/%d?%s" % (senders[0], credentials))
                assert status == 200, (status, body)
        await wait_for(socket, lambda text: "volumes_uploaded" in text)

try:
    asyncio.run(abandon_then_send())
    volume = find_volumes(events)[0]
    assert volume["metaData"]["size"] == {"x": 32, "y": 32, "z": 100}, volume["metaData"]
except BaseException:
    print("events:", events, flush=True)
    raise
print("second volume", flush=True)
)";

// A CT phantom of 1 mm voxels (air, a 40 HU ellipsoid, a 700 HU insert)
// sent as a volume and viewed through a volume render context: its value
// histogram against numpy and a PNG frame along the slices against the
// phantom's columns.
const char *const volumeViewWalk = R"(
import io, numpy, os
from PIL import Image

X, Y, Z = 96, 96, 64
z, y, x = numpy.mgrid[0:Z, 0:Y, 0:X]
hu = numpy.full((Z, Y, X), -1000, numpy.int16)
hu[((x - 44) / 30) ** 2 + ((y - 52) / 22) ** 2 + ((z - 31.5) / 20) ** 2 <= 1] = 40
hu[((x - 58) / 6) ** 2 + ((y - 40) / 5) ** 2 + ((z - 30) / 8) ** 2 <= 1] = 700
stored = (hu + 1024).astype(numpy.int16)

data, volume = send_phantom(stored, 1.0)

status, body = session_post("/render/volume/render", json.dumps({"id": data, "volume": volume["uid"]}).encode())
assert status == 201, (status, body)
created = json.loads(body)
device_class, tolerance = os.environ.get("ROAD_DEVICE_CLASS", "cpu"), int(os.environ.get("ROAD_TOLERANCE", "0"))
assert created["device"]["class"] == device_class and created["device"]["performance"] > 0, created
context = created["id"]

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

// After the view: a contour over the frame's left part cuts the phantom
// there; the rest of the frame stays as it was.
const char *const volumeCutWalk = R"(
cut_at = 40
contour = [{"x": -2, "y": -2}, {"x": cut_at, "y": -2}, {"x": cut_at, "y": Y + 2}, {"x": -2, "y": Y + 2}]
status, body = session_post("/render/volume/render/%d/render" % context, json.dumps({
    "size": {"w": X, "h": Y}, "image_format": "png", "clut": clut, "window": {"l": 0, "w": 2000},
    "model_matrix": view.tolist(), "edit_command": "cut_contour", "contour": contour,
    "projection": {"type": "parallel", "left": -0.5, "right": X - 0.5, "bottom": -0.5, "top": Y - 0.5,
                   "near": -1000, "far": 1000}}).encode())
assert status == 200, (status, body[:200])
cut = numpy.array(Image.open(io.BytesIO(body)).convert("RGBA"))
columns = numpy.arange(X)[None, :].repeat(Y, axis=0)
assert (cut[:, :cut_at - 1] == 0).all(), numpy.argwhere((cut[:, :cut_at - 1] != 0).any(axis=2))[:5]
kept = red & (columns > cut_at + 1)
assert kept.sum() > 300, kept.sum()
assert (numpy.abs(cut.astype(int) - [255, 0, 0, 255]).max(axis=2)[kept] <= tolerance).all()
print("cut ok", flush=True)
)";

// After the view: frame points projected onto the phantom's surface.
const char *const volumeProjectWalk = R"(
def project(target, body):
    status, reply = session_post("/render/%s/render/%d/project" % (target[0], target[1]), json.dumps(body).encode())
    return status, reply

status, body = project(("volume", context), {"point": {"x": 48, "y": 48}})
assert status == 200, (status, body)
hit = json.loads(body)
first = int(numpy.argmax(hu[:, 48, 48] >= 0))
assert hu[first, 48, 48] >= 0, first
assert abs(hit["x"] - 48) < 1e-3 and abs(hit["y"] - 48) < 1e-3, hit
assert abs(hit["z"] - first) <= 1, (hit, first)

status, body = project(("volume", context), {"point": {"x": 2, "y": 2}})
assert status == 200 and json.loads(body) == {}, (status, body)

status, body = session_post("/render/image/render", json.dumps({"id": data, "size": {"w": 16, "h": 16}}).encode())
assert status == 201, (status, body)
image = json.loads(body)["id"]
status, body = project(("image", image), {"point": {"x": 8, "y": 8}})
assert status == 400 and body == b"invalid render context type", (status, body)
print("project ok", flush=True)
)";

// Three small slices, one of them 8000 mm off to the side, imported over
// the control port and sent as a volume: the render role refuses the
// 8032 x 8032 x 3 grid before allocating it, so the sender fails and the
// server's memory stays as it was.
const char *const strayVolumeWalk = R"(
import numpy

def resident_bytes():
    with open("/proc/%d/statm" % server_pid) as statm:
        return int(statm.read().split()[1]) * 4096

series = generate_uid()
slices = [numpy.full((32, 32), 1000, numpy.int16) for _ in range(3)]
files = ct_files(series, slices, 1.0, (0.0, 0.0, 0.0), 1.0)
stray = pydicom.dcmread(io.BytesIO(files[1]))
stray.ImagePositionPatient = [8000, 8000, 1]
buffer = io.BytesIO()
stray.save_as(buffer, write_like_original=False)
files[1] = buffer.getvalue()

async def send_refused(files, study, series):
    async with websockets.connect(socket_url(), open_timeout=10) as socket:
        status, body = session_post("/storage/receiver/%d/store" % receive(files))
        assert status == 200, (status, body)
        await wait_for(socket, lambda text: '"receiver"' in text and '"finished"' in text)
        before = resident_bytes()
        status, body = session_post("/render/data", page)
        assert status == 201, (status, body)
        status, body = session_post("/storage/sender", json.dumps({
            "pageContext": session["pageContext"], "studyUid": study, "seriesUid": series,
            "dataContextId": json.loads(body)["id"], "eventQueue": queue, "target": "volume"}).encode())
        assert status == 201, (status, body)
        await wait_for(socket, lambda text: '"sender"' in text and '"failed"' in text)
        return before

before = asyncio.run(send_refused(files, template.StudyInstanceUID, series))
assert not find_volumes(events), events[-3:]
grown = resident_bytes() - before
assert grown < 100 << 20, grown
print("stray volume refused, resident set grew by", grown, flush=True)
)";

// View settings no frame could be drawn with, sent by the browser over the
// control port: each is refused at the update with its 400, and the view
// goes on rendering what it had.
const char *const viewSettingRefusalWalk = R"(
import numpy

stored = numpy.full((8, 24, 24), 1000, numpy.int16)
stored[:, :, 12:] = 1400
data, volume = send_phantom(stored, 1.0)

def frustum(kind, near, far):
    return {"type": kind, "left": -1, "right": 1, "bottom": -1, "top": 1, "near": near, "far": far}

def point(x, y, z=None):
    return dict({"x": x, "y": y}, **({} if z is None else {"z": z}))

clut = {"type": "wl", "settings": {"charts": [{"name": "grey", "points": [
    {"d": "0", "a": "1", "r": "0", "g": "0", "b": "0", "amb": "1", "dif": "0", "spec": "0"},
    {"d": "100", "a": "1", "r": "255", "g": "255", "b": "255", "amb": "1", "dif": "0", "spec": "0"}]}]}}
view = {"size": {"w": 24, "h": 24}, "clut": clut, "window": {"l": 200, "w": 800}, "image_format": "png",
        "model_matrix": numpy.linalg.inv(numpy.array(volume["metaData"]["unitMatrix"])).tolist(),
        "projection": {"type": "parallel", "left": -0.5, "right": 23.5, "bottom": -0.5, "top": 23.5,
                       "near": -100, "far": 100}}
contexts = {}
for kind in ("volume", "curved"):
    status, body = session_post("/render/%s/render" % kind, json.dumps({"id": data, "volume": volume["uid"]}).encode())
    assert status == 201, (kind, status, body)
    contexts[kind] = json.loads(body)["id"]

# Curve points past single precision are refused at creation, not at the frame.
far = {"points": [point(-1e308, 12, 3), point(1e308, 12, 3)]}
status, body = session_post("/render/curved/render", json.dumps({"id": data, "volume": volume["uid"], "curve": far}).encode())
assert (status, body) == (400, b"invalid curve"), (status, body)

def render(kind, settings):
    return session_post("/render/%s/render/%d/render" % (kind, contexts[kind]),
                        json.dumps(dict(settings, image_format="png")).encode())

status, body = render("volume", view)
assert status == 200 and body.startswith(b"\x89PNG"), (status, body[:40])
# A curved view has nothing to show before its curve.
assert render("curved", view) == (400, b"invalid curve"), render("curved", view)
curve = {"normal": point(0, 0, 1), "points": [point(2, 12, 3), point(20, 12, 3)]}
status, body = render("curved", {"curve": curve})
assert status == 200 and body.startswith(b"\x89PNG"), (status, body[:40])

refusals = [
    ("volume", {"projection": frustum("perspective", 0, 10)}, b"invalid projection"),
    ("volume", {"projection": frustum("perspective", -1, 10)}, b"invalid projection"),
    ("volume", {"projection": frustum("perspective", 1e-9, 1e12)}, b"invalid projection"),
    ("curved", {"curve": {"points": [point(2, 12), point(20, 12, 3)]}}, b"invalid curve"),
    ("curved", {"curve": {"points": [point(2, 12, 3), point(2 + 1e-12, 12, 3)]}}, b"invalid curve"),
    ("curved", {"curve": {"points": [point(2, 12, 3), point("x", 12, 3)]}}, b"invalid curve"),
]
for kind, settings, text in refusals:
    status, body = render(kind, settings)
    assert (status, body) == (400, text), (kind, settings, status, body)
    status, body = render(kind, {})
    assert status == 200 and body.startswith(b"\x89PNG"), (kind, settings, status, body[:40])

# A translation's missing components are 0.
status, body = render("volume", {"translate": {"x": 5}})
assert status == 200 and body.startswith(b"\x89PNG"), (status, body[:40])
print("view settings ok", flush=True)
)";

// Refusals over the control port in the owning role's words: finishing an
// import that holds no file, and another session's render data context.
const char *const refusalWalk = R"(
# A user's second login ends the first, so the other session is a second user's.
_, first, first_page = login("user", "ravo")
_, second, second_page = login("u2", "p2")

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

// A study search over the control port on a PACS whose TCP handshake never
// completes (its queue is full and nobody accepts), stopped 200 ms in: the
// search ends at once as a failed connection, and the next search, on the
// test PACS (pacs_host, pacs_port, pacs_title), answers as before.
const char *const pacsStopWalk = R"(
import select, socket, time

silent = socket.socket()
silent.bind(("127.0.0.1", 0))
silent.listen(0)
fillers = []
for _ in range(16):
    filler = socket.socket()
    filler.setblocking(False)
    filler.connect_ex(silent.getsockname())
    fillers.append(filler)
    if not select.select([], [filler], [], 0.2)[1]:
        break
else:
    raise AssertionError("the silent peer's queue did not fill")

status, body = call("POST", "/control/session", json.dumps({"login": "admin", "password": "prixl"}).encode())
assert status == 201, (status, body)
admin = json.loads(body)
admin = "sessionId=%d&sessionKey=%s" % (admin["id"], admin["key"])
for server in ({"name": "silent", "scp": "SILENT", "host": "127.0.0.1", "port": silent.getsockname()[1]},
               {"name": "orthanc", "scp": pacs_title, "host": pacs_host, "port": pacs_port}):
    status, body = call("POST", "/control/pacs?" + admin, json.dumps(server).encode())
    assert status == 200, (status, body)

def open_server(name):
    status, body = session_post("/remote/dicom", json.dumps(
        {"pageContext": session["pageContext"], "type": "common", "name": name}).encode())
    assert status in (200, 201), (status, body)
    return json.loads(body)["id"]

def search(context):
    status, body = call("GET", "/remote/dicom/%d/studies?eventQueue=%d&patient-name=CompressedSamples*&"
                        "patient-name-filter-action=wildcard&%s" % (context, queue, credentials))
    assert status == 202, (status, body)

def ended(text):
    return any('"%s"' % word in text for word in ("failed", "canceled", "finished"))

async def main():
    async with websockets.connect(socket_url(), open_timeout=10) as receiver:
        context = open_server("silent")
        search(context)
        await asyncio.sleep(0.2)
        stopped = time.monotonic()
        status, body = session_post("/remote/dicom/%d/studies/stop" % context)
        assert status == 200, (status, body)
        event = json.dumps(await wait_for(receiver, ended))
        late = (time.monotonic() - stopped) * 1000
        print("stopped search ended %d ms after the stop: %s" % (late, event), flush=True)
        assert '"failed"' in event and "TCP Initialization Error: Connection timed out" in event, event
        # The connect alone would have gone on for 5 s.
        assert late < 2000, late

        search(open_server("orthanc"))
        event = json.dumps(await wait_for(receiver, ended))
        assert '"finished"' in event, event
        found = [e for e in events if "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322" in json.dumps(e)]
        assert found, events
    print("pacs stop ok", flush=True)

asyncio.run(main())
)";

// A CT phantom of smooth blobs in 0.7 mm voxels, sent as a volume and cut
// by an MPR view: a plane turned 30 degrees about y against scipy's and
// VTK's linear reslice of the same voxels, a 7 mm maximum slab along z
// against numpy's maximum of the slab's slices, and a curved view along a
// straight curve against scipy's samples of the surface it sweeps.
const char *const mprViewWalk = R"(
import io, numpy, os, vtk
from PIL import Image
from scipy import ndimage
from vtk.util import numpy_support

X, Y, Z, S = 64, 64, 63, 0.7
z, y, x = numpy.mgrid[0:Z, 0:Y, 0:X].astype(float)
hu = numpy.full((Z, Y, X), -100.0)
for cx, cy, cz, a in ((20, 24, 18, 300), (44, 40, 31, 260), (30, 48, 44, 220), (50, 16, 36, 180)):
    hu += a * numpy.exp(-((x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2) / (2 * 5.0 ** 2))
stored = numpy.round(hu + 1024).astype(numpy.int16)

data, volume = send_phantom(stored, S)

status, body = session_post("/render/mpr/render", json.dumps({"id": data, "volume": volume["uid"]}).encode())
assert status == 201, (status, body)
context = json.loads(body)["id"]

W = H = 256
def point(d, c):
    return {"d": d, "a": "1", "r": c, "g": c, "b": c, "amb": "1", "dif": "0", "spec": "0"}
grey = {"type": "wl", "settings": {"charts": [{"name": "grey", "points": [point("0", "0"), point("100", "255")]}]}}
projection = numpy.array([[2.0, 0, 0, 0], [0, 2.0, 0, 0], [0, 0, 2.0, -1.0], [0, 0, 0, 1.0]])
unit = numpy.array(volume["metaData"]["unitMatrix"])
# Frame pixel (column, row) to normalised device coordinates on the near plane.
pixel_to_ndc = numpy.array([[2.0 / W, 0, 0, 1.0 / W - 1], [0, 2.0 / H, 0, 1.0 / H - 1], [0, 0, 0, -1], [0, 0, 0, 1]])
rows, columns = numpy.mgrid[0:H, 0:W]
pixels = numpy.stack([columns.ravel(), rows.ravel(), numpy.zeros(W * H), numpy.ones(W * H)])

def frame_of(settings):
    body = dict(settings, size={"w": W, "h": H}, image_format="png", clut=grey, window={"l": 40, "w": 400},
                projection={"type": "parallel", "left": -0.5, "right": 0.5, "bottom": -0.5, "top": 0.5,
                            "near": 0, "far": 1})
    status, png = session_post("/render/mpr/render/%d/render" % context, json.dumps(body).encode())
    assert status == 200, (status, png[:200])
    image = numpy.array(Image.open(io.BytesIO(png)).convert("RGBA")).astype(int)
    assert image.shape == (H, W, 4), image.shape
    return image

def voxels_of(model):
    to_voxel = numpy.linalg.inv(projection @ model @ unit) @ pixel_to_ndc
    return to_voxel, (to_voxel @ pixels)[:3].reshape(3, H, W)

# Grey levels as an 8-bit frame holds them.
def windowed(stored_values):
    return numpy.round(numpy.clip((stored_values - 1024 - (40 - 200)) / 400 * 255, 0, 255))

def footprint(v, sizes):
    inside = numpy.all([(v[a] >= 0) & (v[a] <= sizes[a] - 1) for a in range(len(sizes))], axis=0)
    return ndimage.binary_erosion(inside, iterations=2)

turn = numpy.radians(30)
model = numpy.array([[numpy.cos(turn), 0, numpy.sin(turn), 0], [0, 1, 0, 0],
                     [-numpy.sin(turn), 0, numpy.cos(turn), 0], [0, 0, 0, 1]])
frame = frame_of({"model_matrix": model.tolist()})
assert (frame[..., 3] == 255).sum() > 0.3 * W * H, (frame[..., 3] == 255).sum()
to_voxel, v = voxels_of(model)
inside = footprint(v, (X, Y, Z))
assert inside.sum() > 0.3 * W * H, inside.sum()
cut = ndimage.map_coordinates(stored.astype(float), [v[2], v[1], v[0]], order=1, mode="nearest")
error = numpy.abs(frame[..., 0] - windowed(cut))[inside]
assert error.max() <= 2, (error.max(), numpy.argwhere(inside & (numpy.abs(frame[..., 0] - windowed(cut)) > 2))[:5])

image = vtk.vtkImageData()
image.SetDimensions(X, Y, Z)
image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(stored.astype(numpy.float64).ravel(), deep=True))
axes = vtk.vtkMatrix4x4()
for r in range(4):
    for c in range(4):
        axes.SetElement(r, c, to_voxel[r, c])
reslice = vtk.vtkImageReslice()
reslice.SetInputData(image)
reslice.SetResliceAxes(axes)
reslice.SetInterpolationModeToLinear()
reslice.SetOutputSpacing(1, 1, 1)
reslice.SetOutputOrigin(0, 0, 0)
reslice.SetOutputExtent(0, W - 1, 0, H - 1, 0, 0)
reslice.Update()
resliced = numpy_support.vtk_to_numpy(reslice.GetOutput().GetPointData().GetScalars()).reshape(H, W)
error = numpy.abs(frame[..., 0] - windowed(resliced))[inside]
assert error.max() <= 2, error.max()
print("plane ok, largest error", error.max(), "mean", error.mean(), flush=True)

# 7 mm is 10 voxel steps about the centre slice; judged where the slices
# next to the slab's ends do not change the maximum.
frame = frame_of({"model_matrix": numpy.eye(4).tolist(), "mpr_mode": "mip", "thickness": 7})
_, v = voxels_of(numpy.eye(4))
centre = (Z - 1) // 2
planes = numpy.array([ndimage.map_coordinates(stored[k].astype(float), [v[1], v[0]], order=1, mode="nearest")
                      for k in range(centre - 6, centre + 7)])
slab, core = planes.max(axis=0), planes[2:-2].max(axis=0)
judged = footprint(v[:2], (X, Y)) & (slab == core)
assert judged.sum() > 0.3 * W * H, judged.sum()
error = numpy.abs(frame[..., 0] - windowed(core))[judged]
# A device's texture filter may land one more level away.
bound = max(1, int(os.environ.get("ROAD_TOLERANCE", "0")))
assert error.max() <= bound, (error.max(), numpy.argwhere(judged & (numpy.abs(frame[..., 0] - windowed(core)) > bound))[:5])
print("slab ok, largest error", error.max(), "mean", error.mean(), flush=True)

# A curved view along a straight curve in slice 31: frame column x runs
# along the curve, (longest size - 1) voxels per unit of the frame about its
# middle, and row y across it, down the volume's z, at the same scale.
status, body = session_post("/render/curved/render", json.dumps({"id": data, "volume": volume["uid"]}).encode())
assert status == 201, (status, body)
context = json.loads(body)["id"]
start, end = numpy.array([6.0, 12.0, 31.0]), numpy.array([54.0, 50.0, 31.0])
curve = {"normal": {"x": 0, "y": 0, "z": 1}, "angle": 0,
         "points": [dict(zip("xyz", start.tolist())), dict(zip("xyz", end.tolist()))]}
frame = frame_of({"model_matrix": numpy.eye(4).tolist(), "curve": curve})
scale, length = max(X, Y, Z) - 1, numpy.linalg.norm(end - start)
eye_x, eye_y = (columns + 0.5) / W - 0.5, (rows + 0.5) / H - 0.5
fraction = eye_x * scale / length + 0.5
v = start[:, None, None] + fraction * (end - start)[:, None, None] + eye_y * scale * numpy.array([0, 0, -1.0])[:, None, None]
inside = footprint(v, (X, Y, Z)) & ndimage.binary_erosion((fraction >= 0) & (fraction <= 1), iterations=2)
assert inside.sum() > 0.3 * W * H, inside.sum()
cut = ndimage.map_coordinates(stored.astype(float), [v[2], v[1], v[0]], order=1, mode="nearest")
error = numpy.abs(frame[..., 0] - windowed(cut))[inside]
assert error.max() <= 2, (error.max(), numpy.argwhere(inside & (numpy.abs(frame[..., 0] - windowed(cut)) > 2))[:5])
print("mpr ok, curved largest error", error.max(), "mean", error.mean(), flush=True)
)";

// A CT phantom of 1 mm voxels with a body and, 10 mm below it, a 4 mm
// table plate, viewed along the slices: "remove_table" cuts the plate out
// of the frame and leaves the body, and undoing it gives the first frame
// back byte for byte.
const char *const tableRemovalWalk = R"(
import io, numpy
from PIL import Image

X, Y, Z = 96, 96, 64
z, y, x = numpy.mgrid[0:Z, 0:Y, 0:X]
hu = numpy.full((Z, Y, X), -1000, numpy.int16)
hu[((x - 48) / 30) ** 2 + ((y - 40) / 22) ** 2 + ((z - 31.5) / 20) ** 2 <= 1] = 40
plate = (y >= 72) & (y <= 75) & (x >= 4) & (x <= 91) & (z >= 4) & (z <= 59)
hu[plate] = 200
stored = (hu + 1024).astype(numpy.int16)

data, volume = send_phantom(stored, 1.0)

status, body = session_post("/render/volume/render", json.dumps({"id": data, "volume": volume["uid"]}).encode())
assert status == 201, (status, body)
context = json.loads(body)["id"]

def render(settings):
    request = urllib.request.Request(
        base + "/render/volume/render/%d/render?%s" % (context, credentials),
        data=json.dumps(dict(settings, image_format="png", volume=volume["uid"])).encode(), method="POST")
    with urllib.request.urlopen(request, timeout=60) as reply:
        return reply.status, reply.headers.get("Pragma"), reply.read()

def point(d, a):
    return {"d": d, "a": a, "r": "255", "g": "0", "b": "0", "amb": "1", "dif": "0", "spec": "0"}

clut = {"type": "wl", "settings": {"charts": [{"name": "step", "points": [
    point("0", "0"), point("49.999", "0"), point("50", "1"), point("100", "1")]}]}}
view = numpy.linalg.inv(numpy.array(volume["metaData"]["unitMatrix"]))
status, pragma, before = render({
    "size": {"w": X, "h": Y}, "clut": clut, "window": {"l": 0, "w": 2000}, "model_matrix": view.tolist(),
    "projection": {"type": "parallel", "left": -0.5, "right": X - 0.5, "bottom": -0.5, "top": Y - 0.5,
                   "near": -1000, "far": 1000}})
assert status == 200 and pragma is None, (status, pragma)
first = numpy.array(Image.open(io.BytesIO(before)).convert("RGBA"))

person = (hu == 40).any(axis=0)
onlyPlate = plate.any(axis=0) & ~person
assert (first[onlyPlate] == [255, 0, 0, 255]).all(), "the plate shows before the edit"

status, pragma, cut = render({"edit_command": "remove_table"})
assert status == 200, status
assert pragma == 'edited="true"; canUndo="true"; canRedo="false"', pragma
frame = numpy.array(Image.open(io.BytesIO(cut)).convert("RGBA"))
assert (frame[onlyPlate] == [0, 0, 0, 0]).all(), numpy.argwhere(onlyPlate & (frame != 0).any(axis=2))[:5]
assert (frame[person] == first[person]).all(), "the body stays"

status, pragma, undone = render({"edit_command": "undo"})
assert status == 200 and pragma == 'edited="true"; canUndo="false"; canRedo="true"', pragma
assert undone == before, "undo gives the first frame back"
print("table ok", flush=True)
)";

// A CT-like phantom of 1 mm voxels in air (a textured body, a bone insert
// and a table plate) viewed as a volume in composite mode through a clut of
// partial opacity, so rays cross many cells and skip the empty ones: a
// frame along the slices, one after a contour cut through every slice, two
// turned by 30 degrees (from behind and from the front), one after the
// table is removed and one after each cut is undone. The series' files, the
// volume the server reported, every request body sent to the view and every
// frame, as PNG and as Pillow's RGBA, are left in folder.
const char *const octreeRoadWalk = R"(
import io, os, numpy
from PIL import Image

X, Y, Z = 80, 72, 56
z, y, x = numpy.mgrid[0:Z, 0:Y, 0:X]
hu = numpy.full((Z, Y, X), -1000, numpy.int16)
body = ((x - 38) / 26) ** 2 + ((y - 32) / 20) ** 2 + ((z - 27.5) / 18) ** 2 <= 1
hu[body] = numpy.round(20 + 60 * numpy.sin(x / 5.0) * numpy.cos(y / 7.0 + z / 9.0))[body]
hu[((x - 50) / 6) ** 2 + ((y - 26) / 5) ** 2 + ((z - 26) / 9) ** 2 <= 1] = 700
plate = (y >= 58) & (y <= 61) & (x >= 4) & (x <= 75) & (z >= 4) & (z <= 51)
hu[plate] = 200
stored = (hu + 1024).astype(numpy.int16)

series = generate_uid()
files = ct_files(series, stored, 1.0, (0.0, 0.0, 0.0), 1.0)
for i, data in enumerate(files):
    with open(os.path.join(folder, "slice-%02d.dcm" % i), "wb") as file:
        file.write(data)
try:
    data = asyncio.run(send_volume(files, template.StudyInstanceUID, series))
    volume = find_volumes(events)[0]
except BaseException:
    print("events:", events, flush=True)
    raise
with open(os.path.join(folder, "volume.json"), "w") as file:
    json.dump(volume, file)

requests = []

def record(route, body):
    requests.append({"route": route, "body": body.decode()})
    with open(os.path.join(folder, "requests.json"), "w") as file:
        json.dump(requests, file)

body = json.dumps({"id": data, "volume": volume["uid"]}).encode()
record("create", body)
status, reply = session_post("/render/volume/render", body)
assert status == 201, (status, reply)
context = json.loads(reply)["id"]

def render(settings):
    body = json.dumps(dict(settings, image_format="png", volume=volume["uid"])).encode()
    record("render", body)
    request = urllib.request.Request(base + "/render/volume/render/%d/render?%s" % (context, credentials),
                                     data=body, method="POST")
    with urllib.request.urlopen(request, timeout=60) as reply:
        assert reply.status == 200, reply.status
        png = reply.read()
        pragma = reply.headers.get("Pragma")
    n = len(requests) - 1
    with open(os.path.join(folder, "frame-%d.png" % n), "wb") as file:
        file.write(png)
    image = Image.open(io.BytesIO(png))
    assert image.format == "PNG", image.format
    rgba = numpy.array(image.convert("RGBA"))
    with open(os.path.join(folder, "frame-%d.rgba" % n), "wb") as file:
        file.write(rgba.tobytes())
    return pragma, rgba

def point(d, a, r, g, b):
    return {"d": d, "a": a, "r": r, "g": g, "b": b, "amb": "0.6", "dif": "0.5", "spec": "0.3"}

# Transparent below 0 HU, then a faint warm glow rising to half opacity.
clut = {"type": "wl", "settings": {"charts": [{"name": "glow", "points": [
    point("0", "0", "255", "120", "80"), point("49.999", "0", "255", "120", "80"),
    point("50", "0.04", "255", "120", "80"), point("100", "0.5", "255", "255", "240")]}]}}
unit = numpy.array(volume["metaData"]["unitMatrix"])
along = numpy.linalg.inv(unit)
camera = {"size": {"w": X, "h": Y}, "clut": clut, "window": {"l": 0, "w": 2000}, "model_matrix": along.tolist(),
          "projection": {"type": "parallel", "left": -0.5, "right": X - 0.5, "bottom": -0.5, "top": Y - 0.5,
                         "near": -1000, "far": 1000}}
pragma, before = render(camera)
alpha = before[..., 3]
assert (alpha == 0).sum() > 1000, "air around the body"
assert ((alpha > 0) & (alpha < 255)).sum() > 1500, "rays gather partial opacity"

# A pentagon of frame points over the body's upper left: every slice under
# it is cut, so its inner part goes empty and the rest stays.
contour = [{"x": 10, "y": 6}, {"x": 40, "y": 4}, {"x": 46, "y": 22}, {"x": 30, "y": 36}, {"x": 8, "y": 28}]
pragma, cut = render(dict(camera, edit_command="cut_contour", contour=contour))
assert pragma == 'edited="true"; canUndo="true"; canRedo="false"', pragma
inner, outer = numpy.zeros((Y, X), bool), numpy.ones((Y, X), bool)
inner[10:27, 16:35] = True
outer[0:44, 2:52] = False
assert (before[inner][:, 3] > 0).sum() > 100, "the body shows under the contour before the cut"
assert (cut[inner] == 0).all(), numpy.argwhere(inner & (cut != 0).any(axis=2))[:5]
assert (cut[outer] == before[outer]).all(), numpy.argwhere(outer & (cut != before).any(axis=2))[:5]

# Turned by 30 degrees about the volume's y axis through its centre, in a
# frame wide enough for the turned volume.
centre = numpy.eye(4)
centre[:3, 3] = [(X - 1) / 2, (Y - 1) / 2, (Z - 1) / 2]
def turned_by(degrees):
    turn = numpy.radians(degrees)
    rotation = numpy.array([[numpy.cos(turn), 0, numpy.sin(turn), 0], [0, 1, 0, 0],
                            [-numpy.sin(turn), 0, numpy.cos(turn), 0], [0, 0, 0, 1]])
    return dict(camera, size={"w": X + 32, "h": Y},
                model_matrix=(centre @ rotation @ numpy.linalg.inv(centre) @ along).tolist(),
                projection=dict(camera["projection"], left=-16.5, right=X + 15.5))

# From behind as well, so rays run down the slices too.
pragma, behind = render(turned_by(210))
assert pragma is None, pragma
assert ((behind[..., 3] > 0) & (behind[..., 3] < 255)).sum() > 1000
turned = turned_by(30)
pragma, oblique = render(turned)
assert pragma is None, pragma
partial = (oblique[..., 3] > 0) & (oblique[..., 3] < 255)
assert partial.sum() > 1000, (partial.sum(), (oblique[..., 3] == 0).sum(), (oblique[..., 3] == 255).sum())

pragma, tableless = render(dict(turned, edit_command="remove_table"))
assert pragma == 'edited="true"; canUndo="true"; canRedo="false"', pragma
assert (tableless != oblique).any(axis=2).sum() > 200, "the plate leaves the frame"

# Undone one by one, the table's box and then the contour: the cells they
# emptied are walked again.
pragma, tabled = render(dict(turned, edit_command="undo"))
assert pragma == 'edited="true"; canUndo="true"; canRedo="true"', pragma
assert (tabled == oblique).all(), numpy.argwhere((tabled != oblique).any(axis=2))[:5]
pragma, restored = render(dict(turned, edit_command="undo"))
assert pragma == 'edited="true"; canUndo="false"; canRedo="true"', pragma
assert (restored != oblique).any(axis=2).sum() > 500, "the cut body comes back"
print("octree road ok", flush=True)
)";

// After the view: 13,000-point zigzags across and along a 64 x 64 frame cut
// the phantom (or are refused) within the bound a user waits for a frame.
const char *const zigzagCutWalk = R"(
import time
camera = {"size": {"w": 64, "h": 64}, "image_format": "png", "clut": clut, "window": {"l": 0, "w": 2000},
          "model_matrix": view.tolist(),
          "projection": {"type": "parallel", "left": -0.5, "right": X - 0.5, "bottom": -0.5, "top": Y - 0.5,
                         "near": -1000, "far": 1000}}

def zigzag(count, across):
    points = []
    for i in range(count):
        a, b = 1 + 62.0 * i / count, 63 if i % 2 else 1
        points.append({"x": a, "y": b} if across else {"x": b, "y": a})
    return points

render_path = "/render/volume/render/%d/render" % context
for across in (True, False):
    body = json.dumps(dict(camera, edit_command="cut_contour", contour=zigzag(13000, across))).encode()
    started = time.monotonic()
    status, reply = session_post(render_path, body)
    took = time.monotonic() - started
    assert status == 200 or 400 <= status < 500, (status, reply[:200])
    # Before the raster followed the edges this took minutes; the bound leaves
    # room for a loaded machine.
    assert took < 20.0, ("zigzag", across, took)
    print("zigzag across=%s: %d in %.2f s" % (across, status, took), flush=True)
    status, reply = session_post(render_path, json.dumps(dict(camera, edit_command="undo_all")).encode())
    assert status == 200, (status, reply[:200])
print("zigzag ok", flush=True)
)";

// After the view: edits of long random outlines, one after the other,
// until the server goes away.
const char *const endlessEditsWalk = R"(
import random
rng = random.Random(5)
camera = {"size": {"w": X, "h": Y}, "image_format": "png", "clut": clut, "window": {"l": 0, "w": 2000},
          "model_matrix": view.tolist(),
          "projection": {"type": "parallel", "left": -0.5, "right": X - 0.5, "bottom": -0.5, "top": Y - 0.5,
                         "near": -1000, "far": 1000}}
print("editing", flush=True)
try:
    while True:
        contour = [{"x": rng.uniform(0, X), "y": rng.uniform(0, Y)} for _ in range(13000)]
        session_post("/render/volume/render/%d/render" % context,
                     json.dumps(dict(camera, edit_command="cut_contour", contour=contour)).encode())
except Exception:
    print("server gone", flush=True)
)";

// A page whose event WebSocket stops reading: pings pile pongs up until the
// server can write nothing more, an import adds events behind them, and the
// user logs out. The server must let the connection go within seconds.
const char *const stalledReaderWalk = R"(
import base64, os, socket, time

client = socket.socket()
client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
client.connect(("127.0.0.1", int(sys.argv[1])))
target = socket_url()[len("ws://127.0.0.1:%s" % sys.argv[1]):]
client.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                % (target, base64.b64encode(os.urandom(16)).decode())).encode())
head = b""
while b"\r\n\r\n" not in head:
    head += client.recv(1)
assert head.startswith(b"HTTP/1.1 101"), head

# Masked pings (a zero key leaves the payload as it is) whose pongs are far
# more than the socket buffers hold; nothing is read from here on.
client.settimeout(20)
client.sendall((b"\x89\xfd\x00\x00\x00\x00" + b"p" * 125) * 60000)
time.sleep(1)
client.setblocking(False)
print("stalled", flush=True)

sample = open(pydicom.data.get_testdata_file("CT_small.dcm"), "rb").read()
status, body = session_post("/storage/receiver/%d/store" % receive([sample]))
assert status == 200, (status, body)
status, body = session_post("/session/close")
assert status == 200, (status, body)
logged_out = time.time()

# The server closes a socket it has not read to the end with a reset.
while True:
    try:
        client.send(b"\x89\x80\x00\x00\x00\x00")
    except BlockingIOError:
        pass
    except (ConnectionResetError, BrokenPipeError):
        break
    assert time.time() - logged_out < 10, "the connection outlived the session"
    time.sleep(0.1)
print("let go after %.1f s" % (time.time() - logged_out), flush=True)
)";

// The user's login, then a new object from the user's personal peer PEER
// (up and sample are set before): while the database is there both work;
// while it is away the login answers the database error and the peer is
// turned away for now, never for good.
const char *const personalPeerWalk = R"(
import json, os, subprocess, tempfile
import pydicom
from pydicom.uid import generate_uid

status, body = post("/session", json.dumps({"login": "user", "password": "ravo"}).encode())
ds = pydicom.dcmread(pydicom.data.get_testdata_file(sample))
ds.SOPInstanceUID = generate_uid()
ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "object.dcm")
    ds.save_as(path)
    store = subprocess.run(["storescu", "-to", "10", "-aet", "PEER", "-aec", "USER-AE", "127.0.0.1", sys.argv[2], path],
                           capture_output=True, text=True, timeout=30, env=dict(os.environ, TCP_NODELAY="1"))
answer = store.stdout + store.stderr
if up:
    assert status == 201, (status, body)
    assert store.returncode == 0 and "Rejected" not in answer and "Failed" not in answer, answer
else:
    assert status == 500 and json.loads(body) == {"error": "databaseError"}, (status, body)
    assert store.returncode != 0 and "Rejected Transient" in answer and "Not Recognized" not in answer, answer
print("peer walk ok", flush=True)
)";

// A server on SQLite in a folder of its own, with a DICOM listener, walked
// by one python3 script with the control and DICOM ports as its arguments.
class ServerRoad : public ::testing::Test
{
protected:
    // The order matters here: both ports are chosen first, the listener entry is put into the
    // configuration, and the subclass hook may add or replace entries. Only then is the file
    // written and the server started, so an override of configure sees the final JSON the server
    // reads and can still change it.
    void SetUp() override
    {
        // If the temporary folder could not be made, the test stops here, before any port is
        // chosen or any file is written.
        ASSERT_TRUE(m_folder.isValid());
        // This is the control port. The script gets it as sys.argv[1], and the server must
        // announce it in its log before SetUp goes on.
        m_port = freeTcpPort();
        // The minimal configuration for this folder and port is parsed into an object, so that the
        // listener entry and any subclass entries can be added before it is written back as JSON.
        QJsonObject configuration = QJsonDocument::fromJson(minimalConfiguration(m_folder.path(), m_port)).object();
        // This is the DICOM listener's port. The script gets it as sys.argv[2], and the admin and
        // peer walks point echoscu and storescu at it.
        m_dicomPort = freeTcpPort();
        // insert replaces any dicom_listener entry the minimal configuration may already hold, so
        // the port chosen above is the one the server is told to open.
        configuration.insert(QStringLiteral("dicom_listener"), QJsonObject{{QStringLiteral("port"), m_dicomPort}});
        // This is the virtual hook. The base does nothing, the collector fixture adds telemetry,
        // and the own-database fixture adds its database settings.
        configure(configuration);
        // The file is written into the server's folder under the name the server is started with,
        // and it must exist before the process starts.
        writeFile(QDir(m_folder.path()).filePath(QStringLiteral("drovaneconfig.json")),
                  QJsonDocument(configuration).toJson());
        // The fixture owns the process object for the whole test. Tests read its log, pid and exit
        // code through it, and program() picks the binary a subclass wants.
        m_server = std::make_unique<ServerProcess>(m_folder.path(), program());
        // arguments() is empty for the plain build and is --device 1 for the fake CUDA fixtures.
        m_server->start(arguments());
        // The control port line is awaited first. If it never comes, the server's whole output
        // goes into the failure message, so a start-up crash shows its cause.
        ASSERT_TRUE(m_server->waitForOutput(QStringLiteral("listening port: %1").arg(m_port)))
            << m_server->output().toStdString();
        // The DICOM port opens in a later stage than the control port.
        ASSERT_TRUE(m_server->waitForOutput(QStringLiteral("dicom listener started on port %1").arg(m_dicomPort)))
            << m_server->output().toStdString();
    }

    // This hook runs in SetUp between building the configuration and writing it. Overrides insert
    // their own top-level entries into the object they are given.
    virtual void configure(QJsonObject &) {}
    // This is the server binary to start, a path the build supplies as a macro. The fake CUDA
    // fixtures return another build's path.
    virtual QString program() const { return QStringLiteral(VISTREL_SERVER_BINARY); }
    // These are extra command-line arguments for the server process. They are empty for the plain
    // build.
    virtual QStringList arguments() const { return {}; }
    // This is the environment the python script runs in. The volume view walk reads
    // ROAD_DEVICE_CLASS and ROAD_TOLERANCE from it and falls back to cpu and 0 when they are not
    // set.
    virtual QProcessEnvironment walkEnvironment() const { return QProcessEnvironment::systemEnvironment(); }

    // Starts the script in the browser process, its output merged.
    void startWalk(QProcess &browser, const QString &script)
    {
        // The environment is set before start, so the script sees it from its first line.
        browser.setProcessEnvironment(walkEnvironment());
        // Merged channels put a Python traceback and the printed stations into one stream, in the
        // order they were written. Both walk and the stop test read that single stream.
        browser.setProcessChannelMode(QProcess::MergedChannels);
        // python3 -c runs the walk prelude and the given script as one program. The control port
        // and the DICOM port follow as sys.argv[1] and sys.argv[2], so every walk has base, call
        // and post whether or not it uses them.
        browser.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(walkPrelude) + script,
                                                           QString::number(m_port), QString::number(m_dicomPort)});
    }

    // The script's output; its exit code must be 0.
    QString walk(const QString &script)
    {
        // The process lives only for this call and is destroyed after waitForFinished at the
        // return.
        QProcess browser;
        startWalk(browser, script);
        // A script still running after 60 seconds fails this expectation, but the test goes on and
        // still reads whatever the script printed so far.
        EXPECT_TRUE(browser.waitForFinished(60000));
        // readAll after the finish returns everything on the merged channel. Stations printed
        // before a failing assert are therefore still in the output that callers search.
        const QString output = QString::fromUtf8(browser.readAll());
        // A nonzero exit code, from a failed assert or an uncaught exception, reports both the
        // script's output and the server's log, so either side's error can be seen.
        EXPECT_EQ(browser.exitCode(), 0) << output.toStdString() << m_server->output().toStdString();
        // Callers search this text for the stations the script printed, such as "road ok" or "view
        // ok".
        return output;
    }

    // This gives tests the pid and lets them wait for log lines themselves, as the stalled-reader
    // and stop tests do.
    ServerProcess &server() { return *m_server; }

    // The server's log once it has shut down.
    QString shutDown()
    {
        // runServer in the same folder with --cmd shutdown asks the running server to stop. The
        // started process is then expected to exit on its own with code 0.
        runServer(m_folder.path(), {QStringLiteral("--cmd"), QStringLiteral("shutdown")});
        EXPECT_TRUE(m_server->waitForExit());
        EXPECT_EQ(m_server->exitCode(), 0);
        // The returned log includes the lines written while shutting down. The device test and the
        // link test search this log.
        return m_server->output();
    }

private:
    // This folder is removed with its contents when the fixture is destroyed. It holds the
    // configuration file and everything the server stores.
    QTemporaryDir m_folder;
    // It stays zero until SetUp picks a free port.
    quint16 m_port = 0;
    quint16 m_dicomPort = 0;
    // It stays null until SetUp reaches the start, so server() and shutDown depend on SetUp having
    // got that far.
    std::unique_ptr<ServerProcess> m_server;
};

// The render node's volume view with its renderer in reach and, for a
// reference, the engine's octrees turned off before any volume is bound.
class ProbedVolumeView : public Nimbra::VolumeRenderContext
{
public:
    // When octrees is false, the member initialiser sets ZQ_OPTION_NO_OCTREES right after the base
    // constructor has made the renderer, so the option is in force before any volume is bound.
    // When octrees is true, turnedOff is ZQ_OK and the renderer keeps its default options.
    ProbedVolumeView(qint64 id, const std::shared_ptr<Nimbra::RenderDataContext> &dataContext, bool octrees)
        : VolumeRenderContext(id, dataContext),
          turnedOff(octrees ? ZQ_OK : zqEnableRendererOption(renderer(), ZQ_OPTION_NO_OCTREES))
    {
    }
    using VolumeRenderContext::renderer;

    // This holds the result of setting the option, so the test can check that the call succeeded.
    // The constructor sets it to ZQ_OK for the octree view.
    const ZqResult turnedOff;
};

// Beside the server, the render role inside this process, with data
// context 100 of session 1 to upload into.
class ServerRoadBesideRenderRole : public ServerRoad
{
protected:
    // The in-process render role is brought up before the server, so that session 1, page context
    // 10 and data context 100 already exist when the script runs. TearDown undoes these steps in
    // the reverse order.
    void SetUp() override
    {
        // This is a second temporary folder, apart from the server's own, for the slices, JSON and
        // frames that the octree walk leaves.
        ASSERT_TRUE(m_files.isValid());
        // Render settings are reset here and again in TearDown, so that settings left by one test
        // do not reach the next test in the same binary.
        Nimbra::Render::resetRenderSettings();
        // The object cache is sized from the machine's memory, and TearDown destroys it again.
        Tessal::ObjectCache::initialize(Tessal::CacheMemoryLimits::fromSystemMemory());
        Nimbra::Render::registerContextManagers();
        Nimbra::Render::registerRoutes();
        // Two kinds are registered under distinct names, one for each octree choice, and each
        // builds a ProbedVolumeView. The replay later creates one context of each kind.
        for (const bool octrees : {false, true})
            Nimbra::Render::registerRenderContextKind(kind(octrees), [octrees](qint64 id, const auto &dataContext) {
                // The lambda captures octrees by value, so each registered kind keeps its own
                // choice after the loop ends.
                return std::make_shared<ProbedVolumeView>(id, dataContext, octrees);
            });
        // Session id 1 matches the session=1 query that every replayed create and render request
        // carries.
        ASSERT_EQ(RenderTest::get("/session/create?id=1").status, 201);
        ASSERT_EQ(RenderTest::get("/pageContext/create?id=10&session=1").status, 201);
        // Data context 100 sits under page context 10 of session 1. uploadSeries and the replayed
        // create requests address it by that id.
        ASSERT_EQ(RenderTest::get("/dataContext/create?id=100&pageContext=10&session=1").status, 201);
        // The server starts last, after the in-process role is ready to receive uploads.
        ServerRoad::SetUp();
    }

    // Teardown runs in the reverse order of SetUp: the base fixture first, then the two render
    // kinds, the routes, the context managers and the cache, and last the settings.
    void TearDown() override
    {
        ServerRoad::TearDown();
        for (const bool octrees : {false, true})
            Nimbra::Render::unregisterRenderContextKind(kind(octrees));
        Nimbra::Render::clearRoutes();
        Nimbra::Render::unregisterContextManagers();
        Tessal::ObjectCache::destroy();
        Nimbra::Render::resetRenderSettings();
    }

    // The same name is used to register a kind, in the create route of the replay and as the
    // scoped trace label, so all three always agree.
    static QString kind(bool octrees)
    {
        return octrees ? QStringLiteral("probed-volume") : QStringLiteral("volume-without-octrees");
    }

    // This gives the path of a file in the folder whose path was handed to the script as folder.
    QString filePath(const QString &name) const { return QDir(m_files.path()).filePath(name); }

    // The whole file is read into memory. A file that cannot be opened fails the expectation and
    // yields an empty array, so the comparisons that use it fail too.
    QByteArray fileBytes(const QString &name) const
    {
        QFile file(filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        return file.readAll();
    }

    // The series' files as the storage role sends a volume to the render
    // role: every slice's geometry and rescale, then its stored values.
    void uploadSeries(const QString &uid) const
    {
        // Only slice-*.dcm is listed, sorted by name. The script names files with two-digit
        // numbers, slice-00 to slice-55 for its 56 slices, so name order is slice order.
        const QStringList names =
            QDir(m_files.path()).entryList({QStringLiteral("slice-*.dcm")}, QDir::Files, QDir::Name);
        // An empty list means the script wrote no slices, and nothing is sent.
        ASSERT_FALSE(names.isEmpty());
        // This holds one metadata object per slice, in slice order, for the volume description.
        QJsonArray images;
        // Each slice's image uid is paired with its raw stored bytes, which are uploaded after the
        // description has been accepted.
        QVector<QPair<Nimbra::DicomImageUid, QByteArray>> slices;
        for (const QString &name : names) {
            DcmFileFormat file;
            ASSERT_TRUE(file.loadFile(filePath(name).toLocal8Bit().constData()).good()) << name.toStdString();
            DcmDataset *dataset = file.getDataset();
            // The values start at zero so that an absent tag leaves a known value. read records
            // whether every lookup succeeded.
            Uint16 rows = 0, columns = 0, representation = 0;
            Float64 slope = 0, intercept = 0, thickness = 0, spacing[2] = {}, position[3] = {}, axes[6] = {};
            OFString sop;
            // The pointer points into the dataset's own pixel buffer and is valid only while file
            // lives. That is why the bytes are copied into a QByteArray within the same loop turn.
            const Uint16 *pixels = nullptr;
            unsigned long count = 0;
            // The lookups are chained with &&, so the first tag that is missing skips the rest.
            // Representation 1 means signed pixels, which is what the script's ct_files sets.
            bool read = dataset->findAndGetUint16(DCM_Rows, rows).good()
                        && dataset->findAndGetUint16(DCM_Columns, columns).good()
                        && dataset->findAndGetUint16(DCM_PixelRepresentation, representation).good()
                        && dataset->findAndGetFloat64(DCM_RescaleSlope, slope).good()
                        && dataset->findAndGetFloat64(DCM_RescaleIntercept, intercept).good()
                        && dataset->findAndGetFloat64(DCM_SliceThickness, thickness).good()
                        && dataset->findAndGetOFString(DCM_SOPInstanceUID, sop).good()
                        && dataset->findAndGetUint16Array(DCM_PixelData, pixels, &count).good();
            // Multi-valued tags are read one element at a time: two values for pixel spacing,
            // three for the position and six for the two direction cosines.
            for (unsigned long i = 0; i < 2; ++i)
                read = read && dataset->findAndGetFloat64(DCM_PixelSpacing, spacing[i], i).good();
            for (unsigned long i = 0; i < 3; ++i)
                read = read && dataset->findAndGetFloat64(DCM_ImagePositionPatient, position[i], i).good();
            for (unsigned long i = 0; i < 6; ++i)
                read = read && dataset->findAndGetFloat64(DCM_ImageOrientationPatient, axes[i], i).good();
            // count must be rows times columns 16-bit words. For an 80 x 72 slice that is 5760
            // values, or 11520 bytes.
            ASSERT_TRUE(read && representation == 1 && count == static_cast<unsigned long>(rows) * columns) << name.toStdString();

            // The metadata mirrors the stored slice: columns by rows, signed 16-bit pixels, and
            // the rescale slope and intercept, which are 1 and -1024 in the script's files.
            Tessal::ImageMetaData m(QSize(columns, rows), Tessal::PixelType::Signed16, float(slope), float(intercept));
            // The first three orientation values give the row direction and the last three give
            // the column direction.
            m.setAxes(Tessal::Vector3d(axes[0], axes[1], axes[2]), Tessal::Vector3d(axes[3], axes[4], axes[5]));
            m.setOrigin(Tessal::Vector3d(position[0], position[1], position[2]));
            // Rows apart, then columns apart.
            m.setPixelSpacing(QSizeF(spacing[1], spacing[0]));
            // The slice thickness comes from the file and is 1 mm in the octree walk's series.
            m.setThickness(thickness);
            // Frame 0 of the SOP instance names the slice. The same uid is used in the description
            // and in the upload query.
            const Nimbra::DicomImageUid image(QString::fromLatin1(sop.c_str()), 0);
            // The storage role's JSON codec turns the uid and the metadata into the form that the
            // render role's add/volume route reads.
            images.append(Nimbra::Storage::imageDataJson(image, m));
            // The copy takes count words at 2 bytes each, so the bytes outlive file at the end of
            // this loop turn.
            slices.append({image, QByteArray(reinterpret_cast<const char *>(pixels), int(count * 2))});
        }
        // The description is compact JSON with the images and the uid the server reported, so the
        // in-process model is stored under that same uid.
        const QByteArray description =
            QJsonDocument(QJsonObject{{"images", images}, {"uid", uid}}).toJson(QJsonDocument::Compact);
        // The description must be accepted before any slice is uploaded into the volume it names.
        ASSERT_EQ(RenderTest::renderRequest(Nimbra::Http::Post, "/dataContext/add/volume?id=100", description).status,
                  200);
        // The slices are uploaded in the same order as the description lists them.
        for (const auto &slice : slices) {
            QUrlQuery query;
            query.addQueryItem("id", "100");
            // The slice uid goes into the query as compact JSON, and FullyEncoded below escapes
            // its braces and quotes.
            query.addQueryItem("uid", QString::fromUtf8(QJsonDocument(slice.first.toJson()).toJson(QJsonDocument::Compact)));
            query.addQueryItem("volume", uid);
            ASSERT_EQ(RenderTest::renderRequest(Nimbra::Http::Post,
                                                "/dataContext/upload/slice?" + query.toString(QUrl::FullyEncoded),
                                                slice.second)
                          .status,
                      200);
        }
    }

    // This folder is made for each test. The octree walk fills it with slices, volume.json,
    // requests.json and frames.
    QTemporaryDir m_files;
};

// The browser walk logs in, opens the event socket with a one-time token, imports a file, uploads
// it and gets a 256 x 256 JPEG. The test checks each station in turn and then the engine's device
// lines in the log.
TEST_F(ServerRoad, BrowserWalksFromLoginToAJpegFrame)
{
    // No volume prelude is needed, because this walk sends the series to an image render context
    // rather than building a volume.
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(browserWalk));
    for (const char *station : {"imported", "uploaded", "frame", "road ok"})
        EXPECT_TRUE(output.contains(QLatin1String(station))) << station << "\n" << output.toStdString();
    // The render engine's own device queries, without a GPU.
    const QString log = shutDown();
    // On a machine without a GPU, the log must report exactly one device, the CPU, chosen as
    // device 0.
    for (const char *line : {"1 render devices found:", "#0 - CPU: performance index = ", "choosing device #0"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << "\n" << log.toStdString();
}

// The 40-slice series of the volume walk is sent to the server. The unit matrix the server reports
// must then equal, element by element, the layer matrix that a local renderer computes for the
// same grid.
TEST_F(ServerRoad, CtSeriesSentAsAVolumeComesBackWithItsGeometry)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(volumeWalk));
    // The printed line is "volume ok " followed by 16 numbers, so mid(ok + 10) skips those 10
    // characters.
    const int ok = output.indexOf(QStringLiteral("volume ok "));
    ASSERT_GE(ok, 0) << output.toStdString();
    // The server is stopped before the local engine work, since only the script's output is needed
    // from here on.
    shutDown();

    // The browser's camera and a renderer bound to the same series built here
    // (64 x 64 x 40 slices of 0.7 x 0.7 x 1.0 mm, resampled to 0.7 mm) share
    // one matrix.
    const QStringList reported = output.mid(ok + 10).section(QLatin1Char('\n'), 0, 0).trimmed().split(QLatin1Char(' '));
    // A 4 x 4 matrix printed row by row gives 16 values. Any other count means the line was cut or
    // malformed.
    ASSERT_EQ(reported.size(), 16) << output.toStdString();
    // The builder is freed by zqFreeVolume when the pointer leaves scope, and that includes an
    // early return from a failed assertion.
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume(zqCreateVolumeBuilder(), zqFreeVolume);
    // The grid is 64 x 64 x 40 with spacing 0.7, 0.7 and 1.0 mm, the same as the script's series
    // of 40 slices set 1 mm apart.
    ASSERT_EQ(zqSetVolumeGrid(volume.get(), 64, 64, 40, 0.7, 0.7, 1.0), ZQ_OK);
    // Each axis is resampled to 0.7 mm. The walk expects a z size of 58: its 57 steps of 0.7 mm
    // span 39.9 mm and overhang the 39 mm stack by 0.45 mm at each end.
    for (int32_t axis : {ZQ_AXIS_X, ZQ_AXIS_Y, ZQ_AXIS_Z})
        ASSERT_EQ(zqSetVolumeSpacing(volume.get(), axis, 0.7), ZQ_OK);
    // Storage is made so the volume can be bound as a layer. No voxel values are written, since
    // the matrix depends on the grid and spacing alone.
    ASSERT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    // The renderer is released by zqDestroyRenderer at the end of the scope.
    std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    // Binding the volume as layer 0 is what gives the renderer a layer matrix that can be read
    // back.
    ASSERT_EQ(zqSetRendererLayer(renderer.get(), 0, volume.get(), nullptr), ZQ_OK);
    double layerMatrix[16];
    ASSERT_EQ(zqGetLayerMatrix(renderer.get(), 0, layerMatrix), ZQ_OK);
    // The script printed each value with repr, which keeps a double at full precision, so a
    // tolerance of 1e-12 is enough.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(reported[i].toDouble(), layerMatrix[i], 1e-12) << i;
}

// Two users send the same Study, Series and SOP UIDs in both orders. For volumes, one user stores
// 100 and the other 900, and each histogram must begin and end at that user's own value. For
// frames at window 40/400, -1000 HU must come out as a mean below 30 and 1000 HU as a mean above
// 225.
TEST_F(ServerRoad, UsersSeeOnlyTheirOwnPixelsThroughTheRenderCaches)
{
    // The second-user prelude comes after the volume prelude. It only makes u2 and defines login,
    // while the cache walk also needs session, queue and send_volume from the earlier pieces.
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(secondUserPrelude) + QString::fromUtf8(foreignCacheWalk));
    for (const char *station : {"own volumes", "own frames"})
        EXPECT_TRUE(output.contains(QLatin1String(station))) << station << "\n" << output.toStdString();
    shutDown();
}

// The first sender of a 100-slice, 32 x 32 series is deleted 0.25 s after it starts. "second
// volume" is printed only after a second data context has reported a 32 x 32 x 100 volume.
TEST_F(ServerRoad, AVolumeSenderCancelledMidwayBlocksNoLaterSender)
{
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(abandonedVolumeWalk));
    EXPECT_TRUE(output.contains(QLatin1String("second volume"))) << output.toStdString();
    shutDown();
}

// No login prelude is used. The second-user prelude supplies login(), and the walk signs in user
// and u2 itself, because a user's second login ends their first.
TEST_F(ServerRoad, RefusalsComeInTheOwningRolesWords)
{
    // The walk expects 400 with the storage role's message for an empty import, 404 when u2
    // deletes user's data context, and 200 when user deletes it.
    const QString output = walk(QString::fromUtf8(secondUserPrelude) + QString::fromUtf8(refusalWalk));
    for (const char *station : {"empty import refused", "foreign data context refused"})
        EXPECT_TRUE(output.contains(QLatin1String(station))) << station << "\n" << output.toStdString();
    shutDown();
}

// The phantom's histogram must equal numpy's bincount of the stored values, from 24 (-1000 HU) to
// 1724 (700 HU). The red step clut must show the body's columns and leave air columns empty.
TEST_F(ServerRoad, CtPhantomIsViewedAsAVolume)
{
    // With the base environment, the walk falls back to device class cpu and tolerance 0 unless
    // these variables are already set.
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(volumeViewWalk));
    EXPECT_TRUE(output.contains(QLatin1String("view ok"))) << output.toStdString();
}

// The cut walk reuses view, clut, context, red and tolerance from the view walk, so the view walk
// must come before it in the script.
TEST_F(ServerRoad, CtPhantomIsCutByAContour)
{
    // The contour covers frame columns up to 40. Columns 0 to 38 must then be empty, and red
    // columns past 41 must stay red.
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(volumeViewWalk) + QString::fromUtf8(volumeCutWalk));
    EXPECT_TRUE(output.contains(QLatin1String("cut ok"))) << output.toStdString();
}

// Three 32 x 32 slices with one moved 8000 mm aside would need an 8032 x 8032 x 3 grid. At two
// bytes a voxel that is about 387 million bytes, well over the 100 MiB (104,857,600 bytes) the
// script lets the resident set grow.
TEST_F(ServerRoad, AVolumeOfAFewSlicesFarApartIsRefusedWithoutTakingMemory)
{
    // A Python assignment put first names server_pid, which the walk uses to read
    // /proc/<pid>/statm before and after the refused send.
    const QString pid = QStringLiteral("server_pid = %1\n").arg(server().pid());
    const QString output = walk(pid + QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(strayVolumeWalk));
    EXPECT_TRUE(output.contains(QLatin1String("stray volume refused"))) << output.toStdString();
}

// Perspective frusta with near at 0, below 0, or at 1e-9 with far at 1e12 must be refused, and so
// must curves with a missing z, nearly equal points or a non-number. After each refusal, an empty
// update must still give a PNG.
TEST_F(ServerRoad, ViewSettingsNoFrameCouldUseAreRefusedAtTheUpdate)
{
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(viewSettingRefusalWalk));
    EXPECT_TRUE(output.contains(QLatin1String("view settings ok"))) << output.toStdString();
}

TEST_F(ServerRoad, TableIsRemovedFromAVolumeViewAndComesBackOnUndo)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(tableRemovalWalk));
    EXPECT_TRUE(output.contains(QLatin1String("table ok"))) << output.toStdString();
}

// The project walk uses hu, data and context from the view walk. The point (48, 48) must hit
// within one voxel of the first solid slice, and (2, 2), over air, must give an empty object.
TEST_F(ServerRoad, FramePointsAreProjectedOntoTheViewedPhantom)
{
    // A project request on an image render context must be refused with 400 and its message.
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(volumeViewWalk) + QString::fromUtf8(volumeProjectWalk));
    EXPECT_TRUE(output.contains(QLatin1String("project ok"))) << output.toStdString();
}

// The same road on the server built with the tests' CUDA runtime, drawing
// on its device: the frame keeps to the software frame's picture within the
// maximum-intensity bound of 2 per channel.
class ServerRoadOnFakeCuda : public ServerRoad
{
protected:
    // This is a separate server build that carries the tests' CUDA runtime, with its path supplied
    // by the build as a macro.
    QString program() const override { return QStringLiteral(VISTREL_FAKE_CUDA_SERVER_BINARY); }
    // --device 1 picks the second entry of the device list, which the collector test shows is the
    // CUDA device after the software one.
    QStringList arguments() const override { return {QStringLiteral("--device"), QStringLiteral("1")}; }
    // The view walk is told to expect a gpu device and to allow up to 2 levels per channel of
    // difference from pure red on the body's columns.
    QProcessEnvironment walkEnvironment() const override
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ROAD_DEVICE_CLASS"), QStringLiteral("gpu"));
        environment.insert(QStringLiteral("ROAD_TOLERANCE"), QStringLiteral("2"));
        return environment;
    }
};

// This is the same view walk as the CPU test, but on the fake CUDA build with the looser
// tolerance.
TEST_F(ServerRoadOnFakeCuda, CtPhantomIsViewedAsAVolumeOnTheCudaPath)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(volumeViewWalk));
    EXPECT_TRUE(output.contains(QLatin1String("view ok"))) << output.toStdString();
}

// The walk stores its series, the reported volume, every request body and every frame. The test
// then rebuilds the volume in-process and replays each request on one view with octrees and one
// without. Each PNG must equal the server's bytes, and its RGBA pixels must equal Pillow's reading
// of them.
TEST_F(ServerRoadBesideRenderRole, VolumeFramesWithOctreesEqualTheEngineFramesWithoutThem)
{
    // A raw Python string literal keeps any backslash in the folder path as it is.
    const QString folder = QStringLiteral("folder = r\"%1\"\n").arg(m_files.path());
    const QString output = walk(folder + QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(octreeRoadWalk));
    // ASSERT, not EXPECT, because the files the rest of the test reads are complete only when the
    // whole walk passed.
    ASSERT_TRUE(output.contains(QLatin1String("octree road ok"))) << output.toStdString();

    // The same series built into a volume here has the geometry the
    // server reported.
    const QJsonObject volume = QJsonDocument::fromJson(fileBytes(QStringLiteral("volume.json"))).object();
    // The uid the server gave the volume is reused, so the in-process model is found under the
    // same key.
    const QString uid = volume.value("uid").toString();
    uploadSeries(uid);
    // find(100) returns the data context made in SetUp, into which uploadSeries just put the
    // model.
    const std::shared_ptr<Nimbra::VolumeModel> model = Nimbra::RenderDataContext::find(100)->volumeModel(uid);
    ASSERT_NE(model, nullptr);
    // The model's metadata and unit matrix, run through the same JSON codecs, must equal the
    // server's report, key for key.
    QJsonObject metaData = Nimbra::volumeMetadataToJson(model->metaData());
    metaData.insert("unitMatrix", Nimbra::matrix4x4ToJson(model->unitMatrix()));
    ASSERT_EQ(metaData, volume.value("metaData").toObject());

    // Every request the server's view had, replayed on the render node's
    // view with octrees and on one without: each frame equals the server's
    // PNG byte for byte, and its pixels equal Pillow's reading of it.
    const QJsonArray requests = QJsonDocument::fromJson(fileBytes(QStringLiteral("requests.json"))).array();
    // The first recorded request is the context creation, and the rest are renders numbered the
    // same way as the frame files.
    ASSERT_EQ(requests.first().toObject().value("route"), "create");
    for (const bool octrees : {false, true}) {
        SCOPED_TRACE(kind(octrees).toStdString());
        // The ids are 1 and 2, one per kind, and the findRenderContext lookups at the end use the
        // same ids.
        const int id = octrees ? 2 : 1;
        const QString route = QStringLiteral("/render/render?id=%1&session=1").arg(id);
        for (int i = 0; i < requests.size(); ++i) {
            const QByteArray body = requests.at(i).toObject().value("body").toString().toUtf8();
            // Request 0 creates the context of this kind in data context 100, with the same body
            // the server received.
            if (i == 0) {
                const QString create =
                    QStringLiteral("/render/create?id=%1&session=1&dataContext=100&type=%2").arg(id).arg(kind(octrees));
                ASSERT_EQ(RenderTest::renderRequest(Nimbra::Http::Post, create, body).status, 201);
                continue;
            }
            SCOPED_TRACE(i);
            const RenderTest::Reply reply = RenderTest::renderRequest(Nimbra::Http::Post, route, body);
            ASSERT_EQ(reply.status, 200) << reply.body.constData();
            // Frame file i belongs to request i, because the script named each frame len(requests)
            // - 1 right after recording its body.
            EXPECT_TRUE(reply.body == fileBytes(QStringLiteral("frame-%1.png").arg(i)));
            // RGBA8888 has the byte order of Pillow's RGBA, so both buffers can be compared four
            // bytes per pixel.
            const QImage frame = QImage::fromData(reply.body, "PNG").convertToFormat(QImage::Format_RGBA8888);
            const QByteArray pillow = fileBytes(QStringLiteral("frame-%1.rgba").arg(i));
            // Sizes are checked before the byte loop: 80 x 72 x 4 is 23040 bytes for a straight
            // frame, and 112 x 72 x 4 is 32256 bytes for a turned one.
            ASSERT_EQ(qsizetype(pillow.size()), qsizetype(frame.sizeInBytes()));
            int differing = 0;
            QString first;
            // The loop counts every differing pixel but keeps only the column and row of the first
            // one for the message.
            for (int p = 0; p < frame.width() * frame.height(); ++p) {
                if (std::memcmp(frame.constBits() + 4 * p, pillow.constData() + 4 * p, 4) == 0)
                    continue;
                if (differing++ == 0)
                    first = QStringLiteral("(%1, %2)").arg(p % frame.width()).arg(p / frame.width());
            }
            EXPECT_EQ(differing, 0) << "first at " << first.toStdString();
        }
    }

    // The view without octrees never built one; the default view, as the
    // server's, walked its rays through one.
    const auto &without = dynamic_cast<ProbedVolumeView &>(*Nimbra::Render::findRenderContext(1));
    // The no-octree option was set without error when this context was built.
    EXPECT_EQ(without.turnedOff, ZQ_OK);
    // The renderer's option bits still carry the no-octrees flag after every replayed request.
    EXPECT_TRUE(without.renderer()->options & ZQ_BIT_NO_OCTREES);
    // Without octrees, the first mask of layer 0 holds no octree, even after all the renders.
    EXPECT_EQ(without.renderer()->layers[0].masks[0]->octree, nullptr);
    const auto &with = dynamic_cast<ProbedVolumeView &>(*Nimbra::Render::findRenderContext(2));
    // The default kind did build an octree on the first mask of layer 0 while rendering.
    EXPECT_NE(with.renderer()->layers[0].masks[0]->octree, nullptr);
    // For the default kind, walking the link tree of layer 0 returns a node.
    EXPECT_NE(zqWalkLinkTree(with.renderer(), 0, -1), nullptr);
}

// The road with a telemetry collector on loopback. The render role's
// "/device/info" has no port of its own here; the start-up record carries
// the same device objects.
class ServerRoadWithCollector : public ServerRoad
{
protected:
    // This points the server's telemetry at the local HTTPS sink and gives it the sink's
    // certificate file, so the server can open the TLS connection to it.
    void configure(QJsonObject &configuration) override
    {
        configuration.insert(QStringLiteral("telemetry"),
                             QJsonObject{{QStringLiteral("url"), m_sink.url()},
                                         {QStringLiteral("ca_file"), m_sink.certificateFile()}});
    }

    // The render devices of the start-up record; empty when none came.
    QJsonArray startedDevices()
    {
        // The method asks the sink for its posted bodies, allowing up to 40 seconds, and scans
        // each body's event list. It returns the device array of the first application_started
        // record it finds.
        for (const QByteArray &body : m_sink.bodies(1, std::chrono::seconds(40)))
            for (const QJsonValue &event : QJsonDocument::fromJson(body).object().value(QStringLiteral("events")).toArray())
                if (event[QStringLiteral("event_type")].toString() == QLatin1String("application_started"))
                    return event[QStringLiteral("render_device")].toArray();
        // If no start-up record came, the result is an empty array, and the size checks in both
        // tests then fail.
        return {};
    }

    // The sink is built with the fixture, before SetUp runs, so its url and certificate exist when
    // configure reads them.
    HttpsSink m_sink;
};

// Built with or without the CUDA runtime, a machine without a GPU renders
// on the software device alone, and the road to a frame is the same.
TEST_F(ServerRoadWithCollector, PlainBuildListsOnlyTheSoftwareDevice)
{
    // If the sink did not start, the telemetry checks would mean nothing, so the test stops here.
    ASSERT_TRUE(m_sink.isRunning());
    // The browser walk runs to show that a frame comes out the same way with telemetry on.
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(browserWalk));
    EXPECT_TRUE(output.contains(QLatin1String("road ok"))) << output.toStdString();
    const QJsonArray devices = startedDevices();
    // Exactly one device must be listed on the plain build.
    ASSERT_EQ(devices.size(), 1) << QJsonDocument(devices).toJson().toStdString();
    const QJsonObject device = devices.first().toObject();
    EXPECT_EQ(device.value(QStringLiteral("type")).toString(), QStringLiteral("software"));
    EXPECT_EQ(device.value(QStringLiteral("name")).toString(), QStringLiteral("CPU"));
    // That single device must be marked as chosen for rendering.
    EXPECT_TRUE(device.value(QStringLiteral("choosed_for_render")).toBool());
    shutDown();
}

// The same list on the server with the tests' CUDA runtime names its device
// after the software one, chosen by --device.
class ServerRoadWithCollectorOnFakeCuda : public ServerRoadWithCollector
{
protected:
    // This fixture uses the fake CUDA build with --device 1, as ServerRoadOnFakeCuda does, but
    // with telemetry on.
    QString program() const override { return QStringLiteral(VISTREL_FAKE_CUDA_SERVER_BINARY); }
    QStringList arguments() const override { return {QStringLiteral("--device"), QStringLiteral("1")}; }
};

// No walk runs here. Only the start-up record is checked, then the server is shut down.
TEST_F(ServerRoadWithCollectorOnFakeCuda, DeviceListNamesTheCudaDeviceAfterTheSoftwareOne)
{
    const QJsonArray devices = startedDevices();
    // The software device and the CUDA device give two entries.
    ASSERT_EQ(devices.size(), 2) << QJsonDocument(devices).toJson().toStdString();
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("type")).toString(), QStringLiteral("software"));
    // The software device is listed first but is not the one chosen.
    EXPECT_FALSE(devices[0].toObject().value(QStringLiteral("choosed_for_render")).toBool());
    EXPECT_EQ(devices[1].toObject().value(QStringLiteral("type")).toString(), QStringLiteral("CUDA"));
    // The CUDA device, second in the list, is chosen, matching --device 1.
    EXPECT_TRUE(devices[1].toObject().value(QStringLiteral("choosed_for_render")).toBool());
    shutDown();
}

// This is the contour cut on the fake CUDA build, with the tolerance of 2 taken from
// walkEnvironment.
TEST_F(ServerRoadOnFakeCuda, CtPhantomIsCutByAContourOnTheCudaPath)
{
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(volumeViewWalk) + QString::fromUtf8(volumeCutWalk));
    EXPECT_TRUE(output.contains(QLatin1String("cut ok"))) << output.toStdString();
}

// Against scipy's and VTK's linear reslices, a plane turned 30 degrees must stay within 2 levels.
// A 7 mm slab must stay within the environment's tolerance, and at least 1, of numpy's maximum. A
// straight curve must stay within 2 levels of scipy's samples.
TEST_F(ServerRoadOnFakeCuda, CtPhantomIsCutByAnMprViewOnTheCudaPath)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(mprViewWalk));
    // "mpr ok, curved" is printed only after the plane, slab and curved checks have all passed.
    EXPECT_TRUE(output.contains(QLatin1String("mpr ok, curved"))) << output.toStdString();
}

// The walk calls /usr/bin/echoscu, which comes with DCMTK's tools. Without it the test is skipped
// instead of failing.
TEST_F(ServerRoad, AdministratorSetsWhoMayCallTheListener)
{
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/echoscu")))
        GTEST_SKIP() << "DCMTK's tools are not installed";
    // A second admin login must void the first key. u2 must get its own SCU title, and a C-ECHO
    // from PEER must be taken for user 1's title U1AE but not for NOPE.
    EXPECT_TRUE(walk(QString::fromUtf8(adminWalk)).contains(QLatin1String("admin ok")));
    shutDown();
}

// A listener with a backlog of 0 is filled by up to 16 non-blocking connects, so the next
// handshake never completes. Stopping the search 200 ms in must end it as failed within 2000 ms,
// and a search on the test PACS must then finish.
TEST_F(ServerRoad, PacsSearchStoppedWhileConnectingEndsAtOnceAndTheNextSearchAnswers)
{
    VISTREL_REQUIRE_PACS(pacs);
    // A JSON array is a Python list literal.
    const QString peer = QStringLiteral("pacs_host, pacs_port, pacs_title = %1\n")
                             .arg(QString::fromUtf8(QJsonDocument(QJsonArray{pacs.host, pacs.dicomPort, pacs.aeTitle})
                                                        .toJson(QJsonDocument::Compact)));
    // The PACS line goes first, so pacsStopWalk can name the test PACS when it adds the second
    // server.
    const QString output = walk(peer + QString::fromUtf8(loginPrelude) + QString::fromUtf8(pacsStopWalk));
    EXPECT_TRUE(output.contains(QLatin1String("pacs stop ok"))) << output.toStdString();
    shutDown();
}

// The link walk prints its three 22-character tokens after "link ok ". After shutdown the log must
// show the masked session query and none of the tokens.
TEST_F(ServerRoad, StudyViewLinkOpensWithItsRightsAndStaysOutOfTheLog)
{
    const QString output = walk(QString::fromUtf8(linkWalk));
    // A negative index means the walk never reached its last line, so there are no tokens to look
    // for.
    const int ok = output.indexOf(QStringLiteral("link ok "));
    ASSERT_GE(ok, 0) << output.toStdString();
    const QString log = shutDown();
    // The session request with link and deanonymization must appear in the log with both values
    // masked as ***.
    EXPECT_TRUE(log.contains(QStringLiteral("/session?link=***&deanonymization=***"))) << log.toStdString();
    // mid(ok + 8) skips "link ok " (8 characters), and the rest splits on spaces into the link,
    // deanonymization and download tokens.
    for (const QString &token : output.mid(ok + 8).trimmed().split(QLatin1Char(' ')))
        EXPECT_FALSE(log.contains(token)) << token.toStdString();
}

// This is the MPR walk on the software device, where the slab bound is 1 unless ROAD_TOLERANCE
// raises it.
TEST_F(ServerRoad, CtPhantomIsCutByAnMprView)
{
    const QString output =
        walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude) + QString::fromUtf8(mprViewWalk));
    EXPECT_TRUE(output.contains(QLatin1String("mpr ok"))) << output.toStdString();
}

// The walk opens a raw WebSocket with a 4096-byte receive buffer and stops reading it. It piles up
// pongs with 60000 pings, adds an import's events and logs out. The server must then reset the
// connection within 10 seconds.
TEST_F(ServerRoad, ConnectionOfAPageThatStoppedReadingEndsSoonAfterLogout)
{
    // The stalled-reader walk needs pydicom for its sample but not the volume prelude, so a bare
    // import is put between the pieces.
    const QString output = walk(QString::fromUtf8(loginPrelude) + QStringLiteral("import pydicom\n") +
                                QString::fromUtf8(stalledReaderWalk));
    EXPECT_TRUE(output.contains(QLatin1String("let go after"))) << output.toStdString();
    // The connection's thread has ended: its last line is written.
    ASSERT_TRUE(server().waitForOutput(QStringLiteral("new websocket")));
    // The walk opens only this one socket, so the first "new websocket" line carries its
    // connection number.
    const QRegularExpressionMatch opened =
        QRegularExpression(QStringLiteral("#(\\d+) new websocket")).match(server().output());
    ASSERT_TRUE(opened.hasMatch());
    // The closed line for that number must appear within 2 seconds. It is the last thing the
    // connection's thread writes.
    EXPECT_TRUE(server().waitForOutput(QStringLiteral("connection #%1 closed").arg(opened.captured(1)),
                                       std::chrono::seconds(2)))
        << server().output().toStdString();
    shutDown();
}

// Two zigzags of 13000 points, one across the frame and one along it, each run between 1 and 63.
// Each must be answered within 20 seconds with 200 or a 4xx, and each is undone with undo_all
// before the next.
TEST_F(ServerRoad, LongZigzagCutsAnswerWithinAFrameWait)
{
    const QString output = walk(QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                                + QString::fromUtf8(volumeViewWalk) + QString::fromUtf8(zigzagCutWalk));
    EXPECT_TRUE(output.contains(QLatin1String("zigzag ok"))) << output.toStdString();
}

// The endless edit walk runs without waiting for it. Once it prints "editing", SIGTERM goes to the
// server mid-edit, which must exit with code 0 within 15 seconds, after which the script reports
// the server gone.
TEST_F(ServerRoad, StopEndsTheServerWhileEditsRun)
{
    QProcess browser;
    startWalk(browser, QString::fromUtf8(loginPrelude) + QString::fromUtf8(volumePrelude)
                           + QString::fromUtf8(volumeViewWalk) + QString::fromUtf8(endlessEditsWalk));
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // The loop reads in one-second slices until the marker appears, the script ends, or 120
    // seconds pass. The phantom's import and send come before the marker.
    while (!output.contains("editing") && browser.state() != QProcess::NotRunning && waited.elapsed() < 120000) {
        browser.waitForReadyRead(1000);
        output += browser.readAll();
    }
    ASSERT_TRUE(output.contains("editing")) << output.toStdString() << server().output().toStdString();
    // Into the edits: the second one at the latest is running.
    QThread::msleep(1500);
    // SIGTERM is sent straight to the server's pid instead of through the shutdown command, so the
    // stop arrives while a 13000-point cut is being handled.
    ASSERT_EQ(::kill(pid_t(server().pid()), SIGTERM), 0);
    QElapsedTimer stopping;
    stopping.start();
    // An edit that ignored the stop held the server for minutes; the bound
    // leaves room for a loaded machine.
    EXPECT_TRUE(server().waitForExit(std::chrono::seconds(15))) << server().output().toStdString();
    // The bound is checked separately from waitForExit, so the time actually taken is reported.
    EXPECT_LT(stopping.elapsed(), 15000);
    EXPECT_EQ(server().exitCode(), 0);
    // The edit loop ends only when a request raises, so once the server is gone the script prints
    // its line and exits.
    EXPECT_TRUE(browser.waitForFinished(30000));
    output += browser.readAll();
    EXPECT_TRUE(output.contains("server gone")) << output.toStdString();
}

// A server on a database server of the test's own, whose user 1 has the
// personal peer PEER. The database ends every connection of the server, and
// later stops for ten seconds and starts again; the server is never started
// again.
class ServerRoadOnOwnDatabase : public ServerRoad
{
protected:
    // Set to true for PostgreSQL and false for MariaDB by the two subclasses below.
    explicit ServerRoadOnOwnDatabase(bool postgreSql)
        : m_postgreSql(postgreSql)
    {
    }

    // The private database server starts and the vistrel database is created through the probe.
    // Its name goes into the configuration, the server starts, and only then is user 1's personal
    // peer row inserted.
    void SetUp() override
    {
        startPrivateDatabaseServer(m_postgreSql, m_databaseServer);
        // A skip means no database server could be run here, and a fatal failure means the start
        // went wrong. In both cases SetUp leaves before touching the probe.
        if (IsSkipped() || HasFatalFailure())
            return;
        // This copy of the database server's connection settings is what configure later places in
        // the server's configuration.
        m_database = m_databaseServer->configuration();
        ASSERT_TRUE(m_probe.open(m_database));
        QSqlQuery create(m_probe.database());
        ASSERT_TRUE(create.exec(QStringLiteral("create database vistrel"))) << create.lastError().text().toStdString();
        // The probe is closed before the server starts and is reopened afterwards, with the new
        // database name.
        m_probe.close();
        // The name is added after the database exists, so both the server and the later probe
        // connect to vistrel.
        m_database.insert(QStringLiteral("name"), QStringLiteral("vistrel"));
        ServerRoad::SetUp();
        // A fatal failure in the base SetUp means the server did not come up, and the peer row
        // would have no server to serve it.
        if (HasFatalFailure())
            return;
        // The record the user's settings page makes.
        ASSERT_TRUE(m_probe.open(m_database));
        QSqlQuery peer(m_probe.database());
        // The peer is titled PEER at the loopback and called through USER-AE. The peer walk's
        // storescu sends from PEER to USER-AE at the listener's port.
        ASSERT_TRUE(peer.exec(QStringLiteral(
            "insert into USER_PACS_SERVER (USER_ID, NAME, RETRIEVE_MODE, SCU_AE_TITLE, SCP_AE_TITLE, SCP_ADDRESS, "
            "SCP_PORT, CHARACTER_SET) values (1, 'peer', 'C-MOVE', 'USER-AE', 'PEER', '127.0.0.1', 11112, '')")))
            << peer.lastError().text().toStdString();
    }

    // The probe is closed before the base teardown, so its connection does not outlive the test's
    // database server.
    void TearDown() override
    {
        m_probe.close();
        ServerRoad::TearDown();
    }

    // The database settings from SetUp, including the vistrel name, replace any database entry in
    // the minimal configuration.
    void configure(QJsonObject &configuration) override
    {
        configuration.insert(QStringLiteral("database"), m_database);
    }

    // Whether the server's database holds that many objects within 10 s.
    bool holdsObjects(int count)
    {
        // The method polls every 100 ms for up to 10 seconds, so objects that reach the table
        // shortly after storescu returns are still counted.
        QElapsedTimer waited;
        waited.start();
        QSqlQuery query(m_probe.database());
        do {
            // A failing query counts as "not yet", so polling goes on until the time runs out.
            if (query.exec(QStringLiteral("select count(*) from DICOM_OBJECT")) && query.next()
                && query.value(0).toInt() == count)
                return true;
            QThread::msleep(100);
        } while (waited.elapsed() < 10000);
        // It returns false when the count never matched within the 10 seconds.
        return false;
    }

    // The login and a store from the peer, the database up or away.
    void walkPeer(bool up, const char *sample)
    {
        // Two Python assignments go first, for example 'up, sample = False, "CT_small.dcm"', and
        // the peer walk branches on up.
        const QString output = walk(QStringLiteral("up, sample = %1, \"%2\"\n")
                                        .arg(up ? QStringLiteral("True") : QStringLiteral("False"),
                                             QLatin1String(sample))
                                    + QString::fromUtf8(personalPeerWalk));
        EXPECT_TRUE(output.contains(QLatin1String("peer walk ok"))) << output.toStdString();
    }

    // The peer is walked four times: with the database up, again after every other connection of
    // the server has been ended, while the database is stopped, and after it has started again.
    // The server process must stay running throughout.
    void walkThroughOutages()
    {
        walkPeer(true, "CT_small.dcm");
        // After the first store the table holds 1 object.
        EXPECT_TRUE(holdsObjects(1));

        // The probe ends the server's open connections to the database, and at least one must have
        // been open.
        ASSERT_GE(endOtherConnections(m_probe.database()), 1);
        // The MR sample is sent, with a new SOP instance UID from the walk, so the count must grow
        // to 2.
        walkPeer(true, "MR_small.dcm");
        EXPECT_TRUE(holdsObjects(2));

        // The outage is timed from before the stop, so the wait below keeps the database away
        // about ten seconds in all.
        QElapsedTimer down;
        down.start();
        // The probe's own connection is closed before the database server stops.
        m_probe.close();
        ASSERT_TRUE(m_databaseServer->stop());
        // While the database is stopped, the login must get 500 with databaseError and the store
        // must be answered "Rejected Transient".
        walkPeer(false, "CT_small.dcm");
        // The test waits out whatever is left of the ten seconds. If the walk already took longer,
        // max keeps the sleep at zero.
        QThread::msleep(std::max<qint64>(0, 10000 - down.elapsed()));
        ASSERT_TRUE(m_databaseServer->start());
        // After the restart, the same server process must serve the login and take the store
        // again.
        walkPeer(true, "CT_small.dcm");
        ASSERT_TRUE(m_probe.open(m_database));
        // The count must be 3: one object each from the first, second and last walks, and none
        // from the walk during the outage.
        EXPECT_TRUE(holdsObjects(3));
        // The server was never restarted and must still be running.
        EXPECT_EQ(server().process().state(), QProcess::Running);
        shutDown();
    }

private:

    // This chooses which private database server SetUp starts.
    const bool m_postgreSql;
    // This is started in SetUp, and stopped and started again in walkThroughOutages.
    std::unique_ptr<PrivateDatabaseServer> m_databaseServer;
    // These are the connection settings shared by the probe and by the server's configuration.
    QJsonObject m_database;
    // The test's own connection to the server's database.
    DatabaseProbe m_probe{QStringLiteral("road-probe")};
};

class ServerRoadOnOwnPostgreSql : public ServerRoadOnOwnDatabase
{
protected:
    // This fixture runs the same walk against PostgreSQL.
    ServerRoadOnOwnPostgreSql()
        : ServerRoadOnOwnDatabase(true)
    {
    }
};

class ServerRoadOnOwnMariaDb : public ServerRoadOnOwnDatabase
{
protected:
    // This fixture runs the same walk against MariaDB.
    ServerRoadOnOwnMariaDb()
        : ServerRoadOnOwnDatabase(false)
    {
    }
};

// The whole outage walk runs on PostgreSQL.
TEST_F(ServerRoadOnOwnPostgreSql, LostConnectionsAndAStoppedDatabaseLockNobodyOut)
{
    walkThroughOutages();
}

// The whole outage walk runs on MariaDB.
TEST_F(ServerRoadOnOwnMariaDb, LostConnectionsAndAStoppedDatabaseLockNobodyOut)
{
    walkThroughOutages();
}

} // namespace

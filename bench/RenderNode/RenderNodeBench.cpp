// JPEG frames (quality 90) of a 512 x 512 CT slice, the window alternating
// 40/400 and 50/350, from "/render/render" on a loopback render listener,
// beside Debian's Orthanc rendering the same file on
// /instances/{id}/frames/0/rendered in the same run: ms/frame over
// sequential keep-alive requests, then frames/s with parallel clients, each
// on its own connection (and, on our side, its own render context).
//
// The slice is CT_small scaled up 4x by python3/pydicom; /usr/sbin/Orthanc is started
// on free loopback ports with its storage in a temporary folder and stopped
// at the end.
//
// Usage: render-node-bench [sequential requests] [clients] [requests per client]
//        (default 300 8 60)

#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "Render/RequestProcessor.h"

#include "../BenchSupport.h"
#include "../HttpBenchClient.h"
#include "../RenderBenchSetup.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace HttpBenchClient;
using namespace RenderBenchSetup;

namespace {

using Clock = std::chrono::steady_clock;

// Writes <folder>/ct512.dcm (CT_small, pixels repeated 4x each way, spacing
// quartered, a new instance UID) and its stored values as little-endian
// int16 in <folder>/ct512.raw; prints the instance UID, slope, intercept.
const char *sliceScript = R"(
import sys, numpy, pydicom
from pydicom.uid import generate_uid
folder = sys.argv[1]
d = pydicom.dcmread('/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm')
stored = numpy.kron(d.pixel_array, numpy.ones((4, 4), dtype=d.pixel_array.dtype)).astype('<i2')
d.Rows, d.Columns = stored.shape
d.PixelSpacing = [float(v) / 4 for v in d.PixelSpacing]
d.SOPInstanceUID = generate_uid()
d.file_meta.MediaStorageSOPInstanceUID = d.SOPInstanceUID
d.PixelData = stored.tobytes()
d.save_as(folder + '/ct512.dcm')
stored.tofile(folder + '/ct512.raw')
print(d.SOPInstanceUID)
print(float(getattr(d, 'RescaleSlope', 1)))
print(float(getattr(d, 'RescaleIntercept', 0)))
)";

// Orthanc on free loopback ports, its storage in a folder of its own.
class OrthancYardstick
{
public:
    // Benchmarks JPEG frames from the render role against Orthanc rendering the same slice over
    // HTTP. A pydicom script writes the 512 x 512 DICOM file and its raw int16 pixels. The raw
    // pixels and the slope and intercept the script prints are loaded into the render side, one
    // render context per client. Orthanc is started on its own ports and the DICOM file is
    // uploaded to it. Both sides are then timed with the same helpers: sequential requests on one
    // keep-alive connection, then parallel clients started together. The render listener runs on
    // the application's event loop while runBench runs on a thread of its own.
    bool start(const QString &folder)
    {
        // Both ports come from freePort, so no fixed port can clash with another service on the
        // machine.
        m_httpPort = freePort();
        const quint16 dicomPort = freePort();
        QDir(folder).mkpath(QStringLiteral("storage"));
        const QString storage = QDir(folder).filePath(QStringLiteral("storage"));
        const QJsonObject config{{"Name", "render-node-bench"},
                                 {"StorageDirectory", storage},
                                 {"IndexDirectory", storage},
                                 {"Plugins", QJsonArray()},
                                 {"HttpServerEnabled", true},
                                 {"HttpPort", m_httpPort},
                                 {"RemoteAccessAllowed", false},
                                 {"AuthenticationEnabled", false},
                                 {"DicomServerEnabled", true},
                                 {"DicomAet", "BENCH"},
                                 {"DicomPort", dicomPort},
                                 {"KeepAlive", true}};
        const QString configPath = QDir(folder).filePath(QStringLiteral("orthanc.json"));
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0)
            return false;
        file.close();
        // stdout and stderr go together into orthanc.log, which runBench prints the tail of when
        // startup fails.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QDir(folder).filePath(QStringLiteral("orthanc.log")));
        m_process.start(QStringLiteral("/usr/sbin/Orthanc"), {configPath});
        if (!m_process.waitForStarted(10000)) {
            std::fprintf(stderr, "Orthanc: %s\n", qPrintable(m_process.errorString()));
            return false;
        }
        // Polls /system up to 600 times at 100 ms apart, about a minute in all, and gives up early
        // if the process has exited.
        for (int i = 0; i < 600; ++i) {
            if (m_process.state() != QProcess::Running) {
                std::fprintf(stderr, "Orthanc stopped: %s\n", qPrintable(m_process.errorString()));
                return false;
            }
            // A fresh client per attempt, because a connection refused before Orthanc listens
            // leaves the client unconnected.
            KeepAliveClient client(m_httpPort);
            if (client.isConnected() && client.request("GET", "/system").status == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void stop() { BenchSupport::stopProcess(m_process); }

    // Stopping in the destructor ends Orthanc on every early return from runBench, not only after
    // the measurements.
    ~OrthancYardstick() { stop(); }

    quint16 port() const { return m_httpPort; }

private:
    QProcess m_process;
    quint16 m_httpPort = 0;
};

// Request i uses row i % 2: even i gives 40/400 and odd i gives 50/350, so no two consecutive
// requests ask for the same window.
const char *windows[2][2] = {{"40", "400"}, {"50", "350"}};

// A render context on our listener: one client, one render context.
struct RenderSide
{
    quint16 port;

    // For i = 3 the body is {"window":{"l":50,"w":350},"jpeg_quality":90}.
    QByteArray body(int i) const
    {
        return QByteArray("{\"window\":{\"l\":") + windows[i % 2][0] + ",\"w\":" + windows[i % 2][1] +
               "},\"jpeg_quality\":90}";
    }

    Reply frame(KeepAliveClient &client, qint64 context, int i) const
    {
        // Session 1 matches the session loadImage created; context must be one that
        // setUpRenderSide made, which is 1 or 11 and up.
        return client.request("POST", "/render/render?id=" + QByteArray::number(context) + "&session=1", body(i));
    }
};

struct OrthancSide
{
    QByteArray instance;

    Reply frame(KeepAliveClient &client, int i) const
    {
        // Asks Orthanc for the same window and quality as RenderSide::body, so both sides encode
        // comparable frames.
        return client.request("GET",
                              "/instances/" + instance + "/frames/0/rendered?window-center=" + windows[i % 2][0] +
                                  "&window-width=" + windows[i % 2][1] + "&quality=90",
                              QByteArray(), "Accept: image/jpeg\r\n");
    }
};

// Seconds for `count` frames on one connection; negative on a failed frame.
double sequentialSeconds(quint16 port, int count, const std::function<Reply(KeepAliveClient &, int)> &frame)
{
    KeepAliveClient client(port);
    // Ten untimed warm-up frames come first, so connection setup and first-request costs stay out
    // of the measurement.
    for (int i = 0; i < 10; ++i)
        if (!isJpeg(frame(client, i)))
            return -1;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        if (!isJpeg(frame(client, i)))
            return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames per second of `clients` threads doing `count` frames each; negative
// on a failed frame.
double parallelFramesPerSecond(quint16 port, int clients, int count,
                               const std::function<Reply(KeepAliveClient &, int client, int i)> &frame)
{
    std::atomic<bool> failed{false};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            KeepAliveClient client(port);
            // One warm-up frame per client is sent before the clock starts. ready is raised even
            // when it fails, so the main thread never waits forever, and the failure still turns
            // the result negative.
            if (!isJpeg(frame(client, c, 1)))
                failed = true;
            ++ready;
            while (!go)
                std::this_thread::yield();
            // Once any client fails, every thread stops at its next check instead of finishing its
            // count.
            for (int i = 0; i < count && !failed; ++i)
                if (!isJpeg(frame(client, c, i)))
                    failed = true;
        });
    }
    // The clock starts only after every client has connected and warmed up. It stops after the
    // last join, so the slowest client sets the time.
    while (ready < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = Clock::now();
    go = true;
    for (auto &thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Warm-up frames are not counted: 8 clients x 60 frames finishing in 2 s give 240 frames/s.
    return failed ? -1 : clients * count / seconds;
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // The load averages before and after are printed to show whether other work on the machine may
    // have skewed the figures.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// The render side's session, data context, announced and uploaded slice,
// and render contexts 1 (sequential) and 11.. (one per parallel client).
bool setUpRenderSide(quint16 port, const QString &folder, const QStringList &slice, int clients)
{
    QFile raw(QDir(folder).filePath(QStringLiteral("ct512.raw")));
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pixels = raw.readAll();
    // The script's output lines are the instance UID, the slope and the intercept, in that order.
    const Nimbra::DicomImageUid uid(slice.value(0), 0);
    const QJsonObject data = Nimbra::imageMetadataToJson(Tessal::ImageMetaData(
        QSize(512, 512), Tessal::PixelType::Signed16, slice.value(1).toFloat(), slice.value(2).toFloat()));

    KeepAliveClient client(port);
    if (!loadImage(client, uid, data, pixels))
        return false;
    const QByteArray create = compact({{"image", uid.toJson()}, {"size", QJsonObject{{"w", 512}, {"h", 512}}}});
    // Index 0 makes context 1 for the sequential run, and index k makes 10 + k. With 8 clients
    // that is 11 to 18, which runBench reaches as 11 + c for c from 0 to 7.
    for (int id = 0; id <= clients; ++id) {
        const int context = id == 0 ? 1 : 10 + id;
        const Reply made = client.request(
            "POST", "/render/create?id=" + QByteArray::number(context) + "&session=1&dataContext=100&type=image", create);
        if (made.status != 201) {
            std::fprintf(stderr, "render/create: %d %s\n", made.status, made.body.constData());
            return false;
        }
    }
    return true;
}

QByteArray uploadToOrthanc(quint16 port, const QString &folder)
{
    QFile file(QDir(folder).filePath(QStringLiteral("ct512.dcm")));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    KeepAliveClient client(port);
    const Reply reply = client.request("POST", "/instances", file.readAll());
    // Orthanc's instance id is read from the "ID" field; a failed open or a reply without it
    // yields an empty array, which runBench treats as failure.
    return QJsonDocument::fromJson(reply.body).object().value(QLatin1String("ID")).toString().toLatin1();
}

QString frameSize(const Reply &reply)
{
    const QImage image = QImage::fromData(reply.body, "JPEG");
    return QStringLiteral("%1x%2 %3").arg(image.width()).arg(image.height()).arg(reply.body.size());
}

int runBench(quint16 ownPort, const QString &folder, int sequential, int clients, int perClient)
{
    // The script must print exactly three lines; anything else means the DICOM and raw files
    // cannot be relied on.
    const QStringList slice = BenchSupport::runPython(sliceScript, {folder});
    if (slice.size() != 3) {
        std::fprintf(stderr, "the 512x512 slice was not made\n");
        return 1;
    }
    if (!setUpRenderSide(ownPort, folder, slice, clients)) {
        std::fprintf(stderr, "the render side was not set up\n");
        return 1;
    }
    OrthancYardstick orthanc;
    const QString orthancFolder = QDir(folder).filePath(QStringLiteral("orthanc"));
    if (!orthanc.start(orthancFolder)) {
        QFile log(QDir(orthancFolder).filePath(QStringLiteral("orthanc.log")));
        log.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "Orthanc did not start:\n%s\n", log.readAll().right(2000).constData());
        return 1;
    }
    const OrthancSide theirs{uploadToOrthanc(orthanc.port(), folder)};
    if (theirs.instance.isEmpty()) {
        std::fprintf(stderr, "the slice was not stored in Orthanc\n");
        return 1;
    }
    const RenderSide ours{ownPort};

    {
        // Prints one frame from each side in an inner scope, so these connections are closed
        // before timing begins.
        KeepAliveClient own(ownPort), their(orthanc.port());
        std::printf("frame (w x h, JPEG bytes): ours %s, Orthanc %s\n", qPrintable(frameSize(ours.frame(own, 1, 0))),
                    qPrintable(frameSize(theirs.frame(their, 0))));
    }
    std::printf("load before: %s\n", loadAverage().constData());

    const double ownSequential = sequentialSeconds(
        ownPort, sequential, [&](KeepAliveClient &client, int i) { return ours.frame(client, 1, i); });
    const double theirSequential = sequentialSeconds(
        orthanc.port(), sequential, [&](KeepAliveClient &client, int i) { return theirs.frame(client, i); });
    const double ownParallel = parallelFramesPerSecond(
        ownPort, clients, perClient, [&](KeepAliveClient &client, int c, int i) { return ours.frame(client, 11 + c, i); });
    const double theirParallel = parallelFramesPerSecond(
        orthanc.port(), clients, perClient, [&](KeepAliveClient &client, int, int i) { return theirs.frame(client, i); });
    // Orthanc is stopped before results are printed; the destructor calling stop again follows.
    orthanc.stop();
    if (ownSequential < 0 || theirSequential < 0 || ownParallel < 0 || theirParallel < 0) {
        std::fprintf(stderr, "a frame failed (ours %g %g, Orthanc %g %g)\n", ownSequential, theirSequential, ownParallel,
                     theirParallel);
        return 1;
    }

    const double ownMs = ownSequential * 1e3 / sequential;
    const double theirMs = theirSequential * 1e3 / sequential;
    std::printf("%-42s %10s %10s %8s\n", "512x512 CT, JPEG q90, keep-alive", "ours", "Orthanc", "ratio");
    // Lower is better: 4 ms for ours against 10 ms for Orthanc prints 0.40x.
    std::printf("%-42s %10.3f %10.3f %7.2fx  (time, ours/Orthanc; aim <= 0.5)\n",
                qPrintable(QStringLiteral("ms/frame, %1 sequential").arg(sequential)), ownMs, theirMs, ownMs / theirMs);
    // This divides Orthanc's rate by ours, which gives the same time ratio as the row above: 240
    // against 120 frames/s prints 0.50x.
    std::printf("%-42s %10.1f %10.1f %7.2fx  (time, ours/Orthanc = Orthanc fps/our fps)\n",
                qPrintable(QStringLiteral("frames/s, %1 clients x %2").arg(clients).arg(perClient)), ownParallel,
                theirParallel, theirParallel / ownParallel);
    std::printf("load after: %s  (%d cores)\n", loadAverage().constData(), int(std::thread::hardware_concurrency()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QGuiApplication is constructed, so no display is needed; a QGuiApplication is
    // used for QImage's JPEG decoding in frameSize.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int sequential = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 300;
    // The client count is held between 1 and 64, and each client needs its own render context,
    // numbered 11 upward.
    const int clients = argc > 2 ? std::clamp(QByteArray(argv[2]).toInt(), 1, 64) : 8;
    const int perClient = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : 60;

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The folder outlives the lambda because runOnRenderListener joins the bench thread before
    // returning.
    return runOnRenderListener(app, [&](quint16 port) {
        return runBench(port, folder.path(), sequential, clients, perClient);
    });
}

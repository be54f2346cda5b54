// A synthetic 512 x 512 x 300 signed 16-bit CT (0.7 mm pixels, slices 1.0 mm
// apart) announced as a volume and uploaded slice by slice to a loopback
// render listener, beside scipy.ndimage.zoom (order 1) of the same stack to
// the same 0.7 mm grid in the same run (python3-scipy from the
// distribution). The same build without HTTP, straight through the volume
// reconstruction, is timed too, so the HTTP share shows apart. Figures are
// seconds and megabytes of slices per second.
//
// Usage: volume-load-bench [repetitions]   (default 3)

#include "Imaging/3D/VolumeReconstructionContext.h"
#include "Json/DicomImageUid.h"
#include "Json/MetadataCodecs.h"

#include "../BenchSupport.h"
#include "../HttpBenchClient.h"
#include "../RenderBenchSetup.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace HttpBenchClient;
using namespace RenderBenchSetup;

namespace {

// The script also hard-codes the 300 x 512 x 512 stack shape.
constexpr int side = 512, slices = 300;
// Pixels are 0.7 mm square and slices are 1.0 mm apart, so the z axis is resampled to 0.7 mm.
constexpr double pixel = 0.7, gap = 1.0;

// The script times zooming the 300-slice stack to depth slices, where depth arrives as the third
// argument, and prints one "zoom seconds" line.
const char *pythonScript = R"(
import sys, timeit, numpy as np
from scipy import ndimage
folder, reps, depth = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stack = np.fromfile(folder + '/ct.raw', dtype='<i2').reshape(300, 512, 512)
print('zoom', min(timeit.repeat(lambda: ndimage.zoom(stack, (depth / 300, 1, 1), order=1), number=1, repeat=reps)))
)";

Tessal::ImageMetaData sliceMetaData(int z)
{
    // Each slice is declared 512 x 512 signed 16-bit with factor 1 and offset -1024, so the stored
    // values below map to CT values by subtracting 1024.
    Tessal::ImageMetaData m(QSize(side, side), Tessal::PixelType::Signed16, 1.0f, -1024.0f);
    m.setAxes(Tessal::Vector3d(1, 0, 0), Tessal::Vector3d(0, 1, 0));
    // The origin is -256 pixels * 0.7 mm = -179.2 mm, which centres the grid on 0. Slice z sits at
    // z * 1.0 mm.
    m.setOrigin(Tessal::Vector3d(-179.2, -179.2, gap * z));
    m.setPixelSpacing(QSizeF(pixel, pixel));
    return m;
}

// A body-like ellipse with a bone, stored values (intercept -1024).
std::vector<QByteArray> syntheticCt()
{
    // Stored values are 0 for air, 1064 ± 30 for tissue and 2224 for bone, which become -1024,
    // about 40 and 1200 through the offset; unlike the engine bench, no noise is added.
    std::vector<QByteArray> stack;
    for (int z = 0; z < slices; ++z) {
        // The uninitialised buffer is fully written by the loop below, 2 bytes for each of the 512
        // * 512 pixels.
        QByteArray bytes(side * side * 2, Qt::Uninitialized);
        auto *values = reinterpret_cast<qint16 *>(bytes.data());
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double dx = (x - 256.0) / 220.0, dy = (y - 256.0) / 160.0;
                const double r = dx * dx + dy * dy;
                int value = 0;
                if (r < 1.0)
                    value = 1064 + int(30 * std::sin(z * 0.05 + x * 0.02));
                if (r < 0.05 + 0.01 * std::sin(z * 0.1))
                    value = 2224;
                values[y * side + x] = qint16(value);
            }
        stack.push_back(bytes);
    }
    return stack;
}

// The uid's compact JSON is percent-encoded so that it can travel as a query parameter value.
QByteArray uidText(const Nimbra::DicomImageUid &uid) { return QUrl::toPercentEncoding(compact(uid.toJson())); }

// One whole volume over HTTP into data context id; false when a step fails.
bool loadOverHttp(quint16 port, int id, const std::vector<QByteArray> &stack)
{
    KeepAliveClient client(port);
    // The data context is created under the page context 10 and session 1 that runBench made
    // beforehand, and anything other than 201 ends the load.
    if (client.request("GET", QByteArray("/dataContext/create?id=") + QByteArray::number(id) + "&pageContext=10&session=1")
            .status != 201)
        return false;
    // All 300 slices are announced at once, each with uid 1.2.3.z and its metadata, before any
    // pixels are sent.
    QJsonArray images;
    for (int z = 0; z < slices; ++z)
        images.append(QJsonObject{{"uid", Nimbra::DicomImageUid(QStringLiteral("1.2.3.%1").arg(z), 0).toJson()},
                                  {"data", Nimbra::imageMetadataToJson(sliceMetaData(z))}});
    // The volume uid is "V" followed by the id, and its hex form is sent as the source. Because
    // the id changes on each run, no earlier volume matches.
    const QByteArray volume = "V" + QByteArray::number(id);
    const QByteArray query = "?id=" + QByteArray::number(id);
    Reply reply = client.request("POST", "/dataContext/add/volume" + query,
                                 compact({{"images", images},
                                          {"uid", QString::fromLatin1(volume)},
                                          {"source", QString::fromLatin1(volume.toHex())}}));
    // Each reply must be 200 and mention "required" before the next slice goes out. For z = 0 this
    // checks the announcement's reply; after the loop, the last slice's reply must mention
    // "metaData" instead.
    for (int z = 0; z < slices; ++z) {
        if (reply.status != 200 || !reply.body.contains("required")) {
            std::fprintf(stderr, "slice %d: %d %s\n", z, reply.status, reply.body.left(200).constData());
            return false;
        }
        const Nimbra::DicomImageUid uid(QStringLiteral("1.2.3.%1").arg(z), 0);
        reply = client.request("POST", "/dataContext/upload/slice" + query + "&uid=" + uidText(uid) + "&volume=" + volume,
                               stack[size_t(z)]);
    }
    return reply.status == 200 && reply.body.contains("metaData");
}

// This builds the same volume directly: the metadata in slice order with identity ordering, then
// builder creation, allocation and every slice. It succeeds when a volume results.
bool loadInProcess(const std::vector<QByteArray> &stack)
{
    QVector<Tessal::ImageMetaData> metaDatas;
    QVector<int> order;
    for (int z = 0; z < slices; ++z) {
        metaDatas.append(sliceMetaData(z));
        order.append(z);
    }
    Tessal::VolumeReconstructionContext context(metaDatas, order, 1);
    if (!context.createBuilder() || !context.allocateVolume(0))
        return false;
    for (int z = 0; z < slices; ++z)
        if (!context.addSlice(z, stack[size_t(z)].constData(), stack[size_t(z)].size()))
            return false;
    return !context.volume().isNull();
}

int runBench(quint16 port, const QString &folder, int repetitions)
{
    const std::vector<QByteArray> stack = syntheticCt();
    // The slices are concatenated into one raw file in z order, which is the layout the script's
    // reshape expects.
    QByteArray raw;
    for (const QByteArray &slice : stack)
        raw += slice;
    if (!BenchSupport::saveFile(folder + "/ct.raw", raw.constData(), raw.size()))
        return 1;
    // depth = floor(300 * 1.0 / 0.7) + 1 = floor(428.57) + 1 = 429 slices, the same count the
    // script is asked to zoom to.
    const int depth = int(std::floor(slices * gap / pixel)) + 1;
    const QStringList theirs = BenchSupport::runPython(pythonScript, {folder, QString::number(repetitions),
                                                                      QString::number(depth)});
    if (theirs.isEmpty() || !theirs.first().startsWith(QLatin1String("zoom ")))
        return 1;
    // mid(5) skips the "zoom " prefix checked just above.
    const double zoom = theirs.first().mid(5).toDouble();

    // Session 1 and page context 10 are created once, and every loadOverHttp reuses them.
    KeepAliveClient setup(port);
    if (setup.request("GET", "/session/create?id=1").status != 201 ||
        setup.request("GET", "/pageContext/create?id=10&session=1").status != 201)
        return 1;
    // ok is sticky: after one failed load, the && skips later loads, which are still timed, and
    // the program exits with 1.
    bool ok = true;
    int id = 100;
    // Each run builds under a new volume uid, so no cached volume answers.
    const double http = BenchSupport::bestSeconds(repetitions, [&] { ok = ok && loadOverHttp(port, id++, stack); });
    const double direct = BenchSupport::bestSeconds(repetitions, [&] { ok = ok && loadInProcess(stack); });
    if (!ok)
        return 1;
    // The slices total 300 * 512 * 512 * 2 bytes, about 157.3 MB. This is the base for every MB/s
    // figure, the zoom's included.
    const double megabytes = raw.size() / 1e6;
    std::printf("512x512x300 int16 at 0.7/0.7/1.0 mm built to %d slices at 0.7 mm\n", depth);
    std::printf("%-34s %8.3f s %8.1f MB/s\n", "upload over loopback HTTP", http, megabytes / http);
    std::printf("%-34s %8.3f s %8.1f MB/s\n", "same build without HTTP", direct, megabytes / direct);
    // The HTTP share is the difference between the two best times, each measured separately.
    std::printf("%-34s %8.3f s\n", "HTTP share", http - direct);
    std::printf("%-34s %8.3f s %8.1f MB/s\n", "scipy.ndimage.zoom order 1", zoom, megabytes / zoom);
    // The ratios are time over time, so values above 1 mean slower than the scipy zoom.
    std::printf("time ours/theirs: with HTTP %.2f, without HTTP %.2f\n", http / zoom, direct / zoom);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // toInt gives 0 for a non-number, which the max raises to 1 repetition.
    const int repetitions = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 3;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    // The listener's port is passed to runBench, and runBench's code becomes the program's exit
    // status.
    return runOnRenderListener(app, [&](quint16 port) { return runBench(port, folder.path(), repetitions); });
}

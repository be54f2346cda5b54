// Builds a synthetic 512 x 512 x 300 16-bit CT at 0.5 x 0.5 x 0.8 mm into a
// 0.5 mm volume slice by slice, and counts its histogram, beside
// scipy.ndimage.zoom (order 1, the same 481 slices) and numpy.bincount on
// the same data in the same run (python3 with python3-scipy and numpy from
// the distribution). The engine runs on the core thread pool capped at 1 and
// at 8 threads. Figures are milliseconds and output megabytes per second.
//
// Usage: volume-engine-bench [repetitions]   (default 3)

#include "Imaging/3D/EngineThreadPool.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "VolumeEngine/ZqEngine.h"
#include "../BenchSupport.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using BenchSupport::bestSeconds;
using namespace Tessal;

// The Python script hard-codes the same 300 x 512 x 512 shape in its reshape, so these sizes and
// the script must change together.
constexpr int width = 512, height = 512, slices = 300;

// Prints "name seconds" per measurement.
const char *pythonScript = R"(
import sys, timeit, numpy as np
from scipy import ndimage
folder, reps = sys.argv[1], int(sys.argv[2])
def best(f):
    return min(timeit.repeat(f, number=1, repeat=reps))
stack = np.fromfile(folder + '/ct.raw', dtype='<i2').reshape(300, 512, 512)
print('zoom', best(lambda: ndimage.zoom(stack, (481 / 300, 1, 1), order=1)))
built = np.fromfile(folder + '/built.raw', dtype='<i2') + 1024
print('bincount', best(lambda: np.bincount(built, minlength=4096)))
)";

// A body-like ellipse of soft tissue with bones and noise, -1024 outside.
std::vector<int16_t> syntheticCt()
{
    // Voxels are laid out z first, then y, then x, which is the order the script's reshape(300,
    // 512, 512) reads from ct.raw.
    std::vector<int16_t> ct(size_t(width) * height * slices);
    // The linear congruential generator starts from a fixed seed, so every run builds identical
    // data and the timings compare like with like.
    uint32_t noise = 12345;
    size_t i = 0;
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                noise = noise * 1664525u + 1013904223u;
                // These are normalised ellipse coordinates with half-axes of 220 and 160 pixels
                // around (256, 256). For example, x = 476, y = 256 gives r = 1, which lies just
                // outside the body.
                const double dx = (x - 256.0) / 220.0, dy = (y - 256.0) / 160.0;
                const double r = dx * dx + dy * dy;
                int value = -1024;
                if (r < 1.0)
                    value = 40 + int(30 * std::sin(z * 0.05 + x * 0.02));
                // The bone core, where r is below about 0.04 to 0.06 depending on z, overrides the
                // tissue value set just above.
                if (r < 0.05 + 0.01 * std::sin(z * 0.1))
                    value = 1200;
                // noise >> 28 keeps the top 4 bits (0..15), so every voxel, air included, moves by
                // -8..7; air therefore spans -1032..-1017.
                ct[i++] = int16_t(value + int(noise >> 28) - 8);
            }
    return ct;
}

struct Built
{
    // The deleter zqFreeVolume frees the volume when a Built leaves scope or is reset. A default
    // Built holds null, which callers test for failure.
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume{nullptr, zqFreeVolume};
};

// Creates, places and fills one volume; the pool stays with the caller.
Built buildVolume(const std::vector<int16_t> &ct, ZqThreadPool *pool)
{
    // Any failure, in creating storage or in adding any slice, returns an empty Built and drops
    // the partial volume through its deleter.
    Built b;
    b.volume.reset(zqCreateVolumeBuilder());
    ZqVolume *v = b.volume.get();
    zqSetVolumeValueOffset(v, 1);
    // The range -1024..3071 spans 4096 values, matching the 4096 histogram bins counted in main.
    zqSetVolumeValueRange(v, -1024, 3071);
    zqSetVolumeGrid(v, width, height, slices, 0.5, 0.5, 0.8);
    // The grid is declared with 0.8 mm slices and the z spacing is then set to 0.5 mm, so the
    // output depth comes from the engine and is read back in main rather than computed here.
    zqSetVolumeSpacing(v, ZQ_AXIS_Z, 0.5);
    zqSetVolumeThreadPool(v, pool);
    if (zqCreateVolumeStorage(v, 0, 0) != ZQ_OK)
        return Built();
    for (int z = 0; z < slices; ++z)
        if (zqAddVolumeSlice(v, ct.data() + size_t(z) * width * height, ZQ_VOXEL_INT16) != ZQ_OK)
            return Built();
    return b;
}

// The manager singleton is destroyed before the cap is set and then recreated, so the new instance
// starts with the new thread count before the engine pool is made.
void useThreads(int threads)
{
    Multiprocessing::ThreadPoolManager::destroyInstance();
    Multiprocessing::ThreadPoolManager::setMaxThreadCount(threads);
    Multiprocessing::ThreadPoolManager::instance();
}

// The ratio is our time over theirs, so 0.2 s against 0.1 s prints 2.00x and values above 1 mean
// slower than the yardstick.
void report(const char *what, int threads, double ours, double theirs, const char *yardstick, double megabytes)
{
    std::printf("%-28s %d thr %8.1f ms %8.1f MB/s   %-9s %8.1f ms   ratio %5.2fx\n", what, threads, ours * 1e3,
                megabytes / ours, yardstick, theirs * 1e3, ours / theirs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const std::vector<int16_t> ct = syntheticCt();
    // This untimed build without a pool gives the depth and the built voxels that the script's
    // bincount counts.
    Built reference = buildVolume(ct, nullptr);
    if (!reference.volume)
        return 1;
    const int32_t depth = zqGetVolumeSize(reference.volume.get(), ZQ_AXIS_Z);
    std::vector<int16_t> built(size_t(width) * height * depth);
    if (zqReadVolume(reference.volume.get(), built.data(), ZQ_VOXEL_INT16) != ZQ_OK)
        return 1;
    // The reference volume is freed before any timing, so its memory is not held during the
    // measured builds.
    reference.volume.reset();
    if (!BenchSupport::saveFile(folder.filePath(QStringLiteral("ct.raw")), ct.data(), qint64(ct.size()) * 2)
        || !BenchSupport::saveFile(folder.filePath(QStringLiteral("built.raw")), built.data(),
                                   qint64(built.size()) * 2))
        return 1;
    // The script prints "name seconds" lines. Only lines that split into exactly two fields are
    // kept, and both expected keys must be present or the program exits with 1.
    const QStringList lines = BenchSupport::runPython(pythonScript, {folder.path(), QString::number(repetitions)});
    QHash<QString, double> theirs;
    for (const QString &line : lines) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            theirs.insert(parts.at(0), parts.at(1).toDouble());
    }
    if (!theirs.contains(QStringLiteral("zoom")) || !theirs.contains(QStringLiteral("bincount")))
        return 1;

    // This is the size of the built output: 512 * 512 * depth * 2 bytes, so 481 slices give about
    // 252.2 MB. It also serves as the histogram's throughput base because the histogram reads that
    // volume.
    const double outputMegabytes = double(built.size()) * 2 / 1e6;
    std::printf("512x512x300 int16 at 0.5/0.5/0.8 mm built to %d slices at 0.5 mm\n", depth);
    for (int threads : {1, 8}) {
        useThreads(threads);
        ZqThreadPool *pool = createEngineThreadPool();
        // Each timed pass creates, fills and frees a whole volume inside the lambda, so freeing is
        // part of the measured time.
        const double build = bestSeconds(repetitions, [&] { Built b = buildVolume(ct, pool); });
        report("volume build slice by slice", threads, build, theirs.value(QStringLiteral("zoom")),
               "scipy zoom", outputMegabytes);
        // A separate volume built on the same pool is used for the histogram timing, with counts
        // giving one bin per value from -1024 to 3071.
        Built b = buildVolume(ct, pool);
        std::vector<uint32_t> counts(4096);
        const double histogram = bestSeconds(repetitions, [&] {
            zqGetVolumeHistogram(b.volume.get(), counts.data(), -1024, 3071);
        });
        report("histogram -1024..3071", threads, histogram, theirs.value(QStringLiteral("bincount")), "bincount",
               outputMegabytes);
        // The volume was given this pool, so it is released before the pool is destroyed.
        b.volume.reset();
        destroyEngineThreadPool(pool);
    }
    return 0;
}

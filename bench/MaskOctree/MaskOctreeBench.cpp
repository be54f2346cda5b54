// Layer-mask octrees: on a 512 x 512 x 300 CT-like phantom with a random
// cut, the full octree build with its visibility flags, and the rebuild after
// a 64^3 box edit, on 1 and 8 threads; beside numpy 4^3 block min/max pooling
// with the one-voxel margin from scipy.ndimage minimum/maximum filters, on the
// same array in the same run (for the box, on the box grown by the margin).
// python3 with python3-numpy and python3-scipy from the distribution.
// Figures are milliseconds.
//
// Usage: mask-octree-bench [repetitions]   (default 5)

#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Masks/LayerMaskBits.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "../BenchSupport.h"
#include "../CtPhantom.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// These dimensions equal X, Y, Z in the script, which reshapes the saved files with them.
constexpr int X = 512, Y = 512, Z = 300;
// Inclusive minimum x, y, z then maximum x, y, z: 263 - 200 + 1 = 64 voxels a side; the script's
// box slices run one voxel wider each way, e.g. z 100..163 becomes slice(99, 165).
constexpr int32_t editBox[6] = {200, 180, 100, 263, 243, 163};

// Cut voxels become 0, a 3 x 3 x 3 min and max filter adds the one-voxel margin, edge padding
// rounds each side up to a multiple of 4 and 4^3 blocks are pooled; the full result is compared
// with our level-0 nodes, read as min and max uint16 pairs.
const char *pythonScript = R"(
import sys, timeit, numpy as np, scipy.ndimage as nd
folder, reps = sys.argv[1], int(sys.argv[2])
X, Y, Z = 512, 512, 300
v = np.fromfile(folder + '/values', dtype=np.uint16).reshape(Z, Y, X)
wpr = (X + 31) // 32
cut = np.unpackbits(np.fromfile(folder + '/cut', dtype=np.uint8), bitorder='little').reshape(Z, Y, wpr * 32)[:, :, :X]
def pool(a):
    c = np.where(cut[a], 0, v[a]) if a is not None else np.where(cut, 0, v)
    lo = nd.minimum_filter(c, size=3, mode='nearest')
    hi = nd.maximum_filter(c, size=3, mode='nearest')
    s = [-(-n // 4) * 4 for n in lo.shape]
    plo = np.pad(lo, [(0, s[i] - lo.shape[i]) for i in range(3)], mode='edge')
    phi = np.pad(hi, [(0, s[i] - hi.shape[i]) for i in range(3)], mode='edge')
    t = [n // 4 for n in s]
    return (plo.reshape(t[0], 4, t[1], 4, t[2], 4).min(axis=(1, 3, 5)),
            phi.reshape(t[0], 4, t[1], 4, t[2], 4).max(axis=(1, 3, 5)))
print('full', min(timeit.repeat(lambda: pool(None), number=1, repeat=reps)))
box = (slice(99, 165), slice(179, 245), slice(199, 265))
print('box', min(timeit.repeat(lambda: pool(box), number=1, repeat=reps)))
lo, hi = pool(None)
ours = np.fromfile(folder + '/nodes', dtype=np.uint16).reshape(lo.shape[0], lo.shape[1], lo.shape[2], 2)
print('equal', int(np.array_equal(ours[..., 0], lo) and np.array_equal(ours[..., 1], hi)))
)";

// A half-space and a few hundred random boxes cut away.
std::vector<uint32_t> randomCut(const ZqVolume *volume)
{
    // Each row is padded to whole 32-bit words, so 512 voxels take 16 words and every row starts
    // on a word boundary.
    const int64_t wordsPerRow = (X + 31) / 32;
    std::vector<uint32_t> bits(size_t(wordsPerRow) * Y * Z, 0);
    auto set = [&](int x, int y, int z) {
        // For x = 5, y = 1, z = 0 the bit is 512 + 5 = 517: word 16, bit 5.
        const int64_t bit = wordsPerRow * 32 * (int64_t(z) * Y + y) + x;
        bits[size_t(bit >> 5)] |= 1u << (bit & 31);
    };
    std::mt19937 random(29);
    // 300 boxes with sides of 4 to 43 voxels, each clipped at the far faces of the volume by the
    // min bounds.
    for (int b = 0; b < 300; ++b) {
        const int x0 = int(random() % X), y0 = int(random() % Y), z0 = int(random() % Z);
        const int w = 4 + int(random() % 40), h = 4 + int(random() % 40), d = 4 + int(random() % 40);
        for (int z = z0; z < std::min(Z, z0 + d); ++z)
            for (int y = y0; y < std::min(Y, y0 + h); ++y)
                for (int x = x0; x < std::min(X, x0 + w); ++x)
                    set(x, y, z);
    }
    // The half-space x + y + z > 1000 removes the far corner of the volume.
    for (int z = 0; z < Z; ++z)
        for (int y = 0; y < Y; ++y)
            for (int x = 0; x < X; ++x)
                if (x + y + z > 1000)
                    set(x, y, z);
    (void)volume;
    return bits;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A non-numeric argument gives atoi 0, lifted to one repetition.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    // The values go to the file the script reads as folder + '/values'.
    const std::vector<uint16_t> values = CtPhantom::valuesSavedTo(folder.filePath(QStringLiteral("values")), X, Y, Z);
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume(CtPhantom::buildVolume(values, X, Y, Z), zqFreeVolume);
    const std::vector<uint32_t> cut = randomCut(volume.get());
    // Four bytes per word; the script unpacks the bytes with bitorder='little' and drops each
    // row's padding past X.
    BenchSupport::saveFile(folder.filePath(QStringLiteral("cut")), cut.data(), qint64(cut.size() * 4));

    double full[2] = {}, box[2] = {};
    const int threadCounts[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        // The one-thread case runs with no pool at all.
        ZqThreadPool *pool = threadCounts[k] > 1 ? zqCreateThreadPool(threadCounts[k]) : nullptr;
        if (pool)
            zqStartThreadPool(pool);
        std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)> renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
        ZqRenderer *r = renderer.get();
        zqSetRendererThreadPool(r, pool);
        zqSetRendererLayer(r, 0, volume.get(), nullptr);
        // Values 700 to 1999 get opacity 0.05 before any build.
        for (int v = 700; v < 2000; ++v)
            zqSetLayerOpacity(r, 0, 0, v, 0.05f);
        if (zqSetLayerMaskBits(r, 0, 0, cut.data()) != ZQ_OK) {
            std::fprintf(stderr, "cannot set the cut\n");
            return 1;
        }
        // A null box builds the whole octree and its flags on every repetition.
        full[k] = BenchSupport::bestSeconds(repetitions, [&] {
            zqBuildOctree(r, 0, 0, nullptr);
            zqUpdateOctreeFlags(r, 0, 0, nullptr);
        }) * 1e3;
        // Nodes are saved from the one-thread build only; level 0 holds n[0] * n[1] * n[2] nodes,
        // which the script reshapes into a trailing pair per node.
        if (k == 0) {
            const auto *octree = static_cast<const ZqOctree *>(r->layers[0].masks[0]->octree);
            const int32_t *n = octree->levelSizes[0];
            BenchSupport::saveFile(folder.filePath(QStringLiteral("nodes")), octree->levels[0],
                                   qint64(n[0]) * n[1] * n[2] * int64_t(sizeof(OctreeNode)));
        }
        // The edit cuts the box; the rebuild is what the mask change costs.
        ZqLayerMask *mask = r->layers[0].masks[0];
        // Same addressing as randomCut, written straight into the mask's own bits so the renderer
        // sees the edit.
        const int64_t wordsPerRow = (X + 31) / 32;
        for (int z = editBox[2]; z <= editBox[5]; ++z)
            for (int y = editBox[1]; y <= editBox[4]; ++y)
                for (int x = editBox[0]; x <= editBox[3]; ++x) {
                    const int64_t bit = wordsPerRow * 32 * (int64_t(z) * Y + y) + x;
                    mask->bits[bit >> 5] |= 1u << (bit & 31);
                }
        // The edited box is refreshed once before timing; each timed repetition then rebuilds and
        // reflags only editBox.
        zqRefreshLayerMaskBox(r, 0, 0, editBox, nullptr, ZQ_BITS_SET);
        box[k] = BenchSupport::bestSeconds(repetitions, [&] {
            zqBuildOctree(r, 0, 0, editBox);
            zqUpdateOctreeFlags(r, 0, 0, editBox);
        }) * 1e3;
        // The renderer holds the pool, so it goes first and the pool is destroyed after it.
        renderer.reset();
        zqDestroyThreadPool(pool);
    }

    QHash<QString, double> yardstick;
    // Lines of the form "name seconds" are kept and others dropped; a missing name later reads as
    // 0.
    for (const QString &line : BenchSupport::runPython(pythonScript, {folder.path(), QString::number(repetitions)})) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            yardstick[parts[0]] = parts[1].toDouble();
    }
    const double theirs[2] = {yardstick.value(QStringLiteral("full")) * 1e3,
                              yardstick.value(QStringLiteral("box")) * 1e3};
    std::printf("%-48s %8s %10s %10s %9s\n", "512 x 512 x 300 octree, random cut", "threads", "ours ms", "numpy ms",
                "ratio");
    // The ratio is numpy over ours, and 0 when our time is 0.
    for (int k = 0; k < 2; ++k) {
        std::printf("%-48s %8d %10.2f %10.1f %8.1fx\n", "full build and flags", threadCounts[k], full[k], theirs[0],
                    full[k] > 0 ? theirs[0] / full[k] : 0.0);
        std::printf("%-48s %8d %10.2f %10.1f %8.1fx\n", "rebuild after a 64^3 box edit", threadCounts[k], box[k],
                    theirs[1], box[k] > 0 ? theirs[1] / box[k] : 0.0);
    }
    // Prints yes only when the script found both min and max equal; a missing line reads 0 and
    // prints NO.
    std::printf("  level-0 nodes equal numpy's pooling: %s\n",
                yardstick.value(QStringLiteral("equal")) == 1.0 ? "yes" : "NO");
    return 0;
}

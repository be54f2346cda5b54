// Voxel masks: the 3 x 3 x 3 dilation of a 512 x 512 x 300 mask (1 % random
// voxels plus blobs) on the word path (width 512) and the shifted-copy path
// (width 500), on 1 and 8 threads, beside scipy.ndimage.binary_dilation with
// a 3 x 3 x 3 structure on the same mask; then table detection on a
// 512 x 512 x 300 CT phantom at 0.7 mm with a 4 mm plate, beside the same
// steps in scipy.ndimage (threshold, label of the air reached from the faces,
// binary_dilation, label of the rest, size and thickness tests, ball
// margin); and the whole "remove_table" edit of a volume view on that
// phantom held by the engine: the visible-voxel readings through short-lived
// renderers, detection and the cut into the layer mask with its undo record.
// python3 with python3-numpy and python3-scipy from the
// distribution; scipy runs on one thread. Figures are milliseconds.
//
// Usage: voxel-mask-bench [repetitions]   (default 5)

#include "Algorithms/ComputerVision/3D/TableDetector/TableDetector.h"
#include "Imaging/3D/VolumeMaskEditor.h"
#include "Imaging/3D/VolumeModel.h"
#include "Imaging/3D/VoxelBitmap.h"
#include "Imaging/Kernels/BitCount.h"
#include "Multiprocessing/ThreadPoolManager.h"
#include "../BenchSupport.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using BenchSupport::bestSeconds;
using Tessal::VoxelBitmap;
using Tessal::VoxelBox;

// The script takes the folder and repetition count as arguments and prints lines of a key and a
// number, which main splits on one space. Dilation and equality lines are keyed by mask width. It
// reads each saved file as a bit stream, lowest bit first, with x fastest, then y, then z. Its
// phantom repeats Phantom's values, so its detection time and table voxel count line up with ours.
const char *pythonScript = R"(
import sys, timeit, numpy as np, scipy.ndimage as nd
folder, reps = sys.argv[1], int(sys.argv[2])
def best(f):
    return min(timeit.repeat(f, number=1, repeat=reps))
def load(name, w, h, d):
    bits = np.unpackbits(np.fromfile(folder + '/' + name, dtype=np.uint8), bitorder='little')
    return bits[:w * h * d].reshape(d, h, w).astype(bool)
for w in (512, 500):
    m = load('mask-%d' % w, w, 512, 300)
    ours = load('dilated-%d' % w, w, 512, 300)
    box = np.ones((3, 3, 3), dtype=bool)
    print('dilation-%d' % w, best(lambda: nd.binary_dilation(m, box)))
    print('equal-%d' % w, int(np.array_equal(nd.binary_dilation(m, box), ours)))

nx, ny, nz, s = 512, 512, 300, 0.7
z, y, x = np.ogrid[0:nz, 0:ny, 0:nx]
v = np.full((nz, ny, nx), -1000, dtype=np.int16)
v[((x - 256) / 200.0) ** 2 + ((y - 220) / 130.0) ** 2 + ((z - 150) / 140.0) ** 2 <= 1.0] = 40
v[10:290, 364:370, 40:472] = 200
six = nd.generate_binary_structure(3, 1)
r = int(np.floor(2.0 / s + 0.5))
bz, by, bx = np.ogrid[-r:r + 1, -r:r + 1, -r:r + 1]
ball = bx * bx + by * by + bz * bz <= r * r
q, t = int(500.0 / (s * s)), 6.0 / s
def one_pass(threshold, aspect):
    d = v >= threshold
    air, n = nd.label(~d, structure=six)
    faces = np.unique(np.concatenate([air[0].ravel(), air[-1].ravel(), air[:, 0].ravel(), air[:, -1].ravel(),
                                      air[:, :, 0].ravel(), air[:, :, -1].ravel()]))
    external = np.isin(air, faces[faces > 0])
    touching = nd.binary_dilation(external, np.ones((3, 3, 3), dtype=bool))
    rest, n = nd.label(~external, structure=six)
    size = np.bincount(rest.ravel(), minlength=n + 1)
    surface = np.bincount(rest.ravel(), weights=touching.ravel(), minlength=n + 1)
    keep = (size >= q) & (surface >= q) & (t >= 2.0 * size / np.maximum(surface, 1))
    keep[0] = False
    if aspect > 0:
        for i, sl in enumerate(nd.find_objects(rest), 1):
            if keep[i]:
                e = [b.stop - b.start for b in sl]
                keep[i] = max(e) / min(e) > aspect
    return keep[rest]
def detect():
    table = nd.binary_dilation(one_pass(-300, 0.0), ball)
    table |= nd.binary_dilation(one_pass(0, 5.0), ball)
    return table
print('detect', best(detect))
print('table-voxels', int(detect().sum()))
)";

// 1 % random voxels and a few hundred blobs of radius 3 to 12.
VoxelBitmap makeMask(int width)
{
    VoxelBitmap m(VoxelBox(0, 0, 0, width - 1, 511, 299), false, 2);
    // The fixed seed 17 gives the same masks, and so the same files for scipy, on every run.
    std::mt19937 random(17);
    // random() % 100 == 0 sets about one voxel in a hundred before the blobs are added.
    for (int z = 0; z < 300; ++z)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < width; ++x)
                if (random() % 100 == 0)
                    m.setBit(x, y, z, true);
    // There are 300 blobs, each centred anywhere in the box with a radius of 3 + (0..9), so from 3
    // to 12.
    for (int b = 0; b < 300; ++b) {
        const int cx = int(random() % unsigned(width)), cy = int(random() % 512u), cz = int(random() % 300u);
        const int r = 3 + int(random() % 10u);
        // The loops are clamped to the box, so a blob near a face is cut off at that face rather
        // than wrapping to the far side.
        for (int z = std::max(0, cz - r); z <= std::min(299, cz + r); ++z)
            for (int y = std::max(0, cy - r); y <= std::min(511, cy + r); ++y)
                for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                        m.setBit(x, y, z, true);
    }
    return m;
}

// This is the same CT-like volume the script builds in numpy: air at -1000, an ellipsoid body at
// 40 and a plate at 200.
struct Phantom
{
    static constexpr int nx = 512, ny = 512, nz = 300;
    // Values are indexed as (z * ny + y) * nx + x, so x varies fastest, matching numpy's (z, y, x)
    // array.
    std::vector<std::int16_t> values = std::vector<std::int16_t>(size_t(nx) * ny * nz, std::int16_t(-1000));

    Phantom()
    {
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    // The body is centred at voxel (256, 220, 150) with semi-axes of 200, 130 and
                    // 140 voxels. Its lowest y is 350, so the plate starting at y 364 never
                    // touches it.
                    const double u = (x - 256) / 200.0, v = (y - 220) / 130.0, w = (z - 150) / 140.0;
                    std::int16_t &value = values[(size_t(z) * ny + size_t(y)) * nx + size_t(x)];
                    if (u * u + v * v + w * w <= 1.0)
                        value = 40;
                    // 6 voxels (4.2 mm) thick, 14 voxels (10 mm) below the body.
                    if (z >= 10 && z < 290 && y >= 364 && y < 370 && x >= 40 && x < 472)
                        value = 200;
                }
    }

    // This thresholds the phantom into a bitmap. Bit k of word w is set when value w * 32 + k is
    // at least the threshold. With nx at 512, each word holds 32 neighbouring x values of one row.
    VoxelBitmap dense(int threshold) const
    {
        VoxelBitmap b(VoxelBox(0, 0, 0, nx - 1, ny - 1, nz - 1), true, 2);
        const std::int16_t *v = values.data();
        std::uint32_t *words = b.words;
        // The lambda captures the value pointer, word pointer and threshold by value. Each word
        // index is written by exactly one iteration, so the ranges parallelFor hands to different
        // threads never write the same word.
        const auto body = [=](qint64 first, qint64 last) {
            for (qint64 w = first; w <= last; ++w) {
                std::uint32_t word = 0;
                for (int k = 0; k < 32; ++k)
                    word |= std::uint32_t(v[w * 32 + k] >= threshold) << k;
                words[w] = word;
            }
        };
        // The range runs from 0 to b.wordCount; body treats first and last as inclusive.
        Tessal::Multiprocessing::ThreadPoolManager::parallelFor(true, body, b.wordCount);
        return b;
    }
};

// The phantom as an engine volume on the software device.
class PhantomModel : public Tessal::VolumeModel
{
public:
    // The model describes 512 x 512 x 300 voxels at 0.7 mm and fills an engine volume one z slice
    // at a time. Each slice starts nx * ny values further into the phantom's array.
    explicit PhantomModel(const Phantom &phantom)
    {
        m_meta.xsize = Phantom::nx;
        m_meta.ysize = Phantom::ny;
        m_meta.zsize = Phantom::nz;
        m_meta.voxelType = ZQ_VOXEL_INT16;
        for (double &s : m_meta.spacing)
            s = 0.7;
        ZqVolume *volume = zqCreateVolumeBuilder();
        zqSetVolumeValueOffset(volume, 1);
        zqSetVolumeValueRange(volume, -1024, 3071);
        zqSetVolumeGrid(volume, Phantom::nx, Phantom::ny, Phantom::nz, 0.7, 0.7, 0.7);
        // If storage cannot be created, no slices are added, but the volume is still wrapped and
        // returned through sharedVolume.
        if (zqCreateVolumeStorage(volume, 0, 0) == ZQ_OK)
            for (int z = 0; z < Phantom::nz; ++z)
                zqAddVolumeSlice(volume, phantom.values.data() + size_t(z) * Phantom::nx * Phantom::ny,
                                 ZQ_VOXEL_INT16);
        // The shared pointer calls zqFreeVolume when its last reference is dropped.
        m_volume = QSharedPointer<ZqVolume>(volume, zqFreeVolume);
    }

    Tessal::VolumeMetaData metaData() const override { return m_meta; }
    QSharedPointer<ZqVolume> sharedVolume() const override { return m_volume; }

private:
    Tessal::VolumeMetaData m_meta;
    QSharedPointer<ZqVolume> m_volume;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    // A missing argument gives 5. Text that atoi cannot read gives 0, which is raised to 1.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    using Tessal::Multiprocessing::ThreadPoolManager;

    // The folder holds the mask and dilated files for the script and is removed when main returns.
    QTemporaryDir folder;
    // Widths 512 and 500 are chosen so that one mask has a width that is a multiple of 32 and the
    // other does not. The printed label is picked by that test.
    const VoxelBitmap masks[2] = {makeMask(512), makeMask(500)};
    for (const VoxelBitmap &mask : masks) {
        VoxelBitmap dilated;
        // Our own radius-1 dilation is saved beside the input, as wordCount * 4 raw bytes, so the
        // script can check scipy's result against it.
        mask.dilateTo(dilated, 1);
        const QString suffix = QString::number(mask.width);
        BenchSupport::saveFile(folder.filePath(QStringLiteral("mask-") + suffix), mask.words, mask.wordCount * 4);
        BenchSupport::saveFile(folder.filePath(QStringLiteral("dilated-") + suffix), dilated.words, dilated.wordCount * 4);
    }
    QHash<QString, double> yardstick;
    // Lines that do not split into exactly two parts are skipped. A key that never arrives reads
    // back as 0 from QHash::value, which makes its ratio print as 0.
    for (const QString &line : BenchSupport::runPython(pythonScript, {folder.path(), QString::number(repetitions)})) {
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() == 2)
            yardstick[parts[0]] = parts[1].toDouble();
    }

    std::printf("%-44s %8s %10s %10s %9s\n", "512 x 512 x 300, 3 x 3 x 3 dilation", "threads", "ours ms", "scipy ms",
                "ratio");
    for (const VoxelBitmap &mask : masks) {
        const QString suffix = QString::number(mask.width);
        const double theirs = yardstick.value(QStringLiteral("dilation-") + suffix) * 1e3;
        for (int threads : {1, 8}) {
            // The thread limit is set before each timing, so the same dilation is measured on 1
            // and then 8 threads.
            ThreadPoolManager::setMaxThreadCount(threads);
            VoxelBitmap out;
            const double ours = bestSeconds(repetitions, [&] { mask.dilateTo(out, 1); }) * 1e3;
            std::printf("%-44s %8d %10.2f %10.1f %8.0fx\n",
                        mask.width % 32 == 0 ? "word path, width 512" : "shifted copies, width 500", threads, ours,
                        theirs, ours > 0 ? theirs / ours : 0.0);
        }
        // The answer is "yes" only when the script printed exactly 1 for this width.
        std::printf("  same voxels as scipy: %s\n",
                    yardstick.value(QStringLiteral("equal-") + suffix) == 1.0 ? "yes" : "NO");
    }

    const Phantom phantom;
    const double theirs = yardstick.value(QStringLiteral("detect")) * 1e3;
    std::printf("\n%-44s %8s %10s %10s %9s\n", "table detection, 512 x 512 x 300 at 0.7 mm", "threads", "ours ms",
                "scipy ms", "ratio");
    for (int threads : {1, 8}) {
        ThreadPoolManager::setMaxThreadCount(threads);
        qint64 voxels = 0;
        const double ours = bestSeconds(repetitions, [&] {
            // The detector is built inside the timed lambda, so its setup is counted. It is handed
            // a function that thresholds the phantom each time it asks for a threshold.
            Tessal::TableDetector detector([&phantom](int threshold) { return phantom.dense(threshold); }, 0.7);
            VoxelBitmap table;
            detector.detect(table, nullptr);
            // The bits counted run from index 0 to 512 * 512 * 300 - 1, inclusive. A table left
            // without words counts as 0.
            voxels = table.hasWords() ? Tessal::Imaging::countSetBits(table.words, 0, qint64(512) * 512 * 300 - 1) : 0;
        }) * 1e3;
        std::printf("%-44s %8d %10.1f %10.1f %8.1fx   table voxels %lld (scipy %.0f)\n", "detect, 4.2 mm plate",
                    threads, ours, theirs, ours > 0 ? theirs / ours : 0.0, static_cast<long long>(voxels),
                    yardstick.value(QStringLiteral("table-voxels")));
    }

    // The whole edit as the volume view runs it: no cut yet, then the
    // table's voxels cut from mask 0 of the view's renderer and undone.
    const PhantomModel model(phantom);
    // This renderer has a single layer showing the model's volume. The editor cuts from and undoes
    // into it.
    ZqRenderer *renderer = zqCreateRenderer(nullptr);
    zqSetRendererLayerCount(renderer, 1);
    zqSetRendererLayer(renderer, 0, model.volume(), nullptr);
    std::printf("\n%-44s %8s %10s %10s %9s\n", "whole remove_table, engine volume", "threads", "ours ms",
                "scipy ms", "ratio");
    for (int threads : {1, 8}) {
        ThreadPoolManager::setMaxThreadCount(threads);
        // A new editor for each thread count makes each series start from an uncut mask.
        Tessal::VolumeMaskEditor editor(&model);
        bool edited = false;
        const double ours = bestSeconds(repetitions, [&] {
            const QSharedPointer<ZqMask> mask = editor.currentMask();
            Tessal::TableDetector detector(&model, mask.data());
            VoxelBitmap table;
            detector.detect(table, nullptr);
            int code = 0;
            // The cut is tried only when detection found words. The undo right after it returns
            // the mask to its uncut state, so every repetition detects on the same mask. edited
            // holds the result of the last repetition.
            edited = table.hasWords() && editor.cutBitmap(renderer, table.words, code, false, 0);
            if (edited)
                editor.undo(renderer, 0);
        }) * 1e3;
        std::printf("%-44s %8d %10.1f %10.1f %8.1fx   edited %s\n", "detect and cut, 4.2 mm plate", threads, ours,
                    theirs, ours > 0 ? theirs / ours : 0.0, edited ? "yes" : "NO");
    }
    // The renderer is a raw pointer, so it is destroyed here by hand.
    zqDestroyRenderer(renderer);
    return 0;
}

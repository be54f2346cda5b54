/*
 * Checks how a volume builder resamples a series of int16 slices to target spacings. `build` sets
 * the value offset and range, then the grid or the per-slice gaps, the three spacings, an optional
 * pool and the storage. Only then does it feed the slices one by one, offer one slice too many and
 * read the resampled grid back. The results are compared with numpy references run as Python
 * subprocesses, allowing one unit per voxel. Rebuilding on worker pools must then give exactly the
 * serial voxels.
 */
#include "VolumeEngine/ZqEngine.h"

#include "../EngineTestPool.h"
#include "../NumpyOracle.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// A series of slices and the grid it is resampled to.
struct FillCase
{
    const char *name;
    int32_t width, height;
    // In-plane spacing, used for both x and y.
    double pixel;
    // Distances between neighbouring slices, so there are gaps.size() + 1 slices; with evenSlices
    // only gaps[0] reaches the builder, as the uniform z spacing.
    std::vector<double> gaps;
    bool evenSlices;
    // Target spacings in x, y, z order, matching the axes array in build.
    double target[3];
};

struct Built
{
    // Voxel counts per axis as derived by the builder from the target spacings, read after all
    // slices are in.
    int32_t size[3] = {0, 0, 0};
    std::vector<int16_t> voxels;
    std::vector<ZqResult> sliceResults;
    // Stays -1 only if the surplus slice is never offered.
    ZqResult extraSlice = -1;
};

// Position of slice k in millimetres as the sum of the first k gaps; slice 0 is at 0, and in the
// uneven case slice 6 is at 5 + 2.6 = 7.6.
double slicePosition(const FillCase &c, int32_t k)
{
    double z = 0.0;
    for (int32_t i = 0; i < k; ++i)
        z += c.gaps[size_t(i)];
    return z;
}

// round(3x + 2y + 5 z_mm): linear, so every interpolation of it is exact.
std::vector<int16_t> phantom(const FillCase &c)
{
    const int32_t n = int32_t(c.gaps.size()) + 1;
    std::vector<int16_t> values(size_t(c.width) * c.height * n);
    size_t i = 0;
    // Fills z, then y, then x with x fastest, the same order as numpy's reshape(n, h, w) in the
    // scripts.
    for (int32_t k = 0; k < n; ++k)
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                values[i++] = int16_t(std::lround(3.0 * x + 2.0 * y + 5.0 * slicePosition(c, k)));
    return values;
}

Built build(const FillCase &c, const std::vector<int16_t> &source, ZqThreadPool *pool)
{
    Built out;
    const int32_t n = int32_t(c.gaps.size()) + 1;
    // The builder is released through zqFreeVolume even when an EXPECT fails midway.
    std::unique_ptr<ZqVolume, void (*)(ZqVolume *)> volume(zqCreateVolumeBuilder(), zqFreeVolume);
    EXPECT_EQ(zqSetVolumeValueOffset(volume.get(), 1), ZQ_OK);
    EXPECT_EQ(zqSetVolumeValueRange(volume.get(), -1024, 3071), ZQ_OK);
    // An even series goes in as a grid with one slice spacing; an uneven one goes in as the full
    // list of gaps.
    if (c.evenSlices)
        EXPECT_EQ(zqSetVolumeGrid(volume.get(), c.width, c.height, n, c.pixel, c.pixel, c.gaps[0]), ZQ_OK);
    else
        EXPECT_EQ(zqSetVolumeSlices(volume.get(), c.width, c.height, n, c.pixel, c.pixel, c.gaps.data()), ZQ_OK);
    const int32_t axes[3] = {ZQ_AXIS_X, ZQ_AXIS_Y, ZQ_AXIS_Z};
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(zqSetVolumeSpacing(volume.get(), axes[a], c.target[a]), ZQ_OK);
    // A null pool gives the serial build that the pooled builds are compared with.
    zqSetVolumeThreadPool(volume.get(), pool);
    // Storage is created before any slice is added, so its size already reflects the target
    // spacings.
    EXPECT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
    const size_t area = size_t(c.width) * c.height;
    for (int32_t k = 0; k < n; ++k)
        out.sliceResults.push_back(zqAddVolumeSlice(volume.get(), source.data() + k * area, ZQ_VOXEL_INT16));
    // One slice beyond the count; expectCompleteFilling requires ZQ_INVALID_STATE here, so a full
    // volume must refuse more input.
    out.extraSlice = zqAddVolumeSlice(volume.get(), source.data(), ZQ_VOXEL_INT16);
    for (int a = 0; a < 3; ++a)
        out.size[a] = zqGetVolumeSize(volume.get(), axes[a]);
    // Sized from the derived counts rather than the source, since resampling changes every axis.
    out.voxels.resize(size_t(out.size[0]) * out.size[1] * out.size[2]);
    EXPECT_EQ(zqReadVolume(volume.get(), out.voxels.data(), ZQ_VOXEL_INT16), ZQ_OK);
    return out;
}

// Write failures are only reported through EXPECT; the path is returned either way, so the script
// then reads whatever was written.
QString writeRaw(const QTemporaryDir &dir, const char *name, const void *data, qint64 bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(static_cast<const char *>(data), bytes), bytes);
    return path;
}

// 17 significant digits let every gap round-trip exactly into the Python script's float parsing.
QString joined(const std::vector<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts << QString::number(v, 'g', 17);
    return parts.join(QLatin1Char(','));
}

// numpy's linear interpolation at the target positions of each axis, x then
// y then z, clamped at the ends: uniform axes put target i at source index
// i s + start - 0.5 with start = (n - (m - 1) s) / 2; uneven slices put
// target j at (G - (m - 1) t) / 2 + j t along the slice positions.
const char *interpolationScript = R"(
import sys, numpy as np
path, w, h, n, m0, m1, m2 = sys.argv[1], *map(int, sys.argv[2:8])
pixel, tx, ty, tz = map(float, sys.argv[8:12])
gaps = np.array([float(g) for g in sys.argv[12].split(',')])
even = sys.argv[13] == '1'
v = np.fromfile(path, dtype='<i2').reshape(n, h, w).astype(np.float64)
def agree(a, b):
    return abs(a - b) <= max(a, b) * 1e-6
def uniform(count, a, b, m):
    if agree(a, b):
        return np.arange(count, dtype=np.float64)
    s = b / a
    return np.arange(m) * s + (count - (m - 1) * s) / 2.0 - 0.5
def along(v, axis, sample, grid):
    return np.apply_along_axis(lambda line: np.interp(sample, grid, line), axis, v)
v = along(v, 2, uniform(w, pixel, tx, m0), np.arange(w))
v = along(v, 1, uniform(h, pixel, ty, m1), np.arange(h))
if even:
    v = along(v, 0, uniform(n, gaps[0], tz, m2), np.arange(n))
else:
    p = np.concatenate([[0.0], np.cumsum(gaps)])
    G = p[-1]
    v = along(v, 0, (G - (m2 - 1) * tz) / 2.0 + np.arange(m2) * tz, p)
sys.stdout.buffer.write(np.floor(v + 0.5).astype('<i2').tobytes())
)";

// The linear weight table of a uniform z axis computed in double as the
// engine defines it, applied to the slices; also the window lengths seen.
const char *weightScript = R"(
import sys, math, numpy as np
path, w, h, n, m = sys.argv[1], *map(int, sys.argv[2:6])
a, b = float(sys.argv[6]), float(sys.argv[7])
v = np.fromfile(path, dtype='<i2').reshape(n, h, w).astype(np.float64)
s = b / a
e = m - 1
start = (n - e * s) / 2.0
out = np.empty((m, h, w))
lengths = set()
for j in range(m):
    p = j * s + start
    first = max(math.floor(p - s + 0.5), 0)
    last = min(math.floor(p + s + 0.5), n - 1)
    k = np.arange(first, last + 1)
    weights = np.maximum(1.0 - np.abs(p - k - 0.5) / s, 0.0)
    weights /= weights.sum()
    lengths.add(last - first + 1)
    out[j] = np.tensordot(weights, v[first:last + 1], axes=1)
sys.stderr.write(' '.join(map(str, sorted(lengths))))
sys.stdout.buffer.write(np.floor(out + 0.5).astype('<i2').tobytes())
)";

// Scans all voxels for the largest absolute difference and reports just that one voxel, so a bad
// grid yields one message rather than thousands.
void expectWithinOne(const std::vector<int16_t> &ours, const QByteArray &expected)
{
    // The reference must hold two bytes per voxel; ASSERT leaves this helper at once when it does
    // not.
    ASSERT_EQ(size_t(expected.size()), ours.size() * 2);
    const auto *theirs = reinterpret_cast<const int16_t *>(expected.constData());
    int worst = 0;
    size_t worstAt = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        if (d > worst) {
            worst = d;
            worstAt = i;
        }
    }
    EXPECT_LE(worst, 1) << "voxel " << worstAt << ": " << ours[worstAt] << " against " << theirs[worstAt];
}

// Every real slice must be accepted and the surplus one refused with ZQ_INVALID_STATE.
void expectCompleteFilling(const Built &b)
{
    for (size_t k = 0; k < b.sliceResults.size(); ++k)
        EXPECT_EQ(b.sliceResults[k], ZQ_OK) << "slice " << k;
    EXPECT_EQ(b.extraSlice, ZQ_INVALID_STATE);
}

TEST(VolumeFilling, LinearResamplingMatchesNumpyInterpolation)
{
    // One uniform series of 30 slices at 0.8 mm, and one of 12 slices at 1 mm with a single 2.6 mm
    // gap that exercises the uneven path.
    const std::vector<FillCase> cases = {
        {"0.8 mm grid to 0.5", 64, 48, 0.8, std::vector<double>(29, 0.8), true, {0.5, 0.5, 0.5}},
        {"1 mm with a wide gap to 0.5", 40, 32, 1.0, {1, 1, 1, 1, 1, 2.6, 1, 1, 1, 1, 1}, false, {0.5, 0.5, 0.5}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> source = phantom(c);
        const Built serial = build(c, source, nullptr);
        expectCompleteFilling(serial);
        const QString path = writeRaw(dir, "source.raw", source.data(), qint64(source.size()) * 2);
        // Arguments follow the script's argv order: file, width, height, slice count, the three
        // derived sizes, pixel, the three targets, the gaps and the even flag.
        const QByteArray expected = NumpyOracle::run(
            interpolationScript,
            {path, QString::number(c.width), QString::number(c.height), QString::number(c.gaps.size() + 1),
             QString::number(serial.size[0]), QString::number(serial.size[1]), QString::number(serial.size[2]),
             QString::number(c.pixel, 'g', 17), QString::number(c.target[0], 'g', 17),
             QString::number(c.target[1], 'g', 17), QString::number(c.target[2], 'g', 17), joined(c.gaps),
             c.evenSlices ? QStringLiteral("1") : QStringLiteral("0")});
        expectWithinOne(serial.voxels, expected);

        // Eight threads must reproduce the serial voxels bit for bit, not merely within one.
        EngineTestPool eight(8);
        const Built parallel = build(c, source, eight.pool);
        expectCompleteFilling(parallel);
        EXPECT_TRUE(parallel.voxels == serial.voxels);
    }
}

TEST(VolumeFilling, TargetCountsFollowTheSpacings)
{
    // 30 slices at 0.8 to 0.5: floor(30 x 0.8 / 0.5) + 1; 12 slices over
    // 12.6 mm to 0.5: floor((12.6 + 12.6 / 11) / 0.5) + 1.
    const FillCase even{"", 64, 48, 0.8, std::vector<double>(29, 0.8), true, {0.5, 0.5, 0.5}};
    const Built a = build(even, phantom(even), nullptr);
    // 64 × 0.8 / 0.5 = 102.4, floored to 102, plus 1.
    EXPECT_EQ(a.size[0], 103);
    // 48 × 0.8 / 0.5 = 76.8, floored to 76, plus 1.
    EXPECT_EQ(a.size[1], 77);
    EXPECT_EQ(a.size[2], 49);
    const FillCase uneven{"", 40, 32, 1.0, {1, 1, 1, 1, 1, 2.6, 1, 1, 1, 1, 1}, false, {0.5, 0.5, 0.5}};
    const Built b = build(uneven, phantom(uneven), nullptr);
    // 12.6 + 12.6 / 11 ≈ 13.745 mm, divided by 0.5 gives 27.49, floored to 27, plus 1.
    EXPECT_EQ(b.size[2], 28);
}

TEST(VolumeFilling, MinifyingSlicesAppliesTheWeightsOfThreeAndFourSliceWindows)
{
    // 0.6 mm slices to 1.0 mm: the four-slice windows sum in 64-bit fixed
    // point, the others in single precision.
    const FillCase c{"", 32, 24, 1.0, std::vector<double>(39, 0.6), true, {1.0, 1.0, 1.0}};
    // The texture added below stays far inside int16: the ramp peaks near 256 and the additions
    // are at most 96.
    std::vector<int16_t> source = phantom(c);
    // Some texture on top of the ramp, so that every weight counts.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = int16_t(source[i] + int16_t((i * 7919) % 97));
    const Built serial = build(c, source, nullptr);
    expectCompleteFilling(serial);
    // 40 slices × 0.6 / 1.0 = 24, plus 1.
    ASSERT_EQ(serial.size[2], 25);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeRaw(dir, "source.raw", source.data(), qint64(source.size()) * 2);
    // Run directly rather than through NumpyOracle because the script also reports the window
    // lengths it used on standard error.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(weightScript), path, QString::number(c.width),
                  QString::number(c.height), QString::number(c.gaps.size() + 1), QString::number(serial.size[2]),
                  QStringLiteral("0.6"), QStringLiteral("1.0")});
    // Allows the interpreter up to two minutes.
    ASSERT_TRUE(python.waitForFinished(120000));
    // gtest evaluates the streamed message only on failure, so on success standard error stays
    // unread and the check below can still read it.
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // Windows of 2 (clamped at the ends), 3, 4 (fixed point) and 5 slices
    // (the far tap weighing 0).
    EXPECT_EQ(python.readAllStandardError().trimmed(), QByteArray("2 3 4 5"));
    expectWithinOne(serial.voxels, python.readAllStandardOutput());

    // Pools of two and eight threads must match the serial build exactly, including the
    // fixed-point four-slice windows.
    for (int threads : {2, 8}) {
        EngineTestPool pool(threads);
        EXPECT_TRUE(build(c, source, pool.pool).voxels == serial.voxels) << threads << " threads";
    }
}

} // namespace

/*
 * Checks volume histograms and voxel statistics against numpy. RandomVolume builds a fixed-seed
 * int16 volume through the volume builder. The test writes those values, and a byte-per-voxel copy
 * of a random bitmap, to raw files, and a python script computes the bincounts and statistics the
 * engine must report. Single-thread and 8-thread pools must both match. The other tests cover
 * ranges beyond the stored values, empty bitmaps, refused arguments, box-limited statistics and
 * opacity thresholds.
 */
#include "VolumeEngine/ZqEngine.h"

#include "../EngineTestPool.h"
#include "../NumpyOracle.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using VolumePtr = std::unique_ptr<ZqVolume, void (*)(ZqVolume *)>;

// With sx 64 each bitmap row is exactly two 32-bit words, the 64-bit pitch the statistics calls
// use.
constexpr int32_t sx = 64, sy = 64, sz = 40;

// A random CT-like volume, lowest -1024, highest 3071, offset 1.
struct RandomVolume
{
    explicit RandomVolume(ZqThreadPool *pool)
        : volume(zqCreateVolumeBuilder(), zqFreeVolume)
    {
        // Seed 17 gives every RandomVolume the same values, so a raw file written in the first
        // pass still describes the volume of the second.
        std::mt19937 random(17);
        std::uniform_int_distribution<int> value(-1024, 3071);
        values.resize(size_t(sx) * sy * sz);
        for (int16_t &v : values)
            v = int16_t(value(random));
        // The tests treat stored values as voxel values plus 1025, so -1024 is stored as 1.
        zqSetVolumeValueOffset(volume.get(), 1);
        zqSetVolumeValueRange(volume.get(), -1024, 3071);
        zqSetVolumeGrid(volume.get(), sx, sy, sz, 1, 1, 1);
        zqSetVolumeThreadPool(volume.get(), pool);
        // Storage is created after the grid is set and before any slice is added; slices then go
        // in z order, sx*sy values each.
        EXPECT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
        for (int32_t z = 0; z < sz; ++z)
            EXPECT_EQ(zqAddVolumeSlice(volume.get(), values.data() + size_t(z) * sx * sy, ZQ_VOXEL_INT16), ZQ_OK);
    }

    VolumePtr volume;
    std::vector<int16_t> values;
};

// A whole-volume bitmap, one bit in three set, and the same as bytes.
std::vector<uint32_t> thirdBitmap(std::vector<uint8_t> &bits)
{
    // Bit x of row (y, z) lies in word (z*sy + y)*2 + x/32 at bit x%32; bits holds the same choice
    // as one byte per voxel for numpy.
    const int32_t wordsPerRow = (sx + 31) / 32;
    std::vector<uint32_t> words(size_t(wordsPerRow) * sy * sz, 0);
    bits.assign(size_t(sx) * sy * sz, 0);
    std::mt19937 random(5);
    for (int32_t z = 0; z < sz; ++z)
        for (int32_t y = 0; y < sy; ++y)
            for (int32_t x = 0; x < sx; ++x)
                if (random() % 3 == 0) {
                    words[size_t((z * sy + y) * wordsPerRow + x / 32)] |= 1u << (x % 32);
                    bits[size_t((z * sy + y) * sx + x)] = 1;
                }
    return words;
}

const char *bincountScript = R"(
import sys, numpy as np
v = np.fromfile(sys.argv[1], dtype='<i2').astype(np.int64)
m = np.fromfile(sys.argv[2], dtype=np.uint8).astype(bool)
for selected in (v, v[m]):
    sys.stdout.buffer.write(np.bincount(selected + 1024, minlength=4096).astype('<u4').tobytes())
s = v[~m] + 1025
sys.stdout.write('%d %d %d %d %d' % (s.size, s.sum(), (s * s).sum(), s.min(), s.max()))
)";

TEST(VolumeHistogram, CountsEqualNumpyBincountWithAndWithoutABitmap)
{
    std::vector<uint8_t> bits;
    const std::vector<uint32_t> bitmap = thirdBitmap(bits);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        EngineTestPool pool(threads);
        RandomVolume v(pool.pool);
        // Files are written only once; the second pass regenerates identical values and uses the
        // same bitmap.
        if (threads == 1) {
            QFile values(dir.filePath(QStringLiteral("v.raw")));
            ASSERT_TRUE(values.open(QIODevice::WriteOnly));
            values.write(reinterpret_cast<const char *>(v.values.data()), qint64(v.values.size()) * 2);
            QFile mask(dir.filePath(QStringLiteral("m.raw")));
            ASSERT_TRUE(mask.open(QIODevice::WriteOnly));
            mask.write(reinterpret_cast<const char *>(bits.data()), qint64(bits.size()));
        }
        const QByteArray expected = NumpyOracle::run(bincountScript, {dir.filePath(QStringLiteral("v.raw")),
                                                                      dir.filePath(QStringLiteral("m.raw"))});
        // Two histograms of 4096 four-byte counts, then the statistics as text.
        ASSERT_GT(expected.size(), 2 * 4096 * 4);

        // Prefilled with 77 so any bin the engine leaves unwritten shows as a mismatch.
        std::vector<uint32_t> counts(4096, 77);
        // The range -1024..3071 is inclusive: 4096 bins, bin i counting voxel value -1024 + i, the
        // script's +1024 shift.
        ASSERT_EQ(zqGetVolumeHistogram(v.volume.get(), counts.data(), -1024, 3071), ZQ_OK);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(counts.data()), 4096 * 4), expected.left(4096 * 4));

        // The histogram's bitmap selects the voxels whose bit is set.
        ASSERT_EQ(zqGetVolumeHistogramMasked(v.volume.get(), counts.data(), -1024, 3071, bitmap.data()), ZQ_OK);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(counts.data()), 4096 * 4),
                  expected.mid(4096 * 4, 4096 * 4));

        // The statistics' bitmap cuts away the voxels whose bit is set.
        std::vector<float> opacities(65536, 1.0f);
        VoxelsStatistics s{};
        // A null box covers the whole volume, with a pitch of 64 bits per row; every opacity is 1
        // against threshold 0.5, so only the cut decides which voxels count.
        ASSERT_EQ(zqSoftwareVoxelsStatistics(bitmap.data(), v.volume.get(), nullptr, ((sx + 31) / 32) * 32,
                                             opacities.data(), 0.5f, &s),
                  ZQ_OK);
        // After the two histograms the script writes count, sum, sum of squares, lowest and
        // highest of stored values outside the mask.
        const QList<QByteArray> figures = expected.mid(2 * 4096 * 4).split(' ');
        ASSERT_EQ(figures.size(), 5);
        EXPECT_EQ(s.count, figures[0].toLongLong());
        EXPECT_EQ(s.sum, figures[1].toLongLong());
        EXPECT_EQ(s.sumOfSquares, figures[2].toLongLong());
        EXPECT_EQ(s.lowest, figures[3].toInt());
        EXPECT_EQ(s.highest, figures[4].toInt());
    }
}

TEST(VolumeHistogram, RangesBeyondTheStoredValues)
{
    RandomVolume v(nullptr);
    std::vector<uint32_t> counts(200, 77);
    // Entirely above the stored range: zeros.
    ASSERT_EQ(zqGetVolumeHistogram(v.volume.get(), counts.data(), 70000, 70199), ZQ_OK);
    EXPECT_EQ(counts, std::vector<uint32_t>(200, 0));
    // Below the volume's lowest value: those entries stay 0.
    std::fill(counts.begin(), counts.end(), 77);
    // Bin i is value -1124 + i: bins 0..99 lie below -1024 and stay 0, bin 100 is -1024 itself.
    ASSERT_EQ(zqGetVolumeHistogram(v.volume.get(), counts.data(), -1124, -925), ZQ_OK);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(counts[size_t(i)], 0u) << i;
    EXPECT_GT(counts[100], 0u);
    // An empty bitmap counts nothing.
    std::vector<uint32_t> none(size_t(2) * sy * sz, 0);
    ASSERT_EQ(zqGetVolumeHistogramMasked(v.volume.get(), counts.data(), -1024, -825, none.data()), ZQ_OK);
    EXPECT_EQ(counts, std::vector<uint32_t>(200, 0));
    // A reversed range is refused and the counts stay as they were.
    std::fill(counts.begin(), counts.end(), 77);
    // Neither refusal writes to counts, so the 77s survive both calls.
    EXPECT_EQ(zqGetVolumeHistogram(v.volume.get(), counts.data(), 10, 9), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetVolumeHistogram(nullptr, counts.data(), 0, 9), ZQ_BAD_VALUE);
    EXPECT_EQ(counts, std::vector<uint32_t>(200, 77));
}

TEST(VoxelStatistics, BoxBitmapAndOpacityThreshold)
{
    RandomVolume v(nullptr);
    std::vector<float> opacities(65536, 0.0f);
    // Stored values of voxel values 0 and above are opaque.
    for (int s = 1025; s < 65536; ++s)
        opacities[size_t(s)] = 1.0f;
    // Box x0, y0, z0, x1, y1, z1, inclusive: x 3..40 is 38 wide, y 5..20 is 16 high, z 7..9 three
    // slices; the bitmap has one 64-bit row per (y, z) of the box.
    const int32_t box[6] = {3, 5, 7, 40, 20, 9};
    const int32_t bw = 38, bh = 16;
    const int64_t pitch = 64;
    // Cut every even x of the box.
    std::vector<uint32_t> cut(size_t(pitch / 32) * bh * 3, 0);
    // Bit x of row r is box x0 + x, so cutting even x keeps 4, 6, ..., 40, the voxels the loop
    // below visits.
    for (int64_t r = 0; r < int64_t(bh) * 3; ++r)
        for (int32_t x = 0; x < bw; x += 2)
            cut[size_t((r * pitch + x) / 32)] |= 1u << ((r * pitch + x) % 32);

    // Starts from the empty-selection values the engine reports below, lowest 65536 and highest
    // -1.
    VoxelsStatistics expected{0, 0, 65536, -1, 0};
    for (int32_t z = box[2]; z <= box[5]; ++z)
        for (int32_t y = box[1]; y <= box[4]; ++y)
            for (int32_t x = box[0] + 1; x <= box[3]; x += 2) {
                const int32_t s = v.values[size_t((z * sy + y) * sx + x)] + 1025;
                // Stored values below 1025 have opacity 0, under the 0.5 threshold.
                if (s < 1025)
                    continue;
                ++expected.count;
                expected.sum += s;
                expected.sumOfSquares += int64_t(s) * s;
                expected.lowest = std::min(expected.lowest, s);
                expected.highest = std::max(expected.highest, s);
            }
    VoxelsStatistics s{};
    ASSERT_EQ(zqSoftwareVoxelsStatistics(cut.data(), v.volume.get(), box, pitch, opacities.data(), 0.5f, &s), ZQ_OK);
    // Keeps the comparison from passing on a near-empty selection.
    EXPECT_GT(expected.count, 100);
    EXPECT_EQ(s.count, expected.count);
    EXPECT_EQ(s.sum, expected.sum);
    EXPECT_EQ(s.sumOfSquares, expected.sumOfSquares);
    EXPECT_EQ(s.lowest, expected.lowest);
    EXPECT_EQ(s.highest, expected.highest);

    // A threshold above every opacity counts nothing.
    ASSERT_EQ(zqSoftwareVoxelsStatistics(nullptr, v.volume.get(), nullptr, 0, opacities.data(), 2.0f, &s), ZQ_OK);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(s.sum, 0);
    EXPECT_EQ(s.lowest, 65536);
    EXPECT_EQ(s.highest, -1);

    // A box reaching outside the volume would read beyond the storage.
    const int32_t outside[6] = {0, 0, 0, sx, 3, 3};
    EXPECT_EQ(zqSoftwareVoxelsStatistics(nullptr, v.volume.get(), outside, 0, opacities.data(), 0.5f, &s),
              ZQ_BAD_VALUE);
}

} // namespace

/*
 * Tests the voxel-level queries: statistics of a volume, of a layer mask and of a box, bitmaps of
 * visible voxels, raw reads and writes, and octree rebuilds after writes. OffsetVolume builds a
 * volume whose stored values differ from its voxel values, so each test can tell which of the two
 * an answer uses. bind attaches that volume as the single layer of a renderer. Expected answers
 * come from scanning the source values with the same table, cut bits and bit layout, where bit n
 * of a bitmap is bit n % 32 of word n / 32.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Octree/ZqOctree.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "../EngineTestPool.h"
#include "../EngineVolumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using RendererPtr = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;

// A CT-like volume: voxel values lowest -1000 .. highest 3000, value
// offset 5, so stored values are v + 1005.
struct OffsetVolume
{
    // The value offset and range are set before the grid and storage. Slices are added in z order
    // from the copy the struct keeps, so at() can later report what each voxel should hold.
    OffsetVolume(int32_t x, int32_t y, int32_t z, std::vector<int16_t> values, ZqThreadPool *pool = nullptr)
        : sx(x), sy(y), sz(z), values(std::move(values)), volume(zqCreateVolumeBuilder(), zqFreeVolume)
    {
        zqSetVolumeValueOffset(volume.get(), 5);
        zqSetVolumeValueRange(volume.get(), -1000, 3000);
        zqSetVolumeGrid(volume.get(), x, y, z, 1, 1, 1);
        zqSetVolumeThreadPool(volume.get(), pool);
        EXPECT_EQ(zqCreateVolumeStorage(volume.get(), 0, 0), ZQ_OK);
        for (int32_t k = 0; k < z; ++k)
            EXPECT_EQ(zqAddVolumeSlice(volume.get(), this->values.data() + size_t(k) * x * y, ZQ_VOXEL_INT16), ZQ_OK);
    }

    // x varies fastest, then y, then z, the order in which the slices were added.
    int16_t at(int x, int y, int z) const { return values[(size_t(z) * sy + y) * sx + x]; }

    int32_t sx, sy, sz;
    std::vector<int16_t> values;
    EngineVolumes::VolumeHandle volume;
};

// Uniform voxel values over the whole range -1000..3000, reproducible from the seed.
std::vector<int16_t> randomValues(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(-1000, 3000);
    std::vector<int16_t> values(n);
    for (int16_t &v : values)
        v = int16_t(value(random));
    return values;
}

// Returns a renderer with exactly one layer, bound to volume. The pool, if any, is set first.
RendererPtr bind(ZqVolume *volume, ZqThreadPool *pool = nullptr)
{
    RendererPtr renderer(zqCreateRenderer(nullptr), zqDestroyRenderer);
    zqSetRendererThreadPool(renderer.get(), pool);
    EXPECT_EQ(zqSetRendererLayerCount(renderer.get(), 1), ZQ_OK);
    EXPECT_EQ(zqSetRendererLayer(renderer.get(), 0, volume, nullptr), ZQ_OK);
    return renderer;
}

// A caller's table (index v - lowest) seeing voxel values at or above 500.
std::vector<float> tableFrom(int lowest, int from)
{
    std::vector<float> table(65536, 0.0f);
    for (int k = from - lowest; k < 65536; ++k)
        table[size_t(k)] = 1.0f;
    return table;
}

// Bit index counts from the low bit of word 0, so index 39 is bit 7 of word 1.
bool bitAt(const std::vector<uint32_t> &bits, int64_t index)
{
    return (bits[size_t(index >> 5)] >> (index & 31)) & 1u;
}

struct Statistics
{
    // Outputs start at -1 so that a value the call leaves unwritten stands out.
    double minimum = -1, maximum = -1, mean = -1, deviation = -1, count = -1;
};

} // namespace

TEST(VoxelQueries, StatisticsAreInVoxelValuesWithThePopulationDeviation)
{
    // 1, 2, 3 along x; the rest below the table's threshold.
    OffsetVolume v(2, 2, 2, {1, 2, 3, -900, -900, -900, -900, -900});
    // Voxel values 1, 2 and 3 pass a table starting at 0; the five -900 voxels do not.
    const std::vector<float> table = tableFrom(-1000, 0);
    Statistics s;
    ASSERT_EQ(zqGetVolumeStatistics(v.volume.get(), table.data(), 0.5f, &s.minimum, &s.maximum, &s.mean, &s.deviation,
                                    &s.count),
              ZQ_OK);
    EXPECT_DOUBLE_EQ(s.count, 3);
    EXPECT_DOUBLE_EQ(s.minimum, 1);
    EXPECT_DOUBLE_EQ(s.maximum, 3);
    EXPECT_DOUBLE_EQ(s.mean, 2);
    // The population deviation of 1, 2, 3: the mean is 2 and the variance is (1 + 0 + 1) / 3 =
    // 2/3.
    EXPECT_NEAR(s.deviation, std::sqrt(2.0 / 3.0), 1e-12);

    // The table is indexed by voxel value minus lowest, not by stored value.
    const std::vector<float> fromTwo = tableFrom(-1000, 2);
    ASSERT_EQ(zqGetVolumeStatistics(v.volume.get(), fromTwo.data(), 0.5f, &s.minimum, nullptr, &s.mean, nullptr,
                                    &s.count),
              ZQ_OK);
    // From 2 upward only 2 and 3 pass: count 2, minimum 2, mean 2.5.
    EXPECT_DOUBLE_EQ(s.count, 2);
    EXPECT_DOUBLE_EQ(s.minimum, 2);
    EXPECT_DOUBLE_EQ(s.mean, 2.5);

    // Without a table every voxel counts; outputs may be null.
    double mean = 0;
    ASSERT_EQ(zqGetVolumeStatistics(v.volume.get(), nullptr, 0.5f, nullptr, nullptr, &mean, nullptr, nullptr), ZQ_OK);
    // (6 - 4500) / 8 = -561.75 over all eight voxels.
    EXPECT_DOUBLE_EQ(mean, (1 + 2 + 3 - 5 * 900) / 8.0);
}

TEST(VoxelQueries, LayerMaskStatisticsLeaveCutAndTransparentVoxelsOut)
{
    OffsetVolume v(40, 3, 2, randomValues(240, 3));
    RendererPtr renderer = bind(v.volume.get());
    // Opacity 1 from 500 up makes those values visible, and the expectation below treats lower
    // values as transparent.
    for (int value = 500; value <= 3000; ++value)
        zqSetLayerOpacity(renderer.get(), 0, 0, value, 1.0f);
    // Cut every voxel with x = 7 or x = 33.
    std::vector<uint32_t> bits(2 * 3 * 2, 0);
    // Each of the 3 · 2 rows of 40 voxels takes two words. x 7 is bit 7 of the first word, and x
    // 33 is bit 33 - 32 = 1 of the second.
    for (size_t row = 0; row < 6; ++row) {
        bits[2 * row] |= 1u << 7;
        bits[2 * row + 1] |= 1u << 1;
    }
    ASSERT_EQ(zqSetLayerMaskBits(renderer.get(), 0, 0, bits.data()), ZQ_OK);

    // The expectation applies the same rules by hand: it skips the cut columns and values below
    // 500.
    double n = 0, sum = 0, squares = 0, lowest = 1e9, highest = -1e9;
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 40; ++x) {
                const double value = v.at(x, y, z);
                if (x == 7 || x == 33 || value < 500)
                    continue;
                ++n, sum += value, squares += value * value;
                lowest = std::min(lowest, value), highest = std::max(highest, value);
            }
    Statistics s;
    ASSERT_EQ(zqGetLayerMaskStatisticsChecked(renderer.get(), 0, 0, 0.5f, &s.minimum, &s.maximum, &s.mean,
                                              &s.deviation, &s.count),
              ZQ_OK);
    EXPECT_DOUBLE_EQ(s.count, n);
    EXPECT_DOUBLE_EQ(s.minimum, lowest);
    EXPECT_DOUBLE_EQ(s.maximum, highest);
    EXPECT_NEAR(s.mean, sum / n, 1e-9);
    // The population deviation is taken as the mean of squares minus the squared mean; the looser
    // tolerance covers cancellation in that form.
    EXPECT_NEAR(s.deviation, std::sqrt(squares / n - (sum / n) * (sum / n)), 1e-6);

    // All transparent: zeros, and the checked form says so.
    for (int value = -1000; value <= 3000; ++value)
        zqSetLayerOpacity(renderer.get(), 0, 0, value, 0.0f);
    // With nothing visible, the plain form succeeds with every output 0, while the checked form
    // reports ZQ_NO_RESULT.
    ASSERT_EQ(zqGetLayerMaskStatistics(renderer.get(), 0, 0, 0.5f, &s.minimum, &s.maximum, &s.mean, &s.deviation,
                                       &s.count),
              ZQ_OK);
    for (double value : {s.minimum, s.maximum, s.mean, s.deviation, s.count})
        EXPECT_EQ(value, 0.0);
    EXPECT_EQ(zqGetLayerMaskStatisticsChecked(renderer.get(), 0, 0, 0.5f, nullptr, nullptr, nullptr, nullptr, nullptr),
              ZQ_NO_RESULT);
}

TEST(VoxelQueries, BadArgumentsAreRefusedBeforeAnyWork)
{
    OffsetVolume v(40, 3, 2, randomValues(240, 4));
    RendererPtr renderer = bind(v.volume.get());
    RendererPtr unbound(zqCreateRenderer(nullptr), zqDestroyRenderer);
    zqSetRendererLayerCount(unbound.get(), 1);
    std::vector<uint32_t> bits(64, 0xdeadbeef);
    const int32_t whole[6] = {0, 0, 0, 39, 2, 1};
    const int32_t leaving[6] = {0, 0, 0, 40, 2, 1};
    const std::vector<float> table = tableFrom(-1000, 0);
    // Every call runs while the array is built, and each result is paired with its expected code.
    // The volume is 40 × 3 × 2. Pitch 48 is refused though wider than 40, pitch 32 is narrower
    // than a row, and a box reaching x 40 leaves the volume. Layer 1 and mask ids 3 and 2 are
    // absent, and the unbound renderer has a layer with no volume. Box statistics refuse a pitch
    // of 39 and a null bitmap.
    const struct {
        const char *name;
        ZqResult result;
        ZqResult expected;
    } cases[] = {
        {"pitch 48", zqReadVisibleVoxels(renderer.get(), nullptr, 0, 0, 0.5f, bits.data(), whole, 48), ZQ_BAD_VALUE},
        {"pitch below width", zqReadVisibleVoxels(renderer.get(), nullptr, 0, 0, 0.5f, bits.data(), whole, 32),
         ZQ_BAD_VALUE},
        {"box leaving the volume", zqReadVisibleVoxels(renderer.get(), nullptr, 0, 0, 0.5f, bits.data(), leaving, 64),
         ZQ_BAD_VALUE},
        {"layer 1", zqReadVisibleVoxels(renderer.get(), nullptr, 1, 0, 0.5f, bits.data(), whole, 64), ZQ_BAD_VALUE},
        {"absent mask id", zqReadVisibleVoxelsInBox(renderer.get(), nullptr, 0, 3, 0.5f, bits.data(), whole),
         ZQ_BAD_VALUE},
        {"unbound layer", zqReadVisibleVoxelsInBox(unbound.get(), nullptr, 0, 0, 0.5f, bits.data(), whole),
         ZQ_INVALID_STATE},
        {"box statistics pitch one below the width",
         zqGetBoxStatistics(bits.data(), whole, 39, v.volume.get(), table.data(), 0.5f, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
         ZQ_BAD_VALUE},
        {"box statistics without bitmap",
         zqGetBoxStatistics(nullptr, whole, 40, v.volume.get(), table.data(), 0.5f, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
         ZQ_BAD_VALUE},
        {"layer statistics of an absent id",
         zqGetLayerMaskStatistics(renderer.get(), 0, 2, 0.5f, nullptr, nullptr, nullptr, nullptr, nullptr),
         ZQ_BAD_VALUE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, c.expected) << c.name;
}

TEST(VoxelQueries, VisibleVoxelsFollowTheTableAndClearCutVoxels)
{
    // A pool of 4 threads is given to both the volume and the renderer, so the reads below run
    // through it.
    EngineTestPool threads(4);
    OffsetVolume v(70, 9, 11, randomValues(70 * 9 * 11, 5), threads.pool);
    RendererPtr renderer = bind(v.volume.get(), threads.pool);
    std::mt19937 random(9);
    // Three words per row cover 96 ≥ 70 voxels, and ANDing two random words sets about a quarter
    // of the bits.
    std::vector<uint32_t> cut(3 * 9 * 11, 0);
    for (uint32_t &w : cut)
        w = random() & random();
    ASSERT_EQ(zqSetLayerMaskBits(renderer.get(), 0, 0, cut.data()), ZQ_OK);
    // Reading the bits back makes cut hold the mask as the renderer stores it, which is what the
    // expectation uses.
    ASSERT_EQ(zqGetLayerMaskBits(renderer.get(), 0, 0, cut.data()), ZQ_OK);
    const std::vector<float> table = tableFrom(-1000, 500);
    const auto expected = [&](int x, int y, int z) {
        // A voxel is visible when its value is at least 500 under the table and it has no cut bit,
        // with rows 96 bits apart.
        return v.at(x, y, z) >= 500 && !bitAt(cut, (int64_t(z) * 9 + y) * 96 + x);
    };

    // A whole-width box on words (pitch 96), one starting inside a word
    // (pitch 64), each on one thread and on the pool.
    const struct {
        int32_t box[6];
        int32_t pitch;
    } boxes[] = {{{0, 0, 0, 69, 8, 10}, 96}, {{32, 1, 2, 69, 7, 9}, 64}, {{5, 0, 3, 44, 8, 10}, 64}};
    for (const auto &b : boxes) {
        const int64_t rows = int64_t(b.box[4] - b.box[1] + 1) * (b.box[5] - b.box[2] + 1);
        // The output is prefilled with ones, so any bit the call fails to clear, including the
        // pitch padding past box[3], is counted wrong.
        std::vector<uint32_t> bits(size_t(rows * b.pitch / 32), 0xffffffffu);
        ASSERT_EQ(zqReadVisibleVoxels(renderer.get(), table.data(), 0, 0, 0.5f, bits.data(), b.box, b.pitch), ZQ_OK);
        int64_t wrong = 0;
        for (int z = b.box[2]; z <= b.box[5]; ++z)
            for (int y = b.box[1]; y <= b.box[4]; ++y) {
                const int64_t row = (int64_t(z - b.box[2]) * (b.box[4] - b.box[1] + 1) + (y - b.box[1])) * b.pitch;
                for (int x = b.box[0]; x < b.box[0] + b.pitch; ++x) {
                    const bool want = x <= b.box[3] && expected(x, y, z);
                    wrong += bitAt(bits, row + x - b.box[0]) != want;
                }
            }
        EXPECT_EQ(wrong, 0) << "box from x " << b.box[0];
    }

    // Without clip planes the clipped query is the plain one over the whole
    // volume at its own pitch; with one the software device has no answer.
    std::vector<uint32_t> whole(size_t(3) * 9 * 11, 0), clipped(whole.size(), 0xffffffffu);
    const int32_t all[6] = {0, 0, 0, 69, 8, 10};
    ASSERT_EQ(zqReadVisibleVoxels(renderer.get(), table.data(), 0, 0, 0.5f, whole.data(), all, 96), ZQ_OK);
    ASSERT_EQ(zqReadClippedVisibleVoxels(renderer.get(), table.data(), 0, 0, 0.5f, clipped.data(), nullptr, 0), ZQ_OK);
    EXPECT_EQ(clipped, whole);
    ASSERT_GE(zqAddClipPlane(renderer.get(), 1, 0, 0, -10), 0);
    EXPECT_EQ(zqReadClippedVisibleVoxels(renderer.get(), table.data(), 0, 0, 0.5f, clipped.data(), nullptr, 0),
              ZQ_NOT_IMPLEMENTED);
    // Pitch 48 is below the width of 70, and this refusal comes ahead of the ZQ_NOT_IMPLEMENTED
    // that the clip plane gives.
    EXPECT_EQ(zqReadClippedVisibleVoxels(renderer.get(), table.data(), 0, 0, 0.5f, clipped.data(), all, 48),
              ZQ_BAD_VALUE);

    // The box query clamps to the volume and leaves outside voxels 0.
    const int32_t box[6] = {60, -2, 8, 75, 3, 12};
    // The box is 16 × 6 × 5 = 480 bits, or 15 words, packed in rows exactly w bits wide. Inside
    // the volume lie x 60..69, y 0..3 and z 8..10.
    const int w = 16, h = 6, d = 5;
    std::vector<uint32_t> bits(size_t((w * h * d - 1) / 32 + 1), 0xffffffffu);
    ASSERT_EQ(zqReadVisibleVoxelsInBox(renderer.get(), table.data(), 0, 0, 0.5f, bits.data(), box), ZQ_OK);
    int64_t wrong = 0;
    for (int z = 8; z <= 12; ++z)
        for (int y = -2; y <= 3; ++y)
            for (int x = 60; x <= 75; ++x) {
                const bool inside = x < 70 && y >= 0 && z < 11;
                wrong += bitAt(bits, (int64_t(z - 8) * h + (y + 2)) * w + (x - 60)) != (inside && expected(x, y, z));
            }
    EXPECT_EQ(wrong, 0);
}

TEST(VoxelQueries, StoredValueZeroIsVisibleOnlyInTheWholeQuery)
{
    // Offset 0 and lowest 0: voxel value 0 is stored value 0.
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(32, 2, 2, std::vector<uint16_t>(128, 0));
    RendererPtr renderer = bind(volume.get());
    const std::vector<float> table(65536, 1.0f);
    const int32_t box[6] = {0, 0, 0, 31, 0, 0};
    uint32_t word = 0;
    ASSERT_EQ(zqReadVisibleVoxelsInBox(renderer.get(), table.data(), 0, 0, 0.5f, &word, box), ZQ_OK);
    // The box query leaves stored value 0 out despite the table, so the 32-voxel row reads 0,
    // while the whole query sets all 32 bits.
    EXPECT_EQ(word, 0u);
    ASSERT_EQ(zqReadVisibleVoxels(renderer.get(), table.data(), 0, 0, 0.5f, &word, box, 32), ZQ_OK);
    EXPECT_EQ(word, 0xffffffffu);
}

TEST(VoxelQueries, WritingWhatWasReadChangesNothingAndValuesAreClamped)
{
    OffsetVolume v(33, 5, 4, randomValues(33 * 5 * 4, 6));
    std::vector<int16_t> read(v.values.size());
    // Reading gives voxel values rather than stored ones, so the result matches the source, and
    // writing it back then reading again must change nothing.
    ASSERT_EQ(zqReadVolume(v.volume.get(), read.data(), ZQ_VOXEL_INT16), ZQ_OK);
    ASSERT_EQ(read, v.values);
    ASSERT_EQ(zqWriteVolume(v.volume.get(), read.data(), ZQ_VOXEL_INT16), ZQ_OK);
    std::vector<int16_t> again(v.values.size());
    ASSERT_EQ(zqReadVolume(v.volume.get(), again.data(), ZQ_VOXEL_INT16), ZQ_OK);
    EXPECT_EQ(again, v.values);

    // Values outside [lowest, highest] land on its ends.
    std::vector<int16_t> wide(v.values.size(), -3000);
    for (size_t i = 0; i < wide.size(); i += 2)
        wide[i] = 32000;
    ASSERT_EQ(zqWriteVolume(v.volume.get(), wide.data(), ZQ_VOXEL_INT16), ZQ_OK);
    ASSERT_EQ(zqReadVolume(v.volume.get(), again.data(), ZQ_VOXEL_INT16), ZQ_OK);
    for (size_t i = 0; i < again.size(); ++i)
        ASSERT_EQ(again[i], i % 2 == 0 ? 3000 : -1000) << i;

    // ZQ_VOXEL_4BYTE is refused for this volume, as is a null source.
    EXPECT_EQ(zqWriteVolume(v.volume.get(), read.data(), ZQ_VOXEL_4BYTE), ZQ_BAD_VALUE);
    EXPECT_EQ(zqWriteVolume(v.volume.get(), nullptr, ZQ_VOXEL_INT16), ZQ_BAD_VALUE);
}

TEST(VoxelQueries, RebuiltOctreeFollowsWrittenVoxels)
{
    // Every voxel is 100, stored as 100 + 1005 = 1105.
    OffsetVolume v(16, 16, 16, std::vector<int16_t>(16 * 16 * 16, 100));
    RendererPtr renderer = bind(v.volume.get());
    ZqLayerMask *mask = zqRendererLayer(renderer.get(), 0)->masks[0];
    // Ensuring the octree creates it for the base mask. Building it fills the level-0 nodes, whose
    // lowest and highest fields hold stored values.
    ASSERT_EQ(zqEnsureLayerMaskOctree(renderer.get(), 0, 0), ZQ_OK);
    auto *octree = static_cast<ZqOctree *>(mask->octree);
    ASSERT_NE(octree, nullptr);
    ASSERT_EQ(zqBuildOctree(renderer.get(), 0, 0, nullptr), ZQ_OK);
    // Scans every level-0 node; levelSizes[0] gives the node counts along x, y and z.
    const auto extremes = [&] {
        int lowest = 65536, highest = -1;
        for (int64_t n = 0; n < int64_t(octree->levelSizes[0][0]) * octree->levelSizes[0][1] * octree->levelSizes[0][2];
             ++n) {
            lowest = std::min(lowest, int(octree->levels[0][n].lowest));
            highest = std::max(highest, int(octree->levels[0][n].highest));
        }
        return std::make_pair(lowest, highest);
    };
    EXPECT_EQ(extremes(), std::make_pair(1105, 1105));

    // Writing leaves the octree alone; the rebuild takes the new values.
    std::vector<int16_t> values(16 * 16 * 16, 400);
    // The new stored values run from -50 + 1005 = 955 to 400 + 1005 = 1405.
    values[17] = -50;
    ASSERT_EQ(zqWriteVolume(v.volume.get(), values.data(), ZQ_VOXEL_INT16), ZQ_OK);
    EXPECT_EQ(extremes(), std::make_pair(1105, 1105));
    // flagsCurrent is set to 1 so that the rebuild can be seen to reset it to 0.
    mask->flagsCurrent = 1;
    zqRebuildLayerMaskOctree(renderer.get(), 0, 0);
    EXPECT_EQ(extremes(), std::make_pair(955, 1405));
    EXPECT_EQ(mask->flagsCurrent, 0) << "flags are out of date";
}

/*
 * Checks how a renderer layer's mask is held both as raw words in volume layout and as bricks that
 * the software renderer reads, and that the two agree. Each test builds a volume with
 * EngineVolumes and binds it to layer 0 of a new renderer with no record. It then sets bits
 * through a record, raw words, a bitmap copy or a box refresh. It reads them back through the get
 * calls, the brick view and the cut query. Expected values come from MaskBitmaps bitmaps, whose
 * rows are padded to whole 32-bit words and carry random padding bits.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Masks/LayerMaskBits.h"
#include "VolumeEngine/Masks/MaskBricks.h"
#include "VolumeEngine/Renderer/RendererRecord.h"

#include "../EngineVolumes.h"
#include "MaskBitmaps.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using MaskBitmaps::RecordHandle;
using MaskBitmaps::Size;

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;


// Members are destroyed in reverse order, so the renderer goes before the volume it has bound.
struct BoundLayer
{
    EngineVolumes::VolumeHandle volume;
    RendererHandle renderer;
};

// The layer is bound with a null record, so its mask has no bits until a test sets them. A failed
// bind is reported without stopping the test.
BoundLayer bind(const Size &size)
{
    BoundLayer bound {EngineVolumes::make(size.x, size.y, size.z), RendererHandle(zqCreateRenderer(nullptr), zqDestroyRenderer)};
    EXPECT_EQ(zqSetRendererLayer(bound.renderer.get(), 0, bound.volume.get(), nullptr), ZQ_OK);
    return bound;
}

// Every voxel as the software renderer reads it from the bricks.
void expectBricksHold(const ZqMaskBricks *bricks, const Size &size, const std::vector<uint32_t> &bitmap)
{
    // The test stops at once if the bricks have no words, because every lookup below would read
    // through them.
    const ZqMaskBitView view = zqMaskBitView(bricks);
    ASSERT_NE(view.words, nullptr);
    // Only voxels inside the volume are compared, so padding bits in the expected bitmap never
    // count. The first mismatch ends the test and reports its coordinates.
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < size.x; ++x)
                ASSERT_EQ(zqMaskVoxelBit(view, x, y, z) != 0,
                          MaskBitmaps::bit(bitmap, MaskBitmaps::bitOf(size, x, y, z)))
                    << x << "," << y << "," << z;
}

} // namespace

// A 33x10x33 volume needs two bricks on each axis: x and z split at 32 and y splits at 9 rows, so
// one voxel, row or slice spills into a second brick. Each brick holds 9 rows times 32 slices, one
// word each, which is 288 words.
TEST(LayerMaskBits, BrickTablesPlaceWordsInBricksOfNineRowsAndThirtyTwoSlices)
{
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(33, 10, 33);
    ZqMaskBricks bricks = {};
    ASSERT_EQ(zqInitMaskBricks(volume.get(), &bricks), ZQ_OK);
    EXPECT_EQ(bricks.bricksX, 2);
    EXPECT_EQ(bricks.bricksY, 2);
    EXPECT_EQ(bricks.bricksZ, 2);
    EXPECT_EQ(bricks.brickCount, 8);
    // Each table has three guard entries on either side, so voxel x sits at index 3 + x. An x
    // below 32 lies in the first brick (offset 0), and x = 32 lies in the second, 288 words on.
    for (int32_t x = 0; x < 33; ++x)
        EXPECT_EQ(bricks.xTable[3 + x], x < 32 ? 0 : 288) << x;
    // The guards repeat the nearest edge entry. Indices 0..2 hold the x = 0 value, and indices
    // past the end hold the last value. For z that value is 2*2*288 = 1152.
    for (int32_t g = 0; g < 3; ++g) {
        EXPECT_EQ(bricks.xTable[g], 0);
        EXPECT_EQ(bricks.xTable[3 + 33 + g], 288);
        EXPECT_EQ(bricks.zTable[3 + 33 + g], 2 * 2 * 288);
    }
    // The y table adds the row inside a brick (row 8 is word 8). From y = 9 it adds the second row
    // of bricks, which begins bricksX = 2 bricks on: 2*288 = 576.
    EXPECT_EQ(bricks.yTable[3 + 8], 8);
    EXPECT_EQ(bricks.yTable[3 + 9], 2 * 288);
    // The z table adds 9 words per slice inside a brick, so slice 31 is at 279. For the second z
    // layer it adds 1152, past all 2*2 bricks of the first layer. A voxel's word is the sum of its
    // three table entries.
    EXPECT_EQ(bricks.zTable[3 + 31], 31 * 9);
    EXPECT_EQ(bricks.zTable[3 + 32], 2 * 2 * 288);
    zqReleaseMaskBricks(&bricks);
}

TEST(LayerMaskBits, RecordsAndWordsBecomeTheMaskBitsAndItsBricks)
{
    const Size size {37, 11, 34};
    BoundLayer bound = bind(size);
    ZqRenderer *renderer = bound.renderer.get();
    const ZqLayerMask *mask = renderer->layers[0].masks[0];

    // Never edited: no bits, a null record, all-zero words.
    ZqMask *record = reinterpret_cast<ZqMask *>(1);
    // The record was seeded with a non-null dummy, so reading back null proves the call wrote it.
    ASSERT_EQ(zqGetLayerMask(renderer, 0, 0, &record), ZQ_OK);
    EXPECT_EQ(record, nullptr);
    // The words start as all ones, so zeros read back prove the call cleared every word for a
    // layer without bits.
    std::vector<uint32_t> words(size_t(size.words()), ~0u);
    ASSERT_EQ(zqGetLayerMaskBits(renderer, 0, 0, words.data()), ZQ_OK);
    EXPECT_EQ(words, std::vector<uint32_t>(words.size(), 0u));
    EXPECT_EQ(mask->bits, nullptr);

    std::mt19937 generator(5);
    // The bitmap has random padding in bits 37..63 of each 64-bit row, so both the round trip and
    // the bricks are checked against padded input.
    const std::vector<uint32_t> bitmap = MaskBitmaps::random(size, 0.3, generator);
    ZqMask *made = nullptr;
    ASSERT_EQ(zqCreateMask(bound.volume.get(), bitmap.data(), &made), ZQ_OK);
    RecordHandle source(made);
    ASSERT_EQ(zqSetLayerMask(renderer, 0, 0, source.get()), ZQ_OK);
    ASSERT_EQ(zqGetLayerMask(renderer, 0, 0, &record), ZQ_OK);
    RecordHandle back(record);
    // The record read back must compare equal (1) to the one that was set.
    EXPECT_EQ(zqCompareMasks(back.get(), source.get()), 1);
    expectBricksHold(&mask->bricks, size, bitmap);
    // Voxel (0,0,0) reports cut exactly when bit 0 of the bitmap is set.
    const float cut[3] = {0, 0, 0};
    const bool first = MaskBitmaps::bit(bitmap, 0);
    EXPECT_EQ(zqIsLayerMaskVoxelCut(renderer, 0, 0, cut), first ? 1 : 0);
    // A point left of the volume reads as not cut, whatever the bitmap holds.
    const float outside[3] = {-0.6f, 0, 0};
    EXPECT_EQ(zqIsLayerMaskVoxelCut(renderer, 0, 0, outside), 0);

    // Raw words keep no bit beyond the row end.
    ASSERT_EQ(zqSetLayerMaskBits(renderer, 0, 0, bitmap.data()), ZQ_OK);
    ASSERT_EQ(zqGetLayerMaskBits(renderer, 0, 0, words.data()), ZQ_OK);
    // With x = 37, each row is two words (64 bits), so b % 64 is the x of bit b. Bits 37..63 must
    // read back as zero even though the random bitmap set some of them.
    for (int64_t b = 0; b < size.words() * 32; ++b)
        ASSERT_EQ(MaskBitmaps::bit(words, b), b % 64 < size.x && MaskBitmaps::bit(bitmap, b)) << b;
    expectBricksHold(&mask->bricks, size, bitmap);

    // A record of another volume size is refused and changes nothing.
    EngineVolumes::VolumeHandle other = EngineVolumes::make(size.x, size.y, size.z - 1);
    // The other volume is one slice shorter, so its record does not match this layer's size.
    std::vector<uint32_t> otherBits(size_t(Size {size.x, size.y, size.z - 1}.words()), ~0u);
    ASSERT_EQ(zqCreateMask(other.get(), otherBits.data(), &made), ZQ_OK);
    RecordHandle foreign(made);
    EXPECT_EQ(zqSetLayerMask(renderer, 0, 0, foreign.get()), ZQ_BAD_VALUE);
    // After the refusal, the words read back must equal the earlier ones exactly.
    std::vector<uint32_t> after(words.size());
    ASSERT_EQ(zqGetLayerMaskBits(renderer, 0, 0, after.data()), ZQ_OK);
    EXPECT_EQ(after, words);

    // Mask index 9 and layer 1 are out of range, since the renderer has one layer. Null
    // out-parameters are refused.
    EXPECT_EQ(zqSetLayerMask(renderer, 0, 9, source.get()), ZQ_BAD_VALUE);
    EXPECT_EQ(zqSetLayerMask(renderer, 1, 0, source.get()), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetLayerMask(renderer, 0, 0, nullptr), ZQ_BAD_VALUE);
    EXPECT_EQ(zqGetLayerMaskBits(renderer, 0, 0, nullptr), ZQ_BAD_VALUE);

    // Null takes the bits away again.
    ASSERT_EQ(zqSetLayerMask(renderer, 0, 0, nullptr), ZQ_OK);
    // A null record frees both the raw words and the brick words, which leaves the layer as it was
    // before any edit.
    EXPECT_EQ(mask->bits, nullptr);
    EXPECT_EQ(mask->bricks.words, nullptr);
    ASSERT_EQ(zqGetLayerMask(renderer, 0, 0, &record), ZQ_OK);
    EXPECT_EQ(record, nullptr);
    // With no bits, the voxel that was cut before now reads as not cut.
    EXPECT_EQ(zqIsLayerMaskVoxelCut(renderer, 0, 0, cut), 0);
}

TEST(LayerMaskBits, BindingWithARecordAndSharingReadTheSameBits)
{
    const Size size {20, 9, 3};
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(size.x, size.y, size.z);
    std::mt19937 generator(9);
    const std::vector<uint32_t> bitmap = MaskBitmaps::random(size, 0.5, generator);
    ZqMask *made = nullptr;
    ASSERT_EQ(zqCreateMask(volume.get(), bitmap.data(), &made), ZQ_OK);
    RecordHandle record(made);
    RendererHandle owner(zqCreateRenderer(nullptr), zqDestroyRenderer);
    // The owner gets the record at bind time. The viewer is created from the owner and must read
    // the same mask, and its record must compare equal to the one bound.
    ASSERT_EQ(zqSetRendererLayer(owner.get(), 0, volume.get(), record.get()), ZQ_OK);
    RendererHandle viewer(zqCreateRenderer(owner.get()), zqDestroyRenderer);
    std::vector<uint32_t> words(size_t(size.words()));
    ASSERT_EQ(zqGetLayerMaskBits(viewer.get(), 0, 0, words.data()), ZQ_OK);
    ZqMask *fromViewer = nullptr;
    ASSERT_EQ(zqGetLayerMask(viewer.get(), 0, 0, &fromViewer), ZQ_OK);
    RecordHandle copy(fromViewer);
    EXPECT_EQ(zqCompareMasks(copy.get(), record.get()), 1);
}

TEST(LayerMaskBits, BitmapCopiesRepackOtherLayoutsIntoBricks)
{
    const Size size {33, 7, 5};
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(size.x, size.y, size.z);
    std::mt19937 generator(13);
    // A caller bitmap of pitch 40 with 6 rows a slice and 6 slices: rows and
    // slices beyond the volume are dropped, row 6 of each slice stays clear.
    const int64_t pitch = 40;
    // The caller bitmap differs from the volume on every axis: 40 bits per row against 33 voxels,
    // 6 rows against 7, and 6 slices against 5.
    const Size callerSize {int32_t(pitch), 6, 6};
    // 36 rows of 40 bits make 1440 bits, which is 45 words, all random.
    std::vector<uint32_t> caller((size_t(pitch * 6 * 6) + 31) / 32);
    for (uint32_t &word : caller)
        word = generator();
    // The expected bits use the volume layout, with rows padded to 64 bits. They take only x < 33,
    // y < 6 and z < 5 from the caller, so row 6 and the padding stay zero.
    std::vector<uint32_t> expected(size_t(size.words()));
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < size.x; ++x)
                if (MaskBitmaps::bit(caller, pitch * (int64_t(z) * 6 + y) + x))
                    MaskBitmaps::setBit(expected, MaskBitmaps::bitOf(size, x, y, z));
    // The pitch is given in bits per row, followed by the caller's rows per slice and slice count.
    ZqMaskBricks *copy = zqCreateBitmapCopy(volume.get(), caller.data(), pitch, callerSize.y, callerSize.z);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->deviceType, ZQ_DEVICE_SOFTWARE);
    expectBricksHold(copy, size, expected);
    zqFreeBitmapCopy(copy);

    // Passing the volume's own layout (pitch 64, same rows and slices) must give the same bricks.
    ZqMaskBricks *same = zqCreateBitmapCopy(volume.get(), expected.data(), 64, size.y, size.z);
    ASSERT_NE(same, nullptr);
    expectBricksHold(same, size, expected);
    zqFreeBitmapCopy(same);
    // Freeing null is accepted.
    zqFreeBitmapCopy(nullptr);
}

TEST(LayerMaskBits, BoxOperationsTouchOnlyTheBoxInsideTheVolume)
{
    const Size size {37, 11, 34};
    BoundLayer bound = bind(size);
    ZqRenderer *renderer = bound.renderer.get();
    ZqLayerMask *mask = renderer->layers[0].masks[0];
    std::mt19937 generator(17);
    const std::vector<uint32_t> before = MaskBitmaps::random(size, 0.5, generator);
    ASSERT_EQ(zqSetLayerMaskBits(renderer, 0, 0, before.data()), ZQ_OK);

    // Box x 30..40, y -2..3, z 31..33: partly outside in x and y.
    const int32_t box[6] = {30, -2, 31, 40, 3, 33};
    // The box is 11 by 6 by 3 voxels, counting the parts outside the volume: x 37..40 and y -2..-1
    // lie beyond the 37x11 volume.
    const Size boxSize {11, 6, 3};
    const auto inBox = [&](int32_t x, int32_t y, int32_t z) {
        return x >= box[0] && x <= box[3] && y >= box[1] && y <= box[4] && z >= box[2] && z <= box[5];
    };
    // A change inside the box reaches the bricks with the box refresh.
    std::vector<uint32_t> after(size_t(size.words()));
    // after takes the box's voxels from other and all remaining voxels from before, so every
    // change to the mask lies inside the box.
    const std::vector<uint32_t> other = MaskBitmaps::random(size, 0.5, generator);
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < size.x; ++x) {
                const int64_t b = MaskBitmaps::bitOf(size, x, y, z);
                if (inBox(x, y, z) ? MaskBitmaps::bit(other, b) : MaskBitmaps::bit(before, b))
                    MaskBitmaps::setBit(after, b);
            }
    // The words are written into the mask directly, which leaves the bricks stale. Only the box
    // refresh below can bring them back in line.
    std::copy(after.begin(), after.end(), mask->bits);
    ASSERT_EQ(zqRefreshLayerMaskBox(renderer, 0, 0, box, nullptr, ZQ_BITS_COPY), ZQ_OK);
    expectBricksHold(&mask->bricks, size, after);

    // The box's bits, and a box bitmap losing the voxels the mask cuts.
    uint32_t *extracted = zqExtractBoxBits(bound.volume.get(), mask->bits, box);
    ASSERT_NE(extracted, nullptr);
    // The extracted bits are packed at pitch boxSize.x. zqClearCutVoxelsInBox clears each voxel
    // the mask cuts in a box bitmap of the same pitch.
    std::vector<uint32_t> allSet(size_t((boxSize.x * boxSize.y * boxSize.z + 31) / 32), ~0u);
    zqClearCutVoxelsInBox(bound.volume.get(), mask->bits, allSet.data(), box, boxSize.x);
    for (int32_t z = box[2]; z <= box[5]; ++z)
        for (int32_t y = box[1]; y <= box[4]; ++y)
            for (int32_t x = box[0]; x <= box[3]; ++x) {
                // This is the box-relative bit position at pitch 11 with 6 rows per slice. Voxel
                // (30,-2,31) is bit 0, and (31,-1,31) is 11*1 + 1 = 12.
                const int64_t at = boxSize.x * (int64_t(z - box[2]) * boxSize.y + (y - box[1])) + (x - box[0]);
                // Voxels outside the volume (x >= 37 or y < 0) read as not cut and keep their bit
                // in allSet.
                const bool inside = x < size.x && y >= 0;
                const bool cut = inside && MaskBitmaps::bit(after, MaskBitmaps::bitOf(size, x, y, z));
                ASSERT_EQ(((extracted[at >> 5] >> (at & 31)) & 1u) != 0, cut) << x << "," << y << "," << z;
                ASSERT_EQ(MaskBitmaps::bit(allSet, at), !cut) << x << "," << y << "," << z;
            }
    zqFree(extracted);

    // Without bricks there is nothing to refresh.
    ASSERT_EQ(zqSetLayerMask(renderer, 0, 0, nullptr), ZQ_OK);
    // Once a null record has removed the bits and bricks, a box refresh reports ZQ_INVALID_STATE.
    EXPECT_EQ(zqRefreshLayerMaskBox(renderer, 0, 0, box, nullptr, ZQ_BITS_COPY), ZQ_INVALID_STATE);
}

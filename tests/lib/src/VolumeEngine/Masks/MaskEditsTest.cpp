/*
 * Checks mask edits: cuts and restores by a whole-volume or box region bitmap, applied both to
 * plain bitmaps and to a renderer layer's mask. Each edit yields a record; the apply call reverts
 * the edit and the reapply call repeats it. The edited model below gives the expected result: a
 * cut sets the region's voxels, a restore clears them, invert flips the region first, and padding
 * bits past each row's end are kept. Layer tests bind a volume to renderer layers without a
 * record. They then compare the mask's words and bricks with the model, covering edits that change
 * nothing, layers without bits, boxes clamped to the volume and refused arguments. The last test
 * checks the bit-range primitives against a per-bit model.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Masks/MaskBricks.h"
#include "VolumeEngine/Masks/MaskRecord.h"
#include "VolumeEngine/Renderer/RendererRecord.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "../EngineVolumes.h"
#include "MaskBitmaps.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

using MaskBitmaps::RecordHandle;
using MaskBitmaps::Size;

namespace {

using RendererHandle = std::unique_ptr<ZqRenderer, void (*)(ZqRenderer *)>;
using Words = std::vector<uint32_t>;

struct BoundLayer
{
    EngineVolumes::VolumeHandle volume;
    RendererHandle renderer;

    // Only mask 0 of each layer is used here.
    ZqLayerMask *mask(int32_t layer = 0) const { return renderer->layers[layer].masks[0]; }
    Words bits(int32_t layer = 0) const
    {
        const ZqLayerMask *m = mask(layer);
        // A mask without bits reads as all-zero words, so a never-edited layer and one whose bits
        // are all clear compare equal. To tell them apart, tests check mask()->bits against null.
        const size_t n = size_t(volume->maskWordsPerVolume);
        return m->bits ? Words(m->bits, m->bits + n) : Words(n, 0u);
    }
};

BoundLayer bind(const Size &size, int32_t layers = 1)
{
    BoundLayer bound {EngineVolumes::make(size.x, size.y, size.z),
                      RendererHandle(zqCreateRenderer(nullptr), zqDestroyRenderer)};
    // The layer count is set before binding. Every layer gets the same volume and no record, so
    // each starts without bits.
    EXPECT_EQ(zqSetRendererLayerCount(bound.renderer.get(), layers), ZQ_OK);
    for (int32_t i = 0; i < layers; ++i)
        EXPECT_EQ(zqSetRendererLayer(bound.renderer.get(), i, bound.volume.get(), nullptr), ZQ_OK);
    return bound;
}

bool voxel(const Words &words, const Size &size, int32_t x, int32_t y, int32_t z)
{
    return MaskBitmaps::bit(words, MaskBitmaps::bitOf(size, x, y, z));
}

void assign(Words &words, const Size &size, int32_t x, int32_t y, int32_t z, bool value)
{
    const int64_t position = MaskBitmaps::bitOf(size, x, y, z);
    uint32_t &word = words[size_t(position >> 5)];
    // Sets or clears one voxel's bit and leaves every other bit, padding included, as it was.
    word = value ? word | (1u << (position & 31)) : word & ~(1u << (position & 31));
}

// Every voxel as the software renderer reads it from the mask's bricks.
void expectBricksHold(const BoundLayer &bound, const Size &size, const Words &bits)
{
    // Reads mask 0 of layer 0 only.
    const ZqMaskBitView view = zqMaskBitView(&bound.mask()->bricks);
    ASSERT_NE(view.words, nullptr);
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < size.x; ++x)
                ASSERT_EQ(zqMaskVoxelBit(view, x, y, z) != 0, voxel(bits, size, x, y, z)) << x << "," << y << "," << z;
}

// A region given as a box bitmap (pitch = box width) over a box that may
// reach outside the volume.
struct BoxRegion
{
    // Corners are x0, y0, z0, x1, y1, z1, both inclusive, in volume coordinates.
    int32_t box[6];
    // The bits are packed with no row padding: the row pitch is the box width, and each slice has
    // as many rows as the box is high.
    Words bits;

    int64_t width() const { return int64_t(box[3]) - box[0] + 1; }
    bool at(int32_t x, int32_t y, int32_t z) const
    {
        // The position is relative to the box's low corner and holds only where covers() is true.
        // For box {-3,2,1,40,7,3} (width 44, 6 rows), voxel (0,2,1) is bit 3.
        const int64_t position = width() * ((int64_t(z) - box[2]) * (box[4] - box[1] + 1) + (y - box[1])) + (x - box[0]);
        return (bits[size_t(position >> 5)] >> (position & 31)) & 1u;
    }
    bool covers(int32_t x, int32_t y, int32_t z) const
    {
        return x >= box[0] && x <= box[3] && y >= box[1] && y <= box[4] && z >= box[2] && z <= box[5];
    }
};

BoxRegion randomBox(const int32_t (&box)[6], std::mt19937 &generator)
{
    BoxRegion region {{box[0], box[1], box[2], box[3], box[4], box[5]}, {}};
    // The bit count is width times height times depth, rounded up to whole words. Every word is
    // random, so the bits past the last one are noise too.
    const int64_t bits = region.width() * (box[4] - box[1] + 1) * (box[5] - box[2] + 1);
    region.bits.resize(size_t((bits + 31) / 32));
    for (uint32_t &word : region.bits)
        word = generator();
    return region;
}

// The target after an edit: each voxel's delta by the direction and the
// invert flag; bits beyond the row ends stay as they were.
Words edited(const Words &target, const Size &size, bool restore, bool invert,
             const std::function<bool(int32_t, int32_t, int32_t)> &inRegion)
{
    // Starting from a copy and touching only x < size.x keeps the target's padding as it was.
    Words result = target;
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < size.x; ++x) {
                // r is the region bit flipped by invert. A restore clears the target where r is
                // set, and a cut sets it there. With invert, a voxel outside the region has r
                // true, so a cut sets it.
                const bool r = inRegion(x, y, z) != invert;
                const bool t = voxel(target, size, x, y, z);
                assign(result, size, x, y, z, restore ? t && !r : t || r);
            }
    return result;
}

} // namespace

TEST(MaskEdits, BitmapEditsRevertBitForBitAndReapply)
{
    const Size size {37, 6, 5};
    EngineVolumes::VolumeHandle volume = EngineVolumes::make(size.x, size.y, size.z);
    struct Case
    {
        bool box;
        bool restore;
        uint32_t flags;
    };
    // The cases cover cut and restore on the whole volume with and without invert, the WAS_EMPTY
    // flag passed through, and box cut and restore. No box case uses invert.
    const Case cases[] = {
        {false, false, 0}, {false, false, ZQ_EDIT_INVERT}, {false, true, 0}, {false, true, ZQ_EDIT_INVERT},
        {false, false, ZQ_EDIT_WAS_EMPTY}, {true, false, 0}, {true, true, ZQ_EDIT_WAS_EMPTY},
    };
    std::mt19937 generator(17);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "box " << c.box << " restore " << c.restore << " flags " << c.flags);
        // Random padding in the target must come through every step unchanged.
        const Words before = MaskBitmaps::random(size, 0.4, generator);
        const Words region = MaskBitmaps::random(size, 0.5, generator);
        // The box sticks out of the 37x6x5 volume on x (-3..40) and y (up to 7).
        const BoxRegion boxRegion = randomBox({-3, 2, 1, 40, 7, 3}, generator);
        Words target = before;
        ZqMask *made = nullptr;
        ZqResult result;
        Words expected;
        if (c.box) {
            // The direction picks the function. Both write target in place and return a new record
            // through made.
            result = (c.restore ? zqRestoreBitmapBox : zqCutBitmapBox)(target.data(), volume.get(), boxRegion.bits.data(),
                                                                       boxRegion.box, &made, c.flags);
            // The box model counts only voxels that the box covers. Invert is not modelled, since
            // no box case sets it.
            expected = edited(before, size, c.restore, false, [&](int32_t x, int32_t y, int32_t z) {
                return boxRegion.covers(x, y, z) && boxRegion.at(x, y, z);
            });
        } else {
            result = (c.restore ? zqRestoreBitmap : zqCutBitmap)(target.data(), volume.get(), region.data(), &made,
                                                                 c.flags);
            expected = edited(before, size, c.restore, c.flags & ZQ_EDIT_INVERT,
                              [&](int32_t x, int32_t y, int32_t z) { return voxel(region, size, x, y, z); });
        }
        ASSERT_EQ(result, ZQ_OK);
        RecordHandle record(made);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(target, expected);
        // The record's flags mirror the direction, the WAS_EMPTY request and whether a box was
        // used.
        EXPECT_EQ((record->flags & ZQ_MASK_RECORD_RESTORE) != 0, c.restore);
        EXPECT_EQ((record->flags & ZQ_MASK_RECORD_WAS_EMPTY) != 0, (c.flags & ZQ_EDIT_WAS_EMPTY) != 0);
        EXPECT_EQ((record->flags & ZQ_MASK_RECORD_BOX) != 0, c.box);
        if (c.box) {
            // The stored box is clamped to the volume: x -3..40 becomes 0..36, y 2..7 becomes
            // 2..5, and z 1..3 is already inside.
            const int32_t clamped[6] = {0, 2, 1, 36, 5, 3};
            EXPECT_TRUE(std::equal(clamped, clamped + 6, record->regionBox));
        }

        // Applying the record reverts the target bit for bit, padding included. Reapplying then
        // repeats the edit on the reverted target.
        EXPECT_EQ(zqApplyBitmapMask(target.data(), volume.get(), record.get()), ZQ_OK);
        EXPECT_EQ(target, before);
        EXPECT_EQ(zqReapplyBitmapMask(target.data(), volume.get(), record.get()), ZQ_OK);
        EXPECT_EQ(target, expected);
    }
}

TEST(MaskEdits, FirstLayerCutRevertsToNoBitsAndAnEditThatChangesNothingRefreshesNothing)
{
    const Size size {33, 7, 5};
    for (const uint32_t flags : {0u, uint32_t(ZQ_EDIT_INVERT)}) {
        SCOPED_TRACE(flags);
        BoundLayer bound = bind(size);
        ZqRenderer *renderer = bound.renderer.get();
        std::mt19937 generator(3 + flags);
        const Words region = MaskBitmaps::random(size, 0.5, generator);
        ASSERT_EQ(bound.mask()->bits, nullptr);

        ZqMask *made = nullptr;
        ASSERT_EQ(zqCutLayerMask(renderer, bound.volume.get(), 0, region.data(), &made, flags), ZQ_OK);
        RecordHandle record(made);
        ASSERT_NE(record, nullptr);
        // The layer had no bits, so the record is marked WAS_EMPTY even though the caller did not
        // pass that flag.
        EXPECT_NE(record->flags & ZQ_MASK_RECORD_WAS_EMPTY, 0u);
        // The inverted region's complement stops at the row end: no padding bit.
        const Words cut = edited(Words(size_t(size.words()), 0u), size, false, flags & ZQ_EDIT_INVERT,
                                 [&](int32_t x, int32_t y, int32_t z) { return voxel(region, size, x, y, z); });
        EXPECT_EQ(bound.bits(), cut);

        // Cutting what is already cut: no record, and the bricks are not
        // rewritten (a planted word survives).
        uint32_t *brickWord = bound.mask()->bricks.words;
        // XOR with a fixed pattern changes the first brick word, so any rewrite of the bricks
        // would show.
        const uint32_t planted = *brickWord ^ 0x5A5A5A5Au;
        *brickWord = planted;
        // The dummy pointer shows that the call wrote null when nothing changed.
        made = reinterpret_cast<ZqMask *>(1);
        EXPECT_EQ(zqCutLayerMask(renderer, bound.volume.get(), 0, region.data(), &made, flags), ZQ_OK);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(*brickWord, planted);
        EXPECT_EQ(bound.bits(), cut);

        // Reverting a cut that found no bits leaves the layer without bits, not with zero words,
        // and the layer reports no record.
        EXPECT_EQ(zqApplyLayerMask(renderer, bound.volume.get(), 0, record.get()), ZQ_OK);
        EXPECT_EQ(bound.mask()->bits, nullptr);
        ZqMask *current = reinterpret_cast<ZqMask *>(1);
        EXPECT_EQ(zqGetLayerMask(renderer, 0, 0, &current), ZQ_OK);
        EXPECT_EQ(current, nullptr);

        // Reapplying rebuilds the bits and the bricks. The planted word covers voxels 0..31 of the
        // first row, so it must be rewritten too.
        EXPECT_EQ(zqReapplyLayerMask(renderer, bound.volume.get(), 0, record.get()), ZQ_OK);
        EXPECT_EQ(bound.bits(), cut);
        expectBricksHold(bound, size, cut);
    }
}

TEST(MaskEdits, LayerEditsWithoutBitsAndRegionsThatChangeNothing)
{
    const Size size {40, 3, 4};
    BoundLayer bound = bind(size);
    ZqRenderer *renderer = bound.renderer.get();
    ZqVolume *volume = bound.volume.get();
    // all sets every bit, row padding too: 40 voxels in rows of 64 bits.
    const Words all(size_t(size.words()), ~0u);
    const Words none(size_t(size.words()), 0u);

    ZqMask *made = reinterpret_cast<ZqMask *>(1);
    // Restoring on a layer without bits has nothing to clear, so the call returns ZQ_NO_RESULT and
    // leaves made as it was.
    EXPECT_EQ(zqRestoreLayerMask(renderer, volume, 0, all.data(), &made, 0), ZQ_NO_RESULT);
    EXPECT_EQ(made, reinterpret_cast<ZqMask *>(1));
    // The inverse of the whole volume is nothing.
    EXPECT_EQ(zqCutLayerMask(renderer, volume, 0, all.data(), &made, ZQ_EDIT_INVERT), ZQ_OK);
    // Inverting the whole volume leaves no region within the rows, so no bits are created and no
    // record is made.
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(bound.mask()->bits, nullptr);

    // A restore record reverted on a mask without bits marks its voxels.
    Words bits = none;
    // Only the last voxel of the volume, (39,2,3), is marked.
    assign(bits, size, 39, 2, 3, true);
    ASSERT_EQ(zqSetLayerMaskBits(renderer, 0, 0, bits.data()), ZQ_OK);
    // Restoring everything clears that voxel, and the record remembers it was set.
    ASSERT_EQ(zqRestoreLayerMask(renderer, volume, 0, all.data(), &made, 0), ZQ_OK);
    RecordHandle restore(made);
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(bound.bits(), none);
    // Null words drop the bits, so the record is reverted on a layer without bits.
    ASSERT_EQ(zqSetLayerMaskBits(renderer, 0, 0, nullptr), ZQ_OK);
    ASSERT_EQ(bound.mask()->bits, nullptr);
    // Reverting the restore must create bits and set the one voxel it cleared.
    EXPECT_EQ(zqApplyLayerMask(renderer, volume, 0, restore.get()), ZQ_OK);
    EXPECT_EQ(bound.bits(), bits);

    // A cut record cannot be reverted on a mask without bits.
    ASSERT_EQ(zqCutLayerMask(renderer, volume, 0, all.data(), &made, 0), ZQ_OK);
    RecordHandle cut(made);
    ASSERT_EQ(zqSetLayerMaskBits(renderer, 0, 0, nullptr), ZQ_OK);
    EXPECT_EQ(zqApplyLayerMask(renderer, volume, 0, cut.get()), ZQ_INVALID_STATE);
    EXPECT_EQ(bound.mask()->bits, nullptr);
}

TEST(MaskEdits, LayerBoxEditsClampToTheVolumeAndRefreshTheBricks)
{
    const Size size {37, 6, 5};
    BoundLayer bound = bind(size);
    ZqRenderer *renderer = bound.renderer.get();
    std::mt19937 generator(8);

    // This box lies wholly past x = 36, so the clamped region is empty: no record is made and made
    // is set to null.
    const BoxRegion outside = randomBox({37, 0, 0, 50, 5, 4}, generator);
    ZqMask *made = reinterpret_cast<ZqMask *>(1);
    EXPECT_EQ(zqCutLayerMaskBox(renderer, 0, 0, outside.bits.data(), outside.box, &made), ZQ_OK);
    EXPECT_EQ(made, nullptr);
    // Restoring on a mask without bits: nothing, out-parameter untouched.
    made = reinterpret_cast<ZqMask *>(1);
    // A box restore with no bits returns ZQ_OK but leaves made untouched.
    EXPECT_EQ(zqRestoreLayerMaskBox(renderer, 0, 0, outside.bits.data(), outside.box, &made), ZQ_OK);
    EXPECT_EQ(made, reinterpret_cast<ZqMask *>(1));

    const Words before = MaskBitmaps::random(size, 0.3, generator);
    ASSERT_EQ(zqSetLayerMaskBits(renderer, 0, 0, before.data()), ZQ_OK);
    // start is the layer's words as stored after the set call, so the model uses the same padding
    // as the layer.
    const Words start = bound.bits();
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore);
        // Box x 20..45, y -2..3, z 1..6 clamps to x 20..36, y 0..3, z 1..4 in the 37x6x5 volume.
        const BoxRegion half = randomBox({20, -2, 1, 45, 3, 6}, generator);
        ASSERT_EQ((restore ? zqRestoreLayerMaskBox : zqCutLayerMaskBox)(renderer, 0, 0, half.bits.data(), half.box,
                                                                        &made),
                  ZQ_OK);
        RecordHandle record(made);
        ASSERT_NE(record, nullptr);
        const int32_t clamped[6] = {20, 0, 1, 36, 3, 4};
        EXPECT_TRUE(std::equal(clamped, clamped + 6, record->regionBox));
        const Words expected = edited(start, size, restore, false, [&](int32_t x, int32_t y, int32_t z) {
            return half.covers(x, y, z) && half.at(x, y, z);
        });
        EXPECT_EQ(bound.bits(), expected);
        // Each pass reverts its own edit, so the next pass starts from start again and the bricks
        // must match it.
        EXPECT_EQ(zqApplyLayerMask(renderer, bound.volume.get(), 0, record.get()), ZQ_OK);
        EXPECT_EQ(bound.bits(), start);
        expectBricksHold(bound, size, start);
    }
}

TEST(MaskEdits, OnlyTheFirstLayerOfTheVolumeChangesAndBadArgumentsChangeNothing)
{
    const Size size {9, 4, 3};
    // Both layers share one volume, and the cut changes layer 0's mask only; layer 1's mask stays
    // without bits.
    BoundLayer bound = bind(size, 2);
    ZqRenderer *renderer = bound.renderer.get();
    ZqVolume *volume = bound.volume.get();
    std::mt19937 generator(4);
    const Words region = MaskBitmaps::random(size, 0.5, generator);
    ZqMask *made = nullptr;
    ASSERT_EQ(zqCutLayerMask(renderer, volume, 0, region.data(), &made, 0), ZQ_OK);
    RecordHandle record(made);
    EXPECT_NE(bound.mask(0)->bits, nullptr);
    EXPECT_EQ(bound.mask(1)->bits, nullptr);
    const Words cut = bound.bits();

    // Mask index 7, layer 2 of two, and a volume that no layer is bound to are each refused.
    EXPECT_EQ(zqCutLayerMask(renderer, volume, 7, region.data(), &made, 0), ZQ_BAD_VALUE);
    EXPECT_EQ(zqCutLayerMaskBox(renderer, 2, 0, region.data(), std::array<int32_t, 6> {0, 0, 0, 1, 1, 1}.data(), &made),
              ZQ_BAD_VALUE);
    EngineVolumes::VolumeHandle other = EngineVolumes::make(10, 4, 3);
    EXPECT_EQ(zqCutLayerMask(renderer, other.get(), 0, region.data(), &made, 0), ZQ_BAD_VALUE);

    // A record of another volume size is refused before any change.
    Words otherBits(size_t(Size {10, 4, 3}.words()), ~0u);
    // The 10x4x3 volume has the same word count as 9x4x3 (one word per row, 12 words), so only the
    // size check can refuse its record.
    ASSERT_EQ(zqCutBitmap(otherBits.data(), other.get(), region.data(), &made, 0), ZQ_OK);
    RecordHandle foreign(made);
    // otherBits is set to the layer's words, so both refusals can be checked against the same
    // unchanged value.
    otherBits = cut;
    EXPECT_EQ(zqApplyLayerMask(renderer, volume, 0, foreign.get()), ZQ_BAD_VALUE);
    EXPECT_EQ(zqReapplyBitmapMask(otherBits.data(), volume, foreign.get()), ZQ_BAD_VALUE);
    EXPECT_EQ(bound.bits(), cut);
    EXPECT_EQ(otherBits, cut);
}

TEST(MaskEdits, BitPrimitivesChangeOnlyTheirRange)
{
    Words twoWords = {0u, 0u};
    const Words ones = {~0u, ~0u};
    // Count 2 from destination bit 31 crosses a word boundary: bit 31 of word 0 and bit 0 of word
    // 1.
    zqCopyBits(twoWords.data(), 31, ones.data(), 0, 2, ZQ_BITS_SET);
    EXPECT_EQ(twoWords, (Words {0x80000000u, 0x1u}));

    std::mt19937 generator(11);
    // An offset of at most 100 plus a count of at most 90 reaches bit 190, inside the 224 bits of
    // 7 words.
    std::uniform_int_distribution<int64_t> offset(0, 100);
    std::uniform_int_distribution<int64_t> count(0, 90);
    // 1105 is none of the named operations, and the model expects it to leave the destination as
    // it was.
    for (const int32_t operation : {int32_t(ZQ_BITS_COPY), int32_t(ZQ_BITS_SET), int32_t(ZQ_BITS_CLEAR), int32_t(ZQ_BITS_AND), 1105}) {
        SCOPED_TRACE(operation);
        for (int trial = 0; trial < 200; ++trial) {
            Words destination(7);
            Words source(7);
            for (uint32_t &w : destination)
                w = generator();
            for (uint32_t &w : source)
                w = generator();
            const int64_t a = offset(generator);
            const int64_t b = offset(generator);
            // A count of 0 must change nothing.
            const int64_t n = count(generator);
            Words expected = destination;
            for (int64_t k = 0; k < n; ++k) {
                const bool d = MaskBitmaps::bit(destination, a + k);
                const bool s = MaskBitmaps::bit(source, b + k);
                const bool value = operation == ZQ_BITS_COPY ? s
                    : operation == ZQ_BITS_SET               ? d || s
                    : operation == ZQ_BITS_CLEAR             ? d && !s
                    : operation == ZQ_BITS_AND               ? d && s
                                                             : d;
                uint32_t &word = expected[size_t((a + k) >> 5)];
                word = value ? word | (1u << ((a + k) & 31)) : word & ~(1u << ((a + k) & 31));
            }
            zqCopyBits(destination.data(), a, source.data(), b, n, operation);
            ASSERT_EQ(destination, expected) << a << " " << b << " " << n;
        }
    }

    Words range(3, 0u);
    // The second argument is the last bit, inclusive. So 5..70 sets 27 bits of word 0, all of word
    // 1, and 7 bits (0x7F) of word 2.
    zqSetBitRange(range.data(), 5, 70);
    EXPECT_EQ(range, (Words {0xFFFFFFE0u, ~0u, 0x7Fu}));
    // Clearing 31..32 removes the top bit of word 0 and the bottom bit of word 1.
    zqClearBitRange(range.data(), 31, 32);
    EXPECT_EQ(range, (Words {0x7FFFFFE0u, 0xFFFFFFFEu, 0x7Fu}));
    // A last bit below the first changes nothing.
    zqClearBitRange(range.data(), 9, 8);
    EXPECT_EQ(range, (Words {0x7FFFFFE0u, 0xFFFFFFFEu, 0x7Fu}));
}

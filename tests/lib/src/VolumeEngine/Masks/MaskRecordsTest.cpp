/*
 * Tests the mask record API. Bitmaps are encoded into run-length records with zqCreateMask or
 * zqCreateMaskFromBox, and the record fields are checked against counts taken voxel by voxel. The
 * records are then decoded back with zqMaskToBitmap or zqMaskToBoxBitmap, copied, compared, and
 * applied as runs onto target bitmaps. Each test first describes a volume, because creating,
 * decoding and applying all take that volume and refuse one whose size differs from the record's.
 * The exact-layout test pins the bytes: a 120-byte header, then run data made of slice blocks that
 * hold row records.
 */
#include "VolumeEngine/ZqEngine.h"
#include "VolumeEngine/Masks/MaskRecord.h"

#include "../EngineVolumes.h"
#include "MaskBitmaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using MaskBitmaps::RecordHandle;
using MaskBitmaps::Size;

namespace {

// Encodes a whole-volume bitmap and wraps the result. A bad status only fails the test, and the
// handle is still returned; it holds null when nothing was marked.
RecordHandle createMask(const ZqVolume *volume, const std::vector<uint32_t> &bitmap)
{
    ZqMask *record = nullptr;
    EXPECT_EQ(zqCreateMask(volume, bitmap.data(), &record), ZQ_OK);
    return RecordHandle(record);
}

// What a record of the bitmap must say, counted voxel by voxel.
struct Expected
{
    int64_t marked = 0;
    int64_t runs = 0;
    // Minimum x, y, z, then maximum x, y, z. When nothing is marked these stay at the volume size
    // and -1, the same values a header-only record reports.
    int32_t bounds[6];
};

// Scans only x below size.x, so padding bits past the row width never count. For a row marked at x
// = 3, 4, 5 this gives 3 marked, 1 run, and x bounds 3..5.
Expected countVoxels(const Size &size, const std::vector<uint32_t> &bitmap)
{
    Expected expected;
    // Starting above any index and below zero lets the first marked voxel set both the minimum and
    // the maximum.
    const int32_t none[6] = {size.x, size.y, size.z, -1, -1, -1};
    std::copy(none, none + 6, expected.bounds);
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < size.x; ++x) {
                if (!MaskBitmaps::bit(bitmap, MaskBitmaps::bitOf(size, x, y, z)))
                    continue;
                ++expected.marked;
                // A run starts at x = 0 without reading a left neighbour, or after an unmarked
                // voxel.
                if (x == 0 || !MaskBitmaps::bit(bitmap, MaskBitmaps::bitOf(size, x - 1, y, z)))
                    ++expected.runs;
                const int32_t at[3] = {x, y, z};
                for (int a = 0; a < 3; ++a) {
                    expected.bounds[a] = std::min(expected.bounds[a], at[a]);
                    expected.bounds[3 + a] = std::max(expected.bounds[3 + a], at[a]);
                }
            }
    return expected;
}

} // namespace

// The fixed seed makes the bitmaps repeatable. Widths 33 and 100 are not multiples of 32, so rows
// carry padding bits, and densities 0 and 1 cover empty and full masks.
TEST(MaskRecords, RandomBitmapsSurviveEncodingWithinTheRowWidth)
{
    std::mt19937 generator(7);
    for (const Size size : {Size {1, 1, 1}, Size {33, 7, 5}, Size {100, 3, 9}}) {
        EngineVolumes::VolumeHandle volume = EngineVolumes::describe(size.x, size.y, size.z);
        for (const double density : {0.0, 0.05, 0.5, 0.95, 1.0}) {
            SCOPED_TRACE(testing::Message() << size.x << "x" << size.y << "x" << size.z << " density " << density);
            const std::vector<uint32_t> bitmap = MaskBitmaps::random(size, density, generator);
            const Expected expected = countVoxels(size, bitmap);
            RecordHandle record = createMask(volume.get(), bitmap);
            // An empty bitmap yields no record. The decode below still runs on the null record and
            // must produce an all-clear bitmap.
            if (expected.marked == 0) {
                EXPECT_EQ(record, nullptr);
            } else {
                ASSERT_NE(record, nullptr);
                EXPECT_EQ(record->markedCount, expected.marked);
                EXPECT_EQ(record->runCount, expected.runs);
                EXPECT_TRUE(std::equal(expected.bounds, expected.bounds + 6, record->bounds));
                // Records made from whole-volume bitmaps have flags 0; the box test expects 1 for
                // box records.
                EXPECT_EQ(record->flags, 0u);
                EXPECT_TRUE(zqCheckMaskRecord(record.get(), zqMaskRecordSize(record.get())));
            }
            // The 0xA5A5A5A5 fill makes any bit the decoder leaves unwritten, including padding,
            // show up as wrong.
            std::vector<uint32_t> decoded(bitmap.size(), 0xA5A5A5A5u);
            ASSERT_EQ(zqMaskToBitmap(volume.get(), decoded.data(), record.get()), ZQ_OK);
            for (int32_t z = 0; z < size.z; ++z)
                for (int32_t y = 0; y < size.y; ++y)
                    for (int32_t x = 0; x < size.wordsPerRow() * 32; ++x) {
                        const int64_t position = MaskBitmaps::bitOf(size, x, y, z);
                        const bool wanted = x < size.x && MaskBitmaps::bit(bitmap, position);
                        ASSERT_EQ(MaskBitmaps::bit(decoded, position), wanted) << x << "," << y << "," << z;
                    }
        }
    }
}

// One run, x = 3..5 of row y = 1, in a 40 x 2 x 1 volume. This gives 120 header bytes plus 34 of
// run data, 154 in all: a 24-byte slice header and one row record of five 16-bit values.
TEST(MaskRecords, ThreeMarkedVoxelsOfA40x2x1VolumeMakeA154ByteRecord)
{
    const Size size {40, 2, 1};
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(size.x, size.y, size.z);
    std::vector<uint32_t> bitmap(size_t(size.words()));
    for (int32_t x : {3, 4, 5})
        MaskBitmaps::setBit(bitmap, MaskBitmaps::bitOf(size, x, 1, 0));
    RecordHandle record = createMask(volume.get(), bitmap);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(zqMaskRecordSize(record.get()), 154);
    // Region box and size cover the whole volume when the record comes from a full bitmap.
    EXPECT_EQ(std::vector<int32_t>(record->size, record->size + 3), (std::vector<int32_t> {40, 2, 1}));
    EXPECT_EQ(record->runDataSize, 34);
    EXPECT_EQ(record->markedCount, 3);
    EXPECT_EQ(record->runCount, 1);
    EXPECT_EQ(record->sliceBlockCount, 1);
    EXPECT_EQ(record->rowRecordCount, 1);
    EXPECT_EQ(std::vector<int32_t>(record->regionBox, record->regionBox + 6),
              (std::vector<int32_t> {0, 0, 0, 39, 1, 0}));
    EXPECT_EQ(std::vector<int32_t>(record->bounds, record->bounds + 6), (std::vector<int32_t> {3, 1, 0, 5, 1, 0}));
    EXPECT_EQ(record->flags, 0u);
    const auto *block = reinterpret_cast<const uint8_t *>(record.get());
    // The run data sits right after the 120-byte header in the same allocation.
    EXPECT_EQ(record->runData, block + 120);
    uint8_t runData[34] = {};
    // The slice header holds int32 values 0 and 1, then int64 10, which is the byte length of its
    // row records (five uint16), then int64 3, which here equals the marked count.
    const int32_t slice[2] = {0, 1};
    const int64_t counts[2] = {10, 3};
    // Row record: y = 1, starting value 0, then runs alternating from that value (3 clear, 3
    // marked, 34 clear), which sum to the width 40.
    const uint16_t row[5] = {1, 0, 3, 3, 34};
    std::memcpy(runData, slice, 8);
    std::memcpy(runData + 8, counts, 16);
    std::memcpy(runData + 24, row, 10);
    EXPECT_EQ(std::memcmp(block + 120, runData, 34), 0);

    // A fully marked row of width w is the row record y, 1, w.
    std::fill(bitmap.begin(), bitmap.end(), 0u);
    for (int32_t x = 0; x < size.x; ++x)
        MaskBitmaps::setBit(bitmap, MaskBitmaps::bitOf(size, x, 0, 0));
    RecordHandle full = createMask(volume.get(), bitmap);
    ASSERT_NE(full, nullptr);
    uint16_t fullRow[3];
    std::memcpy(fullRow, reinterpret_cast<const uint8_t *>(full.get()) + 120 + 24, 6);
    EXPECT_EQ(std::vector<uint16_t>(fullRow, fullRow + 3), (std::vector<uint16_t> {0, 1, 40}));
    // 24-byte slice header plus the 6-byte row record gives 30.
    EXPECT_EQ(full->runDataSize, 30);
}

// The copy's runData must point into the copy itself. Resetting the source before comparing shows
// the copy does not depend on it.
TEST(MaskRecords, CopiesStandAloneAndCompareByContent)
{
    const Size size {33, 7, 5};
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(size.x, size.y, size.z);
    std::mt19937 generator(3);
    const std::vector<uint32_t> bitmap = MaskBitmaps::random(size, 0.3, generator);
    RecordHandle source = createMask(volume.get(), bitmap);
    ASSERT_NE(source, nullptr);
    RecordHandle copy(zqCopyMask(source.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->runData, reinterpret_cast<uint8_t *>(copy.get()) + 120);
    RecordHandle again = createMask(volume.get(), bitmap);
    source.reset();
    // zqCompareMasks returns 1 for equal content and 0 otherwise. The copy equals an independent
    // encoding of the same bitmap.
    EXPECT_EQ(zqCompareMasks(copy.get(), again.get()), 1);
    std::vector<uint32_t> decoded(bitmap.size());
    ASSERT_EQ(zqMaskToBitmap(volume.get(), decoded.data(), copy.get()), ZQ_OK);
    // Decoding and re-encoding must give an equal record.
    RecordHandle fromDecoded = createMask(volume.get(), decoded);
    EXPECT_EQ(zqCompareMasks(fromDecoded.get(), copy.get()), 1);

    std::vector<uint32_t> changed = bitmap;
    // Bit 0 of word 0 is voxel (0, 0, 0), inside the volume, so the mask really changes.
    changed[0] ^= 1u;
    RecordHandle other = createMask(volume.get(), changed);
    EXPECT_EQ(zqCompareMasks(other.get(), copy.get()), 0);
    // Two nulls compare equal, a record never equals null, and copying null gives null.
    EXPECT_EQ(zqCompareMasks(nullptr, nullptr), 1);
    EXPECT_EQ(zqCompareMasks(copy.get(), nullptr), 0);
    EXPECT_EQ(zqCopyMask(nullptr), nullptr);
}

TEST(MaskRecords, BoxRecordsAreClampedAndCutEverythingOutside)
{
    const Size size {40, 6, 4};
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(size.x, size.y, size.z);
    // Box x -3..9, y 2..3, z 1..5: 13 voxels a row, partly outside the volume.
    const int32_t box[6] = {-3, 2, 1, 9, 3, 5};
    // With a pitch of 16 bits per box row, the 10 box rows (2 in y, 5 in z) need 160 bits, that is
    // 5 words.
    const int32_t width = 13;
    const int32_t pitch = 16;
    std::vector<uint32_t> boxBits(size_t((5 * 2 * pitch + 31) / 32));
    // Box voxel (x, y, z) at pitch * ((z - 1) * 2 + (y - 2)) + (x + 3); marks
    // x = 0 (inside) and x = -2 (outside) of row y = 3, z = 2.
    const int64_t rowBit = pitch * ((2 - 1) * 2 + (3 - 2));
    for (int32_t x : {0, -2})
        boxBits[size_t((rowBit + x + 3) >> 5)] |= 1u << ((rowBit + x + 3) & 31);
    ZqMask *made = nullptr;
    // A pitch of 12, narrower than the 13-voxel box row, is refused.
    EXPECT_EQ(zqCreateMaskFromBox(volume.get(), boxBits.data(), box, width - 1, &made), ZQ_BAD_VALUE);
    ASSERT_EQ(zqCreateMaskFromBox(volume.get(), boxBits.data(), box, pitch, &made), ZQ_OK);
    RecordHandle record(made);
    // Box records carry flag 1. The region box is clamped to the volume: x -3 becomes 0 and z 5
    // becomes 3, since size.z is 4.
    EXPECT_EQ(record->flags, 1u);
    EXPECT_EQ(std::vector<int32_t>(record->regionBox, record->regionBox + 6),
              (std::vector<int32_t> {0, 2, 1, 9, 3, 3}));
    // The mark at x = -2 lies outside the volume and is dropped, leaving only x = 0.
    EXPECT_EQ(record->markedCount, 1);
    EXPECT_EQ(std::vector<int32_t>(record->bounds, record->bounds + 6), (std::vector<int32_t> {0, 3, 2, 0, 3, 2}));
    ASSERT_NE(zqGetMaskRegionBox(record.get()), nullptr);

    std::vector<uint32_t> back(boxBits.size());
    // Decoding into the unclamped box is refused. An inverted box (y 3..2) is refused too, here
    // with a null record.
    EXPECT_EQ(zqMaskToBoxBitmap(back.data(), box, pitch, record.get()), ZQ_BAD_VALUE);
    const int32_t inverted[6] = {0, 3, 1, 9, 2, 3};
    EXPECT_EQ(zqMaskToBoxBitmap(back.data(), inverted, pitch, nullptr), ZQ_BAD_VALUE);
    const int32_t clamped[6] = {0, 2, 1, 9, 3, 3};
    // The clamped box is 10 wide with pitch 10, giving 6 rows and 60 bits. The ~0 fill checks that
    // every unmarked bit among them is written clear.
    std::vector<uint32_t> clampedBits(size_t((3 * 2 * 10 + 31) / 32), ~0u);
    ASSERT_EQ(zqMaskToBoxBitmap(clampedBits.data(), clamped, 10, record.get()), ZQ_OK);
    // Voxel (0, 3, 2) is box row (2 - 1) * 2 + (3 - 2) = 3, so bit 30.
    const int64_t marked = 10 * ((2 - 1) * 2 + 1);
    for (int64_t b = 0; b < 60; ++b)
        EXPECT_EQ(MaskBitmaps::bit(clampedBits, b), b == marked) << b;

    std::vector<uint32_t> whole(size_t(size.words()));
    ASSERT_EQ(zqMaskToBitmap(volume.get(), whole.data(), record.get()), ZQ_OK);
    for (int32_t z = 0; z < size.z; ++z)
        for (int32_t y = 0; y < size.y; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                // Decoding to the whole volume marks every voxel outside the region box, but
                // inside it only the one marked voxel.
                const bool inside = x <= 9 && y >= 2 && y <= 3 && z >= 1;
                const bool wanted = x < size.x && (!inside || (x == 0 && y == 3 && z == 2));
                ASSERT_EQ(MaskBitmaps::bit(whole, MaskBitmaps::bitOf(size, x, y, z)), wanted) << x << "," << y << "," << z;
            }

    // Nothing marked: a header-only record, kept, bounds saying none.
    std::vector<uint32_t> empty(boxBits.size());
    ASSERT_EQ(zqCreateMaskFromBox(volume.get(), empty.data(), box, pitch, &made), ZQ_OK);
    RecordHandle header(made);
    ASSERT_NE(header, nullptr);
    // An empty box still gives a record: a 120-byte header with no run data.
    EXPECT_EQ(zqMaskRecordSize(header.get()), 120);
    EXPECT_EQ(std::vector<int32_t>(header->bounds, header->bounds + 6), (std::vector<int32_t> {40, 6, 4, -1, -1, -1}));
    int32_t bounds[6];
    // A null record has no bounds, but zqGetMaskBox on the header-only record returns the clamped
    // region box.
    EXPECT_EQ(zqGetMaskBounds(nullptr, bounds), ZQ_NO_RESULT);
    EXPECT_EQ(zqGetMaskBox(header.get(), bounds), ZQ_OK);
    EXPECT_EQ(std::vector<int32_t>(bounds, bounds + 6), (std::vector<int32_t> {0, 2, 1, 9, 3, 3}));
}

TEST(MaskRecords, RunsAreAppliedOnlyToBitmapsOfTheirVolumeSize)
{
    const Size size {33, 7, 5};
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(size.x, size.y, size.z);
    EngineVolumes::VolumeHandle other = EngineVolumes::describe(33, 7, 4);
    std::mt19937 generator(11);
    const std::vector<uint32_t> bitmap = MaskBitmaps::random(size, 0.4, generator);
    RecordHandle record = createMask(volume.get(), bitmap);
    ASSERT_NE(record, nullptr);
    // The pitch is the padded row width in bits, matching the whole-volume bitmap layout.
    const int64_t pitch = size.wordsPerRow() * 32;

    std::vector<uint32_t> target(size_t(size.words()), ~0u);
    // Clearing the marked runs on an all-ones target leaves the inverse of the bitmap at voxel
    // positions.
    ASSERT_EQ(zqApplyMaskRuns(volume.get(), record.get(), target.data(), pitch, ZQ_BITS_CLEAR), ZQ_OK);
    std::vector<uint32_t> untouched = target;
    // Applying with ZQ_BITS_AND afterwards must leave the target exactly as it was.
    EXPECT_EQ(zqApplyMaskRuns(volume.get(), record.get(), target.data(), pitch, ZQ_BITS_AND), ZQ_OK);
    EXPECT_EQ(target, untouched);
    ASSERT_EQ(zqApplyMaskRuns(volume.get(), record.get(), target.data(), pitch, ZQ_BITS_SET), ZQ_OK);
    // Setting the runs restores all ones. Because padding bits started as ones, this also shows
    // CLEAR and SET never touched them.
    EXPECT_EQ(target, std::vector<uint32_t>(target.size(), ~0u));
    for (int64_t b = 0; b < int64_t(target.size()) * 32; ++b)
        if (b % pitch < size.x) {
            EXPECT_EQ(MaskBitmaps::bit(untouched, b), !MaskBitmaps::bit(bitmap, b));
        }

    std::vector<uint32_t> small(size_t(MaskBitmaps::Size {33, 7, 4}.words()), 0u);
    // A volume one slice shorter is refused for both applying and decoding, and the target stays
    // all zero.
    EXPECT_EQ(zqApplyMaskRuns(other.get(), record.get(), small.data(), pitch, ZQ_BITS_SET), ZQ_BAD_VALUE);
    EXPECT_EQ(zqMaskToBitmap(other.get(), small.data(), record.get()), ZQ_BAD_VALUE);
    EXPECT_EQ(small, std::vector<uint32_t>(small.size(), 0u));
}

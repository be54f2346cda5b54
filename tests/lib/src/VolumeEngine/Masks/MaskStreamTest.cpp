/*
 * Tests zqWriteMask and zqReadMask through callback-driven in-memory streams. As the tests pin
 * down, a unit is a zero 32-bit word, an int64 block size N, then N bytes of the record block; a
 * null record is 12 zero bytes. Stream counts callbacks and can cap how many bytes later calls
 * move. The writer must finish despite partial writes, while the reader must treat a block
 * delivered in several parts as a short read. Malformed units must fail with ZQ_IO_ERROR and leave
 * the out parameter as it was.
 */
#include "VolumeEngine/ZqEngine.h"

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

// An in-memory stream; calls after the first wholeCalls move at most chunk
// bytes each.
struct Stream
{
    // Bytes written so far, or the bytes a read consumes.
    std::vector<uint8_t> bytes;
    size_t position = 0;
    // Cap on bytes per call once the first wholeCalls calls are over; 0 makes every capped call
    // move nothing.
    int64_t chunk = INT64_MAX;
    int wholeCalls = 0;
    int calls = 0;

    // Counts the call before testing it. With wholeCalls = 2 and chunk 7, the first two calls move
    // all they ask for, and a third call asking for 154 moves only 7.
    int64_t allowed(int64_t count) { return ++calls > wholeCalls ? std::min(count, chunk) : count; }
};

// Reports the bytes it took; returning fewer than count is a partial write.
int64_t writeToStream(const void *data, int64_t count, void *userData)
{
    auto *stream = static_cast<Stream *>(userData);
    const int64_t n = stream->allowed(count);
    const auto *bytes = static_cast<const uint8_t *>(data);
    stream->bytes.insert(stream->bytes.end(), bytes, bytes + n);
    return n;
}

// Also clips to the bytes left, so a read past the end returns fewer than asked.
int64_t readFromStream(void *destination, int64_t count, void *userData)
{
    auto *stream = static_cast<Stream *>(userData);
    const int64_t n = std::min(stream->allowed(count), int64_t(stream->bytes.size() - stream->position));
    std::memcpy(destination, stream->bytes.data() + stream->position, size_t(n));
    stream->position += size_t(n);
    return n;
}

// A failed write only fails the test; the stream is returned either way.
Stream written(const ZqMask *record)
{
    Stream stream;
    EXPECT_EQ(zqWriteMask(writeToStream, &stream, record), ZQ_OK);
    return stream;
}

RecordHandle recordOf(const ZqVolume *volume, const std::vector<uint32_t> &bitmap)
{
    ZqMask *record = nullptr;
    EXPECT_EQ(zqCreateMask(volume, bitmap.data(), &record), ZQ_OK);
    return RecordHandle(record);
}

template <typename T>
void put(std::vector<uint8_t> &bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

template <typename T>
T get(const std::vector<uint8_t> &bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

} // namespace

TEST(MaskStream, RecordsReadBackEqualToWhatWasWritten)
{
    std::mt19937 generator(21);
    for (const Size size : {Size {1, 1, 1}, Size {33, 7, 5}, Size {100, 3, 9}}) {
        EngineVolumes::VolumeHandle volume = EngineVolumes::describe(size.x, size.y, size.z);
        for (const double density : {0.05, 0.5, 1.0}) {
            // A null record (nothing marked) makes the round trip too.
            RecordHandle record = recordOf(volume.get(), MaskBitmaps::random(size, density, generator));
            Stream stream = written(record.get());
            // Resetting the counter counts only the reader's calls: zero word, size, and the block
            // in one read, or just the first two for a null record.
            stream.calls = 0;
            ZqMask *read = nullptr;
            ASSERT_EQ(zqReadMask(readFromStream, &stream, &read), ZQ_OK);
            RecordHandle back(read);
            EXPECT_EQ(stream.calls, record ? 3 : 2) << "one read for the whole block";
            // The reader must consume exactly one unit, no more and no less.
            EXPECT_EQ(stream.position, stream.bytes.size());
            EXPECT_EQ(zqCompareMasks(back.get(), record.get()), 1);
            std::vector<uint32_t> a(size_t(size.words())), b(a.size());
            ASSERT_EQ(zqMaskToBitmap(volume.get(), a.data(), record.get()), ZQ_OK);
            ASSERT_EQ(zqMaskToBitmap(volume.get(), b.data(), back.get()), ZQ_OK);
            EXPECT_EQ(a, b);
        }
    }
}

TEST(MaskStream, UnitsHoldAZeroWordTheBlockSizeAndTheBlock)
{
    Stream none = written(nullptr);
    EXPECT_EQ(none.bytes, std::vector<uint8_t>(12, 0));
    // Starting from a non-null value shows that reading a null unit writes null into the out
    // parameter.
    ZqMask *read = reinterpret_cast<ZqMask *>(1);
    ASSERT_EQ(zqReadMask(readFromStream, &none, &read), ZQ_OK);
    EXPECT_EQ(read, nullptr);

    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(40, 2, 1);
    std::vector<uint32_t> bitmap(4);
    // A 40-wide row takes 2 words, so word 2 starts row 1, and 0x38 sets bits 3, 4 and 5.
    bitmap[2] = 0x38u; // x = 3, 4, 5 of row 1
    RecordHandle record = recordOf(volume.get(), bitmap);
    ASSERT_NE(record, nullptr);
    // A writer taking seven bytes of the block at a time still writes all.
    Stream pieces;
    pieces.chunk = 7;
    // The zero word and size go out whole, and the 154-byte block in 22 pieces of at most 7 bytes,
    // 24 calls in all.
    pieces.wholeCalls = 2;
    ASSERT_EQ(zqWriteMask(writeToStream, &pieces, record.get()), ZQ_OK);
    // 12 unit-header bytes plus the 154-byte block.
    ASSERT_EQ(pieces.bytes.size(), 166u);
    EXPECT_EQ(get<uint32_t>(pieces.bytes, 0), 0u);
    EXPECT_EQ(get<int64_t>(pieces.bytes, 4), 154);
    EXPECT_EQ(get<int64_t>(pieces.bytes, 12 + 40), 0) << "no address of the writer goes out";
    EXPECT_GT(pieces.calls, 20);
    // Lifting the cap lets the reader take the block in one call, as it requires.
    pieces.chunk = INT64_MAX;
    ASSERT_EQ(zqReadMask(readFromStream, &pieces, &read), ZQ_OK);
    RecordHandle back(read);
    EXPECT_EQ(zqCompareMasks(back.get(), record.get()), 1);

    const int32_t box[6] = {0, 0, 0, 39, 1, 0};
    const uint32_t empty[3] = {};
    ZqMask *header = nullptr;
    ASSERT_EQ(zqCreateMaskFromBox(volume.get(), empty, box, 40, &header), ZQ_OK);
    RecordHandle headerOnly(header);
    Stream headerStream = written(headerOnly.get());
    // 12 unit-header bytes plus a 120-byte header-only block.
    EXPECT_EQ(headerStream.bytes.size(), 132u);
    ASSERT_EQ(zqReadMask(readFromStream, &headerStream, &read), ZQ_OK);
    RecordHandle headerBack(read);
    EXPECT_EQ(zqCompareMasks(headerBack.get(), headerOnly.get()), 1);

    Stream refusing;
    // With no whole calls and a chunk of 0, the very first write moves nothing, and the writer
    // reports ZQ_IO_ERROR instead of looping.
    refusing.chunk = 0;
    EXPECT_EQ(zqWriteMask(writeToStream, &refusing, record.get()), ZQ_IO_ERROR);
}

TEST(MaskStream, MalformedUnitsAreRefusedAndLeaveTheOutParameterAlone)
{
    // Marks in slices 1 and 2 of a 40 x 6 x 3 volume: slice 1 rows 2 and 4,
    // slice 2 row 0.
    const Size size {40, 6, 3};
    EngineVolumes::VolumeHandle volume = EngineVolumes::describe(size.x, size.y, size.z);
    std::vector<uint32_t> bitmap(size_t(size.words()));
    for (int32_t x : {0, 1, 7, 8, 9, 39})
        MaskBitmaps::setBit(bitmap, MaskBitmaps::bitOf(size, x, 2, 1));
    for (int32_t x : {20, 21})
        MaskBitmaps::setBit(bitmap, MaskBitmaps::bitOf(size, x, 4, 1));
    MaskBitmaps::setBit(bitmap, MaskBitmaps::bitOf(size, 5, 0, 2));
    RecordHandle record = recordOf(volume.get(), bitmap);
    ASSERT_NE(record, nullptr);
    const std::vector<uint8_t> good = written(record.get()).bytes;

    // Offsets in the unit: the block starts at 12, its run data at 132; the
    // first slice block's first row record at 156: y, value 1, runs 2 5 3 29 1.
    const size_t block = 12;
    // Run data follows the 120-byte block header, and the first row record follows the 24-byte
    // slice header.
    const size_t firstSlice = block + 120;
    const size_t firstRow = firstSlice + 24;
    ASSERT_EQ(get<int32_t>(good, firstSlice), 1);
    ASSERT_EQ(get<uint16_t>(good, firstRow), 2);
    ASSERT_EQ(get<uint16_t>(good, firstRow + 2), 1);
    // Row y = 2 starts marked: runs 2, 5, 3, 29, 1 mark x 0..1, 7..9 and 39, and sum to 40.
    ASSERT_EQ(get<uint16_t>(good, firstRow + 4), 2);
    ASSERT_EQ(get<uint16_t>(good, firstRow + 12), 1);
    // The int64 at slice offset 8 is the byte length of its row records, so it leads to the next
    // slice block.
    const size_t secondSlice = firstSlice + 24 + size_t(get<int64_t>(good, firstSlice + 8));
    ASSERT_EQ(get<int32_t>(good, secondSlice), 2);
    const int64_t n = get<int64_t>(good, 4);

    struct Case
    {
        const char *name;
        void (*spoil)(std::vector<uint8_t> &, int64_t n, size_t firstRow, size_t secondSlice);
        // Whether the reader is expected to read the whole block before refusing, rather than
        // stopping at the size field.
        bool blockRead;
    };
    const Case cases[] = {
        {"N = 119", [](std::vector<uint8_t> &u, int64_t, size_t, size_t) { put<int64_t>(u, 4, 119); }, false},
        {"N + 1",
         [](std::vector<uint8_t> &u, int64_t n, size_t, size_t) {
             put<int64_t>(u, 4, n + 1);
             u.push_back(0);
         },
         true},
        {"N = 2^40", [](std::vector<uint8_t> &u, int64_t, size_t, size_t) { put<int64_t>(u, 4, int64_t(1) << 40); },
         false},
        {"runs sum to width + 1",
         [](std::vector<uint8_t> &u, int64_t, size_t row, size_t) { put<uint16_t>(u, row + 12, 2); }, true},
        {"runs sum to width - 1",
         [](std::vector<uint8_t> &u, int64_t, size_t row, size_t) { put<uint16_t>(u, row + 10, 28); }, true},
        // Runs 2 0 3 34 1: the same width, voxels, runs and bounds.
        {"a zero run",
         [](std::vector<uint8_t> &u, int64_t, size_t row, size_t) {
             put<uint16_t>(u, row + 6, 0);
             put<uint16_t>(u, row + 10, 34);
         },
         true},
        {"first value 2",
         [](std::vector<uint8_t> &u, int64_t, size_t row, size_t) { put<uint16_t>(u, row + 2, 2); }, true},
        {"y outside the box", [](std::vector<uint8_t> &u, int64_t, size_t row, size_t) { put<uint16_t>(u, row, 6); },
         true},
        {"z decreasing",
         [](std::vector<uint8_t> &u, int64_t, size_t, size_t second) { put<int32_t>(u, second, 0); }, true},
        {"payload size 1",
         [](std::vector<uint8_t> &u, int64_t, size_t, size_t) { put<int32_t>(u, 12 + 56, 1); }, true},
    };
    for (const Case &spoilt : cases) {
        SCOPED_TRACE(spoilt.name);
        Stream stream;
        stream.bytes = good;
        spoilt.spoil(stream.bytes, n, firstRow, secondSlice);
        // The stream's own address serves as a marker value that must survive a refused read.
        ZqMask *untouched = reinterpret_cast<ZqMask *>(&stream);
        ZqMask *out = untouched;
        EXPECT_EQ(zqReadMask(readFromStream, &stream, &out), ZQ_IO_ERROR);
        EXPECT_EQ(out, untouched);
        // Sizes refused from the size field alone are never read for.
        EXPECT_EQ(stream.position, spoilt.blockRead ? stream.bytes.size() : 12u);
    }

    // A block delivered in two parts is a short read.
    Stream halves;
    halves.bytes = good;
    // A chunk of n / 2 + 1 splits the block over two reads, which must be refused even though
    // every byte would arrive.
    halves.chunk = n / 2 + 1;
    halves.wholeCalls = 2;
    ZqMask *out = nullptr;
    EXPECT_EQ(zqReadMask(readFromStream, &halves, &out), ZQ_IO_ERROR);
    EXPECT_EQ(out, nullptr);
    Stream truncated;
    // Ten bytes end inside the size field.
    truncated.bytes.assign(good.begin(), good.begin() + 10);
    EXPECT_EQ(zqReadMask(readFromStream, &truncated, &out), ZQ_IO_ERROR);
    // A null out pointer is refused as a bad value rather than as an I/O error.
    EXPECT_EQ(zqReadMask(readFromStream, &truncated, nullptr), ZQ_BAD_VALUE);

    Stream intact;
    intact.bytes = good;
    // The untouched unit still reads back equal, so each refusal above comes from its spoiled
    // bytes.
    ASSERT_EQ(zqReadMask(readFromStream, &intact, &out), ZQ_OK);
    RecordHandle back(out);
    EXPECT_EQ(zqCompareMasks(back.get(), record.get()), 1);
}

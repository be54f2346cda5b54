/*
 * Turns bitmaps into run-length ZqMask records and back, and checks, copies and compares those
 * records. A record is one heap block: the 120-byte header, then one block per slice with marked
 * voxels. Each slice block has a 24-byte header (z, row count, row bytes, marked count) followed
 * by row records: a 16-bit y, a 16-bit first value, and 16-bit run lengths that alternate between
 * clear and marked and add up to the region width. A zero-filled payload follows. zqEncodeMask
 * writes this layout and zqCheckMaskRecord verifies it, so zqForEachMarkedRun, used by the
 * decoders, walks it without bounds checks; the runData and payload references point back into the
 * same block and are rebased on copy.
 */
#include "VolumeEngine/Masks/MaskRecord.h"

#include "VolumeEngine/Masks/ZqMasks.h"
#include "VolumeEngine/Volumes/VolumeRecord.h"

#include "Imaging/Kernels/BitRange.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The record block while the encoder appends run data to it.
class GrowingBlock
{
public:
    ~GrowingBlock() { std::free(m_data); }

    bool reserve(int64_t size)
    {
        // Capacity at least doubles, so repeated appends stay amortized linear; new bytes are
        // zeroed, so header fields and payload that are never written read as zero.
        if (size <= m_capacity)
            return true;
        const int64_t capacity = std::max(size, m_capacity * 2);
        auto *grown = static_cast<uint8_t *>(std::realloc(m_data, size_t(capacity)));
        if (!grown)
            return false;
        std::memset(grown + m_capacity, 0, size_t(capacity - m_capacity));
        m_data = grown;
        m_capacity = capacity;
        return true;
    }

    uint8_t *data() const { return m_data; }

    // Hands the block over, cut to its size.
    uint8_t *release(int64_t size)
    {
        uint8_t *block = m_data;
        // If shrinking fails, the larger block is handed out instead; it still holds the first
        // size bytes.
        if (auto *shrunk = static_cast<uint8_t *>(std::realloc(block, size_t(size))))
            block = shrunk;
        m_data = nullptr;
        m_capacity = 0;
        return block;
    }

private:
    uint8_t *m_data = nullptr;
    int64_t m_capacity = 0;
};

template <typename T>
void putField(uint8_t *at, T value)
{
    std::memcpy(at, &value, sizeof(T));
}

bool sameSize(const ZqVolume *volume, const ZqMask *record)
{
    return record->size[0] == volume->size[0] && record->size[1] == volume->size[1]
           && record->size[2] == volume->size[2];
}

// From the sizes alone: records need no storage, so a volume only described
// by its grid (even one voxel wide) can have them.
int64_t volumePitch(const ZqVolume *volume)
{
    // Rounds x up to whole words: size 33 gives 64 bits, size 1 gives 32.
    return (int64_t(volume->size[0]) + 31) / 32 * 32;
}

int64_t volumeWords(const ZqVolume *volume)
{
    return volumePitch(volume) / 32 * volume->size[1] * volume->size[2];
}

} // namespace

int64_t zqMaskRecordSize(const ZqMask *record)
{
    int64_t payload = 0;
    int64_t size = 0;
    // Negative fields or an overflowing sum give -1, which matches no block size in the check and
    // makes a copy fail. For example, 40 bytes of run data and no payload give 160.
    if (record->runDataSize < 0 || record->markedCount < 0 || record->payloadSize < 0
        || __builtin_mul_overflow(int64_t(record->payloadSize), record->markedCount, &payload)
        || __builtin_add_overflow(zqMaskHeaderSize, record->runDataSize, &size)
        || __builtin_add_overflow(size, payload, &size))
        return -1;
    return size;
}

bool zqCheckMaskRecord(const ZqMask *record, int64_t blockSize)
{
    // Records carry no payload here, so any payload size other than zero is rejected.
    if (blockSize < zqMaskHeaderSize || zqMaskRecordSize(record) != blockSize || record->payloadSize != 0)
        return false;
    const int32_t *box = record->regionBox;
    for (int a = 0; a < 3; ++a)
        if (record->size[a] < 1)
            return false;
    if (record->sliceBlockCount < 0 || record->rowRecordCount < 0 || record->runCount < 0)
        return false;
    const bool boxInside = box[0] >= 0 && box[1] >= 0 && box[2] >= 0 && box[0] <= box[3] && box[1] <= box[4]
                           && box[2] <= box[5] && box[3] < record->size[0] && box[4] < record->size[1]
                           && box[5] < record->size[2];
    // A box record clamped from a box wholly outside the volume has no inside.
    if (!boxInside && (record->runDataSize != 0 || !(record->flags & ZQ_MASK_RECORD_BOX)))
        return false;

    const uint8_t *at = reinterpret_cast<const uint8_t *>(record) + zqMaskHeaderSize;
    const uint8_t *end = at + record->runDataSize;
    // When the box is not inside, the run data is empty, so any slice block count above zero fails
    // the slice-header length test below.
    const int32_t width = box[3] - box[0] + 1;
    int64_t marked = 0;
    int64_t runs = 0;
    int64_t rowRecords = 0;
    // These start as the encoder's do, so a record without marked voxels must carry bounds of size
    // and -1.
    int32_t lowest[3] = {record->size[0], record->size[1], record->size[2]};
    int32_t highest[3] = {-1, -1, -1};
    int32_t lastZ = std::numeric_limits<int32_t>::min();
    for (int32_t block = 0; block < record->sliceBlockCount; ++block) {
        if (end - at < zqMaskSliceHeaderSize)
            return false;
        const int32_t z = zqReadRunField<int32_t>(at);
        const int32_t rows = zqReadRunField<int32_t>(at + 4);
        const int64_t rowBytes = zqReadRunField<int64_t>(at + 8);
        const int64_t sliceMarked = zqReadRunField<int64_t>(at + 16);
        at += zqMaskSliceHeaderSize;
        // Slices strictly ascend in z inside the box, each has at least one row, and its rows must
        // fit in the remaining run data.
        if (z <= lastZ || z < box[2] || z > box[5] || rows < 1 || rowBytes < 0 || rowBytes > end - at)
            return false;
        lastZ = z;
        const uint8_t *rowsEnd = at + rowBytes;
        int64_t markedHere = 0;
        int32_t lastY = -1;
        for (int32_t row = 0; row < rows; ++row) {
            if (rowsEnd - at < 4)
                return false;
            const int32_t y = zqReadRunField<uint16_t>(at);
            uint32_t value = zqReadRunField<uint16_t>(at + 2);
            at += 4;
            // Rows strictly ascend in y within the box, and a first value is 0 or 1.
            if (y <= lastY || y < box[1] || y > box[4] || value > 1)
                return false;
            lastY = y;
            int64_t markedInRow = 0;
            for (int32_t x = 0; x < width; value ^= 1u) {
                if (rowsEnd - at < 2)
                    return false;
                const int32_t length = zqReadRunField<uint16_t>(at);
                at += 2;
                // Runs are non-empty and never pass the box width, so the loop ends with each
                // row's runs summing exactly to the width.
                if (length == 0 || length > width - x)
                    return false;
                if (value) {
                    markedInRow += length;
                    ++runs;
                    lowest[0] = std::min(lowest[0], box[0] + x);
                    highest[0] = std::max(highest[0], box[0] + x + length - 1);
                }
                x += length;
            }
            // The encoder never stores an all-clear row, so one here is malformed.
            if (markedInRow == 0)
                return false;
            markedHere += markedInRow;
            lowest[1] = std::min(lowest[1], y);
            highest[1] = std::max(highest[1], y);
            lowest[2] = std::min(lowest[2], z);
            highest[2] = std::max(highest[2], z);
        }
        // The rows must use exactly the slice's byte count and add up to its marked count.
        if (at != rowsEnd || markedHere != sliceMarked)
            return false;
        marked += markedHere;
        rowRecords += rows;
    }
    if (at != end || marked != record->markedCount || runs != record->runCount
        || rowRecords != record->rowRecordCount)
        return false;
    // The stored bounds must be exactly the tight box around the marked voxels.
    for (int a = 0; a < 3; ++a)
        if (record->bounds[a] != lowest[a] || record->bounds[3 + a] != highest[a])
            return false;
    return true;
}

ZqMask *zqEncodeMask(const ZqVolume *volume, const uint32_t *source, int64_t pitch, const int32_t *box,
                     int32_t payloadSize, uint32_t flags, bool boxSource)
{
    // Without a box, the region is the whole volume.
    int32_t region[6] = {0, 0, 0, volume->size[0] - 1, volume->size[1] - 1, volume->size[2] - 1};
    int32_t origin[3] = {0, 0, 0};
    int64_t rowsPerSlice = volume->size[1];
    if (box) {
        for (int a = 0; a < 3; ++a) {
            // Clamped to the volume; an axis wholly outside leaves region[a] above region[3 + a],
            // which for x makes the width zero or less.
            region[a] = std::max(box[a], 0);
            region[3 + a] = std::min(box[3 + a], volume->size[a] - 1);
        }
        flags |= ZQ_MASK_RECORD_BOX;
        // With boxSource, the source is a box bitmap indexed from the box's corner, with slices
        // box-height rows tall; otherwise it is a volume bitmap indexed from the origin.
        if (boxSource) {
            std::copy(box, box + 3, origin);
            rowsPerSlice = int64_t(box[4]) - box[1] + 1;
        }
    } else {
        flags &= ~uint32_t(ZQ_MASK_RECORD_BOX);
    }

    GrowingBlock block;
    if (!block.reserve(zqMaskHeaderSize))
        return nullptr;
    ZqMask header = {};
    std::copy(volume->size, volume->size + 3, header.size);
    header.payloadSize = payloadSize;
    header.flags = flags;
    std::copy(region, region + 6, header.regionBox);
    int32_t *bounds = header.bounds;
    for (int a = 0; a < 3; ++a) {
        bounds[a] = volume->size[a];
        bounds[3 + a] = -1;
    }

    const int32_t width = region[3] - region[0] + 1;
    // A row has at most width runs.
    int32_t *lengths = width > 0 ? static_cast<int32_t *>(std::malloc(sizeof(int32_t) * size_t(width))) : nullptr;
    if (width > 0 && !lengths)
        return nullptr;
    int64_t used = zqMaskHeaderSize;
    bool failed = false;
    // A width of zero or less (box outside in x) encodes no slices.
    for (int32_t z = region[2]; z <= region[5] && width > 0 && !failed; ++z) {
        const int64_t sliceStart = used;
        int32_t rows = 0;
        int64_t sliceMarked = 0;
        for (int32_t y = region[1]; y <= region[4]; ++y) {
            // Example with a box source: corner (-2, 1, 4), height 3, pitch 8; the row at y 2, z 5
            // starts at 8 * ((5 - 4) * 3 + 1) + (0 + 2) = 34.
            const int64_t firstBit = pitch * ((int64_t(z) - origin[2]) * rowsPerSlice + (y - origin[1]))
                                     + (region[0] - origin[0]);
            int32_t firstValue = 0;
            const int32_t runCount = zqRowRuns(source, firstBit, width, &firstValue, lengths);
            // A single run that starts clear is an all-clear row, which is not stored.
            if (runCount == 1 && firstValue == 0)
                continue;
            // The slice header is reserved on the first stored row and written after the slice,
            // once its counts are known.
            if (rows == 0) {
                if (!block.reserve(used + zqMaskSliceHeaderSize)) {
                    failed = true;
                    break;
                }
                used += zqMaskSliceHeaderSize;
            }
            // 4 bytes hold y and the first value, then 2 bytes per run.
            if (!block.reserve(used + 4 + 2 * int64_t(runCount))) {
                failed = true;
                break;
            }
            uint8_t *at = block.data() + used;
            putField<uint16_t>(at, uint16_t(y));
            putField<uint16_t>(at + 2, uint16_t(firstValue));
            int32_t x = region[0];
            uint32_t value = uint32_t(firstValue);
            for (int32_t k = 0; k < runCount; ++k, value ^= 1u) {
                putField<uint16_t>(at + 4 + 2 * k, uint16_t(lengths[k]));
                if (value) {
                    sliceMarked += lengths[k];
                    ++header.runCount;
                    bounds[0] = std::min(bounds[0], x);
                    bounds[3] = std::max(bounds[3], x + lengths[k] - 1);
                }
                x += lengths[k];
            }
            used += 4 + 2 * int64_t(runCount);
            ++rows;
            bounds[1] = std::min(bounds[1], y);
            bounds[4] = std::max(bounds[4], y);
        }
        // A slice with no stored rows reserved nothing, so it takes no space in the record.
        if (failed || rows == 0)
            continue;
        uint8_t *slice = block.data() + sliceStart;
        putField<int32_t>(slice, z);
        putField<int32_t>(slice + 4, rows);
        putField<int64_t>(slice + 8, used - sliceStart - zqMaskSliceHeaderSize);
        putField<int64_t>(slice + 16, sliceMarked);
        header.markedCount += sliceMarked;
        header.rowRecordCount += rows;
        ++header.sliceBlockCount;
        bounds[2] = std::min(bounds[2], z);
        bounds[5] = std::max(bounds[5], z);
    }
    std::free(lengths);
    // The block's destructor frees the partial record.
    if (failed)
        return nullptr;

    header.runDataSize = used - zqMaskHeaderSize;
    // The payload holds payloadSize bytes per marked voxel after the run data, and reserve leaves
    // it zeroed.
    const int64_t size = used + int64_t(payloadSize) * header.markedCount;
    if (!block.reserve(size))
        return nullptr;
    auto *record = reinterpret_cast<ZqMask *>(block.release(size));
    const uint8_t *start = reinterpret_cast<const uint8_t *>(record);
    std::memcpy(static_cast<void *>(record), &header, sizeof(header));
    // runData stays null for a record without slices, because the header started zeroed.
    if (record->sliceBlockCount > 0)
        record->runData = const_cast<uint8_t *>(start) + zqMaskHeaderSize;
    if (payloadSize > 0)
        record->payload = const_cast<uint8_t *>(start) + used;
    return record;
}

ZqResult zqCreateMask(const ZqVolume *volume, const uint32_t *bitmap, ZqMask **record)
{
    if (!volume || !bitmap || !record)
        return ZQ_BAD_VALUE;
    ZqMask *made = zqEncodeMask(volume, bitmap, volumePitch(volume), nullptr, 0, 0, false);
    if (!made)
        return ZQ_OUT_OF_MEMORY;
    // A bitmap with nothing marked gives no record: *record is null and the result is OK.
    if (made->markedCount == 0) {
        std::free(made);
        made = nullptr;
    }
    *record = made;
    return ZQ_OK;
}

ZqResult zqCreateMaskFromBox(const ZqVolume *volume, const uint32_t *bitmap, const int32_t box[6], int32_t pitch,
                             ZqMask **record)
{
    if (!volume || !bitmap || !box || !record || int64_t(pitch) < int64_t(box[3]) - box[0] + 1)
        return ZQ_BAD_VALUE;
    // Unlike zqCreateMask, an empty record is kept here; its box still makes zqMaskToBitmap cut
    // everything outside the region.
    ZqMask *made = zqEncodeMask(volume, bitmap, pitch, box, 0, ZQ_MASK_RECORD_BOX, true);
    if (!made)
        return ZQ_OUT_OF_MEMORY;
    *record = made;
    return ZQ_OK;
}

ZqMask *zqCopyMask(const ZqMask *record)
{
    if (!record)
        return nullptr;
    const int64_t size = zqMaskRecordSize(record);
    // A size of -1 from an inconsistent header gives no copy.
    auto *copy = size > 0 ? static_cast<ZqMask *>(std::malloc(size_t(size))) : nullptr;
    if (!copy)
        return nullptr;
    std::memcpy(static_cast<void *>(copy), record, size_t(size));
    uint8_t *start = reinterpret_cast<uint8_t *>(copy);
    // The references are rebased so the copy's point into its own block, not the source's.
    if (record->runData)
        copy->runData = start + zqMaskHeaderSize;
    if (record->payload)
        copy->payload = start + zqMaskHeaderSize + record->runDataSize;
    return copy;
}

int32_t zqCompareMasks(const ZqMask *a, const ZqMask *b)
{
    // Two nulls compare equal and one null compares unequal; otherwise the result is 1 or 0.
    if (!a || !b)
        return a == b;
    const int64_t size = zqMaskRecordSize(a);
    if (size != zqMaskRecordSize(b))
        return 0;
    ZqMask headerA = *a;
    ZqMask headerB = *b;
    headerA.runData = nullptr;
    headerB.runData = nullptr;
    headerA.payload = nullptr;
    headerB.payload = nullptr;
    // The header fields add up to exactly 120 bytes with no padding, so memcmp sees only field
    // values.
    if (std::memcmp(&headerA, &headerB, sizeof(ZqMask)) != 0)
        return 0;
    // The payload reference lies in the header like the run data one; both
    // only say where the bytes compared next are.
    const auto *bytesA = reinterpret_cast<const uint8_t *>(a) + zqMaskHeaderSize;
    const auto *bytesB = reinterpret_cast<const uint8_t *>(b) + zqMaskHeaderSize;
    return std::memcmp(bytesA, bytesB, size_t(size - zqMaskHeaderSize)) == 0;
}

ZqResult zqGetMaskBox(const ZqMask *record, int32_t box[6])
{
    // A null record is reported before a null box is checked.
    if (!record)
        return ZQ_NO_RESULT;
    if (!box)
        return ZQ_BAD_VALUE;
    std::copy(record->regionBox, record->regionBox + 6, box);
    return ZQ_OK;
}

ZqResult zqGetMaskBounds(const ZqMask *record, int32_t box[6])
{
    if (!record)
        return ZQ_NO_RESULT;
    if (!box)
        return ZQ_BAD_VALUE;
    std::copy(record->bounds, record->bounds + 6, box);
    return ZQ_OK;
}

const int32_t *zqGetMaskRegionBox(const ZqMask *record)
{
    // Null for whole-volume records, which cover the volume rather than a region.
    return record && (record->flags & ZQ_MASK_RECORD_BOX) ? record->regionBox : nullptr;
}

ZqResult zqApplyMaskRuns(const ZqVolume *volume, const ZqMask *record, uint32_t *bitmap, int64_t pitch, int32_t mode)
{
    if (!volume || !record || !bitmap)
        return ZQ_BAD_VALUE;
    if (!sameSize(volume, record))
        return ZQ_BAD_VALUE;
    // Other modes, such as COPY, change nothing and still report OK.
    if (mode != ZQ_BITS_SET && mode != ZQ_BITS_CLEAR)
        return ZQ_OK;
    const bool value = mode == ZQ_BITS_SET;
    const int64_t rowsPerSlice = volume->size[1];
    zqForEachMarkedRun(record, [&](int32_t x, int32_t y, int32_t z, int32_t length) {
        // Runs are in volume coordinates, so a run's first bit is pitch * (z * rows + y) + x.
        Tessal::Imaging::fillBitRange(bitmap, pitch * (z * rowsPerSlice + y) + x, length, value);
    });
    return ZQ_OK;
}

ZqResult zqMaskToBitmap(const ZqVolume *volume, uint32_t *bitmap, const ZqMask *record)
{
    if (!volume || !bitmap)
        return ZQ_BAD_VALUE;
    if (record && !sameSize(volume, record))
        return ZQ_BAD_VALUE;
    // volumeWords words are cleared, so the bitmap must hold at least that many words.
    std::memset(bitmap, 0, size_t(volumeWords(volume)) * sizeof(uint32_t));
    if (!record)
        return ZQ_OK;
    const int64_t pitch = volumePitch(volume);
    // A box record only describes its region, so everything around the region counts as cut.
    if (record->flags & ZQ_MASK_RECORD_BOX) {
        // Everything outside the region is cut; padding bits stay clear.
        const int32_t *box = record->regionBox;
        const int32_t width = volume->size[0];
        for (int32_t z = 0; z < volume->size[2]; ++z) {
            for (int32_t y = 0; y < volume->size[1]; ++y) {
                const int64_t row = pitch * (int64_t(z) * volume->size[1] + y);
                const bool rowInside = z >= box[2] && z <= box[5] && y >= box[1] && y <= box[4] && box[0] <= box[3];
                if (!rowInside) {
                    Tessal::Imaging::fillBitRange(bitmap, row, width, true);
                    continue;
                }
                // Example: with size x 10 and box x 3 to 6, bits 0 to 2 and 7 to 9 are set, and 3
                // to 6 are left to the runs.
                Tessal::Imaging::fillBitRange(bitmap, row, box[0], true);
                Tessal::Imaging::fillBitRange(bitmap, row + box[3] + 1, width - box[3] - 1, true);
            }
        }
    }
    // For a box record, the runs only set bits inside the region.
    return zqApplyMaskRuns(volume, record, bitmap, pitch, ZQ_BITS_SET);
}

ZqResult zqMaskToBoxBitmap(uint32_t *bitmap, const int32_t box[6], int32_t pitch, const ZqMask *record)
{
    if (!bitmap || !box || int64_t(pitch) < int64_t(box[3]) - box[0] + 1)
        return ZQ_BAD_VALUE;
    // An inverted box on any axis is rejected.
    for (int a = 0; a < 3; ++a)
        if (box[a] > box[3 + a])
            return ZQ_BAD_VALUE;
    const int64_t height = int64_t(box[4]) - box[1] + 1;
    // Bits are counted as slices times rows times pitch: a box 4 wide, 2 tall and 3 deep at pitch
    // 5 is 30 bits, one word.
    const int64_t bits = (int64_t(box[5]) - box[2] + 1) * height * pitch;
    std::memset(bitmap, 0, size_t((bits + 31) / 32) * sizeof(uint32_t));
    if (!record)
        return ZQ_OK;
    // The box must equal the record's region exactly, and that region was clamped to the volume
    // when it was encoded.
    if (!std::equal(box, box + 6, record->regionBox))
        return ZQ_BAD_VALUE;
    zqForEachMarkedRun(record, [&](int32_t x, int32_t y, int32_t z, int32_t length) {
        // Runs are shifted from volume coordinates to the box's corner before filling.
        Tessal::Imaging::fillBitRange(bitmap, pitch * ((z - box[2]) * height + (y - box[1])) + (x - box[0]), length,
                                      true);
    });
    return ZQ_OK;
}

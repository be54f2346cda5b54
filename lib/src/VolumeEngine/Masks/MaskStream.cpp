/*
 * Sends one mask record, or a null one, through caller callbacks as a 4-byte zero, an 8-byte block
 * size and the block, and reads it back. A size of 0 stands for a null record both ways. Writing
 * sends a copy of the header with its two pointer fields set to null, then the rest of the block
 * unchanged. Reading bounds the size, allocates with malloc, checks the record, then points
 * runData into the same allocation.
 */
#include "VolumeEngine/Masks/MaskRecord.h"
#include "VolumeEngine/Masks/ZqMasks.h"

#include <cstdlib>
#include <cstring>
#include <limits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the mask stream is little-endian, as held in memory");

namespace {

// Blocks above this are refused before anything is allocated for them.
constexpr int64_t LargestBlock = std::numeric_limits<int32_t>::max();

// Writes all of data, in as many calls as the callback needs.
bool writeAll(ZqMaskWriteCallback write, void *userData, const uint8_t *data, int64_t size)
{
    // A callback that returns zero, a negative count or more than it was asked for ends the loop
    // with false, so a stalled callback cannot keep it spinning.
    for (int64_t written = 0; written < size;) {
        const int64_t asked = size - written;
        const int64_t done = write(data + written, asked, userData);
        if (done <= 0 || done > asked)
            return false;
        written += done;
    }
    return true;
}

} // namespace

ZqResult zqWriteMask(ZqMaskWriteCallback write, void *userData, const ZqMask *record)
{
    if (!write)
        return ZQ_BAD_VALUE;
    // A null record goes out as a size of 0 with no block after it.
    const int64_t size = record ? zqMaskRecordSize(record) : 0;
    if (size < 0)
        return ZQ_BAD_VALUE;
    const uint32_t zero = 0;
    // The zero and the size each go through one callback call, so a partial write here gives
    // ZQ_IO_ERROR.
    if (write(&zero, sizeof(zero), userData) != int64_t(sizeof(zero)))
        return ZQ_IO_ERROR;
    if (write(&size, sizeof(size), userData) != int64_t(sizeof(size)))
        return ZQ_IO_ERROR;
    if (!record)
        return ZQ_OK;
    // The references are addresses of this process: they go out as 0, and a
    // reader puts its own in.
    ZqMask header = *record;
    header.runData = nullptr;
    header.payload = nullptr;
    const auto *block = reinterpret_cast<const uint8_t *>(record);
    // The first zqMaskHeaderSize bytes come from the cleared copy and the remainder from the
    // record itself.
    if (!writeAll(write, userData, reinterpret_cast<const uint8_t *>(&header), zqMaskHeaderSize)
        || !writeAll(write, userData, block + zqMaskHeaderSize, size - zqMaskHeaderSize))
        return ZQ_IO_ERROR;
    return ZQ_OK;
}

ZqResult zqReadMask(ZqMaskReadCallback read, void *userData, ZqMask **record)
{
    if (!record || !read)
        return ZQ_BAD_VALUE;
    uint32_t zero = 0;
    if (read(&zero, sizeof(zero), userData) != int64_t(sizeof(zero)))
        return ZQ_IO_ERROR;
    int64_t size = 0;
    if (read(&size, sizeof(size), userData) != int64_t(sizeof(size)))
        return ZQ_IO_ERROR;
    if (size == 0) {
        *record = nullptr;
        return ZQ_OK;
    }
    // A size below the header or above LargestBlock is refused before malloc, so a bad stream
    // cannot ask for a huge buffer.
    if (size < zqMaskHeaderSize || size > LargestBlock)
        return ZQ_IO_ERROR;
    auto *block = static_cast<uint8_t *>(std::malloc(size_t(size)));
    if (!block)
        return ZQ_OUT_OF_MEMORY;
    auto *made = reinterpret_cast<ZqMask *>(block);
    // On a short read or a failed check the block is freed and *record keeps its old value.
    if (read(block, size, userData) != size || !zqCheckMaskRecord(made, size)) {
        std::free(block);
        return ZQ_IO_ERROR;
    }
    // runData is set only when sliceBlockCount > 0, and then it points just past the header in the
    // same allocation.
    made->runData = made->sliceBlockCount > 0 ? block + zqMaskHeaderSize : nullptr;
    made->payload = nullptr;
    *record = made;
    return ZQ_OK;
}

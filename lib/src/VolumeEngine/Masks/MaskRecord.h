#pragma once

// The record behind the opaque ZqMask handle: a 120-byte header followed in
// the same block by the run data (and an empty payload). The block's bytes
// are also its stream image, so the layout is fixed.

#include "VolumeEngine/ZqEngine.h"

#include <cstddef>
#include <cstdint>

enum ZqMaskRecordFlag : uint32_t {
    ZQ_MASK_RECORD_BOX = 0x1,
    ZQ_MASK_RECORD_RESTORE = 0x40000000,
    ZQ_MASK_RECORD_WAS_EMPTY = 0x80000000,
};

struct ZqMask
{
    int32_t size[3];
    int32_t reserved;
    int64_t runDataSize;
    int64_t markedCount;
    int64_t runCount;
    uint8_t *runData;
    uint8_t *payload;
    int32_t payloadSize;
    int32_t sliceBlockCount;
    int32_t rowRecordCount;
    int32_t regionBox[6];
    int32_t bounds[6];
    uint32_t flags;
};

constexpr int64_t zqMaskHeaderSize = 120;
constexpr int64_t zqMaskSliceHeaderSize = 24;

static_assert(sizeof(void *) == 8, "the record layout holds 8-byte references");
static_assert(sizeof(ZqMask) == zqMaskHeaderSize, "the record header is 120 bytes");
static_assert(offsetof(ZqMask, runData) == 40 && offsetof(ZqMask, payloadSize) == 56
                  && offsetof(ZqMask, regionBox) == 68 && offsetof(ZqMask, bounds) == 92
                  && offsetof(ZqMask, flags) == 116,
              "the record header matches its stream image");

// Header size + run data + payload; -1 when the sum does not fit.
int64_t zqMaskRecordSize(const ZqMask *record);

// Whether a block of blockSize bytes holds a whole, consistent record: sizes,
// region box, slice and row order, runs adding up to the box width, every
// count and bound. The run data reference is not read.
bool zqCheckMaskRecord(const ZqMask *record, int64_t blockSize);

// Calls visit(x, y, z, length) for every run of marked voxels, in record
// order. The record must have passed the check (or come from the encoder).
template <typename Visit>
void zqForEachMarkedRun(const ZqMask *record, Visit visit);

// A little-endian field of the run data at any alignment.
template <typename T>
inline T zqReadRunField(const uint8_t *at)
{
    T value;
    __builtin_memcpy(&value, at, sizeof(T));
    return value;
}

template <typename Visit>
void zqForEachMarkedRun(const ZqMask *record, Visit visit)
{
    const uint8_t *at = reinterpret_cast<const uint8_t *>(record) + zqMaskHeaderSize;
    const int32_t x0 = record->regionBox[0];
    const int32_t width = record->regionBox[3] - x0 + 1;
    for (int32_t block = 0; block < record->sliceBlockCount; ++block) {
        const int32_t z = zqReadRunField<int32_t>(at);
        const int32_t rows = zqReadRunField<int32_t>(at + 4);
        at += zqMaskSliceHeaderSize;
        for (int32_t row = 0; row < rows; ++row) {
            const int32_t y = zqReadRunField<uint16_t>(at);
            uint32_t value = zqReadRunField<uint16_t>(at + 2);
            at += 4;
            for (int32_t x = 0; x < width; value ^= 1u) {
                const int32_t length = zqReadRunField<uint16_t>(at);
                at += 2;
                if (value)
                    visit(x0 + x, y, z, length);
                x += length;
            }
        }
    }
}

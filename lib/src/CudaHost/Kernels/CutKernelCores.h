#pragma once

// Per-thread core of the mask bitmap box update of the cut-contour module.

#include "CudaHost/CudaCompat.h"

#include <cstdint>

// One destination word of one box row: the bits between the row's first
// destination bit (x0, or 0 when the box starts left of the volume) and x1
// take the box block's bits: 1101 replaces them, 1102 adds the set ones,
// 1103 clears where the block's bit is set; other bits stay. The block holds
// the box's bits x fastest without row padding. rows = (words per row, size
// y, size z); t = the thread's index within the box.
__host__ __device__ __forceinline__ void updateBitmapWord(uint32_t *bitmap, const dim3 &rows, const uint32_t *block,
                                                          int3 first, int3 last, int32_t operation, uint3 t)
{
    const int32_t skip = first.x < 0 ? -first.x : 0;
    const int64_t firstBit = int64_t(first.x) + skip;
    const int64_t word = firstBit / 32 + t.x;
    const int32_t y = first.y + int32_t(t.y), z = first.z + int32_t(t.z);
    if (y > last.y || z > last.z || word > int64_t(last.x) / 32 || last.x < firstBit)
        return;
    if (word >= int64_t(rows.x) || y < 0 || z < 0 || y >= int32_t(rows.y) || z >= int32_t(rows.z))
        return;
    const int64_t width = int64_t(last.x) - first.x + 1;
    const int64_t sourceRow = (int64_t(t.z) * (int64_t(last.y) - first.y + 1) + t.y) * width + skip;
    const int64_t from = word * 32 > firstBit ? word * 32 : firstBit;
    const int64_t to = word * 32 + 31 < int64_t(last.x) ? word * 32 + 31 : int64_t(last.x);
    uint32_t &target = bitmap[(uint64_t(z) * rows.y + uint64_t(y)) * rows.x + uint64_t(word)];
    uint32_t value = target;
    for (int64_t b = from; b <= to; ++b) {
        const int64_t s = sourceRow + (b - firstBit);
        const uint32_t source = (block[s >> 5] >> (s & 31)) & 1u;
        const uint32_t bit = 1u << (b & 31);
        switch (operation) {
        case 1101:
            value = source ? value | bit : value & ~bit;
            break;
        case 1102:
            value |= source ? bit : 0u;
            break;
        case 1103:
            value &= source ? ~bit : ~0u;
            break;
        default:
            break;
        }
    }
    target = value;
}

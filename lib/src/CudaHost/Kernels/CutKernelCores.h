#pragma once

// Per-thread core of the mask bitmap box update of the cut-contour module.

#include "CudaHost/CudaCompat.h"

#include <cmath>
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

#include "VolumeEngine/Masks/ContourPointRule.h"

// What a contour cut reads, passed by value.
struct CUT_DATA_CUDA
{
    // Rows 0 to 3 of the layer's view-projection matrix (row 2 unread).
    float matrix[16];
    uint32_t firstWordMask;
    uint32_t lastWordMask;
    // (nx, ny, nz, d) each, voxel coordinates; null for none.
    const float *clipPlanes;
    // Normalised device coordinates; null for no contour.
    const ZqContourPoint *contour;
    float rasterBounds[4];
    // Cells per side; 0 without a raster.
    int32_t rasterSize;
    // The finest raster level, 2 bits a cell.
    const uint8_t *raster;
    int32_t rowWords;
    int32_t planeCount;
    int32_t pointCount;
};

struct CutProjection
{
    float w;
    ZqContourPoint at;
};

__host__ __device__ __forceinline__ CutProjection projectCutVoxel(const CUT_DATA_CUDA &cut, float x, float y, float z)
{
    const float *m = cut.matrix;
    CutProjection p;
    p.w = m[12] * x + m[13] * y + m[14] * z + m[15];
    const float inverse = p.w != 0.0f ? 1.0f / p.w : 0.0f;
    p.at.x = (m[0] * x + m[1] * y + m[2] * z + m[3]) * inverse;
    p.at.y = (m[4] * x + m[5] * y + m[6] * z + m[7]) * inverse;
    return p;
}

// Not 0 when the projected voxel counts as inside: a point on the outline
// does.
__host__ __device__ __forceinline__ int32_t cutContourClass(const CUT_DATA_CUDA &cut, const CutProjection &p)
{
    if (!cut.contour)
        return 1;
    if (!(p.w > 0.0f))
        return 0;
    if (cut.raster) {
        const float *b = cut.rasterBounds;
        if (!(p.at.x >= b[0] && p.at.x <= b[2] && p.at.y >= b[1] && p.at.y <= b[3]))
            return 0;
        const int32_t last = cut.rasterSize - 1;
        int32_t cx = int32_t(float(cut.rasterSize) * (p.at.x - b[0]) / (b[2] - b[0]));
        int32_t cy = int32_t(float(cut.rasterSize) * (p.at.y - b[1]) / (b[3] - b[1]));
        cx = cx < 0 ? 0 : (cx > last ? last : cx);
        cy = cy < 0 ? 0 : (cy > last ? last : cy);
        const int32_t index = cx + cy * cut.rasterSize;
        const int32_t cell = (cut.raster[index >> 2] >> (2 * (index & 3))) & 3;
        if (cell == 0 || cell == 1)
            return cell;
    }
    return zqContourPointRule(p.at, cut.contour, cut.pointCount);
}

// True when some plane leaves the voxel wholly on its negative side.
__host__ __device__ __forceinline__ bool cutPlaneExcludes(const CUT_DATA_CUDA &cut, float x, float y, float z)
{
    for (int32_t k = 0; k < cut.planeCount; ++k) {
        const float *q = cut.clipPlanes + 4 * k;
        const float r = (fabsf(q[0]) + fabsf(q[1]) + fabsf(q[2])) / 2.0f;
        if (q[3] > q[0] * x + q[1] * y + q[2] * z + r)
            return true;
    }
    return false;
}

// True when the screen segment a..b crosses an edge of the contour.
__host__ __device__ __forceinline__ bool cutSegmentCrossesContour(const CUT_DATA_CUDA &cut, ZqContourPoint a,
                                                                  ZqContourPoint b)
{
    if (a.x == b.x && a.y == b.y)
        return false;
    const int32_t n = cut.pointCount;
    for (int32_t k = 0; k < n; ++k) {
        const ZqContourPoint c = cut.contour[(k + n - 1) % n], d = cut.contour[k];
        const float den = (b.x - a.x) * (d.y - c.y) - (b.y - a.y) * (d.x - c.x);
        if (den == 0.0f)
            continue;
        const float t = ((c.x - a.x) * (d.y - c.y) - (c.y - a.y) * (d.x - c.x)) / den;
        const float s = ((c.x - a.x) * (b.y - a.y) - (c.y - a.y) * (b.x - a.x)) / den;
        if (t >= 0.0f && t <= 1.0f && s >= 0.0f && s <= 1.0f)
            return true;
    }
    return false;
}

// One output word of the cut: voxels 32w .. 32w + 31 of row y of slice z,
// stored at ((z - first) x size y + y) x row words + w of the chunk.
__host__ __device__ __forceinline__ void cutContourWord(int32_t first, int32_t last, uint32_t *chunk, const dim3 &size,
                                                        const CUT_DATA_CUDA &cut, uint3 t)
{
    const int32_t w = int32_t(t.x), y = int32_t(t.y), z = int32_t(t.z) + first;
    if (y >= int32_t(size.y) || w >= cut.rowWords || z > last)
        return;
    const int32_t x0 = 32 * w;
    const int32_t m = int32_t(size.x) - x0 < 32 ? int32_t(size.x) - x0 : 32;
    int32_t planeClass = 0;
    for (int32_t k = 0; k < cut.planeCount; ++k) {
        const float *q = cut.clipPlanes + 4 * k;
        const float s = q[0] * (float(x0) + float(m - 1) / 2.0f) + q[1] * float(y) + q[2] * float(z);
        const float r = (float(m) * fabsf(q[0]) + fabsf(q[1]) + fabsf(q[2])) / 2.0f;
        if (q[3] > s + r) {
            planeClass = 1;
            break;
        }
        if (q[3] > s - r)
            planeClass = 2;
    }
    uint32_t *out = chunk + (int64_t(z - first) * size.y + y) * cut.rowWords + w;
    if (planeClass == 1) {
        *out = 0;
        return;
    }
    const CutProjection a = projectCutVoxel(cut, float(x0), float(y), float(z));
    const CutProjection b = projectCutVoxel(cut, float(x0 + m - 1), float(y), float(z));
    const bool insideA = cutContourClass(cut, a) != 0, insideB = cutContourClass(cut, b) != 0;
    uint32_t store = ~0u;
    if (w == 0)
        store = cut.firstWordMask;
    if (w == cut.rowWords - 1)
        store = cut.lastWordMask;
    if (insideA == insideB) {
        if (a.w > 0.0f && b.w > 0.0f) {
            if (planeClass == 0 && !cut.raster && !(cut.contour && cutSegmentCrossesContour(cut, a.at, b.at))) {
                *out = insideA ? store : 0u;
                return;
            }
        } else if (!(a.w * b.w < 0.0f) && a.w * b.w == a.w * b.w) {
            *out = 0;
            return;
        }
    }
    const bool planes = planeClass == 2;
    uint32_t bits = 0;
    if (insideA && !(planes && cutPlaneExcludes(cut, float(x0), float(y), float(z))))
        bits |= 1u;
    if (insideB && !(planes && cutPlaneExcludes(cut, float(x0 + m - 1), float(y), float(z))))
        bits |= 1u << (m - 1);
    for (int32_t k = 1; k < m - 1; ++k) {
        const float x = float(x0 + k);
        if (cutContourClass(cut, projectCutVoxel(cut, x, float(y), float(z))) != 0
            && !(planes && cutPlaneExcludes(cut, x, float(y), float(z))))
            bits |= 1u << k;
    }
    *out = bits & store;
}

// The same words from one thread per (word, row), walking the slices first
// to last.
__host__ __device__ __forceinline__ void cutContourColumn(int32_t first, int32_t last, uint32_t *chunk,
                                                          const dim3 &size, const CUT_DATA_CUDA &cut, uint3 t)
{
    for (int32_t z = first; z <= last; ++z)
        cutContourWord(first, last, chunk, size, cut, make_uint3(t.x, t.y, unsigned(z - first)));
}

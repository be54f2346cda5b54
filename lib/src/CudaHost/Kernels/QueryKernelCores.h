#pragma once

// Per-thread cores of the visible-voxel and isosurface vertex kernels. The
// texture is texture B of a volume's storage: Texture::element(x, y, z) is
// the stored value of a voxel, coordinates clamped to the volume.

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/VoxelBitmap.h"

#include <cmath>
#include <cstdint>

// Visible: inside the volume, stored value not 0, and its opacity (scaled by
// the squared gradient ratio when the gradient scale is above 0) above the
// threshold.
template <class Texture>
__host__ __device__ __forceinline__ bool visibleVoxel(const Texture &texture, const float *table, float threshold,
                                                      float gradientScale, const dim3 &size, int32_t x, int32_t y,
                                                      int32_t z)
{
    if (x < 0 || y < 0 || z < 0 || x >= int32_t(size.x) || y >= int32_t(size.y) || z >= int32_t(size.z))
        return false;
    const uint32_t v = texture.element(x, y, z) & 65535u;
    if (v == 0)
        return false;
    float o = table[v];
    if (gradientScale > 0.0f) {
        const float gx = (float(texture.element(x + 1, y, z)) - float(texture.element(x - 1, y, z))) * 0.5f;
        const float gy = (float(texture.element(x, y + 1, z)) - float(texture.element(x, y - 1, z))) * 0.5f;
        const float gz = (float(texture.element(x, y, z + 1)) - float(texture.element(x, y, z - 1))) * 0.5f;
        float ratio = sqrtf(gx * gx + gy * gy + gz * gz) / gradientScale;
        ratio = ratio > 1.0f ? 1.0f : ratio;
        o *= ratio * ratio;
    }
    return o > threshold;
}

// Word i of the box query: voxel numbers 32i .. 32i + 31 of the box, x
// fastest; false when the word lies past the box.
template <class Texture>
__host__ __device__ __forceinline__ bool boxVisibleWord(const Texture &texture, const float *table, float threshold,
                                                        float gradientScale, const dim3 &size, int3 start, int3 end,
                                                        uint64_t i, uint32_t *word)
{
    const uint64_t w = uint64_t(end.x - start.x + 1), h = uint64_t(end.y - start.y + 1),
                   d = uint64_t(end.z - start.z + 1);
    const uint64_t total = w * h * d;
    if (i * 32 >= total)
        return false;
    uint32_t bits = 0;
    for (uint32_t k = 0; k < 32 && i * 32 + k < total; ++k) {
        const uint64_t n = i * 32 + k;
        const int32_t x = start.x + int32_t(n % w), y = start.y + int32_t((n / w) % h), z = start.z + int32_t(n / (w * h));
        if (visibleVoxel(texture, table, threshold, gradientScale, size, x, y, z))
            bits |= 1u << k;
    }
    *word = bits;
    return true;
}

// The slice-range query's box lies inside the volume: its end bounds the reads.
__host__ __device__ __forceinline__ dim3 visibleBoxLimit(int3 end)
{
    return dim3(unsigned(end.x + 1), unsigned(end.y + 1), unsigned(end.z + 1));
}

// Words of row y of slice z in the slice-range query: word w holds x from
// start.x + 32w, bit x - start.x - 32w.
template <class Texture>
__host__ __device__ __forceinline__ void rowVisibleWords(const Texture &texture, const float *table, float threshold,
                                                         float gradientScale, const dim3 &size, int3 start, int3 end,
                                                         int32_t y, int32_t z, uint32_t *words, int32_t wordsPerRow)
{
    for (int32_t w = 0; w < wordsPerRow; ++w) {
        uint32_t bits = 0;
        for (int32_t k = 0; k < 32; ++k) {
            const int32_t x = start.x + 32 * w + k;
            if (x <= end.x && visibleVoxel(texture, table, threshold, gradientScale, size, x, y, z))
                bits |= 1u << k;
        }
        words[w] = bits;
    }
}

// Whether a voxel lies in the box and, with a box-relative bitmap, is a
// voxel of the region (bit set).
__host__ __device__ __forceinline__ bool regionVoxel(const uint32_t *bitmap, int3 start, int3 end, const int32_t c[3])
{
    if (c[0] < start.x || c[1] < start.y || c[2] < start.z || c[0] > end.x || c[1] > end.y || c[2] > end.z)
        return false;
    const dim3 box(unsigned(end.x - start.x + 1), unsigned(end.y - start.y + 1), unsigned(end.z - start.z + 1));
    return !bitmap
        || cudaVoxelBit(bitmap, box, unsigned(c[0] - start.x), unsigned(c[1] - start.y), unsigned(c[2] - start.z));
}

// Moves a vertex on a voxel edge to where the stored values cross the first
// level between them, never past the midpoint towards a voxel outside the
// region.
template <class Texture>
__host__ __device__ __forceinline__ void refineVertex(const Texture &texture, const float *levels, int32_t levelCount,
                                                      const uint32_t *bitmap, int3 start, int3 end, float margin,
                                                      float3 &vertex)
{
    const float v[3] = {vertex.x, vertex.y, vertex.z};
    int32_t a[3], b[3];
    bool edge[3];
    for (int k = 0; k < 3; ++k) {
        // Infinite and NaN coordinates leave the vertex alone.
        if (!(v[k] - v[k] == 0.0f))
            return;
        a[k] = int32_t(floorf(v[k]));
        edge[k] = float(a[k]) != v[k];
        b[k] = a[k] + (edge[k] ? 1 : 0);
    }
    const float va = float(texture.element(a[0], a[1], a[2]) & 65535u);
    const float vb = float(texture.element(b[0], b[1], b[2]) & 65535u);
    if (va == vb)
        return;
    float t = 0.5f;
    for (int32_t i = 0; i < levelCount; ++i) {
        const float L = levels[i];
        if ((L >= va && L <= vb) || (L >= vb && L <= va)) {
            t = (L - va) / (vb - va);
            t = t < margin ? margin : (t > 1.0f - margin ? 1.0f - margin : t);
            break;
        }
    }
    const bool insideA = regionVoxel(bitmap, start, end, a), insideB = regionVoxel(bitmap, start, end, b);
    if (insideB && !insideA)
        t = t > 0.5f ? t : 0.5f;
    else if (insideA && !insideB)
        t = t < 0.5f ? t : 0.5f;
    float out[3];
    for (int k = 0; k < 3; ++k)
        out[k] = edge[k] ? float(a[k]) + t : v[k];
    vertex = make_float3(out[0], out[1], out[2]);
}

#pragma once

// Per-point core of the layer correlation kernels. Both volumes are read
// through their texture C (clamp, linear, normalised float reads in
// normalised coordinates): Texture::sample(x, y, z).

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/VoxelBitmap.h"

#include <cmath>
#include <cstdint>

struct CudaPartialCorrelation
{
    uint64_t sumA;
    uint64_t sumB;
    uint64_t sumAB;
    uint64_t sumA2;
    uint64_t sumB2;
    uint64_t count;
};

struct alignas(16) CudaMatrix4x4
{
    float m[16];
};

constexpr int32_t cudaCorrelationBlockThreads = 256;

__host__ __device__ __forceinline__ void cudaAddCorrelation(CudaPartialCorrelation &into,
                                                            const CudaPartialCorrelation &r)
{
    into.sumA += r.sumA;
    into.sumB += r.sumB;
    into.sumAB += r.sumAB;
    into.sumA2 += r.sumA2;
    into.sumB2 += r.sumB2;
    into.count += r.count;
}

// The stored value at a voxel-unit point.
template <class Texture>
__host__ __device__ __forceinline__ int32_t correlationSample(const Texture &t, int3 size, float x, float y, float z)
{
    return int32_t(t.sample((x + 0.5f) / float(size.x), (y + 0.5f) / float(size.y), (z + 0.5f) / float(size.z))
                   * 65535.0f);
}

// Whether the voxel nearest a point is set in a bitmap (null: none is).
__host__ __device__ __forceinline__ bool correlationHidden(const uint32_t *bitmap, int3 size, float x, float y, float z)
{
    if (!bitmap)
        return false;
    const float p[3] = {x, y, z};
    const int32_t s[3] = {size.x, size.y, size.z};
    unsigned v[3];
    for (int a = 0; a < 3; ++a) {
        const int32_t i = int32_t(floorf(p[a] + 0.5f));
        v[a] = unsigned(i < 0 ? 0 : (i >= s[a] ? s[a] - 1 : i));
    }
    return cudaVoxelBit(bitmap, dim3(unsigned(size.x), unsigned(size.y), unsigned(size.z)), v[0], v[1], v[2]);
}

__host__ __device__ __forceinline__ bool inRange(int32_t v, int2 range)
{
    return v >= range.x && v <= range.y;
}

// The gradient length at a point (differences one voxel either side, in
// normalised values) as a stored value, or -1 when a neighbour lies outside
// the range.
template <class Texture>
__host__ __device__ __forceinline__ int32_t correlationGradient(const Texture &t, int3 size, int2 range, float x,
                                                                float y, float z)
{
    const float offsets[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a) {
        const int32_t after = correlationSample(t, size, x + offsets[a][0], y + offsets[a][1], z + offsets[a][2]);
        const int32_t before = correlationSample(t, size, x - offsets[a][0], y - offsets[a][1], z - offsets[a][2]);
        if (!inRange(after, range) || !inRange(before, range))
            return -1;
        const float d = float(after - before) / 65535.0f;
        sum += d * d;
    }
    return int32_t(sqrtf(sum) * 65535.0f);
}

// The record of the point at thread index g times the step in A: its values
// in A and at its image under T in B, or an empty record when it is skipped.
template <int32_t Kind, class Texture>
__host__ __device__ __forceinline__ CudaPartialCorrelation
correlationPoint(const Texture &a, const Texture &b, int3 sizeA, int3 sizeB, int2 rangeA, int2 rangeB,
                 const uint32_t *bitmapA, const uint32_t *bitmapB, const CudaMatrix4x4 &T, float step, uint3 g)
{
    CudaPartialCorrelation r{0, 0, 0, 0, 0, 0};
    const float x = float(g.x) * step, y = float(g.y) * step, z = float(g.z) * step;
    if (x >= float(sizeA.x) || y >= float(sizeA.y) || z >= float(sizeA.z))
        return r;
    const float *m = T.m;
    const float bx = m[0] * x + m[1] * y + m[2] * z + m[3];
    const float by = m[4] * x + m[5] * y + m[6] * z + m[7];
    const float bz = m[8] * x + m[9] * y + m[10] * z + m[11];
    if (!(bx >= 0.0f && by >= 0.0f && bz >= 0.0f && bx <= float(sizeB.x - 1) && by <= float(sizeB.y - 1)
          && bz <= float(sizeB.z - 1)))
        return r;
    if (correlationHidden(bitmapA, sizeA, x, y, z) || correlationHidden(bitmapB, sizeB, bx, by, bz))
        return r;
    int32_t va = 0, vb = 0;
    if (Kind == 3101) {
        va = correlationSample(a, sizeA, x, y, z);
        if (!inRange(va, rangeA))
            return r;
        const float fx = floorf(bx), fy = floorf(by), fz = floorf(bz);
        for (int k = 0; k < 8; ++k) {
            const float cx = fx + float(k & 1), cy = fy + float((k >> 1) & 1), cz = fz + float((k >> 2) & 1);
            const int32_t corner = correlationSample(b, sizeB, cx < float(sizeB.x - 1) ? cx : float(sizeB.x - 1),
                                                     cy < float(sizeB.y - 1) ? cy : float(sizeB.y - 1),
                                                     cz < float(sizeB.z - 1) ? cz : float(sizeB.z - 1));
            if (!inRange(corner, rangeB))
                return r;
        }
        vb = correlationSample(b, sizeB, bx, by, bz);
    } else {
        va = correlationGradient(a, sizeA, rangeA, x, y, z);
        vb = va < 0 ? -1 : correlationGradient(b, sizeB, rangeB, bx, by, bz);
        if (va < 0 || vb < 0)
            return r;
    }
    r.sumA = uint64_t(va);
    r.sumB = uint64_t(vb);
    r.sumAB = uint64_t(va) * uint64_t(vb);
    r.sumA2 = uint64_t(va) * uint64_t(va);
    r.sumB2 = uint64_t(vb) * uint64_t(vb);
    r.count = 1;
    return r;
}

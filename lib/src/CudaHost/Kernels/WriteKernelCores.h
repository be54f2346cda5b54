#pragma once

// Per-thread cores of the kernels that change voxels: the density shift of
// an input slice, voxel list reads and writes through a surface, and the
// separable filter, cubic subsampling and box conversion of linear voxel
// buffers (x fastest, then y, then z).

#include "CudaHost/CudaCompat.h"

#include <cmath>
#include <cstdint>

// A voxel list record: x, y, z and the value, each signed 16-bit.
struct CudaVoxelRecord
{
    int16_t x, y, z, value;
};

__host__ __device__ __forceinline__ int32_t cudaClampInt(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

// Source value i of an input slice of the given voxel type, 0 for another type.
__host__ __device__ __forceinline__ int32_t inputSliceValue(const void *source, int32_t type, size_t i)
{
    switch (type) {
    case 101:
        return static_cast<const int8_t *>(source)[i];
    case 102:
        return static_cast<const uint8_t *>(source)[i];
    case 103:
        return static_cast<const int16_t *>(source)[i];
    case 104:
        return static_cast<const uint16_t *>(source)[i];
    default:
        return 0;
    }
}

__host__ __device__ __forceinline__ uint16_t shiftedDensity(int32_t v, int32_t shift, int32_t lowest, int32_t highest)
{
    return uint16_t(cudaClampInt(v, lowest, highest) + shift);
}

// Writes record r through a surface whose out-of-range writes are dropped.
template <class Surface>
__host__ __device__ __forceinline__ void updateVoxel(Surface &surface, const CudaVoxelRecord &r, int32_t shift,
                                                     int32_t lowest, int32_t highest)
{
    if (r.x < 0 || r.y < 0 || r.z < 0)
        return;
    surface.writeOrDrop(shiftedDensity(r.value, shift, lowest, highest), int32_t(r.x) * 2, r.y, r.z);
}

template <class Surface>
__host__ __device__ __forceinline__ void readVoxel(const Surface &surface, CudaVoxelRecord &r, int32_t shift)
{
    const int32_t stored = r.x < 0 || r.y < 0 || r.z < 0 ? 0 : int32_t(surface.readOrZero(int32_t(r.x) * 2, r.y, r.z));
    r.value = int16_t(stored - shift);
}

__host__ __device__ __forceinline__ uint64_t bufferIndex(int3 size, int32_t x, int32_t y, int32_t z)
{
    return uint64_t(x) + uint64_t(size.x) * (uint64_t(y) + uint64_t(size.y) * uint64_t(z));
}

// Float to 16-bit: half away from zero, clamped to 0..65535.
__host__ __device__ __forceinline__ uint16_t roundedStored(float v)
{
    const float r = v >= 0.0f ? floorf(v + 0.5f) : ceilf(v - 0.5f);
    return uint16_t(r < 0.0f ? 0.0f : (r > 65535.0f ? 65535.0f : r));
}

__host__ __device__ __forceinline__ void storeVoxel(float *destination, uint64_t i, float v)
{
    destination[i] = v;
}

__host__ __device__ __forceinline__ void storeVoxel(uint16_t *destination, uint64_t i, float v)
{
    destination[i] = roundedStored(v);
}

// One voxel of a separable filter pass along axis A: weights[k] (k from -R
// to R, the pointer at the centre) times the source at the position plus k,
// clamped to the axis; the z pass reads the source with z shifted by
// zOffset.
template <class T, int A>
__host__ __device__ __forceinline__ void filterVoxel(T *destination, const T *source, int32_t zOffset, int3 size,
                                                     const float *weights, int32_t radius, int32_t axisLength,
                                                     int32_t x, int32_t y, int32_t z)
{
    if (x >= size.x || y >= size.y || z >= size.z)
        return;
    int32_t c[3] = {x, y, z};
    const int32_t p = c[A] + (A == 2 ? zOffset : 0);
    float sum = 0.0f;
    for (int32_t k = -radius; k <= radius; ++k) {
        c[A] = cudaClampInt(p + k, 0, axisLength - 1);
        sum += weights[k] * float(source[bufferIndex(size, c[0], c[1], c[2])]);
    }
    storeVoxel(destination, bufferIndex(size, x, y, z), sum);
}

// Mitchell-Netravali cubic of parameters B and C at distance d.
__host__ __device__ __forceinline__ float mitchellWeight(float d, float B, float C)
{
    d = fabsf(d);
    if (d < 1.0f)
        return ((12.0f - 9.0f * B - 6.0f * C) * d * d * d + (-18.0f + 12.0f * B + 6.0f * C) * d * d
                + (6.0f - 2.0f * B)) / 6.0f;
    if (d < 2.0f)
        return ((-B - 6.0f * C) * d * d * d + (6.0f * B + 30.0f * C) * d * d + (-12.0f * B - 48.0f * C) * d
                + (8.0f * B + 24.0f * C)) / 6.0f;
    return 0.0f;
}

// One output voxel of a cubic subsampling pass along axis A: destination
// position k reads source position start + k * scale.
template <int A>
__host__ __device__ __forceinline__ void subsampleVoxel(float *destination, const float *source, int3 destinationSize,
                                                        int3 sourceSize, float start, float scale, float B, float C,
                                                        int32_t axisLength, int32_t x, int32_t y, int32_t z)
{
    if (x >= destinationSize.x || y >= destinationSize.y || z >= destinationSize.z)
        return;
    int32_t c[3] = {x, y, z};
    const float s = start + float(c[A]) * scale;
    const float i = floorf(s);
    const float t = s - i;
    const float distances[4] = {t + 1.0f, t, 1.0f - t, 2.0f - t};
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        c[A] = cudaClampInt(int32_t(i) - 1 + k, 0, axisLength - 1);
        sum += mitchellWeight(distances[k], B, C) * source[bufferIndex(sourceSize, c[0], c[1], c[2])];
    }
    destination[bufferIndex(destinationSize, x, y, z)] = sum;
}

// One voxel c of a box copy between buffers of type 104 or 105: the source
// voxel is c + offset clamped to the source.
__host__ __device__ __forceinline__ void convertBoxVoxel(void *destination, const void *source,
                                                         int32_t destinationType, int32_t sourceType, int3 c,
                                                         int3 offset, int3 destinationSize, int3 sourceSize)
{
    const int32_t sx = cudaClampInt(c.x + offset.x, 0, sourceSize.x - 1);
    const int32_t sy = cudaClampInt(c.y + offset.y, 0, sourceSize.y - 1);
    const int32_t sz = cudaClampInt(c.z + offset.z, 0, sourceSize.z - 1);
    const uint64_t from = bufferIndex(sourceSize, sx, sy, sz);
    const uint64_t to = bufferIndex(destinationSize, c.x, c.y, c.z);
    const float v = sourceType == 105 ? static_cast<const float *>(source)[from]
                                      : float(static_cast<const uint16_t *>(source)[from]);
    if (destinationType == 105)
        static_cast<float *>(destination)[to] = v;
    else
        static_cast<uint16_t *>(destination)[to] = roundedStored(v);
}

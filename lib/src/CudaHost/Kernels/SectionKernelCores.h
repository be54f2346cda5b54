#pragma once

// Per-thread cores of the section intersection and point value kernels.
// The texture is texture A of the layer's volume (border 0, linear,
// normalised float reads in normalised coordinates).

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/RayCastRecords.h"
#include "CudaHost/Kernels/SliceKernelCores.h"

#include <cmath>
#include <cstdint>

__host__ __device__ __forceinline__ float3 contextSize(const CudaLayerContext &c)
{
    return make_float3(float(c.sizeX), float(c.sizeY), float(c.sizeZ));
}

// Where along the segment P0 -> P1 (voxel units) the opacity first rises
// faster than the threshold per stored value, as a fraction of its length;
// -1 when it never does. Steps of one voxel never pass the segment's end, so
// a segment shorter than a voxel finds nothing.
template <class Texture>
__host__ __device__ __forceinline__ float sectionCrossing(const Texture &texture, const CudaLayerContext &context,
                                                          int32_t mask, float threshold, float3 p0, float3 p1)
{
    const float3 size = contextSize(context);
    const float3 v = make_float3(p1.x - p0.x, p1.y - p0.y, p1.z - p0.z);
    const float length = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f) || !context.tablesA)
        return -1.0f;
    const float3 d = sliceScale(v, 1.0f / length);
    const uint32_t *bitmap = cudaLayerMaskBitmap(context, mask);
    const float *opacity = reinterpret_cast<const float *>(context.tablesA + size_t(mask) * zqCudaTransferBlockBytes
                                                           + zqCudaTransferOpacityOffset);
    auto normalised = [&](float3 p) { return sliceDivide(sliceAdd(p, make_float3(0.5f, 0.5f, 0.5f)), size); };
    float3 q = normalised(p0);
    int32_t previous = int32_t(sliceSample(texture, q));
    bool previousVisible = !sliceMasked(bitmap, size, q);
    for (int j = 0; float(j + 1) <= length; ++j) {
        q = normalised(sliceAdd(p0, sliceScale(d, float(j + 1))));
        const int32_t current = int32_t(sliceSample(texture, q));
        const bool visible = !sliceMasked(bitmap, size, q);
        // Entry v + 1 belongs to value v; entry 0 guards value -1.
        const int32_t from = previous == current ? current - 1 : previous;
        const float slope = (opacity[current + 1] - opacity[from + 1]) / float(current - from);
        if (visible && previousVisible && slope > threshold)
            return float(j) / length;
        previous = current;
        previousVisible = visible;
    }
    return -1.0f;
}

// The stored value at a point (voxel units divided by the size), 0 when the
// mask of the given index hides its voxel.
template <class Texture>
__host__ __device__ __forceinline__ uint16_t pointValue(const Texture &texture, const CudaLayerContext &context,
                                                        int32_t mask, float3 p)
{
    const float3 size = contextSize(context);
    const float3 u = sliceDivide(p, size);
    if (sliceMasked(cudaLayerMaskBitmap(context, mask), size, u))
        return 0;
    return uint16_t(sliceSample(texture, u));
}

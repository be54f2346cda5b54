#pragma once

// Per-pixel cores of the slice, slab and curved slice kernels. The texture
// is texture A of a volume's storage (border 0, linear, normalised float
// reads in normalised coordinates); Texture::sample(x, y, z) reads it.

#include "CudaHost/CudaCompat.h"
#include "CudaHost/Kernels/RayCastRecords.h"
#include "CudaHost/Kernels/VoxelBitmap.h"

#include <cmath>
#include <cstdint>

struct CudaSliceGeometry
{
    float3 origin;
    float3 column;
    float3 row;
};

__host__ __device__ __forceinline__ float3 sliceAdd(float3 a, float3 b)
{
    return make_float3(a.x + b.x, a.y + b.y, a.z + b.z);
}

__host__ __device__ __forceinline__ float3 sliceScale(float3 a, float s)
{
    return make_float3(a.x * s, a.y * s, a.z * s);
}

__host__ __device__ __forceinline__ float3 sliceDivide(float3 a, float3 b)
{
    return make_float3(a.x / b.x, a.y / b.y, a.z / b.z);
}

__host__ __device__ __forceinline__ float3 slicePoint(const CudaSliceGeometry &g, unsigned x, unsigned y)
{
    return sliceAdd(g.origin, sliceAdd(sliceScale(g.column, float(x)), sliceScale(g.row, float(y))));
}

// The stored value at a normalised point.
template <class Texture>
__host__ __device__ __forceinline__ uint32_t sliceSample(const Texture &texture, float3 p)
{
    return uint32_t(texture.sample(p.x, p.y, p.z) * 65535.0f);
}

__host__ __device__ __forceinline__ int32_t sliceVoxelIndex(float p, float size)
{
    const float i = floorf(size * p);
    return i < 0.0f ? 0 : (i > size - 1.0f ? int32_t(size) - 1 : int32_t(i));
}

// Whether the voxel holding the normalised point is hidden by the mask.
__host__ __device__ __forceinline__ bool sliceMasked(const uint32_t *mask, float3 size, float3 p)
{
    if (!mask)
        return false;
    const dim3 s(unsigned(size.x), unsigned(size.y), unsigned(size.z));
    return cudaVoxelBit(mask, s, unsigned(sliceVoxelIndex(p.x, size.x)), unsigned(sliceVoxelIndex(p.y, size.y)),
                        unsigned(sliceVoxelIndex(p.z, size.z)));
}

template <class Texture>
__host__ __device__ __forceinline__ uint16_t thinSliceValue(const Texture &texture, float3 size, const uint32_t *mask,
                                                             float3 p)
{
    return sliceMasked(mask, size, p) ? 0 : uint16_t(sliceSample(texture, p));
}

// Length of the central-difference gradient with half-voxel offsets, in
// normalised units, as a stored value.
template <class Texture>
__host__ __device__ __forceinline__ uint16_t gradientSliceValue(const Texture &texture, float3 size,
                                                                 const uint32_t *mask, float3 p)
{
    if (sliceMasked(mask, size, p))
        return 0;
    const float hx = 0.5f / size.x, hy = 0.5f / size.y, hz = 0.5f / size.z;
    const float gx = texture.sample(p.x + hx, p.y, p.z) - texture.sample(p.x - hx, p.y, p.z);
    const float gy = texture.sample(p.x, p.y + hy, p.z) - texture.sample(p.x, p.y - hy, p.z);
    const float gz = texture.sample(p.x, p.y, p.z + hz) - texture.sample(p.x, p.y, p.z - hz);
    float length = sqrtf(gx * gx + gy * gy + gz * gz);
    length = length > 1.0f ? 1.0f : length;
    return uint16_t(length * 65535.0f);
}

// Taps k along one axis keep p + k * step between the first and the last
// voxel centre.
__host__ __device__ __forceinline__ void filterTapRange(float p, float step, int radius, int *first, int *last)
{
    const int low = int(ceilf(0.5f - p / step));
    const int high = int(floorf((1.0f - p) / step - 0.5f));
    *first = low > -radius ? low : -radius;
    *last = high < radius ? high : radius;
}

// Gaussian of the given radius and sigma around p; only the centre voxel is
// tested against the mask.
template <class Texture>
__host__ __device__ __forceinline__ uint16_t filteredSliceValue(const Texture &texture, float3 size,
                                                                 const uint32_t *mask, int radius, float sigma,
                                                                 float3 p)
{
    if (sliceMasked(mask, size, p))
        return 0;
    const float3 step = make_float3(1.0f / size.x, 1.0f / size.y, 1.0f / size.z);
    int x0, x1, y0, y1, z0, z1;
    filterTapRange(p.x, step.x, radius, &x0, &x1);
    filterTapRange(p.y, step.y, radius, &y0, &y1);
    filterTapRange(p.z, step.z, radius, &z0, &z1);
    // exp(-d^2 / (2 s^2)) as a power of two.
    const float factor = -1.4426950408889634f / (2.0f * sigma * sigma);
    float sum = 0.0f, weights = 0.0f;
    for (int k = z0; k <= z1; ++k)
        for (int j = y0; j <= y1; ++j)
            for (int i = x0; i <= x1; ++i) {
                const float w = exp2f(factor * float(i * i)) * exp2f(factor * float(j * j)) * exp2f(factor * float(k * k));
                const float3 q = make_float3(p.x + float(i) * step.x, p.y + float(j) * step.y, p.z + float(k) * step.z);
                sum += w * float(sliceSample(texture, q));
                weights += w;
            }
    return weights > 0.0f ? uint16_t(sum / weights) : uint16_t(0);
}

// A walk along V (voxel units) one voxel of its dominant axis at a time:
// length m in such steps, the step in normalised coordinates, ceil(m)
// whole steps.
struct CudaSlabSteps
{
    float length;
    float3 step;
    int count;
};

__host__ __device__ __forceinline__ CudaSlabSteps slabSteps(float3 V, float3 size)
{
    const float ax = fabsf(V.x), ay = fabsf(V.y), az = fabsf(V.z);
    const float m = ax > ay ? (ax > az ? ax : az) : (ay > az ? ay : az);
    const float3 u = m > 0.0f ? sliceDivide(sliceScale(V, 1.0f / m), size) : make_float3(0.0f, 0.0f, 0.0f);
    return CudaSlabSteps{m, u, int(ceilf(m))};
}

// visit(whole, at, value) for each sample not hidden by the mask: at e and
// after each whole step (whole), then at the walk's end, length steps from e.
template <class Texture, class Visit>
__host__ __device__ __forceinline__ void walkSlab(const Texture &texture, float3 size, const uint32_t *mask, float3 e,
                                                  const CudaSlabSteps &steps, Visit visit)
{
    for (int k = 0; k <= steps.count; ++k) {
        const float at = k < steps.count ? float(k) : steps.length;
        const float3 q = sliceAdd(e, sliceScale(steps.step, at));
        if (!sliceMasked(mask, size, q))
            visit(k < steps.count, at, int32_t(sliceSample(texture, q)));
    }
}

// The slab through S along D (t from 0 to 1) in voxel units, reduced by the
// slab mode (1005 maximum, 1007 minimum, 1008 average); 0 when the segment
// misses the volume or every sample is masked. Another mode gives -1: the
// kernel writes nothing.
template <class Texture>
__host__ __device__ __forceinline__ int32_t slabValue(const Texture &texture, float3 size, const uint32_t *mask,
                                                      float3 S, float3 D, int32_t mode)
{
    const float s[3] = {S.x, S.y, S.z};
    const float d[3] = {D.x, D.y, D.z};
    const float n[3] = {size.x, size.y, size.z};
    float tmin = 0.0f, tmax = 1.0f;
    for (int a = 0; a < 3; ++a) {
        const float t0 = (0.0f - s[a]) / d[a];
        const float t1 = (n[a] - 1.0f - s[a]) / d[a];
        if (t0 != t0 || t1 != t1)
            continue;
        const float lo = t0 < t1 ? t0 : t1;
        const float hi = t0 < t1 ? t1 : t0;
        tmin = lo > tmin ? lo : tmin;
        tmax = hi < tmax ? hi : tmax;
    }
    if (tmin > tmax)
        return mode == 1005 || mode == 1007 || mode == 1008 ? 0 : -1;

    const float3 entry = sliceAdd(S, sliceScale(D, tmin));
    const float3 e = sliceDivide(sliceAdd(entry, make_float3(0.5f, 0.5f, 0.5f)), size);
    const CudaSlabSteps steps = slabSteps(sliceScale(D, tmax - tmin), size);
    const float f = steps.length - float(steps.count - 1);

    int32_t highest = -1, lowest = 65536;
    uint64_t sum = 0;
    float weight = 0.0f;
    walkSlab(texture, size, mask, e, steps, [&](bool whole, float, int32_t v) {
        highest = v > highest ? v : highest;
        lowest = v < lowest ? v : lowest;
        if (whole) {
            sum += uint64_t(v);
            weight += 1.0f;
        } else {
            // Truncating after the add equals adding the truncated product.
            sum += uint64_t(float(v) * f);
            weight += f;
        }
    });
    switch (mode) {
    case 1005:
        return highest < 0 ? 0 : highest;
    case 1007:
        return lowest > 65535 ? 0 : lowest;
    case 1008:
        return weight > 0.0f ? int32_t(float(sum) / weight + 0.5f) : 0;
    default:
        return -1;
    }
}

// The slab of a plane pixel: through P along the unit normal of the plane.
template <class Texture>
__host__ __device__ __forceinline__ int32_t planeSlabValue(const Texture &texture, float3 size, const uint32_t *mask,
                                                           const CudaSliceGeometry &g, unsigned x, unsigned y,
                                                           float thickness, int32_t mode)
{
    const float3 P = slicePoint(g, x, y);
    const float3 c = g.column, r = g.row;
    float3 normal = make_float3(c.y * r.z - c.z * r.y, c.z * r.x - c.x * r.z, c.x * r.y - c.y * r.x);
    const float length = sqrtf(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    normal = length > 0.0f ? sliceScale(normal, 1.0f / length) : make_float3(0.0f, 0.0f, 0.0f);
    const float3 S = sliceAdd(P, sliceScale(normal, -thickness / 2.0f));
    return slabValue(texture, size, mask, S, sliceScale(normal, thickness), mode);
}

// One pixel of a curved slice. frames holds three float3 per column: point,
// row direction, slab normal. Mode 1006 samples the point itself.
template <class Texture>
__host__ __device__ __forceinline__ int32_t curveSliceValue(const Texture &texture, float3 size, const uint32_t *mask,
                                                            const float3 *frames, float span, float offset,
                                                            int width, unsigned x, unsigned y, float thickness,
                                                            int32_t mode)
{
    const float3 point = frames[3 * x], direction = frames[3 * x + 1], normal = frames[3 * x + 2];
    const float t = offset + float(y) * (span / float(width));
    const float3 P = sliceAdd(point, sliceScale(direction, t));
    if (mode == 1006) {
        const float3 p = sliceDivide(sliceAdd(P, make_float3(0.5f, 0.5f, 0.5f)), size);
        return thinSliceValue(texture, size, mask, p);
    }
    const float3 S = sliceAdd(P, sliceScale(normal, -thickness / 2.0f));
    return slabValue(texture, size, mask, S, sliceScale(normal, thickness), mode);
}

// The bitmap of a layer's mask when the device holds one for it, else null.
__host__ __device__ __forceinline__ const uint32_t *cudaLayerMaskBitmap(const CudaLayerContext &c, int mask)
{
    if (!c.bitmaps || mask < 0 || mask > 31 || !((c.bitmapSet >> mask) & 1u))
        return nullptr;
    return c.bitmaps + uint64_t(mask) * c.bitmapWords;
}

// Where along a segment (voxel units) the first strictly highest (1005) or
// lowest (1007) sample lies, as a fraction of the segment; samples are taken
// as the slab walk takes them and hidden ones skipped. Other modes leave the
// result alone.
template <class Texture>
__host__ __device__ __forceinline__ void mipPickPosition(const Texture &texture, float3 size, const uint32_t *mask,
                                                         float3 start, float3 segment, int32_t mode, float *result)
{
    if (mode != 1005 && mode != 1007)
        return;
    const CudaSlabSteps steps = slabSteps(segment, size);
    const float3 e = sliceDivide(sliceAdd(start, make_float3(0.5f, 0.5f, 0.5f)), size);
    int32_t best = mode == 1005 ? -1 : 65536;
    float position = 0.0f;
    walkSlab(texture, size, mask, e, steps, [&](bool, float at, int32_t v) {
        if (mode == 1005 ? v > best : v < best) {
            best = v;
            position = at;
        }
    });
    *result = steps.length > 0.0f ? position / steps.length : 0.0f;
}

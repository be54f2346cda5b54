#pragma once

// Per-thread cores of the image-difference and resample kernels: change
// masks between two input frames, linear depths, masked pixel copies and
// the separable cubic resample of a reduced-size frame.

#include "CudaHost/CudaCompat.h"
#include "VolumeEngine/Resampling/ZqResampling.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

namespace framekernels {

constexpr int32_t depthPacked = 2102;

// A depth entry as a value 0..1: the 24 bits of bytes 0-2 (byte 0 most
// significant) or the float itself.
__host__ __device__ inline float depthValue(const uint32_t *depth, int64_t p, int32_t format)
{
    const uint32_t word = depth[p];
    if (format == depthPacked) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(depth + p);
        return float((uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2]) / 16777215.0f;
    }
    float value;
    memcpy(&value, &word, 4);
    return value;
}

// The eye distance of a depth value 0..1 between near and far.
__host__ __device__ inline float linearDepth(float d, float near, float far, int32_t projectionKind)
{
    if (projectionKind == 1)
        return near + (far - near) * d;
    return (-2.0f * far * near / (far - near)) / ((2.0f * d - 1.0f) - (near + far) / (far - near));
}

// Intermediate word i in the transposed layout: bit k is pixel
// (i / 32) x 1024 + (i mod 32) + 32k.
__host__ __device__ inline void imageDifferenceWord(int64_t i, int32_t W, int32_t H, const uint32_t *previousColour,
                                                    const uint32_t *previousDepth, const uint32_t *colour,
                                                    const uint32_t *depth, uint32_t *intermediate, int32_t format)
{
    const int64_t n = int64_t(W) * H;
    const int64_t p0 = (i / 32) * 1024 + (i % 32);
    if (p0 >= n)
        return;
    uint32_t word = 0;
    for (int k = 0; k < 32; ++k) {
        const int64_t p = p0 + 32 * k;
        if (p >= n)
            break;
        const float a = previousDepth ? depthValue(previousDepth, p, format) : 1.0f;
        const float b = depth ? depthValue(depth, p, format) : 1.0f;
        const uint32_t c = colour ? colour[p] : 0u;
        const bool depthChanged = !(a == b);
        const bool changed = previousColour ? (previousColour[p] != c || depthChanged) : (c != 0 || depthChanged);
        if (changed)
            word |= 1u << k;
    }
    intermediate[i] = word;
}

__host__ __device__ inline void unshuffleWord(int64_t i, int64_t n, uint32_t *mask, const uint32_t *intermediate)
{
    if (32 * i >= n)
        return;
    const int64_t g = i / 32, m = i % 32;
    uint32_t word = 0;
    for (int k = 0; k < 32 && 32 * i + k < n; ++k)
        if ((intermediate[g * 32 + k] >> m) & 1u)
            word |= 1u << k;
    mask[i] = word;
}

// Output pixel (x, y) of the linear depth.
__host__ __device__ inline void linearDepthPixel(int32_t x, int32_t y, float *output, const uint32_t *depth,
                                                 int32_t W, int32_t H, const uint32_t *colour, float empty, float near,
                                                 float far, int32_t projectionKind, int32_t format)
{
    if (x >= W || y >= H)
        return;
    const int64_t i = int64_t(y) * W + x;
    output[i] = colour[i] == 0 ? empty : linearDepth(depthValue(depth, i, format), near, far, projectionKind);
}

__host__ __device__ inline void copyPixelByMask(int32_t x, int32_t y, uint32_t *destination, const uint32_t *source,
                                                int32_t W, int32_t H, const uint32_t *mask)
{
    if (x >= W || y >= H)
        return;
    const int64_t i = int64_t(y) * W + x;
    if ((mask[i >> 5] >> (i & 31)) & 1u)
        destination[i] = source[i];
}

// Full-size mask word i marks, in the render-size mask, every render pixel
// whose footprint reaches one of its set pixels; orBit does the atomic OR.
template <class OrBit>
__host__ __device__ inline void growMaskBackward(int64_t i, const uint32_t *full, const ImageResampleData &r,
                                                 OrBit orBit)
{
    const int64_t n = int64_t(r.outputWidth) * r.outputHeight;
    if (32 * i >= n)
        return;
    const uint32_t word = full[i];
    for (int b = 0; b < 32 && 32 * i + b < n; ++b) {
        if (!((word >> b) & 1u))
            continue;
        const int64_t p = 32 * i + b;
        const SampleData &column = r.xTable[p % r.outputWidth];
        const SampleData &row = r.yTable[p / r.outputWidth];
        for (int ty = row.first; ty <= row.last; ++ty)
            for (int tx = column.first; tx <= column.last; ++tx)
                orBit(int64_t(ty) * r.gridWidth + tx);
    }
}

// Full-size mask word i becomes: the pixels whose footprint holds a marked
// render pixel.
__host__ __device__ inline void growMaskForward(int64_t i, uint32_t *full, const uint32_t *render,
                                                const ImageResampleData &r)
{
    const int64_t n = int64_t(r.outputWidth) * r.outputHeight;
    if (32 * i >= n)
        return;
    uint32_t word = 0;
    for (int b = 0; b < 32 && 32 * i + b < n; ++b) {
        const int64_t p = 32 * i + b;
        const SampleData &column = r.xTable[p % r.outputWidth];
        const SampleData &row = r.yTable[p / r.outputWidth];
        bool marked = false;
        for (int ty = row.first; ty <= row.last && !marked; ++ty)
            for (int tx = column.first; tx <= column.last && !marked; ++tx) {
                const int64_t t = int64_t(ty) * r.gridWidth + tx;
                marked = (render[t >> 5] >> (t & 31)) & 1u;
            }
        if (marked)
            word |= 1u << b;
    }
    full[i] = word;
}

__host__ __device__ inline float saturate(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The Mitchell-Netravali weight (B = C = 1/3) at distance t.
__host__ __device__ inline float cubicWeight(float t)
{
    if (t <= 1.0f)
        return (7.0f * t * t * t - 12.0f * t * t + 16.0f / 3.0f) / 6.0f;
    if (t <= 2.0f)
        return (-7.0f / 3.0f * t * t * t + 12.0f * t * t - 20.0f * t + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}

// Output pixel (x, y) of one resample pass: axis 1311 along rows, 1312 down
// columns; blend composites the result over what the destination holds.
__host__ __device__ inline void resamplePixel(const ImageResampleData &r, const uint8_t *source, uint8_t *destination,
                                              int32_t axis, bool blend, int32_t x, int32_t y)
{
    if (x >= r.outputWidth || y >= r.outputHeight)
        return;
    const uint8_t *line;
    int64_t tapBytes;
    int32_t c, limit;
    if (axis == 1311) {
        line = source + int64_t(y) * r.gridRowBytes;
        tapBytes = 4;
        c = x;
        limit = r.gridWidth;
    } else {
        line = source + 4 * int64_t(x);
        tapBytes = r.gridRowBytes;
        c = y;
        limit = r.gridHeight;
    }
    const float factor = r.factor;
    const float s = factor * float(c) + factor * 0.5f;
    float scale = 1.0f;
    int first, last;
    if (factor < 1.0f) {
        first = int(floorf(s - 2.0f + 0.5f));
        last = first + 3;
    } else {
        scale = factor;
        first = int(floorf(s - 2.0f * scale + 0.5f));
        last = int(floorf(s + 2.0f * scale + 0.5f));
    }
    last = last < limit - 1 ? last : limit - 1;
    first = first > 0 ? first : 0;
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float weights = 0.0f;
    for (int tap = first; tap <= last; ++tap) {
        const float t = fabsf(s - float(tap) - 0.5f) / scale;
        const float w = cubicWeight(t);
        const uint8_t *pixel = line + int64_t(tap) * tapBytes;
        for (int k = 0; k < 4; ++k)
            sum[k] += w * float(pixel[k]);
        weights += w;
    }
    if (weights != 0.0f)
        for (int k = 0; k < 4; ++k)
            sum[k] /= weights;
    uint8_t *out = destination + int64_t(y) * r.outputRowBytes + 4 * int64_t(x);
    const float alpha = saturate(sum[3] / 255.0f);
    if (!blend) {
        for (int k = 0; k < 3; ++k) {
            const float v = saturate(sum[k] / 255.0f);
            out[k] = uint8_t((v < alpha ? v : alpha) * 255.0f);
        }
        out[3] = uint8_t(alpha * 255.0f);
        return;
    }
    const float combined = saturate(((1.0f - alpha) * float(out[3]) + sum[3]) / 255.0f);
    for (int k = 0; k < 3; ++k) {
        const float v = saturate(((1.0f - alpha) * float(out[k]) + sum[k]) / 255.0f);
        out[k] = uint8_t((v < combined ? v : combined) * 255.0f);
    }
    out[3] = uint8_t(combined * 255.0f);
}

// Element (x, y) of a 16-bit slice resampled along one axis with a weight
// table: 1311 takes the taps along the row, 1312 down the column, any other
// axis through the slices whose first one source points at (samples is then
// the one entry of the slice being made).
__host__ __device__ inline void resampleSliceElement(const uint16_t *source, int32_t rowPitch, int32_t tapStride,
                                                     uint16_t *destination, int32_t width, int32_t height,
                                                     float lowest, float highest, const float *weights,
                                                     const SampleData *samples, int32_t axis, int32_t x, int32_t y)
{
    if (x >= width || y >= height || x < 0 || y < 0)
        return;
    const SampleData entry = axis == 1312 ? samples[y] : (axis == 1311 ? samples[x] : samples[0]);
    const int64_t row = axis == 1312 ? entry.first : y;
    const int64_t column = axis == 1311 ? entry.first : x;
    const int64_t base = row * rowPitch + column;
    const int32_t count = entry.last - entry.first + 1;
    // Starting at one half rounds the truncation below to nearest.
    float sum = 0.5f;
    for (int32_t k = 0; k < count; ++k)
        sum += float(source[base + int64_t(k) * tapStride]) * weights[entry.offset + k];
    const float value = sum > highest ? highest : (sum < lowest ? lowest : sum);
    destination[int64_t(y) * width + x] = uint16_t(value);
}

} // namespace framekernels

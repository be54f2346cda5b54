#pragma once

#include "Imaging/Kernels/ResizeWeights.h"

#include <QRect>

#include <algorithm>
#include <cstdint>

namespace Tessal::Imaging {
// Internal linkage: each SIMD width instantiates these with its own flags.
namespace {

// Sample and sum clamps of the two 32-bit types.
template <bool Unsigned> struct Limits32;
template <> struct Limits32<false> {
    static constexpr std::int32_t lo = -0x80000, hi = 0x7FFFF, sumLo = -0x20000000, sumHi = 0x1FFFFC00;
};
template <> struct Limits32<true> {
    static constexpr std::int32_t lo = 0, hi = 0xFFFFF, sumLo = 0, sumHi = 0x3FFFFC00;
};

// A sample limited to 20 bits; unsigned samples of 2^31 and more are large,
// not negative, and count as 1048575.
template <bool Unsigned>
inline std::int32_t limitSample32(std::int32_t v)
{
    using L = Limits32<Unsigned>;
    if (Unsigned)
        return std::uint32_t(v) > std::uint32_t(L::hi) ? L::hi : v;
    return v < L::lo ? L::lo : (v > L::hi ? L::hi : v);
}

// One output sample; sums wrap as 32-bit integers, as the vector lanes do.
template <bool Unsigned>
inline std::int32_t filterSample(const std::int32_t *in, const std::int32_t *w, int taps, qint64 stride)
{
    using L = Limits32<Unsigned>;
    std::uint32_t acc = 0;
    for (int j = 0; j < taps; ++j)
        acc += std::uint32_t(w[j]) * std::uint32_t(limitSample32<Unsigned>(in[j * stride]));
    return (std::clamp(std::int32_t(acc), L::sumLo, L::sumHi) + 512) >> 10;
}

// Drives a pass over the destination rows; span(out, in, w, taps, stride, n)
// returns how many leading samples it computed, the rest go one at a time.
template <bool Unsigned, typename Span>
void filterRows(std::int32_t *dst, const QRect &dstBuffer, const QRect &dstRegion, const std::int32_t *src,
                const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &table, int channels,
                Span span)
{
    const qint64 n = qint64(channels) * dstRegion.width();
    const qint64 stride = qint64(channels) * srcBuffer.width();
    for (int y = dstRegion.top(); y <= dstRegion.bottom(); ++y) {
        const ResizeWeights::Span &r = table.span(y);
        if (r.tapCount == 0)
            continue;
        const std::int32_t *w = table.weights.constData() + r.weightOffset;
        std::int32_t *out = dst + ((qint64(y) - dstBuffer.top()) * dstBuffer.width() + (dstRegion.left() - dstBuffer.left())) * channels;
        const std::int32_t *in =
            src + ((qint64(r.firstSource) - srcBuffer.top()) * srcBuffer.width() + (srcRegion.left() - srcBuffer.left())) * channels;
        qint64 k = span(out, in, w, r.tapCount, stride, n);
        for (; k < n; ++k)
            out[k] = filterSample<Unsigned>(in + k, w, r.tapCount, stride);
    }
}

} // namespace
} // namespace Tessal::Imaging

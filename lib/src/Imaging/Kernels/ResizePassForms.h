#pragma once

#include "Imaging/Kernels/ResizeWeights.h"

#include <QRect>

#include <cstdint>

namespace Tessal::Imaging {
// Internal linkage: each SIMD width instantiates these with its own flags.
namespace {

// Sum bounds of the four sample kinds; unsigned 16-bit samples move into
// the signed range (x - 32768) for the multiplies and back afterwards.
template <typename Sample> struct PassBounds;
template <> struct PassBounds<std::int8_t> {
    static constexpr std::int32_t lo = -128 * 16384, hi = 127 * 16384, move = 0;
};
template <> struct PassBounds<std::uint8_t> {
    static constexpr std::int32_t lo = 0, hi = 255 * 16384, move = 0;
};
template <> struct PassBounds<std::int16_t> {
    static constexpr std::int32_t lo = -32768 * 16384, hi = 32767 * 16384, move = 0;
};
template <> struct PassBounds<std::uint16_t> {
    static constexpr std::int32_t lo = -32768 * 16384, hi = 32767 * 16384, move = 32768;
};

// One destination sample; the sum wraps at 32 bits, as the vector lanes do.
template <typename Sample>
inline Sample passSample(const Sample *in, const std::int32_t *w, int taps, qint64 stride)
{
    using B = PassBounds<Sample>;
    std::uint32_t sum = 0;
    for (int k = 0; k < taps; ++k)
        sum += std::uint32_t(w[k]) * std::uint32_t(std::int32_t(in[k * stride]) - B::move);
    std::int32_t v = std::int32_t(sum);
    v = v < B::lo ? B::lo : (v > B::hi ? B::hi : v);
    return Sample(((v + 8192) >> 14) + B::move);
}

// Walks the rows of the region. Steps::template run<Taps>(out, in, w, taps,
// stride, n) computes the leading samples of a row (Taps fixed for the
// common span lengths, 0 for any) and returns how many; the rest go one at
// a time.
template <typename Sample, typename Steps>
void passRows(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src, const QRect &srcBuffer,
              const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    const qint64 n = qint64(channels) * dstRegion.width();
    const qint64 srcStride = qint64(channels) * srcBuffer.width();
    const qint64 dstStride = qint64(channels) * dstBuffer.width();
    const qint64 xs = qint64(channels) * (srcRegion.left() - srcBuffer.left());
    const qint64 xd = qint64(channels) * (dstRegion.left() - dstBuffer.left());
    const ResizeWeights::Span *spans = weights.spans.constData();
    for (int y = dstRegion.top(); y <= dstRegion.bottom(); ++y) {
        const ResizeWeights::Span s = spans[y - weights.firstOutput];
        if (s.tapCount == 0)
            continue;
        const std::int32_t *w = weights.weights.constData() + s.weightOffset;
        const Sample *in = static_cast<const Sample *>(src) + (qint64(s.firstSource) - srcBuffer.top()) * srcStride + xs;
        Sample *out = static_cast<Sample *>(dst) + (qint64(y) - dstBuffer.top()) * dstStride + xd;
        qint64 done;
        switch (s.tapCount) {
        case 2: done = Steps::template run<2>(out, in, w, 2, srcStride, n); break;
        case 4: done = Steps::template run<4>(out, in, w, 4, srcStride, n); break;
        case 6: done = Steps::template run<6>(out, in, w, 6, srcStride, n); break;
        case 8: done = Steps::template run<8>(out, in, w, 8, srcStride, n); break;
        default: done = Steps::template run<0>(out, in, w, s.tapCount, srcStride, n); break;
        }
        for (qint64 i = done; i < n; ++i)
            out[i] = passSample(in + i, w, s.tapCount, srcStride);
    }
}

} // namespace
} // namespace Tessal::Imaging

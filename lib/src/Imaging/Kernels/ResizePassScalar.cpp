#include "Imaging/Kernels/ResizePass.h"

#include <algorithm>
#include <cstdint>

namespace Tessal::Imaging::Scalar {

namespace {

// Sample conversion and sum bounds of one instance. Unsigned 16-bit samples
// are moved into the signed range, as the vector members do.
template <typename Sample> struct Pass;
template <> struct Pass<std::int8_t> {
    static constexpr std::int32_t lo = -128 * 16384, hi = 127 * 16384, move = 0;
};
template <> struct Pass<std::uint8_t> {
    static constexpr std::int32_t lo = 0, hi = 255 * 16384, move = 0;
};
template <> struct Pass<std::int16_t> {
    static constexpr std::int32_t lo = -32768 * 16384, hi = 32767 * 16384, move = 0;
};
template <> struct Pass<std::uint16_t> {
    static constexpr std::int32_t lo = -32768 * 16384, hi = 32767 * 16384, move = 32768;
};

template <typename Sample>
inline Sample finish(std::uint32_t sum)
{
    using P = Pass<Sample>;
    const std::int32_t s = std::clamp(std::int32_t(sum), P::lo, P::hi);
    return Sample(((s + 8192) >> 14) + P::move);
}

// Taps fixed at compile time for the common span lengths; Taps = 0 takes
// the count at run time.
template <typename Sample, int Taps>
void row(Sample *out, const Sample *in, const std::int32_t *w, int taps, qint64 stride, qint64 n)
{
    using P = Pass<Sample>;
    const int t = Taps ? Taps : taps;
    for (qint64 i = 0; i < n; ++i) {
        std::uint32_t sum = 0;
        for (int k = 0; k < t; ++k)
            sum += std::uint32_t(w[k]) * std::uint32_t(std::int32_t(in[i + k * stride]) - P::move);
        out[i] = finish<Sample>(sum);
    }
}

template <typename Sample>
void pass(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src, const QRect &srcBuffer,
          const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    const qint64 n = qint64(channels) * dstRegion.width();
    const qint64 srcStride = qint64(channels) * srcBuffer.width();
    const qint64 dstStride = qint64(channels) * dstBuffer.width();
    const qint64 xs = qint64(channels) * (srcRegion.left() - srcBuffer.left());
    const qint64 xd = qint64(channels) * (dstRegion.left() - dstBuffer.left());
    for (int y = dstRegion.top(); y <= dstRegion.bottom(); ++y) {
        const ResizeWeights::Span &s = weights.span(y);
        if (s.tapCount == 0)
            continue;
        const std::int32_t *w = weights.weights.constData() + s.weightOffset;
        const Sample *in = static_cast<const Sample *>(src) + (qint64(s.firstSource) - srcBuffer.top()) * srcStride + xs;
        Sample *out = static_cast<Sample *>(dst) + (qint64(y) - dstBuffer.top()) * dstStride + xd;
        switch (s.tapCount) {
        case 2: row<Sample, 2>(out, in, w, 2, srcStride, n); break;
        case 4: row<Sample, 4>(out, in, w, 4, srcStride, n); break;
        case 6: row<Sample, 6>(out, in, w, 6, srcStride, n); break;
        case 8: row<Sample, 8>(out, in, w, 8, srcStride, n); break;
        default: row<Sample, 0>(out, in, w, s.tapCount, srcStride, n); break;
        }
    }
}

} // namespace

void resizeVertical8S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    pass<std::int8_t>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical8U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    pass<std::uint8_t>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical16S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    pass<std::int16_t>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical16U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    pass<std::uint16_t>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

} // namespace Tessal::Imaging::Scalar

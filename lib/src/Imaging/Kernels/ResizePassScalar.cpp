/*
 * The portable form of the vertical pass. Each entry point instantiates passRows with a Steps
 * whose run computes every sample of the row through passSample, the same per-sample routine the
 * SIMD forms use for their leftovers.
 */
#include "Imaging/Kernels/ResizePass.h"
#include "Imaging/Kernels/ResizePassForms.h"

namespace Tessal::Imaging::Scalar {

namespace {

// The whole row; a fixed tap count lets the compiler unroll the taps.
template <typename Sample>
struct Steps
{
    template <int Taps>
    static qint64 run(Sample *out, const Sample *in, const std::int32_t *w, int taps, qint64 stride, qint64 n)
    {
        // Taps is 0 for span lengths other than 2, 4, 6 and 8; the runtime count taps is used
        // then.
        const int t = Taps ? Taps : taps;
        for (qint64 i = 0; i < n; ++i)
            out[i] = passSample(in + i, w, t, stride);
        // Returning n leaves nothing for the one-at-a-time loop in passRows.
        return n;
    }
};

} // namespace

// The four entry points differ only in the sample type handed to passRows; unsigned 16-bit samples
// rely on PassBounds to move into the signed range.
void resizeVertical8S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::int8_t, Steps<std::int8_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical8U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                      const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::uint8_t, Steps<std::uint8_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical16S(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::int16_t, Steps<std::int16_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights, channels);
}

void resizeVertical16U(void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                       const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights, int channels)
{
    passRows<std::uint16_t, Steps<std::uint16_t>>(dst, dstBuffer, dstRegion, src, srcBuffer, srcRegion, weights,
                                                  channels);
}

} // namespace Tessal::Imaging::Scalar

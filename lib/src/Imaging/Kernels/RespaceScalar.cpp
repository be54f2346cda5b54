/*
 * Scalar kernels of the two spacing-resample passes. Each dispatches the pixel type to a typed
 * lambda. It sums 64-bit products of samples and Q15 weights over a span, then rounds and clamps
 * through finishQ15. The horizontal pass reads one source row per destination row and uses span j
 * for column j. The vertical pass uses span d - rect.top for each destination row and steps down
 * the source, one whole row per tap.
 */
#include "Imaging/Kernels/Respace.h"

#include "Imaging/2D/PixelType.h"

#include <algorithm>
#include <cstdint>

namespace Tessal::Imaging::Scalar {

namespace {

template <typename Traits>
inline typename Traits::Sample finishQ15(qint64 sum)
{
    // Adding 16384 before the shift rounds halves up: 3.5 in Q15 is 114688, and 131072 >> 15 is 4.
    // The cast keeps the low 32 bits before the clamp.
    const std::int32_t v = std::int32_t((sum + 16384) >> 15);
    return typename Traits::Sample(std::clamp(v, std::int32_t(Traits::lo), std::int32_t(Traits::hi)));
}

// Products in 64 bits: 20-bit samples times Q15 weights overflow 32.
template <typename Sample>
inline qint64 product(std::int32_t weight, Sample sample)
{
    return qint64(weight) * qint64(sample);
}

} // namespace

void respaceHorizontal(int pixelType, const QSize &dstSize, const QRect &rect, void *dst, const QSize &srcSize,
                       const void *srcRows, const ResizeWeights &weights)
{
    dispatchStoredType(pixelType, [&](auto tag) {
        using Traits = typename decltype(tag)::Traits;
        using Sample = typename Traits::Sample;
        constexpr int ch = Traits::channels;
        const auto *src = static_cast<const Sample *>(srcRows);
        auto *out = static_cast<Sample *>(dst);
        const std::int32_t *w = weights.weights.constData();
        // Source row i belongs to destination row rect.top + i.
        for (int i = 0; i < rect.height(); ++i) {
            const Sample *row = src + qint64(i) * srcSize.width() * ch;
            Sample *target = out + (qint64(rect.top() + i) * dstSize.width() + rect.left()) * ch;
            for (int j = 0; j < rect.width(); ++j) {
                // Spans are indexed by the column within the rect, not by the destination column.
                const ResizeWeights::Span &s = weights.spans.at(j);
                for (int c = 0; c < ch; ++c) {
                    qint64 sum = 0;
                    // A span with no taps leaves sum at 0, which is then clamped like any other
                    // sum.
                    for (int k = 0; k < s.tapCount; ++k)
                        sum += product(w[s.weightOffset + k], row[qint64(s.firstSource + k) * ch + c]);
                    target[qint64(j) * ch + c] = finishQ15<Traits>(sum);
                }
            }
        }
    });
}

void respaceVertical(int pixelType, const QSize &dstSize, const QRect &rect, int first, int last, void *dst,
                     const QSize &srcSize, const void *src, const ResizeWeights &weights)
{
    dispatchStoredType(pixelType, [&](auto tag) {
        using Traits = typename decltype(tag)::Traits;
        using Sample = typename Traits::Sample;
        constexpr int ch = Traits::channels;
        const auto *in = static_cast<const Sample *>(src);
        auto *out = static_cast<Sample *>(dst);
        const std::int32_t *w = weights.weights.constData();
        // Sample count of one source row; tap k of a span lies k such rows below firstSource.
        const qint64 srcRow = qint64(srcSize.width()) * ch;
        for (int d = first; d <= last; ++d) {
            const ResizeWeights::Span &s = weights.spans.at(d - rect.top());
            const Sample *column = in + qint64(s.firstSource) * srcRow;
            Sample *target = out + (qint64(d) * dstSize.width() + rect.left()) * ch;
            // All channels of all columns in the rect use this row's single span, so j runs over
            // them flat.
            for (qint64 j = 0; j < qint64(rect.width()) * ch; ++j) {
                qint64 sum = 0;
                for (int k = 0; k < s.tapCount; ++k)
                    sum += product(w[s.weightOffset + k], column[k * srcRow + j]);
                target[j] = finishQ15<Traits>(sum);
            }
        }
    });
}

} // namespace Tessal::Imaging::Scalar

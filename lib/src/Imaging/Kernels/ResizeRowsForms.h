#pragma once

#include "Imaging/Kernels/ResizePassForms.h"

#include <vector>

namespace Tessal::Imaging {
// Internal linkage: each SIMD width instantiates these with its own flags.
namespace {

// One output pixel of a row: its span's taps Channels samples apart.
template <typename Sample, int Channels>
inline void rowPixel(Sample *out, const Sample *row, const ResizeWeights &weights, const ResizeWeights::Span &span)
{
    if (span.tapCount == 0)
        return;
    const Sample *in = row + qint64(span.firstSource) * Channels;
    const std::int32_t *w = weights.weights.constData() + span.weightOffset;
    for (int c = 0; c < Channels; ++c)
        out[c] = passSample(in + c, w, span.tapCount, Channels);
}

template <typename Sample, int Channels>
void scalarRows(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                const ResizeWeights &weights, int firstOutput, int outputCount)
{
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    for (int y = 0; y < rows; ++y) {
        const auto *row = reinterpret_cast<const Sample *>(static_cast<const std::uint8_t *>(src) + y * srcStride);
        auto *out = reinterpret_cast<Sample *>(static_cast<std::uint8_t *>(dst) + y * dstStride);
        for (int x = 0; x < outputCount; ++x)
            rowPixel<Sample, Channels>(out + qint64(x) * Channels, row, weights, spans[x]);
    }
}

// One-channel rows, Lanes::count outputs a step wherever those outputs share
// an even tap count of at most 8: each pair of taps is one 32-bit load per
// output (Lanes::pairs gives them as two 16-bit lanes), multiplied and added
// with the pair's weights. Byte pairs are loaded with the two bytes before
// them, so their spans must start at column 2 or later. Other outputs go one
// at a time.
template <typename Sample, typename Lanes>
void pairedRows(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                const ResizeWeights &weights, int firstOutput, int outputCount)
{
    constexpr int n = Lanes::count;
    constexpr bool bytes = sizeof(Sample) == 1;
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    const int blocks = outputCount / n;
    // Per block its tap count (0: one at a time) and where its load offsets
    // and weight pairs start: one run of n per pair of taps.
    std::vector<int> taps(size_t(blocks), 0), at(size_t(blocks), 0);
    std::vector<std::int32_t> offsets, pairs;
    for (int b = 0; b < blocks; ++b) {
        const ResizeWeights::Span *s = spans + b * n;
        const int t = s[0].tapCount;
        bool even = t >= 2 && t <= 8 && t % 2 == 0;
        for (int i = 0; i < n && even; ++i)
            even = s[i].tapCount == t && (!bytes || s[i].firstSource >= 2);
        if (!even)
            continue;
        taps[size_t(b)] = t;
        at[size_t(b)] = int(offsets.size());
        for (int k = 0; k < t; k += 2)
            for (int i = 0; i < n; ++i) {
                const std::int32_t *w = weights.weights.constData() + s[i].weightOffset + k;
                offsets.push_back(bytes ? s[i].firstSource + k - 2 : (s[i].firstSource + k) * 2);
                pairs.push_back(std::int32_t((std::uint32_t(w[0]) & 0xFFFFu) | (std::uint32_t(w[1]) << 16)));
            }
    }
    for (int y = 0; y < rows; ++y) {
        const auto *row = static_cast<const std::uint8_t *>(src) + y * srcStride;
        auto *out = reinterpret_cast<Sample *>(static_cast<std::uint8_t *>(dst) + y * dstStride);
        const auto *samples = reinterpret_cast<const Sample *>(row);
        for (int b = 0; b < blocks; ++b) {
            const int t = taps[size_t(b)];
            if (t == 0) {
                for (int i = b * n; i < b * n + n; ++i)
                    rowPixel<Sample, 1>(out + i, samples, weights, spans[i]);
                continue;
            }
            const std::int32_t *o = offsets.data() + at[size_t(b)];
            const std::int32_t *w = pairs.data() + at[size_t(b)];
            auto sum = Lanes::madd(Lanes::pairs(row, o), w);
            for (int k = 2; k < t; k += 2) {
                o += n;
                w += n;
                sum = Lanes::add(sum, Lanes::madd(Lanes::pairs(row, o), w));
            }
            Lanes::store(out + b * n, sum);
        }
        for (int i = blocks * n; i < outputCount; ++i)
            rowPixel<Sample, 1>(out + i, samples, weights, spans[i]);
    }
}

} // namespace
} // namespace Tessal::Imaging

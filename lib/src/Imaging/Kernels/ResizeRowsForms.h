#pragma once

#include "Imaging/Kernels/ResizePassForms.h"

#include <algorithm>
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

// One output sample of a row of Channels-sample pixels.
template <typename Sample, int Channels>
inline void rowSample(Sample *out, const Sample *row, const ResizeWeights &weights, const ResizeWeights::Span *spans,
                      int i)
{
    const ResizeWeights::Span &span = spans[i / Channels];
    if (span.tapCount > 0)
        out[i] = passSample(row + qint64(span.firstSource) * Channels + i % Channels,
                            weights.weights.constData() + span.weightOffset, span.tapCount, Channels);
}

// Rows of Channels-sample pixels, Lanes::count output samples a
// step wherever those share an even tap count of at most 8 and their taps
// lie within Lanes::span samples of the block's first. Two loads, the
// samples from there and those one pixel on, are interleaved into pairs of
// neighbouring taps; Lanes::pick takes each output's pair (a 32-bit lane
// number and a choice between the two interleaved halves, both from
// Lanes::place), and one multiply-add per pair of taps sums them. Other
// samples go one at a time.
template <typename Sample, int Channels, typename Lanes>
void pairedRows(void *dst, qint64 dstStride, const void *src, qint64 srcStride, int rows,
                const ResizeWeights &weights, int firstOutput, int outputCount, ResizeRowsPlan &plan)
{
    constexpr int n = Lanes::count;
    constexpr int span = Lanes::span;
    const ResizeWeights::Span *spans = weights.spans.constData() + (firstOutput - weights.firstOutput);
    const int samples = outputCount * Channels;
    const int blocks = samples / n;
    if (!plan.ready) {
        // The loads stay within the columns some span reaches.
        qint64 reach = 0;
        for (const ResizeWeights::Span &s : weights.spans)
            reach = std::max<qint64>(reach, qint64(s.firstSource) + s.tapCount);
        reach *= Channels;
        const auto sourceOf = [&](int i) {
            return qint64(spans[i / Channels].firstSource) * Channels + i % Channels;
        };
        // Per block its tap count (0: one at a time), first loaded sample and
        // where its lanes and weight pairs start: one run of n per pair of taps.
        std::vector<int> &taps = plan.taps, &at = plan.at;
        std::vector<qint64> &base = plan.base;
        std::vector<std::int32_t> &lanes = plan.lanes, &choices = plan.choices, &pairs = plan.pairs;
        taps.assign(size_t(blocks), 0);
        at.assign(size_t(blocks), 0);
        base.assign(size_t(blocks), 0);
        lanes.clear();
        choices.clear();
        pairs.clear();
        for (int b = 0; b < blocks; ++b) {
            const int t = spans[b * n / Channels].tapCount;
            bool even = t >= 2 && t <= 8 && t % 2 == 0;
            qint64 low = sourceOf(b * n), high = low;
            for (int i = b * n; i < b * n + n && even; ++i) {
                even = spans[i / Channels].tapCount == t;
                low = std::min(low, sourceOf(i));
                high = std::max(high, sourceOf(i));
            }
            if (!even || high - low + (t - 2) * Channels >= span || low + Channels + span > reach)
                continue;
            taps[size_t(b)] = t;
            base[size_t(b)] = low;
            at[size_t(b)] = int(lanes.size());
            for (int k = 0; k < t; k += 2)
                for (int i = b * n; i < b * n + n; ++i) {
                    const ResizeWeights::Span &s = spans[i / Channels];
                    const std::int32_t *w = weights.weights.constData() + s.weightOffset + k;
                    std::int32_t lane, choice;
                    Lanes::place(int(sourceOf(i) - low) + k * Channels, lane, choice);
                    lanes.push_back(lane);
                    choices.push_back(choice);
                    pairs.push_back(std::int32_t((std::uint32_t(w[0]) & 0xFFFFu) | (std::uint32_t(w[1]) << 16)));
                }
        }
        plan.ready = true;
    }
    const std::vector<int> &taps = plan.taps, &at = plan.at;
    const std::vector<qint64> &base = plan.base;
    const std::vector<std::int32_t> &lanes = plan.lanes, &choices = plan.choices, &pairs = plan.pairs;
    for (int y = 0; y < rows; ++y) {
        const auto *in = reinterpret_cast<const Sample *>(static_cast<const std::uint8_t *>(src) + y * srcStride);
        auto *out = reinterpret_cast<Sample *>(static_cast<std::uint8_t *>(dst) + y * dstStride);
        for (int b = 0; b < blocks; ++b) {
            const int t = taps[size_t(b)];
            if (t == 0) {
                for (int i = b * n; i < b * n + n; ++i)
                    rowSample<Sample, Channels>(out, in, weights, spans, i);
                continue;
            }
            const Sample *from = in + base[size_t(b)];
            typename Lanes::Vector low, high;
            Lanes::interleave(Lanes::load(from), Lanes::load(from + Channels), low, high);
            const int a = at[size_t(b)];
            auto sum = Lanes::madd(Lanes::pick(low, high, lanes.data() + a, choices.data() + a), pairs.data() + a);
            for (int k = 2, o = a + n; k < t; k += 2, o += n)
                sum = Lanes::add(sum, Lanes::madd(Lanes::pick(low, high, lanes.data() + o, choices.data() + o),
                                                  pairs.data() + o));
            Lanes::store(out + b * n, sum);
        }
        for (int i = blocks * n; i < samples; ++i)
            rowSample<Sample, Channels>(out, in, weights, spans, i);
    }
}

} // namespace
} // namespace Tessal::Imaging

/*
 * Builds the per-axis tap tables of a resize. computeSpans clips each output's source range to the
 * image and gives each span a running offset, so that all weights lie back to back in output
 * order. fromSpans then evaluates the filter at every tap, normalises, converts to fixed point and
 * moves rounding units until each span sums to exactly 1 << fractionBits; build chains the two.
 * buildReused keeps the last four build results per thread, keyed on every argument.
 * buildIrregular does the same job for unevenly spaced samples: it walks the outputs twice through
 * irregularSpan, once for the spans and offsets and once for the Q15 weights.
 */
#include "Imaging/Kernels/ResizeWeights.h"

#include "Imaging/Kernels/ResizeFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Tessal::Imaging {

QVector<ResizeWeights::Span> ResizeWeights::computeSpans(int kind, int firstOutput, int lastOutput, int sourceCount,
                                                         float scale, float offset)
{
    QVector<Span> spans;
    // An empty range gives no spans, and fromSpans then returns a table with no weights.
    if (lastOutput < firstOutput)
        return spans;
    spans.resize(lastOutput - firstOutput + 1);
    const int r = ResizeFilter::radius(kind);
    const float inv = 1.0f / scale;
    const float base = -offset / scale;
    // Enlarging centres 2r taps on the source sample at or before the output's position: r = 2,
    // scale 2, offset 0, t = 5 gives c = floor(2.5) = 2 and taps 1 .. 4. Shrinking maps t - r .. t
    // + r back to the source, widening the support by 1 / scale: scale 0.5, r = 2, t = 3 gives
    // taps 3 .. 10.
    const bool enlarging = scale >= 1.0f;
    std::int32_t total = 0;
    for (int t = firstOutput; t <= lastOutput; ++t) {
        qint64 first;
        qint64 last;
        if (enlarging) {
            const float c = std::floor(float(t) * inv + base);
            first = saturatingInt(c - float(r) + 1.0f);
            last = saturatingInt(c + float(r));
        } else {
            first = saturatingInt(std::floor(float(t - r) * inv + base + 1.0f));
            last = saturatingInt(std::floor(float(t + r) * inv + base));
        }
        // After clipping, a span lying wholly outside the source has last < first and gets no
        // taps, through the max with 0 below.
        first = std::max<qint64>(first, 0);
        last = std::min<qint64>(last, qint64(sourceCount) - 1);
        Span &s = spans[t - firstOutput];
        s.firstSource = std::int32_t(std::min<qint64>(first, std::numeric_limits<std::int32_t>::max()));
        // Offsets are running totals, so the weights of the spans follow each other in output
        // order with no gaps.
        s.weightOffset = total;
        s.tapCount = std::int32_t(std::max<qint64>(last - first + 1, 0));
        total += s.tapCount;
    }
    return spans;
}

ResizeWeights ResizeWeights::fromSpans(int kind, int firstOutput, int lastOutput, const QVector<Span> &spans,
                                       float scale, float offset, int fractionBits)
{
    ResizeWeights result;
    result.spans = spans;
    result.firstOutput = firstOutput;
    result.lastOutput = lastOutput;
    if (spans.isEmpty())
        return result;
    const Span &lastSpan = spans.last();
    // The weight array is sized from the last span alone, which holds because offsets are
    // cumulative as computeSpans lays them.
    result.weights.resize(lastSpan.weightOffset + lastSpan.tapCount);
    int widest = 0;
    for (const Span &s : spans)
        widest = std::max(widest, int(s.tapCount));
    // Scratch buffers sized to the widest span, reused for every output.
    std::vector<float> w(static_cast<size_t>(widest));
    std::vector<float> error(static_cast<size_t>(widest));

    const std::int32_t one = 1 << fractionBits;
    const float unit = 1.0f / float(one);
    const float inv = 1.0f / scale;
    const float base = -offset / scale;
    const bool enlarging = scale >= 1.0f;
    std::int32_t *out = result.weights.data();
    // Also bounded by spans.size(), so a span list shorter than the range stops the loop instead
    // of indexing past it.
    for (int t = firstOutput; t <= lastOutput && t - firstOutput < spans.size(); ++t) {
        const Span &s = spans[t - firstOutput];
        const int n = s.tapCount;
        const float p = float(t) * inv + base;
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) {
            // Enlarging measures a tap's distance from the output's position in source units.
            // Shrinking measures it in output units, mapping the tap forward, which stretches the
            // kernel by 1 / scale.
            const float x = enlarging ? (float(s.firstSource) - p) + float(i)
                                      : (float(s.firstSource + i) * scale + offset) - float(t);
            w[size_t(i)] = ResizeFilter::kernelValue(kind, x);
            sum += w[size_t(i)];
        }
        // When the filter values sum to 0, every tap gets 0 here. The correction below then gives
        // all `one` units to tap 0, because every error stays 0 and the strict comparison keeps m
        // = 0.
        const float normal = sum != 0.0f ? 1.0f / sum : 0.0f;
        std::int32_t *q = out + s.weightOffset;
        std::int32_t total = 0;
        for (int i = 0; i < n; ++i) {
            w[size_t(i)] *= normal;
            q[i] = toFixed(w[size_t(i)], fractionBits);
            total += q[i];
        }
        if (n == 0 || total == one)
            continue;
        // Rounding left the sum off by a few units: take them from (or give
        // them to) the taps that rounding moved furthest the same way.
        const int sign = total > one ? 1 : -1;
        for (int i = 0; i < n; ++i)
            error[size_t(i)] = float(q[i]) * unit - w[size_t(i)];
        // Each unit goes to the tap whose rounding error points furthest in the same direction.
        // That error is then zeroed, so the next unit prefers another tap that rounding moved the
        // same way. For one = 16384 and a total of 16385, the tap rounded up the most loses 1.
        for (std::int32_t units = std::abs(total - one); units > 0; --units) {
            int m = 0;
            for (int i = 1; i < n; ++i)
                if (float(sign) * error[size_t(i)] > float(sign) * error[size_t(m)])
                    m = i;
            q[m] -= sign;
            error[size_t(m)] = 0.0f;
        }
    }
    return result;
}

ResizeWeights ResizeWeights::build(int kind, int firstOutput, int lastOutput, int sourceCount, float scale,
                                   float offset, int fractionBits)
{
    return fromSpans(kind, firstOutput, lastOutput,
                     computeSpans(kind, firstOutput, lastOutput, sourceCount, scale, offset), scale, offset,
                     fractionBits);
}

ResizeWeights ResizeWeights::buildReused(int kind, int firstOutput, int lastOutput, int sourceCount, float scale,
                                         float offset, int fractionBits)
{
    struct Entry
    {
        // Every argument of build is part of the key.
        int kind, firstOutput, lastOutput, sourceCount, fractionBits;
        // Compared bit for bit, so that NaN finds itself and -0 is not 0.
        std::uint32_t scale, offset;
        ResizeWeights weights;
        bool operator==(const Entry &o) const
        {
            return kind == o.kind && firstOutput == o.firstOutput && lastOutput == o.lastOutput
                && sourceCount == o.sourceCount && fractionBits == o.fractionBits && scale == o.scale
                && offset == o.offset;
        }
    };
    // Both axes of a resize and a few sizes; the shared copies cost no more
    // than the references.
    constexpr size_t kept = 4;
    // Each thread has its own list of at most four entries, most recent first, so no lock is
    // needed.
    thread_local std::vector<Entry> recent;
    Entry key{kind, firstOutput, lastOutput, sourceCount, fractionBits, 0, 0, {}};
    // The float arguments are stored as their bit patterns for the bitwise comparison.
    std::memcpy(&key.scale, &scale, sizeof scale);
    std::memcpy(&key.offset, &offset, sizeof offset);
    const auto found = std::find(recent.begin(), recent.end(), key);
    if (found != recent.end()) {
        // Most recent first.
        std::rotate(recent.begin(), found, found + 1);
        return recent.front().weights;
    }
    key.weights = build(kind, firstOutput, lastOutput, sourceCount, scale, offset, fractionBits);
    // When the list is full, the least recently used entry, at the back, is dropped.
    if (recent.size() == kept)
        recent.pop_back();
    recent.insert(recent.begin(), key);
    return recent.front().weights;
}

ResizeWeights::Span ResizeWeights::irregularSpan(int kind, float position, int index, float sourcePosition,
                                                int sourceCount, float mean, const QVector<float> &spacings,
                                                float outputSpacing, float *weights)
{
    const int n = sourceCount;
    // k is the index of the spacing next to the output, clamped to 0 .. n - 2 so that
    // spacings.at(k) stays valid; an index of -1 uses the first spacing.
    const int k = index < 0 ? 0 : std::min(index, n - 2);
    const float g = spacings.at(k);
    // When outputs lie further apart than the local sample spacing, the kernel widens to cover an
    // output spacing.
    const float stretch = std::max(1.0f, outputSpacing / g);
    // Support width in local spacings by kind: 2 for kind 1, 4 for kinds 2 to 4, 2 * (kind - 3)
    // for kinds 5 to 7 (6 for kind 6), 0 otherwise.
    const int support = kind == 1 ? 2 : (kind >= 2 && kind <= 4 ? 4 : (kind >= 5 && kind <= 7 ? 2 * (kind - 3) : 0));
    // The window lo .. hi is centred on position: with g = 1, stretch 1, support 4 and position
    // 10.3 it runs from 8.3 to 12.3.
    const float lo = position - float(support) * 0.5f * g * stretch;
    const float hi = float(support) * g * stretch + lo;
    // Sample positions from the one at index (or 0) outward.
    const int base = std::max(index, 0);
    const float basePosition = index < 0 ? 0.0f : sourcePosition;
    // Walks spacing by spacing from the base sample, so its cost grows with the distance from
    // base.
    const auto positionOf = [&](int i) {
        float p = basePosition;
        for (int m = base; m < i; ++m)
            p += spacings.at(m);
        for (int m = base; m > i; --m)
            p -= spacings.at(m - 1);
        return p;
    };
    // Across a gap, only the samples at base and base + 1 are taken, with triangle weights.
    const bool gap = g > 1.5f * mean && kind != 1;
    int first = base;
    int last = base + 1;
    if (!gap) {
        first = k;
        // Without a gap, the span grows outward from k while the neighbouring sample positions
        // stay inside lo .. hi.
        while (first > 0 && positionOf(first - 1) >= lo)
            --first;
        last = k;
        while (last + 1 < n && positionOf(last + 1) <= hi)
            ++last;
    }
    Span span;
    span.firstSource = first;
    // Keeps the span from running past the last sample, for example a gap span whose base is the
    // last sample.
    span.tapCount = std::max(0, std::min(last - first + 1, n - first));
    // Without a buffer only the span is computed; buildIrregular's first walk uses this to count
    // taps.
    if (!weights)
        return span;
    float u = positionOf(first);
    float sum = 0.0f;
    for (int t = 0; t < span.tapCount; ++t) {
        // Distance in local spacings, widened by stretch.
        const float a = std::abs(position - u) / (stretch * g);
        weights[t] = gap ? triangleKernel(a) : ResizeFilter::kernelValue(kind, a);
        sum += weights[t];
        // The guard keeps spacings.at in range once the last sample is reached.
        if (first + t < n - 1)
            u += spacings.at(first + t);
    }
    // Vanishing weights put the whole weight on the first tap, as the
    // regular builder does.
    const float normal = sum != 0.0f ? 1.0f / sum : 0.0f;
    for (int t = 0; t < span.tapCount; ++t)
        weights[t] = sum != 0.0f ? weights[t] * normal : (t == 0 ? 1.0f : 0.0f);
    return span;
}

ResizeWeights ResizeWeights::buildIrregular(int kind, int outputCount, const QVector<float> &spacings,
                                            float outputSpacing)
{
    ResizeWeights result;
    // No spacings or no outputs give an empty table.
    if (spacings.isEmpty() || outputCount < 1)
        return result;
    const int c = spacings.size();
    float total = 0.0f;
    for (float s : spacings)
        total += s;
    const float mean = total / float(c);
    // Both walks visit the same outputs with the same source index.
    const auto walk = [&](const auto &visit) {
        int j = -1;
        float p = 0.0f;
        float x = 0.0f;
        for (int m = 0; m < outputCount; ++m) {
            visit(m, x, j, p);
            x += outputSpacing;
            if (j == -1 && x >= 0.0f)
                j = 0;
            while (j >= 0 && j < c && p + spacings.at(j) <= x)
                p += spacings.at(j++);
        }
    };
    result.spans.resize(outputCount);
    std::int32_t offset = 0;
    walk([&](int m, float x, int j, float p) {
        // c spacings separate c + 1 samples.
        Span s = irregularSpan(kind, x, j, p, c + 1, mean, spacings, outputSpacing, nullptr);
        s.weightOffset = offset;
        offset += s.tapCount;
        result.spans[m] = s;
    });
    // One spare element keeps w.data() valid even when no span has taps.
    std::vector<float> w(static_cast<size_t>(offset) + 1, 0.0f);
    walk([&](int m, float x, int j, float p) {
        irregularSpan(kind, x, j, p, c + 1, mean, spacings, outputSpacing, w.data() + result.spans[m].weightOffset);
    });
    result.weights.resize(offset);
    // Each float weight is converted to Q15 on its own.
    for (int i = 0; i < offset; ++i)
        result.weights[i] = toFixed(w[size_t(i)], 15);
    return result;
}

} // namespace Tessal::Imaging

#include "Imaging/Kernels/ResizeWeights.h"

#include "Imaging/Kernels/ResizeFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Tessal::Imaging {

QVector<ResizeWeights::Span> ResizeWeights::computeSpans(int kind, int firstOutput, int lastOutput, int sourceCount,
                                                         float scale, float offset)
{
    QVector<Span> spans;
    if (lastOutput < firstOutput)
        return spans;
    spans.resize(lastOutput - firstOutput + 1);
    const int r = ResizeFilter::radius(kind);
    const float inv = 1.0f / scale;
    const float base = -offset / scale;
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
        first = std::max<qint64>(first, 0);
        last = std::min<qint64>(last, qint64(sourceCount) - 1);
        Span &s = spans[t - firstOutput];
        s.firstSource = std::int32_t(std::min<qint64>(first, std::numeric_limits<std::int32_t>::max()));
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
    result.weights.resize(lastSpan.weightOffset + lastSpan.tapCount);
    int widest = 0;
    for (const Span &s : spans)
        widest = std::max(widest, int(s.tapCount));
    std::vector<float> w(static_cast<size_t>(widest));
    std::vector<float> error(static_cast<size_t>(widest));

    const std::int32_t one = 1 << fractionBits;
    const float unit = 1.0f / float(one);
    const float inv = 1.0f / scale;
    const float base = -offset / scale;
    const bool enlarging = scale >= 1.0f;
    std::int32_t *out = result.weights.data();
    for (int t = firstOutput; t <= lastOutput && t - firstOutput < spans.size(); ++t) {
        const Span &s = spans[t - firstOutput];
        const int n = s.tapCount;
        const float p = float(t) * inv + base;
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) {
            const float x = enlarging ? (float(s.firstSource) - p) + float(i)
                                      : (float(s.firstSource + i) * scale + offset) - float(t);
            w[size_t(i)] = ResizeFilter::kernelValue(kind, x);
            sum += w[size_t(i)];
        }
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

} // namespace Tessal::Imaging

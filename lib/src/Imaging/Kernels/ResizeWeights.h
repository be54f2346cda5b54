#pragma once

#include <QVector>

#include <cstdint>

namespace Tessal::Imaging {

// The taps and fixed-point weights of one axis of one resize: per output
// index a run of source samples and their weights, back to back in weights.
// Output coordinate = scale * source coordinate + offset; the weights of a
// span with taps sum to exactly 1 << fractionBits.
struct ResizeWeights
{
    struct Span
    {
        std::int32_t firstSource = 0;
        std::int32_t weightOffset = 0;
        std::int32_t tapCount = 0;
    };

    QVector<Span> spans;
    QVector<std::int32_t> weights;
    std::int32_t firstOutput = 0;
    std::int32_t lastOutput = -1;

    const Span &span(int output) const { return spans.at(output - firstOutput); }

    // Taps outside 0 .. sourceCount - 1 are dropped; the weights renormalise
    // what is left, which is all the border handling the separable path has.
    static QVector<Span> computeSpans(int kind, int firstOutput, int lastOutput, int sourceCount, float scale,
                                      float offset);
    static ResizeWeights fromSpans(int kind, int firstOutput, int lastOutput, const QVector<Span> &spans, float scale,
                                   float offset, int fractionBits);
    static ResizeWeights build(int kind, int firstOutput, int lastOutput, int sourceCount, float scale, float offset,
                               int fractionBits);
};

} // namespace Tessal::Imaging

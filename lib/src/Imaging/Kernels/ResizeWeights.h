#pragma once

#include "Imaging/2D/PixelType.h"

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
    // What build gives, kept for the calling thread's next few calls:
    // frames of one size are resized to one size over and over, and for
    // small images building the weights takes as long as the passes.
    static ResizeWeights buildReused(int kind, int firstOutput, int lastOutput, int sourceCount, float scale,
                                     float offset, int fractionBits);
    // Q15 weights for source samples spacings[i] apart (at least one
    // spacing) and outputCount outputs outputSpacing apart, both from 0;
    // lastOutput stays -1. Across a gap wider than 1.5 mean spacings the two
    // neighbours are interpolated linearly.
    static ResizeWeights buildIrregular(int kind, int outputCount, const QVector<float> &spacings, float outputSpacing);
    // The span of the output at position, the nearest source sample at or
    // before it being index (-1 before the first) at sourcePosition; with a
    // buffer, its normalised weights too (weightOffset is the caller's).
    static Span irregularSpan(int kind, float position, int index, float sourcePosition, int sourceCount, float mean,
                              const QVector<float> &spacings, float outputSpacing, float *weights);
};

// Fraction bits of the separable resize's weights for a pixel type: 32-bit
// samples keep 20 bits, so their products must stay inside 32 bits.
constexpr int weightFractionBits(int pixelType)
{
    return pixelType == PixelType::Signed32 || pixelType == PixelType::Unsigned32 ? 10 : 14;
}

} // namespace Tessal::Imaging

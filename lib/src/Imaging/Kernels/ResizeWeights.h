#pragma once

#include <QVector>

#include <cstdint>

namespace Tessal::Imaging {

// The taps and fixed-point weights of one axis of one resize: per output
// index a run of source samples and their weights, back to back in weights.
// For 32-bit samples the weights have 10 fraction bits and each span's
// weights sum to 1024.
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
};

} // namespace Tessal::Imaging

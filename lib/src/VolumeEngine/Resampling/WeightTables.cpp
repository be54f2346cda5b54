/*
 * Builds the weight tables of separable resampling: for each target sample, a window of source
 * indices with normalised kernel weights. zqCreateWeightTable places targets at an even step over
 * evenly spaced sources, and zqCreateUnevenWeightTable does the same over sources at given gaps.
 * Both fill a list of Windows, clamp each one to the source range, and pass it to buildTable along
 * with a function that gives each source index's position. buildTable lays out the entries and
 * their weights in one calloc block, which callers read through zqWeightTableWeights.
 */
#include "VolumeEngine/Resampling/ZqResampling.h"

#include "Imaging/Kernels/ResizeFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Matches the 16-bit first and last fields of SampleData.
constexpr int32_t maxAxisCount = 32767;

// One target's window and how its weights are found: weight k is
// K(|centre - position(k)| / scale).
struct Window
{
    int32_t first;
    int32_t last;
    double centre;
    double scale;
    int32_t filter;
};

// Windows beyond the source are not produced by the callers; keep them
// inside it so that no index escapes the table's 16-bit fields.
void clampWindow(Window &w, int32_t sourceCount)
{
    // Afterwards 0 <= first <= last <= sourceCount - 1 and the window is never empty. A window of
    // -2..1 becomes 0..1, and one wholly past a source of 32 samples, such as 40..43, becomes the
    // single sample 31.
    w.first = std::max(w.first, 0);
    w.last = std::min(w.last, sourceCount - 1);
    w.first = std::min(w.first, sourceCount - 1);
    w.last = std::max(w.last, w.first);
}

template <typename Position>
SampleData *buildTable(const std::vector<Window> &windows, Position position, int64_t *sizeOut)
{
    const int64_t targetCount = int64_t(windows.size());
    int64_t weightCount = 0;
    for (const Window &w : windows)
        weightCount += w.last - w.first + 1;
    // Each SampleData entry takes eight bytes, the size of two floats, so the block holds 2 x
    // targetCount + weightCount four-byte words: entries first, then every weight.
    const int64_t bytes = (2 * targetCount + weightCount) * 4;
    auto *table = static_cast<SampleData *>(std::calloc(1, size_t(bytes)));
    if (!table)
        return nullptr;
    // Weights begin right after the last entry, as zqWeightTableWeights expects.
    auto *weights = reinterpret_cast<float *>(table + targetCount);
    int32_t offset = 0;
    for (int64_t i = 0; i < targetCount; ++i) {
        const Window &w = windows[size_t(i)];
        table[i].first = int16_t(w.first);
        table[i].last = int16_t(w.last);
        table[i].offset = offset;
        // Two passes over the window: first the kernel sum, then each kernel value times its
        // inverse, so a window's weights add up to 1.
        double sum = 0.0;
        for (int32_t k = w.first; k <= w.last; ++k)
            sum += zqFilterKernel(w.filter, std::abs(w.centre - position(k)) / w.scale);
        // A window whose kernel values sum to zero gets all-zero weights rather than a division by
        // zero.
        const float inverse = sum != 0.0 ? float(1.0 / sum) : 0.0f;
        for (int32_t k = w.first; k <= w.last; ++k)
            weights[offset++] = float(zqFilterKernel(w.filter, std::abs(w.centre - position(k)) / w.scale) * double(inverse));
    }
    // sizeOut is optional; it receives the whole block's size in bytes.
    if (sizeOut)
        *sizeOut = bytes;
    return table;
}

bool validCounts(int32_t sourceCount, int32_t targetCount)
{
    return sourceCount >= 1 && sourceCount <= maxAxisCount && targetCount >= 1 && targetCount <= maxAxisCount;
}

bool validSpacing(double s)
{
    return std::isfinite(s) && s > 0.0;
}

} // namespace

int32_t zqFilterWindowWidth(int32_t filter)
{
    // Width in source samples at unit scale; 0 marks a code that both table builders reject.
    switch (filter) {
    case ZQ_FILTER_BOX: return 1;
    case ZQ_FILTER_LINEAR: return 2;
    case ZQ_FILTER_CUBIC_BSPLINE:
    case ZQ_FILTER_MITCHELL:
    case ZQ_FILTER_CATMULL_ROM: return 4;
    case ZQ_FILTER_LANCZOS3: return 6;
    default: return 0;
    }
}

double zqFilterKernel(int32_t filter, double x)
{
    using namespace Tessal::Imaging;
    switch (filter) {
    // The box kernel is 1 at any distance, so only the window limits it.
    case ZQ_FILTER_BOX: return 1.0;
    case ZQ_FILTER_LINEAR: return triangleKernel(x);
    case ZQ_FILTER_CUBIC_BSPLINE: return cubicKernel(x, 1.0, 0.0);
    case ZQ_FILTER_MITCHELL: return cubicKernel(x, 1.0 / 3.0, 1.0 / 3.0);
    case ZQ_FILTER_CATMULL_ROM: return cubicKernel(x, 0.0, 0.5);
    case ZQ_FILTER_LANCZOS3: return lanczosKernel(x, 3);
    // Unknown codes give 0; the table builders never reach it, because such codes also have width
    // 0.
    default: return 0.0;
    }
}

SampleData *zqCreateWeightTable(int32_t sourceCount, int32_t targetCount, double start, double sourceSpacing,
                                double targetSpacing, int32_t filter, int64_t *sizeOut)
{
    // A width of 0 means no kernel; counts, spacings and start are all checked before any
    // allocation.
    const int32_t width = zqFilterWindowWidth(filter);
    if (width == 0 || !validCounts(sourceCount, targetCount) || !validSpacing(sourceSpacing)
        || !validSpacing(targetSpacing) || !std::isfinite(start))
        return nullptr;
    // step is the target spacing in source samples. Below 1 the targets are denser than the source
    // (magnifying), above 1 they are sparser.
    const double step = targetSpacing / sourceSpacing;
    const bool magnifying = sourceSpacing > targetSpacing;
    const double half = width / 2.0;
    std::vector<Window> windows(static_cast<size_t>(targetCount));
    for (int32_t i = 0; i < targetCount; ++i) {
        Window &w = windows[size_t(i)];
        w.centre = i * step + start;
        w.filter = filter;
        if (magnifying) {
            // Magnifying keeps the kernel at unit scale over a fixed window of width samples,
            // rounded to the nearest start: centre 1.75 with width 4 gives samples 0 to 3.
            w.first = int32_t(std::floor(w.centre - half + 0.5));
            w.last = w.first + width - 1;
            w.scale = 1.0;
        } else {
            // Minifying widens both the window and the kernel by step: width 4 at step 2 around
            // centre 10 spans samples floor(6.5) = 6 to floor(14.5) = 14.
            w.first = int32_t(std::floor(w.centre - half * step + 0.5));
            w.last = int32_t(std::floor(w.centre + half * step + 0.5));
            w.scale = step;
        }
        clampWindow(w, sourceCount);
    }
    // Source positions are sample centres, k + 0.5.
    return buildTable(windows, [](int32_t k) { return k + 0.5; }, sizeOut);
}

SampleData *zqCreateUnevenWeightTable(int32_t sourceCount, int32_t targetCount, const double *gaps,
                                      double targetSpacing, int32_t filter, int64_t *sizeOut)
{
    const int32_t width = zqFilterWindowWidth(filter);
    // At least two sources are needed, so that there is one gap to measure.
    if (width == 0 || !gaps || sourceCount < 2 || !validCounts(sourceCount, targetCount)
        || !validSpacing(targetSpacing))
        return nullptr;
    const int32_t n = sourceCount;
    std::vector<double> positions(size_t(n), 0.0);
    // positions[k] is the cumulative distance from source 0. Any gap that is not finite and
    // positive rejects the whole table.
    for (int32_t k = 0; k + 1 < n; ++k) {
        if (!validSpacing(gaps[k]))
            return nullptr;
        positions[size_t(k) + 1] = positions[size_t(k)] + gaps[k];
    }
    const double total = positions[size_t(n) - 1];
    // meanGap sets the threshold above which a gap counts as a hole in the data.
    const double meanGap = total / (n - 1);
    const double t = targetSpacing;

    std::vector<Window> windows(static_cast<size_t>(targetCount));
    int32_t running = -1;
    for (int32_t j = 0; j < targetCount; ++j) {
        Window &w = windows[size_t(j)];
        // Targets are centred on the source span: five sources one apart (total 4) and three
        // targets at spacing 2 put the centres at 0, 2 and 4.
        w.centre = (total - (targetCount - 1) * t) / 2.0 + j * t;
        // running is the last source at or before this centre, set by the advance at the end of
        // the previous target. Before the first target it is -1 and base falls back to 0; the cap
        // at n - 2 keeps gaps[base] in range.
        const int32_t base = running < 0 ? 0 : std::min(running, n - 2);
        const double d = gaps[base];
        // scale is the larger of the target spacing and the local gap, so the kernel never gets
        // narrower than the source sampling.
        const double u = std::max(t / d, 1.0);
        w.scale = u * d;
        // A gap wider than 1.5 mean gaps is bridged by linear interpolation between its two ends,
        // instead of spreading the full kernel across the hole.
        if (d > 1.5 * meanGap) {
            // running may be n - 1 here, and clampWindow then shrinks the window to that last
            // source.
            w.first = std::max(running, 0);
            w.last = w.first + 1;
            w.filter = ZQ_FILTER_LINEAR;
        } else {
            // Otherwise the window grows outward from base to take every source whose position
            // lies within width x scale centred on the target.
            const double from = w.centre - width * 0.5 * d * u;
            const double to = from + width * d * u;
            w.first = base;
            while (w.first > 0 && positions[size_t(w.first) - 1] >= from)
                --w.first;
            w.last = base;
            while (w.last + 1 < n && positions[size_t(w.last) + 1] <= to)
                ++w.last;
            w.filter = filter;
        }
        clampWindow(w, n);
        // Moves running up to the next centre. Centres increase with j, so running only moves
        // forward.
        const double next = w.centre + t;
        while (running + 1 < n && positions[size_t(running) + 1] <= next)
            ++running;
    }
    // Unlike the even table, positions here are the source positions themselves, with no
    // half-sample shift.
    return buildTable(windows, [&positions](int32_t k) { return positions[size_t(k)]; }, sizeOut);
}

// Sampling the merged curve once per stored value into a lookup table.

#include "Imaging/RenderTable/RenderTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Tessal {

namespace {

using Point = RenderTable::ChartPoint;
using Layout = RenderTable::LutLayout;

// Indices into the value arrays of the walk; their order must match the components table below.
enum Component { Opacity, Red, Green, Blue, Ambient, Diffuse, Specular, ComponentCount };

// Pointers to members let the walk treat every component alike.
const FixedDecimal Point::*const components[ComponentCount] = {
    &Point::opacity, &Point::r, &Point::g, &Point::b, &Point::ambient, &Point::diffuse, &Point::specular};

// Tables from JSON or files may hold anything: bytes saturate instead of
// wrapping, and not-a-number becomes 0.
inline std::uint8_t colourByte(double value)
{
    if (!(value > 0))
        return 0;
    return value >= 255 ? 255 : std::uint8_t(value);
}

// Clamps like colourByte but keeps the fraction, so the Gray8 product is truncated only once.
inline double colourValue(double value)
{
    if (!(value > 0))
        return 0;
    return value >= 255 ? 255 : value;
}

// Clamps to 0..1, with not-a-number becoming 0.
inline double unitValue(double value)
{
    if (!(value > 0))
        return 0;
    return value >= 1 ? 1 : value;
}

// Writes one entry of a layout from the component values. FloatRgba divides colour by 255 and
// leaves opacity unclamped. The byte layouts scale opacity to 0..255 and truncate, so 0.5 becomes
// 127. Gray8 stores red times opacity, so red 200 at opacity 0.5 gives 100. memcpy writes the
// floats without assuming alignment.
template <Layout L>
inline void writeEntry(unsigned char *out, const double *v)
{
    if constexpr (L == Layout::FloatRgba) {
        const float entry[4] = {float(v[Red] / 255.0), float(v[Green] / 255.0), float(v[Blue] / 255.0),
                                float(v[Opacity])};
        std::memcpy(out, entry, sizeof entry);
    } else if constexpr (L == Layout::Rgba8) {
        out[0] = colourByte(v[Red]);
        out[1] = colourByte(v[Green]);
        out[2] = colourByte(v[Blue]);
        out[3] = colourByte(unitValue(v[Opacity]) * 255);
    } else if constexpr (L == Layout::Bgra8) {
        out[0] = colourByte(v[Blue]);
        out[1] = colourByte(v[Green]);
        out[2] = colourByte(v[Red]);
        out[3] = colourByte(unitValue(v[Opacity]) * 255);
    } else if constexpr (L == Layout::Gray8) {
        out[0] = colourByte(colourValue(v[Red]) * unitValue(v[Opacity]));
    } else if constexpr (L == Layout::FloatLighting) {
        const float entry[3] = {float(v[Ambient]), float(v[Diffuse]), float(v[Specular])};
        std::memcpy(out, entry, sizeof entry);
    } else {
        const float entry = float(v[Opacity]);
        std::memcpy(out, &entry, sizeof entry);
    }
}

// The components a layout reads; the walk tracks only those.
template <Layout L>
struct UsedComponents
{
    // Shared by FloatRgba, Rgba8 and Bgra8.
    static constexpr int list[] = {Opacity, Red, Green, Blue};
};
template <>
struct UsedComponents<Layout::Gray8>
{
    static constexpr int list[] = {Opacity, Red};
};
template <>
struct UsedComponents<Layout::FloatLighting>
{
    static constexpr int list[] = {Ambient, Diffuse, Specular};
};
template <>
struct UsedComponents<Layout::FloatOpacity>
{
    static constexpr int list[] = {Opacity};
};

// Copies the entry at out over the count entries after it.
template <int entrySize>
void fillRun(unsigned char *out, qint64 count)
{
    if constexpr (entrySize == 1) {
        // count bytes after the first one.
        std::memset(out + 1, out[0], size_t(count));
    } else if constexpr (entrySize == 4) {
        std::uint32_t word;
        std::memcpy(&word, out, 4);
        auto *words = reinterpret_cast<std::uint32_t *>(out);
        std::fill(words + 1, words + 1 + count, word);
    } else {
        for (qint64 k = 1; k <= count; ++k)
            std::memcpy(out + k * entrySize, out, entrySize);
    }
}

// position is in stored values. point refers into fillLut's merged vector, which outlives the
// walk.
struct PlacedPoint
{
    double position;
    const Point *point;
};

// Writes one entry for each stored value from range.first to min(range.last, part.last). Only
// values from part.first on are written, at offset stored - part.first. points must be non-empty
// and ascending by position. Between two points the values advance by a fixed step d per stored
// value rather than being recomputed.
template <Layout L>
void walk(unsigned char *buffer, const QVector<PlacedPoint> &points, const ValueRange &range, const ValueRange &part)
{
    constexpr int entrySize = L == Layout::FloatRgba ? 16 : L == Layout::FloatLighting ? 12 : L == Layout::Gray8 ? 1 : 4;
    auto entryAt = [buffer, &part](qint64 stored) { return buffer + (stored - part.first) * entrySize; };
    const int count = points.size();
    // upper is the first point whose position is above the current value and lower is the one
    // before it. lower = -1 means before the first point, and upper == count means after the last
    // one.
    int upper = 0; // count means none
    int lower = -1;
    double limit = points[0].position;
    double v[ComponentCount] = {};
    double d[ComponentCount] = {};
    bool computed = false;

    // The walk starts at the range's first value even for a part, so every
    // entry gets the value the whole table has there.
    for (qint64 stored = range.first; stored <= range.last && stored <= part.last; ++stored) {
        const double i = double(stored);
        bool recompute = false;
        if (upper < count && i >= limit) {
            // Steps past every point at or below i, so points that share a position, or lie
            // between two stored values, are all skipped at once.
            for (;;) {
                lower = upper;
                ++upper;
                if (upper == count)
                    break;
                limit = points[upper].position;
                if (i < limit)
                    break;
            }
            recompute = true;
        } else if (!computed) {
            recompute = true;
        }
        if (recompute) {
            std::fill(d, d + ComponentCount, 0.0);
            if (lower < 0 || upper >= count) {
                const Point &p = lower < 0 ? *points[0].point : *points[count - 1].point;
                // Each value is rounded through float precision.
                for (int c : UsedComponents<L>::list)
                    v[c] = double(float((p.*components[c]).toDouble()));
                // Before the first point and from the last one on, every entry
                // is the same: write it once and copy it over the run.
                qint64 runEnd = range.last;
                // The run ends just before the first stored value at or past the next point. A
                // limit of 10.3 ends it at 10, and a limit of 10 ends it at 9. After the last
                // point, or with a limit beyond the range, it runs to range.last.
                if (upper < count && limit <= double(range.last))
                    runEnd = qint64(std::ceil(limit)) - 1;
                // Values before part.first and after part.last fall outside the buffer and are not
                // written.
                const qint64 from = std::max<qint64>(stored, part.first);
                const qint64 to = std::min<qint64>(runEnd, part.last);
                if (from <= to) {
                    writeEntry<L>(entryAt(from), v);
                    fillRun<entrySize>(entryAt(from), to - from);
                }
                // The loop's increment resumes just after the run. continue skips the write and
                // the step, which are not needed because d is zero here.
                stored = runEnd;
                computed = true;
                continue;
            }
            const double pl = points[lower].position;
            // f is the reciprocal of the span between the two points, which is never zero because
            // the walk passes every point at or below i.
            const double f = 1.0 / (points[upper].position - pl);
            const Point &a = *points[lower].point;
            const Point &b = *points[upper].point;
            for (int c : UsedComponents<L>::list) {
                // The difference is taken in fixed decimal before conversion. For example,
                // positions 0 and 10 with opacities 0 and 1 give d = 0.1, so i = 3 yields 0.3 and
                // the next value 0.4.
                d[c] = ((b.*components[c]) - (a.*components[c])).toDouble() * f;
                v[c] = (a.*components[c]).toDouble() + (i - pl) * d[c];
            }
            computed = true;
        }
        // Values before the part only advance the accumulation, so the part gets exactly the
        // values the whole table has there.
        if (stored >= part.first)
            writeEntry<L>(entryAt(stored), v);
        for (int c : UsedComponents<L>::list)
            v[c] += d[c];
    }
}

} // namespace

// Must agree with entrySize in walk.
int RenderTable::lutEntrySize(LutLayout layout)
{
    switch (layout) {
    case LutLayout::FloatRgba: return 16;
    case LutLayout::FloatLighting: return 12;
    case LutLayout::Gray8: return 1;
    default: return 4;
    }
}

void RenderTable::fillLut(void *buffer, LutLayout layout, const ValueRange &range, const LinearTransform &rescale,
                          const Window &window) const
{
    fillLut(buffer, layout, range, rescale, window, range);
}

// buffer must hold part.size() entries of the layout. An empty merged curve zero-fills them.
void RenderTable::fillLut(void *buffer, LutLayout layout, const ValueRange &range, const LinearTransform &rescale,
                          const Window &window, const ValueRange &part) const
{
    if (part.isEmpty())
        return;
    const Points merged = mergedPoints();
    if (merged.isEmpty()) {
        std::memset(buffer, 0, size_t(part.size()) * size_t(lutEntrySize(layout)));
        return;
    }
    QVector<PlacedPoint> placed;
    placed.reserve(merged.size());
    for (const Point &p : merged)
        placed.append({pointPosition(p, rescale, window), &p});
    // A negative slope reverses the positions; walking them in position
    // order keeps the interpolation.
    if (rescale.slope() < 0)
        std::reverse(placed.begin(), placed.end());

    auto *out = static_cast<unsigned char *>(buffer);
    // One walk instantiation per layout, so the per-entry branching is settled at compile time.
    switch (layout) {
    case LutLayout::FloatRgba: walk<LutLayout::FloatRgba>(out, placed, range, part); break;
    case LutLayout::Rgba8: walk<LutLayout::Rgba8>(out, placed, range, part); break;
    case LutLayout::Bgra8: walk<LutLayout::Bgra8>(out, placed, range, part); break;
    case LutLayout::Gray8: walk<LutLayout::Gray8>(out, placed, range, part); break;
    case LutLayout::FloatLighting: walk<LutLayout::FloatLighting>(out, placed, range, part); break;
    case LutLayout::FloatOpacity: walk<LutLayout::FloatOpacity>(out, placed, range, part); break;
    }
}

void *RenderTable::makeLut(LutLayout layout, const ValueRange &range, const LinearTransform &rescale,
                           const Window &window) const
{
    return makeLut(layout, range, rescale, window, range);
}

// The buffer comes from std::malloc, so the caller releases it with std::free. The result is
// nullptr for an empty part or a failed allocation.
void *RenderTable::makeLut(LutLayout layout, const ValueRange &range, const LinearTransform &rescale,
                           const Window &window, const ValueRange &part) const
{
    if (part.isEmpty())
        return nullptr;
    void *buffer = std::malloc(size_t(part.size()) * size_t(lutEntrySize(layout)));
    if (buffer)
        fillLut(buffer, layout, range, rescale, window, part);
    return buffer;
}

// Each of these wrappers covers the whole range with one layout.
void *RenderTable::makeFloatRgbaLut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const
{
    return makeLut(LutLayout::FloatRgba, range, rescale, window);
}

void *RenderTable::makeRgba8Lut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const
{
    return makeLut(LutLayout::Rgba8, range, rescale, window);
}

void *RenderTable::makeBgra8Lut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const
{
    return makeLut(LutLayout::Bgra8, range, rescale, window);
}

void *RenderTable::makeGray8Lut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const
{
    return makeLut(LutLayout::Gray8, range, rescale, window);
}

void *RenderTable::makeLightingLut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const
{
    return makeLut(LutLayout::FloatLighting, range, rescale, window);
}

void *RenderTable::makeOpacityLut(const ValueRange &range, const LinearTransform &rescale, const Window &window) const
{
    return makeLut(LutLayout::FloatOpacity, range, rescale, window);
}

} // namespace Tessal

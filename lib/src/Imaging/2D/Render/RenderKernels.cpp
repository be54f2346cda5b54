#include "Imaging/2D/Render/RenderKernels.h"

#include "Imaging/Kernels/ResizeFilter.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace Tessal::Imaging {

namespace {

constexpr std::array<std::uint32_t, 256> buildAlphaScale()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t k = 0; k < 256; ++k)
        t[k] = (2 * k * 65536 + 255) / 510;
    return t;
}

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
using Table = std::unique_ptr<void, FreeDeleter>;

template <int T>
constexpr bool isColourType = T == PixelType::Rgb8 || T == PixelType::Rgba8;

// The table entry of a stored value in a table whose first entry is for
// first; 32-bit values beyond 20 bits take the entry of the nearest end,
// since DICOM files can hold any 32-bit value.
template <int T>
inline int tableIndex(typename PixelTraits<T>::Sample v, int first)
{
    constexpr int lo = PixelTraits<T>::lo;
    constexpr int hi = PixelTraits<T>::hi;
    if constexpr (T == PixelType::Signed32)
        return (v < lo ? lo : v > hi ? hi : int(v)) - first;
    else if constexpr (T == PixelType::Unsigned32)
        return (v > std::uint32_t(hi) ? hi : int(v)) - first;
    else
        return int(v) - first;
}

// A lookup table over stored values, entry 0 for first.
struct LookupTable
{
    Table entries;
    int first = 0;

    template <typename Entry>
    Entry *as() const
    {
        return static_cast<Entry *>(entries.get());
    }
};

template <int T>
inline typename PixelTraits<T>::Sample sampleAt(const std::uint8_t *pixels, std::ptrdiff_t index)
{
    typename PixelTraits<T>::Sample v;
    std::memcpy(&v, pixels + index * std::ptrdiff_t(sizeof v), sizeof v);
    return v;
}

// The premultiplied BGRA word of pixel index: through the table for scalar
// types, straight from the pixel for colour types.
template <int T>
inline std::uint32_t bgraAt(const std::uint8_t *pixels, std::ptrdiff_t index, const std::uint32_t *table, int first)
{
    if constexpr (T == PixelType::Rgb8) {
        const std::uint8_t *p = pixels + index * 3;
        return 0xFF000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    } else if constexpr (T == PixelType::Rgba8) {
        const std::uint8_t *p = pixels + index * 4;
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    } else {
        return table[tableIndex<T>(sampleAt<T>(pixels, index), first)];
    }
}

// Each byte plus the same byte of the other word, kept in 8 bits.
inline std::uint32_t addBytes(std::uint32_t a, std::uint32_t b)
{
    return ((a & 0x7F7F7F7Fu) + (b & 0x7F7F7F7Fu)) ^ ((a ^ b) & 0x80808080u);
}

// Each byte times s / 65536, rounded; two bytes per 64-bit multiply in lanes
// of 32 bits, which hold 255 * 65536 + 32768.
inline std::uint32_t scaleBytes(std::uint32_t word, std::uint32_t s)
{
    constexpr std::uint64_t half = 0x0000800000008000ull;
    constexpr std::uint64_t lanes = 0x000000FF000000FFull;
    const std::uint64_t even = (word & 0xFFu) | std::uint64_t(word & 0xFF0000u) << 16;
    const std::uint64_t odd = ((word >> 8) & 0xFFu) | std::uint64_t(word >> 24) << 32;
    const std::uint64_t e = ((even * s + half) >> 16) & lanes;
    const std::uint64_t o = ((odd * s + half) >> 16) & lanes;
    return std::uint32_t(e | e >> 16) | std::uint32_t(o << 8 | o >> 8);
}

// Premultiplied source-over in 16-bit fixed point.
inline std::uint32_t over(std::uint32_t source, std::uint32_t destination)
{
    const std::uint32_t alpha = source >> 24;
    if (alpha == 255)
        return source;
    return addBytes(scaleBytes(destination, alphaScaleTable[255 - alpha]), source);
}

inline std::uint32_t overBackground(std::uint32_t source, const std::uint32_t *backgroundTable)
{
    return addBytes(backgroundTable[255 - (source >> 24)], source);
}

inline std::uint32_t premultiplied(std::uint32_t word)
{
    const std::uint32_t alpha = word >> 24;
    const std::uint32_t r = ((word >> 16) & 0xFF) * alpha / 255;
    const std::uint32_t g = ((word >> 8) & 0xFF) * alpha / 255;
    const std::uint32_t b = (word & 0xFF) * alpha / 255;
    return alpha << 24 | r << 16 | g << 8 | b;
}

// Replaces every word by f(word). Tables hold long runs of one entry, so the
// last result is kept.
template <typename F>
void mapWords(std::uint32_t *words, qint64 count, F f)
{
    std::uint32_t in = 0;
    std::uint32_t out = f(0);
    for (qint64 i = 0; i < count; ++i) {
        if (words[i] != in) {
            in = words[i];
            out = f(in);
        }
        words[i] = out;
    }
}

// Calls row(y, x0, x1) for every row of the mask with a non-empty span,
// clipped to the source.
template <typename Row>
void forEachMaskRow(const PixData &source, int mode, const Row &row)
{
    const QPair<int, int> range = source.rowRange();
    const QVector<PixData::RowSpan> spans = source.rowSpans();
    const int width = source.width();
    const qint64 first = std::max(range.first, 0);
    const qint64 last = std::min<qint64>({qint64(range.second), qint64(source.height()) - 1,
                                          qint64(range.first) + spans.size() - 1});
    if (last < first)
        return;
    auto body = [&](qint64 a, qint64 b) {
        for (qint64 y = a; y <= b; ++y) {
            const PixData::RowSpan span = spans[int(y - range.first)];
            const int x0 = std::max(span.x0, 0);
            const int x1 = std::min(span.x1, width - 1);
            if (x0 <= x1)
                row(int(y), x0, x1);
        }
    };
    Multiprocessing::ThreadPoolManager::parallelForRange(mode != 0, body, first, last, 1);
}

// Every row of the source: outside(y, from, to) for the pixels [from, to)
// outside the mask, in order, then inside(y, x0, x1) for the span.
template <typename Inside, typename Outside>
void forEveryRow(const PixData &source, int mode, const Inside &inside, const Outside &outside)
{
    const QPair<int, int> range = source.rowRange();
    const QVector<PixData::RowSpan> spans = source.rowSpans();
    const int width = source.width();
    auto body = [&](qint64 a, qint64 b) {
        for (qint64 y = a; y <= b; ++y) {
            const qint64 spanIndex = y - range.first;
            int x0 = width;
            int x1 = -1;
            if (y >= range.first && y <= range.second && spanIndex < spans.size()) {
                x0 = std::max(spans[int(spanIndex)].x0, 0);
                x1 = std::min(spans[int(spanIndex)].x1, width - 1);
            }
            if (x1 < x0) {
                outside(int(y), 0, width);
                continue;
            }
            outside(int(y), 0, x0);
            outside(int(y), x1 + 1, width);
            inside(int(y), x0, x1);
        }
    };
    Multiprocessing::ThreadPoolManager::parallelForRange(mode != 0, body, 0, qint64(source.height()) - 1, 1);
}

// The stored values the mask's pixels index. A 32-bit type's table has 2^20
// entries; the pixels of one image use a small part of it.
template <int T>
ValueRange usedValues(const PixData &source)
{
    const ValueRange full = tableValueRange(T);
    if constexpr (T != PixelType::Signed32 && T != PixelType::Unsigned32) {
        return full;
    } else {
        using Sample = typename PixelTraits<T>::Sample;
        const std::uint8_t *pixels = source.constData();
        const std::ptrdiff_t width = source.width();
        Sample low = std::numeric_limits<Sample>::max();
        Sample high = std::numeric_limits<Sample>::min();
        bool any = false;
        forEachMaskRow(source, 0, [&](int y, int x0, int x1) {
            // Locals, so the loop is not tied to stores the pixel bytes
            // might alias.
            Sample rowLow = std::numeric_limits<Sample>::max();
            Sample rowHigh = std::numeric_limits<Sample>::min();
            const std::uint8_t *row = pixels + (y * width + x0) * std::ptrdiff_t(sizeof(Sample));
            for (int x = 0; x <= x1 - x0; ++x) {
                Sample v;
                std::memcpy(&v, row + x * sizeof(Sample), sizeof v);
                rowLow = std::min(rowLow, v);
                rowHigh = std::max(rowHigh, v);
            }
            low = std::min(low, rowLow);
            high = std::max(high, rowHigh);
            any = true;
        });
        if (!any)
            return ValueRange{full.first, full.first};
        // Clamping keeps the order, so the ends clamp like the values.
        return ValueRange{tableIndex<T>(low, 0), tableIndex<T>(high, 0)};
    }
}

// A scalar type's table of the layout, every entry of a Bgra8 table passed
// through finish(word); none for colour types. A Bgra8 table covers only the
// values the mask uses: the pass over a full 32-bit table costs more than
// finding them.
template <int T, typename Finish>
LookupTable scalarTable(const PixData &source, const RenderTable &table, const Window &window,
                        RenderTable::LutLayout layout, Finish finish)
{
    LookupTable lut;
    if constexpr (!isColourType<T>) {
        const ValueRange part =
            layout == RenderTable::LutLayout::Bgra8 ? usedValues<T>(source) : tableValueRange(T);
        lut.first = part.first;
        lut.entries.reset(table.makeLut(layout, tableValueRange(T), source.rescale(), window, part));
        if (lut.entries && layout != RenderTable::LutLayout::Gray8)
            mapWords(lut.as<std::uint32_t>(), part.size(), finish);
    }
    return lut;
}

template <int T>
LookupTable colourTable(const PixData &source, const RenderTable &table, const Window &window)
{
    return scalarTable<T>(source, table, window, RenderTable::LutLayout::Bgra8, premultiplied);
}

template <int T>
LookupTable grayTable(const PixData &source, const RenderTable &table, const Window &window)
{
    return scalarTable<T>(source, table, window, RenderTable::LutLayout::Gray8, [](std::uint32_t) { return 0u; });
}

// The window's grey ramp over a type's range: 0 below the window, 255
// above it.
LookupTable windowRamp(const ValueRange &range, const LinearTransform &rescale, const Window &window)
{
    LookupTable ramp;
    ramp.first = range.first;
    ramp.entries.reset(std::malloc(size_t(range.size())));
    auto *entries = ramp.as<std::uint8_t>();
    if (!entries)
        return ramp;
    const qint64 e = saturatingInt(rescale.inverseMap(window.center() - window.width() * 0.5));
    const qint64 f = saturatingInt(rescale.inverseMap(window.center() + window.width() * 0.5));
    const qint64 m = std::clamp<qint64>(e, range.first, qint64(range.last) + 1);
    const qint64 M = std::min<qint64>(f, range.last);
    std::memset(entries, 0, size_t(m - range.first));
    for (qint64 v = m; v <= M; ++v)
        // Both edges on one stored value leave a step, not a ramp.
        entries[v - range.first] = f == e ? (v < e ? 0 : 255) : std::uint8_t((v - e) * 255 / (f - e));
    const qint64 above = std::max(M + 1, m);
    std::memset(entries + (above - range.first), 255, size_t(range.last + 1 - above));
    return ramp;
}

} // namespace

const std::array<std::uint32_t, 256> alphaScaleTable = buildAlphaScale();

bool isRenderablePixelType(int pixelType)
{
    return pixelType >= PixelType::Signed8 && pixelType <= PixelType::Rgba8;
}

ValueRange tableValueRange(int pixelType)
{
    ValueRange range;
    dispatchScalarType(pixelType, [&range](auto tag) {
        using Traits = typename decltype(tag)::Traits;
        range = {Traits::lo, Traits::hi};
    });
    return range;
}

void *makePremultipliedBgra8Lut(const Window &window, const RenderTable &table, const ValueRange &range,
                                const LinearTransform &rescale)
{
    auto *entries = static_cast<std::uint32_t *>(table.makeBgra8Lut(range, rescale, window));
    if (entries)
        mapWords(entries, range.size(), premultiplied);
    return entries;
}

namespace {

// The colour kernels that write the mask's pixels only: combine(entry, old
// destination word) gives the new word.
template <typename Combine>
bool maskedColourKernel(const PixData &source, const RenderTable &table, const Window &window,
                        std::uint8_t *destination, std::ptrdiff_t stride, int mode, Combine combine)
{
    bool ok = false;
    dispatchStoredType(source.pixelType(), [&](auto tag) {
        constexpr int T = decltype(tag)::type;
        const LookupTable lut = colourTable<T>(source, table, window);
        const auto *entries = lut.as<const std::uint32_t>();
        if (!isColourType<T> && !entries)
            return;
        const std::uint8_t *pixels = source.constData();
        const std::ptrdiff_t width = source.width();
        forEachMaskRow(source, mode, [&](int y, int x0, int x1) {
            auto *row = reinterpret_cast<std::uint32_t *>(destination + y * stride);
            const std::ptrdiff_t base = y * width;
            for (int x = x0; x <= x1; ++x)
                row[x] = combine(bgraAt<T>(pixels, base + x, entries, lut.first), row[x]);
        });
        ok = true;
    });
    return ok;
}

// The grey kernels: scalar pixels through the table, colour pixels through
// colourGrey(pixel bytes).
template <int T, typename ColourGrey>
void greyRows(const PixData &source, const LookupTable &lut, std::uint8_t *destination, std::ptrdiff_t stride,
              int mode, bool clearOutside, ColourGrey colourGrey)
{
    const std::uint8_t *pixels = source.constData();
    const std::uint8_t *entries = lut.as<const std::uint8_t>();
    const std::ptrdiff_t width = source.width();
    auto inside = [&](int y, int x0, int x1) {
        std::uint8_t *row = destination + y * stride;
        const std::ptrdiff_t base = y * width;
        for (int x = x0; x <= x1; ++x) {
            if constexpr (isColourType<T>)
                row[x] = std::uint8_t(colourGrey(pixels + (base + x) * PixelTraits<T>::channels));
            else
                row[x] = entries[tableIndex<T>(sampleAt<T>(pixels, base + x), lut.first)];
        }
    };
    if (!clearOutside) {
        forEachMaskRow(source, mode, inside);
        return;
    }
    // The row's padding is cleared with its last pixels.
    forEveryRow(source, mode, inside, [&](int y, int from, int to) {
        std::uint8_t *row = destination + y * stride;
        std::memset(row + from, 0, size_t((to == width ? stride : to) - from));
    });
}

} // namespace

bool compositeKernel(const PixData &source, const RenderTable &table, const Window &window, std::uint8_t *destination,
                     std::ptrdiff_t stride, int mode)
{
    return maskedColourKernel(source, table, window, destination, stride, mode, over);
}

bool copyKernel(const PixData &source, const RenderTable &table, const Window &window, std::uint8_t *destination,
                std::ptrdiff_t stride, int mode)
{
    return maskedColourKernel(source, table, window, destination, stride, mode,
                              [](std::uint32_t entry, std::uint32_t) { return entry; });
}

bool grayKernel(const PixData &source, const RenderTable &table, const Window &window, std::uint8_t *destination,
                std::ptrdiff_t stride, int mode, bool clearOutside)
{
    bool ok = false;
    dispatchStoredType(source.pixelType(), [&](auto tag) {
        constexpr int T = decltype(tag)::type;
        const LookupTable lut = grayTable<T>(source, table, window);
        if (!isColourType<T> && !lut.entries)
            return;
        greyRows<T>(source, lut, destination, stride, mode, clearOutside,
                    [](const std::uint8_t *p) { return (5 * p[0] + 16 * p[1] + 11 * p[2]) >> 5; });
        ok = true;
    });
    return ok;
}

bool backgroundKernel(const PixData &source, const RenderTable &table, const Window &window,
                      std::uint32_t background, std::uint8_t *destination, std::ptrdiff_t stride, int mode)
{
    bool ok = false;
    dispatchStoredType(source.pixelType(), [&](auto tag) {
        constexpr int T = decltype(tag)::type;
        std::uint32_t backgroundTable[256];
        for (int k = 0; k < 256; ++k)
            backgroundTable[k] = scaleBytes(background, alphaScaleTable[k]);
        // Scalar pixels: the table entries are premultiplied and go over the
        // background in one pass, so each pixel is a plain lookup.
        const LookupTable lut = scalarTable<T>(source, table, window, RenderTable::LutLayout::Bgra8,
                                               [&backgroundTable](std::uint32_t entry) {
                                                   return overBackground(premultiplied(entry), backgroundTable);
                                               });
        const auto *entries = lut.as<const std::uint32_t>();
        if (!isColourType<T> && !entries)
            return;
        const std::uint8_t *pixels = source.constData();
        const std::ptrdiff_t width = source.width();
        auto inside = [&](int y, int x0, int x1) {
            auto *row = reinterpret_cast<std::uint32_t *>(destination + y * stride);
            const std::ptrdiff_t base = y * width;
            for (int x = x0; x <= x1; ++x) {
                if constexpr (isColourType<T>)
                    row[x] = overBackground(bgraAt<T>(pixels, base + x, entries, 0), backgroundTable);
                else
                    row[x] = bgraAt<T>(pixels, base + x, entries, lut.first);
            }
        };
        forEveryRow(source, mode, inside, [&](int y, int from, int to) {
            auto *row = reinterpret_cast<std::uint32_t *>(destination + y * stride);
            std::fill(row + from, row + to, background);
        });
        ok = true;
    });
    return ok;
}

bool windowGrayKernel(const PixData &source, const Window &window, std::uint8_t *destination, int mode)
{
    bool ok = false;
    dispatchStoredType(source.pixelType(), [&](auto tag) {
        constexpr int T = decltype(tag)::type;
        LookupTable ramp;
        if constexpr (!isColourType<T>) {
            ramp = windowRamp(tableValueRange(T), source.rescale(), window);
            if (!ramp.entries)
                return;
        }
        greyRows<T>(source, ramp, destination, source.width(), mode, false,
                    [](const std::uint8_t *p) {
                        const int grey = 11 * p[0] + 16 * p[1] + 5 * p[2];
                        if constexpr (T == PixelType::Rgba8)
                            return grey * p[3] / 8160;
                        else
                            return grey >> 5;
                    });
        ok = true;
    });
    return ok;
}

} // namespace Tessal::Imaging

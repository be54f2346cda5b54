/*
 * Resamples one destination row of an affine warp. The first pixel's source position is rounded to
 * Q15 once, and each later pixel adds the Q15 step; the integer part picks the source pixel, and
 * the top 10 fraction bits pick one of 1024 rows of the filter's phase weight table. A separable
 * 2R-tap filter sums each tap row horizontally, rounds back to sample scale, weights the rows
 * vertically, rounds again and clamps. warpRow takes the sample traits from a runtime pixel type,
 * and the templated entries from a compile-time one. Both paths go through warpFamily, which turns
 * the kind into a table and a radius.
 */
#include "Imaging/Kernels/Warp.h"

#include "Imaging/2D/PixelType.h"
#include "Imaging/Kernels/ResizeFilter.h"

#include <algorithm>
#include <cstdint>

namespace Tessal::Imaging::Scalar {

namespace {

// Q15 position of the run's first pixel and the steps, rounded once per run.
struct RunPosition
{
    std::int32_t fx, fy, dx, dy;
};

// Only pixel first is placed in float. Later pixels add the rounded steps as integers, so a step's
// rounding error grows by one step error per pixel along the run.
RunPosition runPosition(const QPointF &origin, const QPointF &step, int first)
{
    const float ox = float(origin.x()), oy = float(origin.y());
    const float sx = float(step.x()), sy = float(step.y());
    return {toFixed(float(first) * sx + ox, 15), toFixed(float(first) * sy + oy, 15), toFixed(sx, 15),
            toFixed(sy, 15)};
}

// Tap columns are worked out once per pixel and reused for every channel and tap row. Clamped only
// decides whether tap indices are pinned to the source bounds.
template <typename Traits, int R, bool Clamped>
void warp(const std::int32_t *table, const QPointF &origin, const QPointF &step, int first, int last,
          const void *source, void *dstRow, int width, int height)
{
    using Sample = typename Traits::Sample;
    constexpr int ch = Traits::channels;
    constexpr int taps = 2 * R;
    const Sample *src = static_cast<const Sample *>(source);
    Sample *dst = static_cast<Sample *>(dstRow);
    const RunPosition start = runPosition(origin, step, first);
    const std::int32_t dx = start.dx, dy = start.dy;
    std::int32_t fx = start.fx, fy = start.fy;
    const qint64 rowLength = qint64(width) * ch;
    for (int i = first; i <= last; ++i) {
        // The arithmetic shift floors. Position 3.75 (122880) gives ix 3, and -0.25 (-8192) gives
        // -1.
        const int ix = fx >> 15, iy = fy >> 15;
        // 122880 >> 5 is 3840, and & 1023 leaves 768, the phase row for fraction 0.75. Each row
        // holds taps weights.
        const std::int32_t *wx = table + ((fx >> 5) & 1023) * taps;
        const std::int32_t *wy = table + ((fy >> 5) & 1023) * taps;
        qint64 columns[taps];
        for (int j = 0; j < taps; ++j) {
            // Taps run from ix + 1 - R to ix + R; for R = 2 and ix = 3 they are columns 2 to 5.
            const int c = ix + 1 - R + j;
            columns[j] = qint64(Clamped ? std::clamp(c, 0, width - 1) : c) * ch;
        }
        for (int channel = 0; channel < ch; ++channel) {
            qint64 v = 0;
            for (int k = 0; k < taps; ++k) {
                const int r = iy + 1 - R + k;
                const Sample *line = src + qint64(Clamped ? std::clamp(r, 0, height - 1) : r) * rowLength + channel;
                qint64 h = 0;
                for (int j = 0; j < taps; ++j)
                    h += qint64(wx[j]) * qint64(line[columns[j]]);
                // Each horizontal sum is rounded from Q15 back to sample scale before its vertical
                // weight is applied, so each pass carries a single Q15 factor.
                v += qint64(wy[k]) * ((h + 16384) >> 15);
            }
            // The final rounding removes the vertical Q15 factor before the clamp to the traits'
            // lo .. hi.
            v = (v + 16384) >> 15;
            dst[qint64(i) * ch + channel] = Sample(std::clamp(std::int32_t(v), std::int32_t(Traits::lo), std::int32_t(Traits::hi)));
        }
        fx += dx;
        fy += dy;
    }
}

template <typename Traits, bool Clamped>
void warpFamily(int kind, const QPointF &origin, const QPointF &step, int first, int last, const void *src,
                void *dstRow, int width, int height)
{
    // A null table leaves the row untouched, and so does a radius outside 1 .. 4.
    const std::int32_t *table = ResizeFilter::phaseTable(kind);
    if (!table)
        return;
    switch (ResizeFilter::radius(kind)) {
    case 1: warp<Traits, 1, Clamped>(table, origin, step, first, last, src, dstRow, width, height); break;
    case 2: warp<Traits, 2, Clamped>(table, origin, step, first, last, src, dstRow, width, height); break;
    case 3: warp<Traits, 3, Clamped>(table, origin, step, first, last, src, dstRow, width, height); break;
    case 4: warp<Traits, 4, Clamped>(table, origin, step, first, last, src, dstRow, width, height); break;
    default: break;
    }
}

} // namespace

// Tests only the run's two end pixels. A position fits when its taps ix + 1 - r .. ix + r lie in 0
// .. size - 1; for r = 2 and size 10, ix must be 1 to 7. An empty run counts as inside.
bool warpRunInside(int kind, const QPointF &origin, const QPointF &step, int first, int last, int srcWidth,
                   int srcHeight)
{
    const int r = ResizeFilter::radius(kind);
    if (last < first)
        return true;
    const RunPosition p = runPosition(origin, step, first);
    // n times the Q15 step is formed in 64 bits, so a long run with a large step does not overflow
    // before the test.
    const qint64 n = qint64(last) - first;
    // Positions move linearly, so the two ends bound every pixel's taps.
    const auto fits = [r](qint64 f, int size) {
        const qint64 i = f >> 15;
        return i >= r - 1 && i + r <= size - 1;
    };
    return fits(p.fx, srcWidth) && fits(p.fx + n * p.dx, srcWidth) && fits(p.fy, srcHeight)
        && fits(p.fy + n * p.dy, srcHeight);
}

void warpRow(int pixelType, int kind, bool clamped, const QPointF &origin, const QPointF &step, int first, int last,
             const void *src, void *dstRow, int srcWidth, int srcHeight)
{
    // The lambda receives a tag whose Traits name the stored sample type. The runtime clamped flag
    // then picks the template form.
    dispatchStoredType(pixelType, [&](auto tag) {
        using Traits = typename decltype(tag)::Traits;
        if (clamped)
            warpFamily<Traits, true>(kind, origin, step, first, last, src, dstRow, srcWidth, srcHeight);
        else
            warpFamily<Traits, false>(kind, origin, step, first, last, src, dstRow, srcWidth, srcHeight);
    });
}

namespace {

// Shared body of the typed entries. The static_assert rejects an instantiation whose sample width
// differs from the entry's 8, 16 or 32 bits, and a kind of family 0 writes nothing.
template <int Type, int Bits, bool Clamped>
void warpRowOf(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
               const void *src, void *dstRow, int srcWidth, int srcHeight)
{
    using Traits = PixelTraits<Type>;
    static_assert(sizeof(typename Traits::Sample) * 8 == Bits, "the entry's sample width");
    if (ResizeFilter::family(filter.kind()) != 0)
        warpFamily<Traits, Clamped>(filter.kind(), origin, step, first, last, src, dstRow, srcWidth, srcHeight);
}

} // namespace

// Interior runs never look at the height.
template <int Type>
void warpRow8(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
              const void *src, void *dstRow, int srcRowLength)
{
    // srcRowLength stands in as the width, which with clamping off only sets the row length.
    warpRowOf<Type, 8, false>(filter, origin, step, first, last, src, dstRow, srcRowLength, 0);
}

template <int Type>
void warpRow16(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
               const void *src, void *dstRow, int srcRowLength)
{
    warpRowOf<Type, 16, false>(filter, origin, step, first, last, src, dstRow, srcRowLength, 0);
}

template <int Type>
void warpRow32(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
               const void *src, void *dstRow, int srcRowLength)
{
    warpRowOf<Type, 32, false>(filter, origin, step, first, last, src, dstRow, srcRowLength, 0);
}

template <int Type>
void warpRowClamped8(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
                     const void *src, void *dstRow, int srcWidth, int srcHeight)
{
    warpRowOf<Type, 8, true>(filter, origin, step, first, last, src, dstRow, srcWidth, srcHeight);
}

template <int Type>
void warpRowClamped16(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
                      const void *src, void *dstRow, int srcWidth, int srcHeight)
{
    warpRowOf<Type, 16, true>(filter, origin, step, first, last, src, dstRow, srcWidth, srcHeight);
}

template <int Type>
void warpRowClamped32(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
                      const void *src, void *dstRow, int srcWidth, int srcHeight)
{
    warpRowOf<Type, 32, true>(filter, origin, step, first, last, src, dstRow, srcWidth, srcHeight);
}

// Explicit instantiations: the typed entries are defined only for the eight pixel types listed
// here.
#define TESSAL_WARP_ENTRIES(Bits, Type)                                                                                \
    template void warpRow##Bits<Type>(const ResizeFilter &, const QPointF &, const QPointF &, int, int, const void *,   \
                                      void *, int);                                                                    \
    template void warpRowClamped##Bits<Type>(const ResizeFilter &, const QPointF &, const QPointF &, int, int,        \
                                             const void *, void *, int, int);
TESSAL_WARP_ENTRIES(8, PixelType::Signed8)
TESSAL_WARP_ENTRIES(8, PixelType::Unsigned8)
TESSAL_WARP_ENTRIES(8, PixelType::Rgb8)
TESSAL_WARP_ENTRIES(8, PixelType::Rgba8)
TESSAL_WARP_ENTRIES(16, PixelType::Signed16)
TESSAL_WARP_ENTRIES(16, PixelType::Unsigned16)
TESSAL_WARP_ENTRIES(32, PixelType::Signed32)
TESSAL_WARP_ENTRIES(32, PixelType::Unsigned32)
#undef TESSAL_WARP_ENTRIES

} // namespace Tessal::Imaging::Scalar

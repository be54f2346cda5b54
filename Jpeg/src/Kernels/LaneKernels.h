#pragma once

// Kernels written once over the lane layout (element ((group x blocksPerMcu +
// block) x 64 + i) x L + lane). Each width's translation unit instantiates
// them with its own L and its own compiler flags; the unnamed namespace keeps
// every instantiation private to that unit, so a 256-bit copy can never be
// linked into a 128-bit path.

#include "Encoder/ColorTables.h"
#include "Encoder/ImageInfo.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Jpeg {
namespace {

inline std::uint32_t loadPixel(const std::uint8_t *row, int column)
{
    std::uint32_t value;
    std::memcpy(&value, row + 4 * std::ptrdiff_t(column), 4);
    return value;
}

inline const std::uint8_t *imageRow(const ImageInfo &image, const std::uint8_t *pixels, int y)
{
    return pixels + std::ptrdiff_t(y) * image.bytesPerLine;
}

template <bool Bgr>
struct Channels
{
    static int r(std::uint32_t p) { return Bgr ? int((p >> 16) & 0xff) : int(p & 0xff); }
    static int g(std::uint32_t p) { return int((p >> 8) & 0xff); }
    static int b(std::uint32_t p) { return Bgr ? int(p & 0xff) : int((p >> 16) & 0xff); }
};

// Element of luma sample (row, column) of an MCU (0..15 each) in a lane
// group, before the lane factor: block 2 (row div 8) + (column div 8).
inline int lumaPosition(int row, int column)
{
    return (2 * (row >> 3) + (column >> 3)) * 64 + 8 * (row & 7) + (column & 7);
}

inline int lumaOf(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b - 8355841) >> 16; }

// One pixel by the multiply form: level-shifted luma and its own chroma
// terms, which the per-pixel chroma mode adds up over a 2 x 2 group.
struct PixelTerms
{
    int y, cb, cr;
};

inline PixelTerms convertPixel(int r, int g, int b)
{
    return {lumaOf(r, g, b), (-11059 * r - 21709 * g + 32768 * b + 32767) >> 16,
            (32768 * r - 27439 * g - 5329 * b + 32767) >> 16};
}

// Converts row pair p of one lane group from its staged rows (upper and
// lower source rows, and the row whose luma the upper pixels take).
template <typename T, int L, bool Bgr, bool Fused>
void convertStagedRowPair(const std::uint32_t *upper, const std::uint32_t *lower, const std::uint32_t *lumaTop,
                          T *group, int p)
{
    using C = Channels<Bgr>;
    const int rowU = 2 * p;
    const int rowD = 2 * p + 1;
    for (int q = 0; q < 8; ++q) {
        const int bias = (q & 1) ? 2 : 1;
        const int c0 = 2 * q;
        const int block = (c0 >> 3);
        T *yUpper = group + ((2 * (rowU >> 3) + block) * 64 + 8 * (rowU & 7) + (c0 & 7)) * L;
        T *yLower = group + ((2 * (rowD >> 3) + block) * 64 + 8 * (rowD & 7) + (c0 & 7)) * L;
        T *cb = group + (4 * 64 + 8 * p + q) * L;
        T *cr = group + (5 * 64 + 8 * p + q) * L;
        const std::uint32_t *a = upper + c0 * L;
        const std::uint32_t *b = upper + (c0 + 1) * L;
        const std::uint32_t *c = lower + c0 * L;
        const std::uint32_t *d = lower + (c0 + 1) * L;
        const std::uint32_t *ya = lumaTop + c0 * L;
        const std::uint32_t *yb = lumaTop + (c0 + 1) * L;
        for (int l = 0; l < L; ++l) {
            const int ra = C::r(a[l]), ga = C::g(a[l]), ba = C::b(a[l]);
            const int rb = C::r(b[l]), gb = C::g(b[l]), bb = C::b(b[l]);
            const int rc = C::r(c[l]), gc = C::g(c[l]), bc = C::b(c[l]);
            const int rd = C::r(d[l]), gd = C::g(d[l]), bd = C::b(d[l]);
            yUpper[l] = T(lumaOf(C::r(ya[l]), C::g(ya[l]), C::b(ya[l])));
            yUpper[L + l] = T(lumaOf(C::r(yb[l]), C::g(yb[l]), C::b(yb[l])));
            yLower[l] = T(lumaOf(rc, gc, bc));
            yLower[L + l] = T(lumaOf(rd, gd, bd));
            if (Fused) {
                const int sr = ra + rb + rc + rd;
                const int sg = ga + gb + gc + gd;
                const int sb = ba + bb + bc + bd;
                cb[l] = T((-11059 * sr - 21709 * sg + 32768 * sb + 131068 + bias) >> 18);
                cr[l] = T((32768 * sr - 27439 * sg - 5329 * sb + 131068 + bias) >> 18);
            } else {
                const PixelTerms ta = convertPixel(ra, ga, ba), tb = convertPixel(rb, gb, bb);
                const PixelTerms tc = convertPixel(rc, gc, bc), td = convertPixel(rd, gd, bd);
                cb[l] = T((ta.cb + tb.cb + tc.cb + td.cb + bias) >> 2);
                cr[l] = T((ta.cr + tb.cr + tc.cr + td.cr + bias) >> 2);
            }
        }
    }
}

// Luma of one pixel by the tables, not level-shifted: the blue entries carry
// the rounding.
template <bool Bgr = false>
inline int lumaFromTables(const ColorTables &t, std::uint32_t px)
{
    using C = Channels<Bgr>;
    return (t.rY[C::r(px)] + t.gY[C::g(px)] + t.bY[C::b(px)]) >> 16;
}

// The table form of one 2 x 2 group into lane `lane` of a lane group: luma
// rounded by one half, chroma per pixel whatever the chroma mode. The edge
// form gives both rows the lower pixels' luma (below an even-height image).
template <typename T, int L, bool Bgr, bool Edge>
void convertQuadTable(T *group, int q, int p, int lane, std::uint32_t upperLeft, std::uint32_t upperRight,
                      std::uint32_t lowerLeft, std::uint32_t lowerRight, int bias, const ColorTables &t)
{
    using C = Channels<Bgr>;
    const auto luma = [&t](std::uint32_t px) { return lumaFromTables<Bgr>(t, px) - 128; };
    const auto cb = [&t](std::uint32_t px) { return (t.rCb[C::r(px)] + t.gCb[C::g(px)] + t.bCb[C::b(px)]) >> 16; };
    const auto cr = [&t](std::uint32_t px) { return (t.rCr[C::r(px)] + t.gCr[C::g(px)] + t.bCr[C::b(px)]) >> 16; };
    const int rowU = 2 * p;
    const int c0 = 2 * q;
    T *upper = group + lumaPosition(rowU, c0) * L + lane;
    T *lower = upper + 8 * L;
    upper[0] = T(luma(Edge ? lowerLeft : upperLeft));
    upper[L] = T(luma(Edge ? lowerRight : upperRight));
    lower[0] = T(luma(lowerLeft));
    lower[L] = T(luma(lowerRight));
    const int cbSum = cb(upperLeft) + cb(upperRight) + cb(lowerLeft) + cb(lowerRight);
    const int crSum = cr(upperLeft) + cr(upperRight) + cr(lowerLeft) + cr(lowerRight);
    group[(4 * 64 + 8 * p + q) * L + lane] = T(((cbSum + bias) >> 2) - 128);
    group[(5 * 64 + 8 * p + q) * L + lane] = T(((crSum + bias) >> 2) - 128);
}

template <int L, bool Bgr, bool Edge>
void convertQuadTableInt16(std::int16_t *group, int q, int p, int lane, std::uint32_t upperLeft,
                           std::uint32_t upperRight, std::uint32_t lowerLeft, std::uint32_t lowerRight, int bias,
                           const ColorTables &tables)
{
    convertQuadTable<std::int16_t, L, Bgr, Edge>(group, q, p, lane, upperLeft, upperRight, lowerLeft, lowerRight, bias,
                                                 tables);
}

template <int L, bool Bgr, bool Edge>
void convertQuadTableInt32(std::int32_t *group, int q, int p, int lane, std::uint32_t upperLeft,
                           std::uint32_t upperRight, std::uint32_t lowerLeft, std::uint32_t lowerRight, int bias,
                           const ColorTables &tables)
{
    convertQuadTable<std::int32_t, L, Bgr, Edge>(group, q, p, lane, upperLeft, upperRight, lowerLeft, lowerRight, bias,
                                                 tables);
}

template <typename T, int L, bool Bgr, bool Edge>
void convertQuadTableOf(T *group, int q, int p, int lane, std::uint32_t upperLeft, std::uint32_t upperRight,
                        std::uint32_t lowerLeft, std::uint32_t lowerRight, int bias, const ColorTables &tables)
{
    if constexpr (sizeof(T) == 2)
        convertQuadTableInt16<L, Bgr, Edge>(group, q, p, lane, upperLeft, upperRight, lowerLeft, lowerRight, bias,
                                            tables);
    else
        convertQuadTableInt32<L, Bgr, Edge>(group, q, p, lane, upperLeft, upperRight, lowerLeft, lowerRight, bias,
                                            tables);
}

// Row pair p of the staged lanes (16 pixels per lane, lane after lane) of a
// group that straddles MCU rows and reaches below the image: every lane in
// the table form.
template <typename T, int L, bool Bgr>
void convertStagedRowPairTable(const std::uint32_t *upper, const std::uint32_t *lower, const bool *edge, int filled,
                               T *group, int p, const ColorTables &tables)
{
    for (int l = 0; l < filled; ++l)
        for (int q = 0; q < 8; ++q) {
            const int bias = (q & 1) ? 2 : 1;
            const std::uint32_t ul = upper[16 * l + 2 * q], ur = upper[16 * l + 2 * q + 1];
            const std::uint32_t ll = lower[16 * l + 2 * q], lr = lower[16 * l + 2 * q + 1];
            if (edge[l])
                convertQuadTableOf<T, L, Bgr, true>(group, q, p, l, ul, ur, ll, lr, bias, tables);
            else
                convertQuadTableOf<T, L, Bgr, false>(group, q, p, l, ul, ur, ll, lr, bias, tables);
        }
}

// Row pair p of `groups` whole lane groups straight from two source rows (L
// MCUs x 16 pixels each, one group after the other): each group's rows are
// staged pixel-major, then converted. The edge form, for pairs below an
// even-height image, gives both luma rows the second row's pixels; chroma
// still takes all four.
template <typename Stager, typename T, int L, bool Bgr, bool Fused, bool Edge = false>
void convertRowPairRun(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, T *out)
{
    alignas(64) std::uint32_t upper[16 * L];
    alignas(64) std::uint32_t lower[16 * L];
    for (int g = 0; g < groups; ++g) {
        Stager::run(first + std::ptrdiff_t(g) * 64 * L, upper);
        Stager::run(second + std::ptrdiff_t(g) * 64 * L, lower);
        T *group = out + std::ptrdiff_t(g) * 6 * 64 * L;
        Stager::template convert<T, Bgr, Fused>(upper, lower, Edge ? lower : upper, group, p);
    }
}

// Copies the 16 pixels of each of L side-by-side MCUs (16 x L consecutive
// pixels from `source`) into `staging` pixel-major: staging[c x L + l].
template <int L>
struct PlainStager
{
    static void run(const std::uint8_t *source, std::uint32_t *staging)
    {
        for (int l = 0; l < L; ++l)
            for (int c = 0; c < 16; ++c)
                staging[c * L + l] = loadPixel(source, 16 * l + c);
    }

    template <typename T, bool Bgr, bool Fused>
    static void convert(const std::uint32_t *upper, const std::uint32_t *lower, const std::uint32_t *lumaTop, T *group,
                        int p)
    {
        convertStagedRowPair<T, L, Bgr, Fused>(upper, lower, lumaTop, group, p);
    }

    template <typename T, bool Bgr, bool Fused, bool Edge = false>
    static void convertRun(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, T *out)
    {
        convertRowPairRun<PlainStager<L>, T, L, Bgr, Fused, Edge>(p, first, second, groups, out);
    }
};

// The two source rows of row pair p of MCU row y. Below the image an odd
// height repeats its last row; an even one takes its last two rows, and both
// luma rows repeat the last (an edge pair) while chroma keeps the last full
// 2 x 2 groups.
struct RowPairRows
{
    int first, second;
    bool edge;
};

inline RowPairRows rowPairRows(int height, int y, int p)
{
    const int y0 = 16 * y + 2 * p;
    if (y0 < height)
        return {y0, std::min(y0 + 1, height - 1), false};
    if (height & 1)
        return {height - 1, height - 1, false};
    return {height - 2, height - 1, true};
}

// The source rows of row pair p of an MCU in MCU row y. `edge` is taken
// only below the image, where it says the height is even: the pair then
// reads the last two rows, else the last row twice.
inline RowPairRows stagedRows(int height, int y, int p, bool edge)
{
    const int r = 16 * y + 2 * p;
    return {r < height ? r : height - 1 - int(edge), r + 1 < height ? r + 1 : height - 1, r >= height && edge};
}

// Row pair p of n consecutive MCUs of one MCU row from `mcu` on, all of them
// inside the width: 16 n pixels of each of the pair's source rows copied.
inline void copyClampedRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p,
                               bool edge, const ImageInfo &image, McuPosition mcu, int n)
{
    const RowPairRows rows = stagedRows(image.height, mcu.y, p, edge);
    const std::ptrdiff_t x0 = 64 * std::ptrdiff_t(mcu.x);
    std::memcpy(first, imageRow(image, pixels, rows.first) + x0, std::size_t(64) * n);
    std::memcpy(second, imageRow(image, pixels, rows.second) + x0, std::size_t(64) * n);
}

// The staging steps of the colour MCU-row kernels, one pixel at a time:
// staging rows hold 16 pixels per lane, lane after lane.
struct PlainStaging
{
    // Entry c = min(16 x + c, width - 1): the clamped image column of every
    // pixel of the MCU at column x.
    static void columnTable(int *table, int x, int width)
    {
        for (int c = 0; c < 16; ++c)
            table[c] = std::min(16 * x + c, width - 1);
    }

    // Row pair p of n consecutive MCUs of one MCU row from `mcu` on, all of
    // them inside the width, into the staging rows from their first lane on.
    static void loadMcuRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p,
                               bool edge, const ImageInfo &image, McuPosition mcu, int n)
    {
        copyClampedRowPair(first, second, pixels, p, edge, image, mcu, n);
    }

    // Row pair p of n MCUs, each from its own MCU row, through their column
    // tables (16 entries per MCU) into lanes 0..n - 1 of the staging rows.
    static void gatherMcuRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p,
                                 bool edge, const int *columns, const ImageInfo &image, const McuPosition *positions,
                                 int n)
    {
        for (int k = 0; k < n; ++k) {
            const RowPairRows rows = stagedRows(image.height, positions[k].y, p, edge);
            const std::uint8_t *u = imageRow(image, pixels, rows.first);
            const std::uint8_t *d = imageRow(image, pixels, rows.second);
            for (int c = 0; c < 16; ++c) {
                first[16 * k + c] = loadPixel(u, columns[16 * k + c]);
                second[16 * k + c] = loadPixel(d, columns[16 * k + c]);
            }
        }
    }
};

// Row pair p of the `count` consecutive MCUs of one MCU row from
// `positions` on into the staging rows at the given lanes: those that end
// inside the width copied straight, the one past it (always the last)
// through its column table.
template <typename Staging>
void stageMcuRowPart(std::uint32_t *upper, std::uint32_t *lower, const std::uint8_t *pixels, int p, bool edge,
                     const ImageInfo &image, const McuPosition *positions, int count, const int *columns)
{
    int inside = 0;
    while (inside < count && 16 * positions[inside].x + 16 <= image.width)
        ++inside;
    if (inside > 0)
        Staging::loadMcuRowPair(upper, lower, pixels, p, edge, image, positions[0], inside);
    if (inside < count)
        Staging::gatherMcuRowPair(upper + 16 * inside, lower + 16 * inside, pixels, p, edge, columns + 16 * inside,
                                  image, positions + inside, count - inside);
}

// Colour MCUs (4:2:0, six blocks) of one item into lanes. Each lane group
// stages its two source rows per row pair pixel-major ([column][lane]), with
// rows and columns clamped, then converts all lanes side by side.
template <typename T, int L, bool Bgr, bool Fused, typename Stager, typename Staging = PlainStaging>
void transformMcus(const ImageInfo &image, const std::uint8_t *pixels, const McuPosition *positions, int count,
                   T *destination, const ColorTables &tables)
{
    const int width = image.width;
    const int height = image.height;
    // Staging rows of the other groups: 16 pixels per lane, lane after lane,
    // as the rows of a whole group lie in the image.
    alignas(64) std::uint32_t upper[16 * L];
    alignas(64) std::uint32_t lower[16 * L];
    const auto *upperBytes = reinterpret_cast<const std::uint8_t *>(upper);
    const auto *lowerBytes = reinterpret_cast<const std::uint8_t *>(lower);
    bool edge[L] = {};
    const int groups = (count + L - 1) / L;
    for (int g = 0; g < groups; ++g) {
        T *group = destination + std::ptrdiff_t(g) * 6 * 64 * L;
        const int filled = std::min(L, count - g * L);
        if (filled < L) {
            std::fill(upper, upper + 16 * L, 0u);
            std::fill(lower, lower + 16 * L, 0u);
        }
        const McuPosition &first = positions[g * L];
        const McuPosition &last = positions[g * L + filled - 1];
        // Whole groups on one MCU row inside the image are converted as one
        // run straight from the image rows.
        const auto wholeInside = [&](int k) {
            if (count - k * L < L)
                return false;
            const McuPosition &end = positions[k * L + L - 1];
            return end.y == first.y && 16 * end.x + 16 <= width;
        };
        if (16 * first.y + 16 <= height && wholeInside(g)) {
            int run = 1;
            while (g + run < groups && wholeInside(g + run))
                ++run;
            for (int p = 0; p < 8; ++p) {
                const int y0 = 16 * first.y + 2 * p;
                const std::ptrdiff_t x0 = 64 * std::ptrdiff_t(first.x);
                Stager::template convertRun<T, Bgr, Fused>(p, imageRow(image, pixels, y0) + x0,
                                                           imageRow(image, pixels, y0 + 1) + x0, run, group);
            }
            g += run - 1;
            continue;
        }
        // A group across MCU rows that reaches below the image takes the
        // table form lane by lane (never at one lane, where a group is one
        // MCU); one over three or more MCU rows gathers every lane through
        // its column table; the others copy straight what lies inside the
        // width. Only a group on one MCU row can meet the bottom edge, so
        // outside the table form the first MCU's pairs decide the edge form
        // for all lanes.
        const McuPosition *lanes = positions + g * L;
        int columns[16 * L];
        const bool tableGroup = L > 1 && first.y != last.y && 16 * last.y + 16 > height;
        const bool gathered = tableGroup || first.y + 1 < last.y;
        int leading = 0;
        while (leading < filled && lanes[leading].y == first.y)
            ++leading;
        for (int l = 0; l < filled; ++l)
            if (gathered || 16 * lanes[l].x + 16 > width)
                Staging::columnTable(columns + 16 * l, lanes[l].x, width);
        for (int p = 0; p < 8; ++p) {
            const bool edgePair = rowPairRows(height, first.y, p).edge;
            if (gathered) {
                Staging::gatherMcuRowPair(upper, lower, pixels, p, !(height & 1), columns, image, lanes, filled);
            } else {
                stageMcuRowPart<Staging>(upper, lower, pixels, p, edgePair, image, lanes, leading, columns);
                stageMcuRowPart<Staging>(upper + 16 * leading, lower + 16 * leading, pixels, p, false, image,
                                         lanes + leading, filled - leading, columns + 16 * leading);
            }
            if (tableGroup) {
                for (int l = 0; l < filled; ++l)
                    edge[l] = rowPairRows(height, lanes[l].y, p).edge;
                convertStagedRowPairTable<T, L, Bgr>(upper, lower, edge, filled, group, p, tables);
            } else if (edgePair) {
                Stager::template convertRun<T, Bgr, Fused, true>(p, upperBytes, lowerBytes, 1, group);
            } else {
                Stager::template convertRun<T, Bgr, Fused, false>(p, upperBytes, lowerBytes, 1, group);
            }
        }
    }
}

// Copies the 8 rows of `count` side-by-side grey MCUs (a multiple of L) of
// one MCU row, starting at `first`, into count / L lane groups,
// level-shifted.
template <int L>
struct PlainGreyRows
{
    template <typename T>
    static void run(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count, T *out)
    {
        const std::uint8_t *source = pixels + std::ptrdiff_t(8 * first.y) * bytesPerLine + 8 * std::ptrdiff_t(first.x);
        for (int g = 0; g < count / L; ++g, source += 8 * L, out += 64 * L) {
            const std::uint8_t *row = source;
            for (int r = 0; r < 8; ++r, row += bytesPerLine)
                for (int c = 0; c < 8; ++c)
                    for (int l = 0; l < L; ++l)
                        out[(8 * r + c) * L + l] = T(int(row[8 * l + c]) - 128);
        }
    }
};

// One grey block at pixel (x0, y0), level-shifted, into every step-th
// element from `out` on; columns and rows past the image repeat its last.
template <typename T>
inline void convertGrayEdgeBlock(const ImageInfo &image, const std::uint8_t *pixels, int x0, int y0, T *out, int step)
{
    for (int r = 0; r < 8; ++r) {
        const std::uint8_t *row = imageRow(image, pixels, std::min(y0 + r, image.height - 1));
        for (int c = 0; c < 8; ++c)
            out[(8 * r + c) * step] = T(int(row[std::min(x0 + c, image.width - 1)]) - 128);
    }
}

// Grey MCUs (one block each) into lanes. Runs of whole lane groups on one
// MCU row inside the image are copied straight; the group after a run, and
// any group that cannot run, goes MCU by MCU with columns and rows outside
// the image repeating the last ones.
template <typename T, int L, typename GreyRows = PlainGreyRows<L>>
void convertGrayMcus(const ImageInfo &image, const std::uint8_t *pixels, const McuPosition *positions, int count,
                     T *destination)
{
    const int width = image.width;
    const int height = image.height;
    int k = 0;
    while (k < count) {
        const McuPosition &mcu = positions[k];
        int run = 0;
        if (8 * mcu.y + 8 <= height)
            while (k + run + L <= count) {
                const McuPosition &last = positions[k + run + L - 1];
                if (last.y != mcu.y || 8 * last.x + 8 > width)
                    break;
                run += L;
            }
        if (run > 0) {
            GreyRows::run(pixels, image.bytesPerLine, mcu, run, destination + std::ptrdiff_t(k / L) * 64 * L);
            k += run;
            continue;
        }
        const int end = std::min(count, k + L);
        for (; k < end; ++k) {
            const McuPosition &edge = positions[k];
            convertGrayEdgeBlock(image, pixels, 8 * edge.x, 8 * edge.y,
                                 destination + std::ptrdiff_t(k / L) * 64 * L + (k % L), L);
        }
    }
}

// The grey walk's straight copy through a width's own kernels.
template <auto Grey16, auto Grey32>
struct LaneGroupGreyRows
{
    static void run(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                    std::int16_t *out)
    {
        Grey16(pixels, bytesPerLine, first, count, out);
    }

    static void run(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                    std::int32_t *out)
    {
        Grey32(pixels, bytesPerLine, first, count, out);
    }
};

// One pass of the accurate integer DCT over 8 values of one lane.

template <bool ColumnPass>
inline void dct8(const int d[8], int out[8])
{
    constexpr int shift = ColumnPass ? 15 : 11;
    constexpr int round = 1 << (shift - 1);
    const int tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
    const int tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
    const int tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
    const int tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
    const int tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const int tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    if (ColumnPass) {
        out[0] = (tmp10 + tmp11 + 2) >> 2;
        out[4] = (tmp10 - tmp11 + 2) >> 2;
    } else {
        out[0] = (tmp10 + tmp11) * 4;
        out[4] = (tmp10 - tmp11) * 4;
    }
    out[2] = (tmp12 * 4433 + tmp13 * 10703 + round) >> shift;
    out[6] = (tmp13 * 4433 - tmp12 * 10704 + round) >> shift;
    const int z1 = tmp4 + tmp7, z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    const int z5 = (z3 + z4) * 9633;
    out[7] = (tmp4 * 2446 - z1 * 7373 - z3 * 16069 + z5 + round) >> shift;
    out[5] = (tmp5 * 16819 - z2 * 20995 - z4 * 3196 + z5 + round) >> shift;
    out[3] = (tmp6 * 25172 - z2 * 20995 - z3 * 16069 + z5 + round) >> shift;
    out[1] = (tmp7 * 12299 - z1 * 7373 - z4 * 3196 + z5 + round) >> shift;
}

enum class QuantForm { AllOnes, Set32, Set16 };

template <QuantForm Form>
inline int quantize(int x, const QuantDivisors &q, int position)
{
    const int sign = x >> 31;
    const unsigned magnitude = unsigned((x ^ sign) - sign);
    unsigned result;
    if (Form == QuantForm::AllOnes) {
        result = (magnitude + 4) >> 3;
    } else if (Form == QuantForm::Set32) {
        const std::uint64_t product =
            std::uint64_t(magnitude + unsigned(q.correction32[position])) * q.reciprocal32[position];
        result = unsigned(product >> (32 + q.shift32[position]));
    } else {
        const unsigned u = (magnitude + q.correction16[position]) & 0xffffu;
        result = (((u * q.reciprocal16[position]) >> 16) * q.scale16[position]) >> 16;
    }
    return (int(result) ^ sign) - sign;
}

// DCT and quantisation of one lane group of blocks in place.
template <typename T, int L, QuantForm Form>
void dctBlockGroup(T *block, const QuantDivisors &q)
{
    alignas(64) int scratch[64 * L];
    for (int r = 0; r < 8; ++r) {
        for (int l = 0; l < L; ++l) {
            int d[8], out[8];
            for (int j = 0; j < 8; ++j)
                d[j] = block[(8 * r + j) * L + l];
            dct8<false>(d, out);
            for (int u = 0; u < 8; ++u)
                scratch[(8 * u + r) * L + l] = out[u];
        }
    }
    for (int u = 0; u < 8; ++u) {
        for (int l = 0; l < L; ++l) {
            int d[8], out[8];
            for (int j = 0; j < 8; ++j)
                d[j] = scratch[(8 * u + j) * L + l];
            dct8<true>(d, out);
            for (int v = 0; v < 8; ++v)
                block[(8 * v + u) * L + l] = T(quantize<Form>(out[v], q, 8 * v + u));
        }
    }
}

template <typename T, int L, QuantForm Form>
void dctGroups(int groups, const McuGeometry &geometry, const QuantDivisors *divisors, const int *componentQuant,
               T *buffer, int component)
{
    const McuComponent &c = geometry.components[component];
    const QuantDivisors &q = divisors[componentQuant[component]];
    for (int i = 0; i < groups; ++i) {
        for (int k = 0; k < c.blockCount; ++k) {
            T *block = buffer + (std::ptrdiff_t(i) * geometry.blocksPerMcu + c.firstBlock + k) * 64 * L;
            dctBlockGroup<T, L, Form>(block, q);
        }
    }
}

// Int16 vector widths use the 16-bit reciprocals, the others the 32-bit ones;
// both round the same way for the encoder's tables.
template <typename T, int L, bool Use16>
void forwardDct(int groups, const McuGeometry &geometry, const QuantDivisors *divisors, const int *componentQuant,
                T *buffer)
{
    for (int j = 0; j < int(geometry.components.size()); ++j) {
        const QuantDivisors &q = divisors[componentQuant[j]];
        if (q.allOnes && sizeof(T) == 2)
            dctGroups<T, L, QuantForm::AllOnes>(groups, geometry, divisors, componentQuant, buffer, j);
        else if (Use16 && !q.wide)
            dctGroups<T, L, QuantForm::Set16>(groups, geometry, divisors, componentQuant, buffer, j);
        else
            dctGroups<T, L, QuantForm::Set32>(groups, geometry, divisors, componentQuant, buffer, j);
    }
}

// Lanes back to plain blocks, plane by plane, through a width's plane
// kernel.
template <typename T, int L, void (*Plane)(std::int16_t *, const T *, int, int)>
void gatherPlanes(const McuGeometry &geometry, std::int16_t *slot, const T *work, int count)
{
    const int perMcu = geometry.blocksPerMcu;
    for (int g = 0; g * L < count; ++g)
        for (int b = 0; b < perMcu; ++b)
            Plane(slot + (std::ptrdiff_t(g) * L * perMcu + b) * 64, work + (std::ptrdiff_t(g) * perMcu + b) * 64 * L,
                  perMcu, count - g * L);
}

// Lanes back to plain 16-bit blocks, MCU after MCU.
template <typename T, int L>
void gatherBlocks(const McuGeometry &geometry, std::int16_t *slot, const T *work, int count)
{
    const int perMcu = geometry.blocksPerMcu;
    for (int k = 0; k < count; ++k) {
        const int g = k / L;
        const int l = k % L;
        for (const McuComponent &c : geometry.components) {
            for (int b = c.firstBlock; b < c.firstBlock + c.blockCount; ++b) {
                const T *in = work + (std::ptrdiff_t(g) * perMcu + b) * 64 * L + l;
                std::int16_t *out = slot + (std::ptrdiff_t(k) * perMcu + b) * 64;
                for (int i = 0; i < 64; ++i)
                    out[i] = std::int16_t(in[i * L]);
            }
        }
    }
}

} // namespace
} // namespace Jpeg

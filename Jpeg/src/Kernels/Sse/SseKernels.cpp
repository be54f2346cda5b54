/*
 * SSE kernels for colour and grey conversion, the forward DCT and the gather of finished blocks.
 * DctOps and ColorOps adapt 128-bit intrinsics to shared lane templates. Colour conversion runs
 * transformMcus with SseStager, which transposes the pixel rows of adjacent MCUs into pixel-major
 * order (eight lanes for 16-bit output, four for 32-bit) and calls convertRun for each run of row
 * pairs. convertRun dispatches through a [Bgr][Fused][Edge] table of the sixteen out-of-line
 * row-pair functions. Grey input goes through lane-group converters, and gatherPlane16 and
 * gatherPlane32 transpose the lane-interleaved planes back into one 64-coefficient block per MCU.
 */
#include "Kernels/KernelEntries.h"
#include "Kernels/ColorInt16Lanes.h"
#include "Kernels/ColorInt32Lanes.h"
#include "Kernels/DctInt16Lanes.h"
#include "Kernels/GreyInt16Lanes.h"
#include "Kernels/LaneKernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Jpeg::Sse {

namespace {

// Vector operations of the 16-bit DCT at this width.
struct DctOps
{
    using Vector = __m128i;
    // Eight 16-bit lanes per 128-bit vector.
    static constexpr int lanes = 8;
    static Vector load(const std::int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const Vector *>(p)); }
    static void store(std::int16_t *p, Vector v) { _mm_storeu_si128(reinterpret_cast<Vector *>(p), v); }
    static Vector add16(Vector a, Vector b) { return _mm_add_epi16(a, b); }
    static Vector sub16(Vector a, Vector b) { return _mm_sub_epi16(a, b); }
    static Vector add32(Vector a, Vector b) { return _mm_add_epi32(a, b); }
    template <int N>
    static Vector slli16(Vector a) { return _mm_slli_epi16(a, N); }
    template <int N>
    static Vector srli16(Vector a) { return _mm_srli_epi16(a, N); }
    template <int N>
    static Vector srai32(Vector a) { return _mm_srai_epi32(a, N); }
    static Vector unpacklo16(Vector a, Vector b) { return _mm_unpacklo_epi16(a, b); }
    static Vector unpackhi16(Vector a, Vector b) { return _mm_unpackhi_epi16(a, b); }
    // Multiplies 16-bit pairs and adds each two adjacent products into one 32-bit lane.
    static Vector madd(Vector a, Vector b) { return _mm_madd_epi16(a, b); }
    static Vector packs32(Vector a, Vector b) { return _mm_packs_epi32(a, b); }
    static Vector set1x16(std::int16_t v) { return _mm_set1_epi16(v); }
    static Vector set1x32(int v) { return _mm_set1_epi32(v); }
    static Vector abs16(Vector a) { return _mm_abs_epi16(a); }
    // Returns a negated, kept or zeroed where b is negative, positive or zero.
    static Vector sign16(Vector a, Vector b) { return _mm_sign_epi16(a, b); }
    // Unsigned 16 x 16 multiply keeping the high 16 bits of each product.
    static Vector mulhiu16(Vector a, Vector b) { return _mm_mulhi_epu16(a, b); }
};

// Four 32-bit values of a and four of b shifted right (arithmetic) by 16 or
// by 18 and packed to eight 16-bit values with signed saturation, a first.
// The colour sums always land in 16-bit range, so saturation never acts.
inline __m128i oddLanes16(__m128i a, __m128i b)
{
    return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}
inline __m128i descalePack18(__m128i a, __m128i b)
{
    return _mm_packs_epi32(_mm_srai_epi32(a, 18), _mm_srai_epi32(b, 18));
}

// Vector operations of the colour conversion at this width.
struct ColorOps
{
    using Vector = __m128i;
    // The 16-bit lane count; 32-bit output runs at half of it, as SseStager::convert checks.
    static constexpr int lanes = 8;
    static Vector load32(const std::uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const Vector *>(p)); }
    static void store16(std::int16_t *p, Vector v) { _mm_storeu_si128(reinterpret_cast<Vector *>(p), v); }
    static void store32(std::int32_t *p, Vector v) { _mm_storeu_si128(reinterpret_cast<Vector *>(p), v); }
    static Vector and32(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static Vector add16(Vector a, Vector b) { return _mm_add_epi16(a, b); }
    static Vector add32(Vector a, Vector b) { return _mm_add_epi32(a, b); }
    template <int N>
    static Vector slli32(Vector a) { return _mm_slli_epi32(a, N); }
    template <int N>
    static Vector srli32(Vector a) { return _mm_srli_epi32(a, N); }
    template <int N>
    static Vector srai32(Vector a) { return _mm_srai_epi32(a, N); }
    static Vector madd(Vector a, Vector b) { return _mm_madd_epi16(a, b); }
    static Vector mullo32(Vector a, Vector b) { return _mm_mullo_epi32(a, b); }
    static Vector set1x32(int v) { return _mm_set1_epi32(v); }
    // Two vectors of 32-bit lanes to one of 16-bit lanes, in lane order.
    static Vector packOrdered(Vector a, Vector b) { return _mm_packs_epi32(a, b); }
    static Vector narrowBy16(Vector a, Vector b) { return oddLanes16(a, b); }
    static Vector narrowBy18(Vector a, Vector b) { return descalePack18(a, b); }
    // Takes per-channel sums of four pixels: the rounding term is 4 * 32767 = 131068 plus bias,
    // and the shift by 18 divides by 4 * 65536, averaging the four while descaling.
    static Vector crFused32(Vector sr, Vector sg, Vector sb, int bias)
    {
        return srai32<18>(crSum(sr, sg, sb, 131068 + bias));
    }
    // One pixel: rounding 32767 plus a, then a shift by 16.
    static Vector crPerPixel32(Vector r, Vector g, Vector b, int a) { return srai32<16>(crSum(r, g, b, 32767 + a)); }
    // 32768 r - 27439 g - 5329 b plus the rounding term, the same weights as the scalar Cr tables.
    // The weights sum to zero, so a grey pixel of any value gives just the rounding term before
    // the shift, for example (32767 + a) >> 16 per pixel.
    static Vector crSum(Vector r, Vector g, Vector b, int round)
    {
        return add32(add32(slli32<15>(r), mullo32(g, set1x32(-27439))),
                     add32(mullo32(b, set1x32(-5329)), set1x32(round)));
    }
};

template <bool Aligned>
inline __m128i loadPixels(const __m128i *p)
{
    // The aligned load needs a 16-byte-aligned address; transposeLanes8x16 checks this before
    // choosing it.
    return Aligned ? _mm_load_si128(p) : _mm_loadu_si128(p);
}

// Four rows of four 32-bit pixels, `rowStep` vectors apart, transposed:
// element k of every row goes to the vector `k * outStep` from `out`.
template <bool Aligned>
inline void transposeTile4x4(const __m128i *rows, int rowStep, __m128i *out, int outStep)
{
    // After the 32-bit and 64-bit unpacks, the vector at out + k * outStep holds element k of rows
    // 0..3 in row order; the third store, for example, collects element 2 of each row.
    const __m128i r0 = loadPixels<Aligned>(rows), r1 = loadPixels<Aligned>(rows + rowStep);
    const __m128i r2 = loadPixels<Aligned>(rows + 2 * rowStep), r3 = loadPixels<Aligned>(rows + 3 * rowStep);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
    _mm_storeu_si128(out, _mm_unpacklo_epi64(t0, t2));
    _mm_storeu_si128(out + outStep, _mm_unpackhi_epi64(t0, t2));
    _mm_storeu_si128(out + 2 * outStep, _mm_unpacklo_epi64(t1, t3));
    _mm_storeu_si128(out + 3 * outStep, _mm_unpackhi_epi64(t1, t3));
}

// Rows of 16 pixels (four vectors) of eight lanes into sixteen rows of eight
// (two vectors), tile by tile.
template <bool Aligned>
void transposeTiles8x16(std::uint32_t *out, const std::uint8_t *source)
{
    // source is eight lanes of 64 bytes (four vectors, 16 pixels). out is 16 pixel columns of two
    // vectors each, lanes 0..3 then 4..7. The tile at (lane, column) reads from vector 4 * lane +
    // column / 4 and writes pixel column + k to vector 2 * (column + k) + lane / 4.
    const auto *rows = reinterpret_cast<const __m128i *>(source);
    auto *columns = reinterpret_cast<__m128i *>(out);
    for (int lane = 0; lane < 8; lane += 4)
        for (int column = 0; column < 16; column += 4)
            transposeTile4x4<Aligned>(rows + 4 * lane + column / 4, 4, columns + 2 * column + lane / 4, 2);
}

// L MCUs x 16 pixels to pixel-major order in 4 x 4 tiles.
template <int L>
struct SseStager
{
    // L = 8 stages through loadRowPixels8, which checks alignment; L = 4 through the four-lane
    // transpose, which always loads unaligned.
    static void run(const std::uint8_t *source, std::uint32_t *staging)
    {
        static_assert(L == 4 || L == 8, "the 128-bit lane counts");
        if constexpr (L == 4)
            transposePixels4x16(staging, source);
        else
            loadRowPixels8(staging, source);
    }

    template <typename T, bool Bgr, bool Fused>
    static void convert(const std::uint32_t *upper, const std::uint32_t *lower, const std::uint32_t *lumaTop, T *group,
                        int p)
    {
        // The dedicated kernels serve 16-bit output at eight lanes and 32-bit output at four; any
        // other pairing falls back to the generic staged converter.
        if constexpr (sizeof(T) == 2 && L == ColorOps::lanes)
            ColorInt16Lanes<ColorOps, Bgr, Fused>::convert(upper, lower, lumaTop, group, p);
        else if constexpr (sizeof(T) == 4 && L == ColorOps::lanes / 2)
            ColorInt32Lanes<ColorOps, Bgr, Fused>::convert(upper, lower, lumaTop, group, p);
        else
            convertStagedRowPair<T, L, Bgr, Fused>(upper, lower, lumaTop, group, p);
    }

    // Defined further down, after the sixteen named row-pair functions its tables refer to.
    template <typename T, bool Bgr, bool Fused, bool Edge = false>
    static void convertRun(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, T *out);
};

// 16-bit row-pair runs stage eight lanes here, and 32-bit runs below stage four.
template <bool Bgr, bool Fused, bool Edge>
void rowPairInt16(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                  std::int16_t *out)
{
    convertRowPairRun<SseStager<8>, std::int16_t, 8, Bgr, Fused, Edge>(p, first, second, groups, out);
}

template <bool Bgr, bool Fused, bool Edge>
void rowPairInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                  std::int32_t *out)
{
    convertRowPairRun<SseStager<4>, std::int32_t, 4, Bgr, Fused, Edge>(p, first, second, groups, out);
}

// The staging steps of the colour MCU-row kernels at this width: whole
// MCUs inside the width are copied by the named row-pair load.
struct SseStaging : PlainStaging
{
    // The qualified name reaches the namespace-scope loadMcuRowPair, which takes a pointer, so the
    // by-value position is passed by address and only that one position is read.
    static void loadMcuRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p,
                               bool edge, const ImageInfo &image, McuPosition mcu, int n)
    {
        Sse::loadMcuRowPair(first, second, pixels, p, edge, image, &mcu, n);
    }
};

} // namespace

// Sixteen non-template entry points, one per layout, chroma mode, edge case and element width,
// give convertRun's tables plain function addresses.
void transformRowPairRgbxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                               std::int16_t *out)
{
    rowPairInt16<false, true, false>(p, first, second, groups, out);
}

void transformRowPairRgbxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                  std::int16_t *out)
{
    rowPairInt16<false, false, false>(p, first, second, groups, out);
}

void transformRowPairBgrxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                               std::int16_t *out)
{
    rowPairInt16<true, true, false>(p, first, second, groups, out);
}

void transformRowPairBgrxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                  std::int16_t *out)
{
    rowPairInt16<true, false, false>(p, first, second, groups, out);
}

void transformEdgeRowPairRgbxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                   std::int16_t *out)
{
    rowPairInt16<false, true, true>(p, first, second, groups, out);
}

void transformEdgeRowPairRgbxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                      std::int16_t *out)
{
    rowPairInt16<false, false, true>(p, first, second, groups, out);
}

void transformEdgeRowPairBgrxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                   std::int16_t *out)
{
    rowPairInt16<true, true, true>(p, first, second, groups, out);
}

void transformEdgeRowPairBgrxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                      std::int16_t *out)
{
    rowPairInt16<true, false, true>(p, first, second, groups, out);
}

void transformRowPairRgbxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                    std::int32_t *out)
{
    rowPairInt32<false, true, false>(p, first, second, groups, out);
}

void transformRowPairRgbxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                       std::int32_t *out)
{
    rowPairInt32<false, false, false>(p, first, second, groups, out);
}

void transformRowPairBgrxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                    std::int32_t *out)
{
    rowPairInt32<true, true, false>(p, first, second, groups, out);
}

void transformRowPairBgrxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                       std::int32_t *out)
{
    rowPairInt32<true, false, false>(p, first, second, groups, out);
}

void transformEdgeRowPairRgbxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                        std::int32_t *out)
{
    rowPairInt32<false, true, true>(p, first, second, groups, out);
}

void transformEdgeRowPairRgbxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                           std::int32_t *out)
{
    rowPairInt32<false, false, true>(p, first, second, groups, out);
}

void transformEdgeRowPairBgrxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                        std::int32_t *out)
{
    rowPairInt32<true, true, true>(p, first, second, groups, out);
}

void transformEdgeRowPairBgrxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                           std::int32_t *out)
{
    rowPairInt32<true, false, true>(p, first, second, groups, out);
}

template <int L>
template <typename T, bool Bgr, bool Fused, bool Edge>
void SseStager<L>::convertRun(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, T *out)
{
    // Bools index as 0 or 1, so Bgr true, Fused false, Edge true picks
    // transformEdgeRowPairBgrxPerPixelInt32. Each entry ends in the same convertRowPairRun as the
    // fallback below, reached through one named function per combination.
    if constexpr (sizeof(T) == 4 && L == 4) {
        using Converter = void (*)(int, const std::uint8_t *, const std::uint8_t *, int, std::int32_t *);
        constexpr Converter converters[2][2][2] = {
            {{transformRowPairRgbxPerPixelInt32, transformEdgeRowPairRgbxPerPixelInt32},
             {transformRowPairRgbxFusedInt32, transformEdgeRowPairRgbxFusedInt32}},
            {{transformRowPairBgrxPerPixelInt32, transformEdgeRowPairBgrxPerPixelInt32},
             {transformRowPairBgrxFusedInt32, transformEdgeRowPairBgrxFusedInt32}}};
        converters[Bgr][Fused][Edge](p, first, second, groups, out);
    } else if constexpr (sizeof(T) == 2 && L == 8) {
        using Converter = void (*)(int, const std::uint8_t *, const std::uint8_t *, int, std::int16_t *);
        constexpr Converter converters[2][2][2] = {
            {{transformRowPairRgbxPerPixel, transformEdgeRowPairRgbxPerPixel},
             {transformRowPairRgbxFused, transformEdgeRowPairRgbxFused}},
            {{transformRowPairBgrxPerPixel, transformEdgeRowPairBgrxPerPixel},
             {transformRowPairBgrxFused, transformEdgeRowPairBgrxFused}}};
        converters[Bgr][Fused][Edge](p, first, second, groups, out);
    } else {
        // Element and lane pairings the tables do not cover, such as 32-bit output at eight lanes,
        // run the shared template directly.
        convertRowPairRun<SseStager<L>, T, L, Bgr, Fused, Edge>(p, first, second, groups, out);
    }
}

// Only *mcu is read; n and the rest pass through to copyClampedRowPair.
void loadMcuRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p, bool edge,
                    const ImageInfo &image, const McuPosition *mcu, int n)
{
    copyClampedRowPair(first, second, pixels, p, edge, image, *mcu, n);
}

// Geometry is ignored by each of these eight kernels; each call fetches the tables from
// colorTables(). This one is Rgbx with fused chroma at eight 16-bit lanes.
void transformMcuRowsRgbxFusedInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                    const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 8, false, true, SseStager<8>, SseStaging>(image, pixels, positions, count, destination,
                                                              colorTables());
}

void transformMcuRowsRgbxPerPixelInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                       const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 8, false, false, SseStager<8>, SseStaging>(image, pixels, positions, count, destination,
                                                               colorTables());
}

void transformMcuRowsBgrxFusedInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                    const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 8, true, true, SseStager<8>, SseStaging>(image, pixels, positions, count, destination,
                                                             colorTables());
}

void transformMcuRowsBgrxPerPixelInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                       const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 8, true, false, SseStager<8>, SseStaging>(image, pixels, positions, count, destination,
                                                              colorTables());
}

void transformMcuRowsRgbxFusedInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                    const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 4, false, true, SseStager<4>, SseStaging>(image, pixels, positions, count, destination,
                                                              colorTables());
}

// Passes Bgr false and Fused false at four 32-bit lanes.
void transformMcuRowsInt32K1(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                             const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 4, false, false, SseStager<4>, SseStaging>(image, pixels, positions, count, destination,
                                                               colorTables());
}

// Passes Bgr true and Fused true at four 32-bit lanes.
void transformMcuRowsInt32K2(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                             const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 4, true, true, SseStager<4>, SseStaging>(image, pixels, positions, count, destination,
                                                             colorTables());
}

// Passes Bgr true and Fused false at four 32-bit lanes.
void transformMcuRowsInt32K3(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                             const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 4, true, false, SseStager<4>, SseStaging>(image, pixels, positions, count, destination,
                                                              colorTables());
}

// Every vector read lies a multiple of 16 bytes from source, so this single test decides the load
// kind for all of them.
void transposeLanes8x16(std::uint32_t *out, const std::uint8_t *source)
{
    if (reinterpret_cast<std::uintptr_t>(source) % 16 == 0)
        transposeTiles8x16<true>(out, source);
    else
        transposeTiles8x16<false>(out, source);
}

// A row of eight adjacent MCUs is eight lanes of sixteen pixels, 64 bytes
// apart: its load into pixel columns is that transpose.
void loadRowPixels8(std::uint32_t *out, const std::uint8_t *source) { transposeLanes8x16(out, source); }

// Four lanes of 16 pixels: tile k reads vector k of each lane (pixels 4k..4k + 3) and writes pixel
// 4k + i to vector 4k + i, so out holds 16 vectors, one per pixel, with four lanes each. Loads are
// always unaligned.
void transposePixels4x16(std::uint32_t *out, const std::uint8_t *source)
{
    const auto *rows = reinterpret_cast<const __m128i *>(source);
    auto *columns = reinterpret_cast<__m128i *>(out);
    for (int k = 0; k < 4; ++k)
        transposeTile4x4<false>(rows + k, 4, columns + 4 * k, 1);
}

void convertGrayLaneGroups16(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int16_t *out)
{
    GreyInt16Rows<8>::run(pixels, bytesPerLine, first, count, out);
}

void convertGrayLaneGroups32(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int32_t *out)
{
    // Grey is one byte per pixel, so MCU (x, y) starts 8y lines down and 8x bytes across.
    const std::uint8_t *source = pixels + std::ptrdiff_t(8 * first.y) * bytesPerLine + 8 * std::ptrdiff_t(first.x);
    const __m128i shift = _mm_set1_epi32(128);
    // Only whole groups of four MCUs are converted: a count of 10 writes two groups and leaves the
    // last two MCUs untouched.
    for (int g = 0; g < count / 4; ++g) {
        const std::uint8_t *row = source + std::ptrdiff_t(g) * 32;
        // Each group is 64 positions of four 32-bit lanes, 256 values; its MCUs lie 8 bytes apart
        // in each row.
        std::int32_t *group = out + std::ptrdiff_t(g) * 64 * 4;
        for (int r = 0; r < 8; ++r, row += bytesPerLine)
            for (int h = 0; h < 2; ++h) {
                // Columns 4h .. 4h + 3 of the four MCUs, one MCU per vector.
                __m128i v[4];
                for (int m = 0; m < 4; ++m) {
                    std::int32_t bytes;
                    std::memcpy(&bytes, row + 8 * m + 4 * h, 4);
                    // Widens four pixels to 32 bits and subtracts 128 so they are centred on zero.
                    v[m] = _mm_sub_epi32(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)), shift);
                }
                const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpackhi_epi32(v[0], v[1]);
                const __m128i t2 = _mm_unpacklo_epi32(v[2], v[3]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
                const __m128i columns[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                                            _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
                // Position 8r + 4h + c holds that pixel of all four MCUs, MCU m in lane m; r = 2,
                // h = 1, c = 3 is position 23.
                for (int c = 0; c < 4; ++c)
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(group + (8 * r + 4 * h + c) * 4), columns[c]);
            }
    }
}

void gatherPlane16(std::int16_t *block, const std::int16_t *plane, int stride, int n)
{
    // plane is position-major with eight 16-bit lanes, one MCU per lane: 64 vectors, with row r at
    // vectors 8r..8r + 7. Only the first min(8, n) MCUs are stored, n of zero or less stores
    // nothing, and MCU m's block starts stride * 64 values after MCU m - 1's.
    const int lanes = std::min(8, n);
    const auto *in = reinterpret_cast<const __m128i *>(plane);
    for (int r = 0; r < 8 && lanes > 0; ++r) {
        const __m128i *v = in + 8 * r;
        const __m128i a0 = _mm_unpacklo_epi16(_mm_loadu_si128(v + 0), _mm_loadu_si128(v + 1));
        const __m128i a1 = _mm_unpackhi_epi16(_mm_loadu_si128(v + 0), _mm_loadu_si128(v + 1));
        const __m128i a2 = _mm_unpacklo_epi16(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
        const __m128i a3 = _mm_unpackhi_epi16(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
        const __m128i a4 = _mm_unpacklo_epi16(_mm_loadu_si128(v + 4), _mm_loadu_si128(v + 5));
        const __m128i a5 = _mm_unpackhi_epi16(_mm_loadu_si128(v + 4), _mm_loadu_si128(v + 5));
        const __m128i a6 = _mm_unpacklo_epi16(_mm_loadu_si128(v + 6), _mm_loadu_si128(v + 7));
        const __m128i a7 = _mm_unpackhi_epi16(_mm_loadu_si128(v + 6), _mm_loadu_si128(v + 7));
        // The 16-, 32- and 64-bit unpack stages complete an 8 x 8 transpose, so rows[m] ends up as
        // row r of MCU m's block.
        const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
        const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
        const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
        const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
        const __m128i rows[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4),
                                 _mm_unpacklo_epi64(b1, b5), _mm_unpackhi_epi64(b1, b5),
                                 _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                                 _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
        for (int m = 0; m < lanes; ++m)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block + std::ptrdiff_t(m) * stride * 64 + 8 * r), rows[m]);
    }
}

void gatherPlane32(std::int16_t *block, const std::int32_t *plane, int stride, int n)
{
    // The same layout at four 32-bit lanes: row r's eight positions span eight vectors, split into
    // halves h of four positions, each transposed 4 x 4 so that half[h][m] holds four values of
    // MCU m.
    const int lanes = std::min(4, n);
    const auto *in = reinterpret_cast<const __m128i *>(plane);
    // The low 16 bits of each value, sign-extended, so the pack keeps them.
    const auto low16 = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
    for (int r = 0; r < 8 && lanes > 0; ++r) {
        __m128i half[2][4];
        for (int h = 0; h < 2; ++h) {
            const __m128i *v = in + 8 * r + 4 * h;
            const __m128i t0 = _mm_unpacklo_epi32(_mm_loadu_si128(v + 0), _mm_loadu_si128(v + 1));
            const __m128i t1 = _mm_unpackhi_epi32(_mm_loadu_si128(v + 0), _mm_loadu_si128(v + 1));
            const __m128i t2 = _mm_unpacklo_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
            const __m128i t3 = _mm_unpackhi_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
            half[h][0] = _mm_unpacklo_epi64(t0, t2);
            half[h][1] = _mm_unpackhi_epi64(t0, t2);
            half[h][2] = _mm_unpacklo_epi64(t1, t3);
            half[h][3] = _mm_unpackhi_epi64(t1, t3);
        }
        // The two halves of MCU m pack into one row of eight 16-bit coefficients.
        for (int m = 0; m < lanes; ++m)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block + std::ptrdiff_t(m) * stride * 64 + 8 * r),
                             _mm_packs_epi32(low16(half[0][m]), low16(half[1][m])));
    }
}

namespace {
using GreyRows = LaneGroupGreyRows<convertGrayLaneGroups16, convertGrayLaneGroups32>;
} // namespace

// Grey MCUs at eight 16-bit lanes through the lane-group converters; geometry is not read.
void convertMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination)
{
    convertGrayMcus<std::int16_t, 8, GreyRows>(image, pixels, positions, count, destination);
}

// Grey MCUs at four 32-bit lanes through the same converters.
void convertMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination)
{
    convertGrayMcus<std::int32_t, 4, GreyRows>(image, pixels, positions, count, destination);
}

// Picks one of four named kernels by layout and bit 0 of chromaFlag; other formats write nothing.
void transformMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int16_t *destination, int chromaFlag)
{
    const bool fused = chromaFlag & 1;
    if (image.format == Rgbx32)
        (fused ? transformMcuRowsRgbxFusedInt16 : transformMcuRowsRgbxPerPixelInt16)(image, pixels, geometry, positions,
                                                                                    count, destination);
    else if (image.format == Bgrx32)
        (fused ? transformMcuRowsBgrxFusedInt16 : transformMcuRowsBgrxPerPixelInt16)(image, pixels, geometry, positions,
                                                                                    count, destination);
}

// The same choice at 32 bits: Rgbx takes transformMcuRowsRgbxFusedInt32 or
// transformMcuRowsInt32K1, Bgrx takes transformMcuRowsInt32K2 or transformMcuRowsInt32K3.
void transformMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int32_t *destination, int chromaFlag)
{
    const bool fused = chromaFlag & 1;
    if (image.format == Rgbx32)
        (fused ? transformMcuRowsRgbxFusedInt32 : transformMcuRowsInt32K1)(image, pixels, geometry, positions, count,
                                                                          destination);
    else if (image.format == Bgrx32)
        (fused ? transformMcuRowsInt32K2 : transformMcuRowsInt32K3)(image, pixels, geometry, positions, count,
                                                                   destination);
}

void forwardDctInt16(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer)
{
    // The 16-bit lane kernel runs first; when it returns false, the shared forwardDct at eight
    // lanes, with its last template flag set, processes the buffer instead.
    if (!DctInt16Lanes<DctOps>::run(groups, geometry, divisors, componentQuant, buffer))
        forwardDct<std::int16_t, 8, true>(groups, geometry, divisors, componentQuant, buffer);
}

void forwardDctInt32(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer)
{
    // The 32-bit DCT has no dedicated kernel here and uses the shared template at four lanes.
    forwardDct<std::int32_t, 4, false>(groups, geometry, divisors, componentQuant, buffer);
}

void gatherBlocksInt16(const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work, int count)
{
    // Regathers blocks from lane planes, eight MCUs per plane for 16-bit work and four for 32-bit
    // below.
    gatherPlanes<std::int16_t, 8, gatherPlane16>(geometry, slot, work, count);
}

void gatherBlocksInt32(const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work, int count)
{
    gatherPlanes<std::int32_t, 4, gatherPlane32>(geometry, slot, work, count);
}

// Stores the high 16 bits of eight 32-bit values, arithmetically shifted: 0x00058000 becomes 5.
void oddLanes16(const std::int32_t *source, std::int16_t *destination)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(destination),
                     oddLanes16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 4))));
}

} // namespace Jpeg::Sse

namespace Jpeg {

// Shifts eight 32-bit values right by 18 and packs them, so 26214400 (4 * 65536 * 100) becomes
// 100. It lives in namespace Jpeg but uses the Sse helper.
void descaleToInt16x8(const std::int32_t *source, std::int16_t *destination)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(destination),
                     Sse::descalePack18(_mm_loadu_si128(reinterpret_cast<const __m128i *>(source)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i *>(source + 4))));
}

} // namespace Jpeg

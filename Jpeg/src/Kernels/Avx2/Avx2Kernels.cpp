/*
 * Provides the AVX2 versions of the colour and grey conversion, forward DCT and block-gathering
 * kernels, plus pointer-based wrappers around single-vector helpers. The conversion kernels write
 * lane groups: L MCUs side by side, each vector holding one sample position of all L MCUs, with 16
 * lanes for int16 output and 8 for int32. Colour rows are staged by loading or gathering two image
 * rows of 16 pixels per MCU, transposing them to pixel-major order, splitting channels, and
 * weighting them into four luma blocks and one Cb and one Cr block per MCU. gatherPlane16 and
 * gatherPlane32 turn lane groups back into one 64-value block per MCU.
 */
#include "Kernels/KernelEntries.h"
#include "Kernels/Avx2/Avx2VectorOps.h"
#include "Kernels/ColorInt32Lanes.h"
#include "Kernels/DctInt16Lanes.h"
#include "Kernels/GreyInt16Lanes.h"
#include "Kernels/LaneKernels.h"

#include <immintrin.h>

namespace Jpeg::Avx2 {

namespace {

// Eight rows of eight 32-bit values, `from` bytes apart, transposed into
// rows `to` bytes apart.
template <int From, int To>
inline __attribute__((always_inline)) void transposeTile(std::uint8_t *destination, const std::uint8_t *source)
{
    // Only the first 32 bytes of each source row are read, so a 64-byte stride takes eight of an
    // MCU's sixteen 4-byte pixels.
    __m256i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + From * i));
    transpose8x8InPlace(r);
    for (int j = 0; j < 8; ++j)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(destination + To * j), r[j]);
}

} // namespace

// Destination rows are 32 bytes apart, eight values each.
void transpose8x8Int32(std::uint8_t *destination, const std::uint8_t *source)
{
    transposeTile<64, 32>(destination, source);
}

void transpose8x8Int32Stride64(std::uint8_t *destination, const std::uint8_t *source)
{
    transposeTile<64, 64>(destination, source);
}

// Eight MCUs of 16 pixels (rows 64 bytes long) become 16 pixel rows of 32 bytes. Pixels 0..7 come
// from the first tile. Pixels 8..15 come from in + 32 and are written 256 bytes (eight rows)
// further on.
void convertBlockPair(std::uint8_t *out, const std::uint8_t *in)
{
    transposeTile<64, 32>(out, in);
    transposeTile<64, 32>(out + 256, in + 32);
}

// Sixteen MCUs of 16 pixels: each tile covers eight MCUs and eight pixels. in + 512 is MCU 8 and
// in + 32 is pixel 8. Output rows are 64 bytes (16 MCUs) long, so out + 32 holds MCUs 8..15 and
// out + 512 holds pixels 8..15.
void convertRowPair(std::uint8_t *out, const std::uint8_t *in)
{
    transposeTile<64, 64>(out, in);
    transposeTile<64, 64>(out + 32, in + 512);
    transposeTile<64, 64>(out + 512, in + 32);
    transposeTile<64, 64>(out + 544, in + 544);
}

namespace {

// Vector operations of the 16-bit DCT at this width.
struct DctOps
{
    using Vector = __m256i;
    // lanes counts 16-bit elements per vector; the struct is handed to DctInt16Lanes as its
    // operation set.
    static constexpr int lanes = 16;
    static Vector load(const std::int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const Vector *>(p)); }
    static void store(std::int16_t *p, Vector v) { _mm256_storeu_si256(reinterpret_cast<Vector *>(p), v); }
    static Vector add16(Vector a, Vector b) { return _mm256_add_epi16(a, b); }
    static Vector sub16(Vector a, Vector b) { return _mm256_sub_epi16(a, b); }
    static Vector add32(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    template <int N>
    static Vector slli16(Vector a) { return _mm256_slli_epi16(a, N); }
    template <int N>
    static Vector srli16(Vector a) { return _mm256_srli_epi16(a, N); }
    template <int N>
    static Vector srai32(Vector a) { return _mm256_srai_epi32(a, N); }
    static Vector unpacklo16(Vector a, Vector b) { return _mm256_unpacklo_epi16(a, b); }
    static Vector unpackhi16(Vector a, Vector b) { return _mm256_unpackhi_epi16(a, b); }
    // Multiplies 16-bit pairs and adds each pair of adjacent products into one 32-bit lane.
    static Vector madd(Vector a, Vector b) { return _mm256_madd_epi16(a, b); }
    static Vector packs32(Vector a, Vector b) { return _mm256_packs_epi32(a, b); }
    static Vector set1x16(std::int16_t v) { return _mm256_set1_epi16(v); }
    static Vector set1x32(int v) { return _mm256_set1_epi32(v); }
    static Vector abs16(Vector a) { return _mm256_abs_epi16(a); }
    static Vector sign16(Vector a, Vector b) { return _mm256_sign_epi16(a, b); }
    // Keeps the high 16 bits of the unsigned 16 x 16 products.
    static Vector mulhiu16(Vector a, Vector b) { return _mm256_mulhi_epu16(a, b); }
};

// Vector operations of the colour conversion at this width.
struct ColorOps
{
    using Vector = __m256i;
    // The int32 paths use lanes / 2 = 8 MCUs per group.
    static constexpr int lanes = 16;
    static Vector load32(const std::uint32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const Vector *>(p)); }
    static void store16(std::int16_t *p, Vector v) { _mm256_storeu_si256(reinterpret_cast<Vector *>(p), v); }
    static void store32(std::int32_t *p, Vector v) { _mm256_storeu_si256(reinterpret_cast<Vector *>(p), v); }
    static Vector and32(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector add16(Vector a, Vector b) { return _mm256_add_epi16(a, b); }
    static Vector add32(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    template <int N>
    static Vector slli32(Vector a) { return _mm256_slli_epi32(a, N); }
    template <int N>
    static Vector srli32(Vector a) { return _mm256_srli_epi32(a, N); }
    template <int N>
    static Vector srai32(Vector a) { return _mm256_srai_epi32(a, N); }
    static Vector madd(Vector a, Vector b) { return _mm256_madd_epi16(a, b); }
    static Vector mullo32(Vector a, Vector b) { return _mm256_mullo_epi32(a, b); }
    static Vector set1x32(int v) { return _mm256_set1_epi32(v); }
    // Two vectors of 32-bit lanes to one of 16-bit lanes, in lane order.
    static Vector packOrdered(Vector a, Vector b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }
    // The arithmetic shift keeps the top bits of each 32-bit sum (0x12345678 >> 16 = 0x1234)
    // before the saturating, order-restoring pack; narrowBy18 drops two more bits.
    static Vector narrowBy16(Vector a, Vector b) { return packOrdered(srai32<16>(a), srai32<16>(b)); }
    static Vector narrowBy18(Vector a, Vector b) { return packOrdered(srai32<18>(a), srai32<18>(b)); }
    // Forwards to the Avx2VectorOps functions so that templates reach them through ColorOps.
    static Vector crFused32(Vector sr, Vector sg, Vector sb, int bias) { return Avx2::crFused32(sr, sg, sb, bias); }
    static Vector crPerPixel32(Vector r, Vector g, Vector b, int a) { return Avx2::crPerPixel32(r, g, b, a); }
};

// Row pairs of 16 lanes of 16-bit samples: each pixel column of the 16 MCUs
// is split into 16-bit R, G and B lanes, then weighed by multiply-adds on
// channel interleaves.
template <bool Bgr, bool Fused>
struct ColorInt16Channels
{
    struct Channels
    {
        // Each holds one channel of 16 MCUs as 16-bit values.
        __m256i r, g, b;
    };

    // Pixel column c of the staged row (MCUs 0..15, 64 bytes).
    static Channels split(const std::uint32_t *column)
    {
        const __m256i first = splitChannels(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(column)));
        const __m256i second = splitChannels(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(column + 8)));
        // Bytes 0 and 2 of all 16 MCUs, then bytes 1 and 3.
        const __m256i even = _mm256_unpacklo_epi64(first, second);
        const __m256i odd = _mm256_unpackhi_epi64(first, second);
        // Widening zero-extends, so channels lie in 0..255; byte 3 of each pixel is never read.
        const __m256i byte0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(even));
        const __m256i byte2 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(even, 1));
        const __m256i byte1 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(odd));
        // For BGR input byte 0 is blue, so r and b swap.
        return Bgr ? Channels {byte2, byte1, byte0} : Channels {byte0, byte1, byte2};
    }

    static __m256i luma(const Channels &c) { return luma16(c.r, c.g, c.b); }

    static void store(std::int16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

    // p is the chroma row: it reads image rows 2p (upper) and 2p + 1 (lower) of each MCU and
    // writes luma rows 2p and 2p + 1 and chroma row p. lumaTop is compared only against lower.
    static void convert(const std::uint32_t *upper, const std::uint32_t *lower, const std::uint32_t *lumaTop,
                        std::int16_t *group, int p)
    {
        constexpr int L = 16;
        // When lower is passed as lumaTop, both luma rows take the lower row's values, while
        // chroma still uses the upper and lower pixels.
        const bool edge = lumaTop == lower;
        int bias = 1;
        // q walks the eight column pairs, and bias alternates 1, 2, 1, 2 along the row.
        for (int q = 0; q < 8; ++q, bias ^= 3) {
            const int c0 = 2 * q;
            // Each sample position holds L values, one per MCU, hence the * L.
            std::int16_t *yUpper = group + lumaPosition(2 * p, c0) * L;
            std::int16_t *yLower = group + lumaPosition(2 * p + 1, c0) * L;
            const Channels a = split(upper + c0 * L), b = split(upper + (c0 + 1) * L);
            const Channels c = split(lower + c0 * L), d = split(lower + (c0 + 1) * L);
            const __m256i lumaC = luma(c), lumaD = luma(d);
            store(yUpper, edge ? lumaC : luma(a));
            store(yUpper + L, edge ? lumaD : luma(b));
            store(yLower, lumaC);
            store(yLower + L, lumaD);
            __m256i cb, cr;
            if (Fused) {
                // Sums each channel over the 2 x 2 pixels before weighting; four 8-bit samples
                // total at most 1020.
                const __m256i sr = _mm256_add_epi16(_mm256_add_epi16(a.r, b.r), _mm256_add_epi16(c.r, d.r));
                const __m256i sg = _mm256_add_epi16(_mm256_add_epi16(a.g, b.g), _mm256_add_epi16(c.g, d.g));
                const __m256i sb = _mm256_add_epi16(_mm256_add_epi16(a.b, b.b), _mm256_add_epi16(c.b, d.b));
                cb = cbFused16(sr, sg, sb, bias);
                cr = crFused16(sr, sg, sb, bias);
            } else {
                // Starts from the bias, adds the four weighted pixels, then shifts by 2. A sum of
                // 10 gives 2 with bias 1 and 3 with bias 2, so rounding alternates between
                // neighbouring columns.
                cb = cr = _mm256_set1_epi16(std::int16_t(bias));
                for (const Channels *px : {&a, &b, &c, &d}) {
                    cb = _mm256_add_epi16(cb, cbPerPixel16(px->r, px->g, px->b));
                    cr = _mm256_add_epi16(cr, crPerPixel16(px->r, px->g, px->b));
                }
                cb = _mm256_srai_epi16(cb, 2);
                cr = _mm256_srai_epi16(cr, 2);
            }
            // Cb and Cr follow the four 64-position luma blocks, as blocks 4 and 5 at position 8p
            // + q.
            store(group + (4 * 64 + 8 * p + q) * L, cb);
            store(group + (5 * 64 + 8 * p + q) * L, cr);
        }
    }
};

// L MCUs (8 or 16) x 16 pixels to pixel-major order.
template <int L>
struct Avx2Stager
{
    // L = 8 uses the two-tile transpose into 32-byte pixel rows; L = 16 uses the four-tile one
    // into 64-byte rows.
    static void run(const std::uint8_t *source, std::uint32_t *staging)
    {
        if constexpr (L == 8)
            convertBlockPair(reinterpret_cast<std::uint8_t *>(staging), source);
        else
            convertRowPair(reinterpret_cast<std::uint8_t *>(staging), source);
    }

    template <typename T, bool Bgr, bool Fused>
    static void convert(const std::uint32_t *upper, const std::uint32_t *lower, const std::uint32_t *lumaTop, T *group,
                        int p)
    {
        // int16 with 16 lanes and int32 with 8 lanes take the vector paths; any other pairing uses
        // the generic staged converter.
        if constexpr (sizeof(T) == 2 && L == ColorOps::lanes)
            ColorInt16Channels<Bgr, Fused>::convert(upper, lower, lumaTop, group, p);
        else if constexpr (sizeof(T) == 4 && L == ColorOps::lanes / 2)
            ColorInt32Lanes<ColorOps, Bgr, Fused>::convert(upper, lower, lumaTop, group, p);
        else
            convertStagedRowPair<T, L, Bgr, Fused>(upper, lower, lumaTop, group, p);
    }

    template <typename T, bool Bgr, bool Fused, bool Edge = false>
    static void convertRun(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, T *out);
};

// Instantiates convertRowPairRun for int32 output with eight MCUs per group.
template <bool Bgr, bool Fused, bool Edge>
void rowPairInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                  std::int32_t *out)
{
    convertRowPairRun<Avx2Stager<8>, std::int32_t, 8, Bgr, Fused, Edge>(p, first, second, groups, out);
}

// Instantiates convertRowPairRun for int16 output with sixteen MCUs per group.
template <bool Bgr, bool Fused, bool Edge>
void rowPairInt16(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, std::int16_t *out)
{
    convertRowPairRun<Avx2Stager<16>, std::int16_t, 16, Bgr, Fused, Edge>(p, first, second, groups, out);
}

// The staging steps of the colour MCU-row kernels at this width.
struct Avx2Staging
{
    // Columns start at 16x, the first pixel of MCU column x. With width 40 and x = 2, entries are
    // 32..39 and then 39 eight times, so reads past the right edge repeat the last column.
    static void columnTable(int *table, int x, int width)
    {
        // Entries at or past the width select width - 1.
        const __m256i last = _mm256_set1_epi32(width - 1);
        const __m256i low = _mm256_add_epi32(_mm256_set1_epi32(16 * x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i high = _mm256_add_epi32(low, _mm256_set1_epi32(8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(table),
                            _mm256_blendv_epi8(low, last, _mm256_cmpgt_epi32(low, last)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(table + 8),
                            _mm256_blendv_epi8(high, last, _mm256_cmpgt_epi32(high, last)));
    }

    // Casts the staging rows to bytes and forwards to the free functions below.
    static void loadMcuRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p,
                               bool edge, const ImageInfo &image, McuPosition mcu, int n)
    {
        Avx2::loadMcuRowPair(reinterpret_cast<std::uint8_t *>(first), reinterpret_cast<std::uint8_t *>(second), pixels,
                             p, edge, image, mcu, n);
    }

    static void gatherMcuRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p,
                                 bool edge, const int *columns, const ImageInfo &image, const McuPosition *positions,
                                 int n)
    {
        Avx2::gatherMcuRowPair(reinterpret_cast<std::uint8_t *>(first), reinterpret_cast<std::uint8_t *>(second),
                               pixels, p, edge, columns, image, positions, n);
    }
};

// Built by this width's own builder on first use.
const ColorTables &avx2ColorTables()
{
    // This function-local static is built on the first call and shared by every later call.
    static const ColorTables tables = initColorTables();
    return tables;
}

} // namespace

// One named entry point per combination of channel order, chroma mode and edge handling;
// convertRun reaches them through an index table.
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

// The tables are indexed [Bgr][Fused][Edge], in the order of the template arguments, so each
// combination lands on its named entry point. Other type and width pairs go straight to
// convertRowPairRun.
template <int L>
template <typename T, bool Bgr, bool Fused, bool Edge>
void Avx2Stager<L>::convertRun(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, T *out)
{
    if constexpr (sizeof(T) == 4 && L == 8) {
        using Converter = void (*)(int, const std::uint8_t *, const std::uint8_t *, int, std::int32_t *);
        constexpr Converter converters[2][2][2] = {
            {{transformRowPairRgbxPerPixelInt32, transformEdgeRowPairRgbxPerPixelInt32},
             {transformRowPairRgbxFusedInt32, transformEdgeRowPairRgbxFusedInt32}},
            {{transformRowPairBgrxPerPixelInt32, transformEdgeRowPairBgrxPerPixelInt32},
             {transformRowPairBgrxFusedInt32, transformEdgeRowPairBgrxFusedInt32}}};
        converters[Bgr][Fused][Edge](p, first, second, groups, out);
    } else if constexpr (sizeof(T) == 2 && L == 16) {
        using Converter = void (*)(int, const std::uint8_t *, const std::uint8_t *, int, std::int16_t *);
        constexpr Converter converters[2][2][2] = {
            {{transformRowPairRgbxPerPixel, transformEdgeRowPairRgbxPerPixel},
             {transformRowPairRgbxFused, transformEdgeRowPairRgbxFused}},
            {{transformRowPairBgrxPerPixel, transformEdgeRowPairBgrxPerPixel},
             {transformRowPairBgrxFused, transformEdgeRowPairBgrxFused}}};
        converters[Bgr][Fused][Edge](p, first, second, groups, out);
    } else {
        convertRowPairRun<Avx2Stager<L>, T, L, Bgr, Fused, Edge>(p, first, second, groups, out);
    }
}

void loadMcuRowPair(std::uint8_t *first, std::uint8_t *second, const std::uint8_t *pixels, int p, bool edge,
                    const ImageInfo &image, McuPosition mcu, int n)
{
    // stagedRows picks the two image rows for row pair p of MCU row mcu.y, taking the edge flag
    // into account.
    const RowPairRows rows = stagedRows(image.height, mcu.y, p, edge);
    // Sixteen 4-byte pixels per MCU make 64 bytes, so MCU column x starts 64x bytes into the row.
    const std::ptrdiff_t x0 = 64 * std::ptrdiff_t(mcu.x);
    const std::uint8_t *u = imageRow(image, pixels, rows.first) + x0;
    const std::uint8_t *d = imageRow(image, pixels, rows.second) + x0;
    // Copies two 32-byte pieces per MCU, so n adjacent MCUs take 64n bytes from each of the two
    // rows.
    for (int i = 0; i < 2 * n; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(first + 32 * i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(u + 32 * i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(second + 32 * i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + 32 * i)));
    }
}

// Each MCU k takes the rows of its own position and 16 pixel indices from columns + 16k, so the
// MCUs need not be adjacent and columns may repeat.
void gatherMcuRowPair(std::uint8_t *first, std::uint8_t *second, const std::uint8_t *pixels, int p, bool edge,
                      const int *columns, const ImageInfo &image, const McuPosition *positions, int n)
{
    for (int k = 0; k < n; ++k) {
        const RowPairRows rows = stagedRows(image.height, positions[k].y, p, edge);
        const auto *u = reinterpret_cast<const int *>(imageRow(image, pixels, rows.first));
        const auto *d = reinterpret_cast<const int *>(imageRow(image, pixels, rows.second));
        for (int half = 0; half < 2; ++half) {
            const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(columns + 16 * k + 8 * half));
            // Scale 4 because indices count 4-byte pixels.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(first + 64 * k + 32 * half),
                                _mm256_i32gather_epi32(u, index, 4));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(second + 64 * k + 32 * half),
                                _mm256_i32gather_epi32(d, index, 4));
        }
    }
}

// Fills eight entries of every table per step, giving each channel's weighted contribution for all
// 256 byte values. bY adds a constant to its products. bCb and rCr share one row: the value
// shifted left by 15 plus a constant.
ColorTables initColorTables()
{
    ColorTables t;
    const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto store = [](std::int32_t *row, int i, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), v);
    };
    for (int i = 0; i < 256; i += 8) {
        const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(i), step);
        const auto times = [index](int weight) { return PixelsInt32<ColorOps>::times(index, weight); };
        const __m256i centred = _mm256_add_epi32(_mm256_slli_epi32(index, 15), _mm256_set1_epi32(8421375));
        store(t.rY, i, times(19595));
        store(t.gY, i, times(38470));
        store(t.bY, i, _mm256_add_epi32(times(7471), _mm256_set1_epi32(32768)));
        store(t.rCb, i, times(-11059));
        store(t.gCb, i, times(-21709));
        store(t.bCb, i, centred);
        store(t.rCr, i, centred);
        store(t.gCr, i, times(-27439));
        store(t.bCr, i, times(-5329));
    }
    return t;
}

// Template arguments: int32 output, eight MCUs per group, RGBX order, fused chroma, with this
// width's stager and staging steps.
void transformMcuRowsRgbxFusedInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                    const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 8, false, true, Avx2Stager<8>, Avx2Staging>(image, pixels, positions, count, destination,
                                                               avx2ColorTables());
}

void transformMcuRowsRgbxPerPixelInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                       const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 8, false, false, Avx2Stager<8>, Avx2Staging>(image, pixels, positions, count, destination,
                                                                avx2ColorTables());
}

void transformMcuRowsBgrxFusedInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                    const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 8, true, true, Avx2Stager<8>, Avx2Staging>(image, pixels, positions, count, destination,
                                                              avx2ColorTables());
}

void transformMcuRowsBgrxPerPixelInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                                       const McuPosition *positions, int count, std::int32_t *destination)
{
    transformMcus<std::int32_t, 8, true, false, Avx2Stager<8>, Avx2Staging>(image, pixels, positions, count, destination,
                                                               avx2ColorTables());
}

// Bit 0 of flags selects fused chroma (pixels summed, then weighted) over per-pixel weighting; the
// other bits are not read.
void transformMcuRowsRgbxInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                               const McuPosition *positions, int count, std::int32_t *destination, int flags)
{
    if (flags & 1)
        transformMcuRowsRgbxFusedInt32(image, pixels, geometry, positions, count, destination);
    else
        transformMcuRowsRgbxPerPixelInt32(image, pixels, geometry, positions, count, destination);
}

void transformMcuRowsBgrxInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                               const McuPosition *positions, int count, std::int32_t *destination, int flags)
{
    if (flags & 1)
        transformMcuRowsBgrxFusedInt32(image, pixels, geometry, positions, count, destination);
    else
        transformMcuRowsBgrxPerPixelInt32(image, pixels, geometry, positions, count, destination);
}

void convertGrayLaneGroups16(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int16_t *out)
{
    // Sixteen MCUs per group of 16-bit samples.
    GreyInt16Rows<16>::run(pixels, bytesPerLine, first, count, out);
}

void convertGrayLaneGroups32(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int32_t *out)
{
    // Grey MCUs are 8 x 8 one-byte pixels: first.y counts eight-row bands, and first.x counts
    // eight-byte columns.
    const std::uint8_t *source = pixels + std::ptrdiff_t(8 * first.y) * bytesPerLine + 8 * std::ptrdiff_t(first.x);
    const __m256i shift = _mm256_set1_epi32(128);
    // Only whole groups of eight MCUs are converted: a count of 20 converts 16 and leaves the last
    // four.
    for (int g = 0; g < count / 8; ++g) {
        // Eight adjacent MCUs span 64 bytes of one row, and each group writes 64 positions of
        // eight lanes.
        const std::uint8_t *row = source + std::ptrdiff_t(g) * 64;
        std::int32_t *group = out + std::ptrdiff_t(g) * 64 * 8;
        for (int r = 0; r < 8; ++r, row += bytesPerLine) {
            // One MCU's eight columns per vector, then columns to vectors.
            __m256i v[8];
            for (int m = 0; m < 8; ++m)
                v[m] = _mm256_sub_epi32(widenBytes(row + 8 * m), shift);
            transpose8x8InPlace(v);
            // After the transpose v[c] holds column c of all eight MCUs, stored at position 8r +
            // c.
            for (int c = 0; c < 8; ++c)
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(group + (8 * r + c) * 8), v[c]);
        }
    }
}

// plane holds 64 vectors, one per position, each covering 16 MCUs. Block m is written at block + m
// * stride * 64 for the first min(16, n) MCUs, and an n of 0 or less writes nothing.
void gatherPlane16(std::int16_t *block, const std::int16_t *plane, int stride, int n)
{
    const int lanes = std::min(16, n);
    const auto *in = reinterpret_cast<const __m256i *>(plane);
    // Per block row one 8 x 8 transpose in each 128-bit half: lanes 0-7 come
    // from the low halves, 8-15 from the high ones.
    for (int r = 0; r < 8 && lanes > 0; ++r) {
        // Vectors 8r..8r+7 are the eight columns of block row r.
        const __m256i *v = in + 8 * r;
        const __m256i a0 = _mm256_unpacklo_epi16(_mm256_loadu_si256(v + 0), _mm256_loadu_si256(v + 1));
        const __m256i a1 = _mm256_unpackhi_epi16(_mm256_loadu_si256(v + 0), _mm256_loadu_si256(v + 1));
        const __m256i a2 = _mm256_unpacklo_epi16(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
        const __m256i a3 = _mm256_unpackhi_epi16(_mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 3));
        const __m256i a4 = _mm256_unpacklo_epi16(_mm256_loadu_si256(v + 4), _mm256_loadu_si256(v + 5));
        const __m256i a5 = _mm256_unpackhi_epi16(_mm256_loadu_si256(v + 4), _mm256_loadu_si256(v + 5));
        const __m256i a6 = _mm256_unpacklo_epi16(_mm256_loadu_si256(v + 6), _mm256_loadu_si256(v + 7));
        const __m256i a7 = _mm256_unpackhi_epi16(_mm256_loadu_si256(v + 6), _mm256_loadu_si256(v + 7));
        const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
        const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
        const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
        const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
        // The 16-, 32- and 64-bit unpack stages transpose within each half. rows[m] low half holds
        // row r of MCU m, and its high half holds row r of MCU m + 8.
        const __m256i rows[8] = {_mm256_unpacklo_epi64(b0, b4), _mm256_unpackhi_epi64(b0, b4),
                                 _mm256_unpacklo_epi64(b1, b5), _mm256_unpackhi_epi64(b1, b5),
                                 _mm256_unpacklo_epi64(b2, b6), _mm256_unpackhi_epi64(b2, b6),
                                 _mm256_unpacklo_epi64(b3, b7), _mm256_unpackhi_epi64(b3, b7)};
        for (int m = 0; m < lanes; ++m) {
            const __m128i row = m < 8 ? _mm256_castsi256_si128(rows[m]) : _mm256_extracti128_si256(rows[m - 8], 1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block + std::ptrdiff_t(m) * stride * 64 + 8 * r), row);
        }
    }
}

void gatherPlane32(std::int16_t *block, const std::int32_t *plane, int stride, int n)
{
    // plane holds 64 vectors of eight 32-bit values, one per position; at most eight MCUs are
    // written.
    const int lanes = std::min(8, n);
    const auto *in = reinterpret_cast<const __m256i *>(plane);
    // Two block rows per step, stored as one 32-byte run per MCU.
    for (int t = 0; t < 4 && lanes > 0; ++t) {
        __m256i upper[8], lower[8];
        for (int c = 0; c < 8; ++c) {
            // Vectors 16t..16t+7 are the columns of block row 2t, and the next eight are those of
            // row 2t + 1. After transposing, upper[m] and lower[m] hold those rows of MCU m.
            upper[c] = _mm256_loadu_si256(in + 16 * t + c);
            lower[c] = _mm256_loadu_si256(in + 16 * t + 8 + c);
        }
        transpose8x8InPlace(upper);
        transpose8x8InPlace(lower);
        for (int m = 0; m < lanes; ++m) {
            // The low 16 bits of each value, sign-extended, so the pack
            // keeps them.
            const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(upper[m], 16), 16);
            const __m256i b = _mm256_srai_epi32(_mm256_slli_epi32(lower[m], 16), 16);
            // The ordered pack joins rows 2t and 2t + 1 into one 16-value run at offset 16t. A
            // value outside the 16-bit range keeps only its low 16 bits: 65537 becomes 1.
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + std::ptrdiff_t(m) * stride * 64 + 16 * t),
                                _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8));
        }
    }
}

namespace {
using GreyRows = LaneGroupGreyRows<convertGrayLaneGroups16, convertGrayLaneGroups32>;
} // namespace

void convertMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination)
{
    // Grey conversion through the lane-group rows built from the two converters above, with 16
    // MCUs per group.
    convertGrayMcus<std::int16_t, 16, GreyRows>(image, pixels, positions, count, destination);
}

void convertMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination)
{
    // The same with int32 output and eight MCUs per group.
    convertGrayMcus<std::int32_t, 8, GreyRows>(image, pixels, positions, count, destination);
}

// K1 to K4 are RGBX fused, RGBX per-pixel, BGRX fused and BGRX per-pixel, all int16 with 16 MCUs
// per group.
void transformMcuRowsInt16K1(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                             const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 16, false, true, Avx2Stager<16>, Avx2Staging>(image, pixels, positions, count,
                                                                               destination, avx2ColorTables());
}

void transformMcuRowsInt16K2(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                             const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 16, false, false, Avx2Stager<16>, Avx2Staging>(image, pixels, positions, count,
                                                                                destination, avx2ColorTables());
}

void transformMcuRowsInt16K3(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                             const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 16, true, true, Avx2Stager<16>, Avx2Staging>(image, pixels, positions, count,
                                                                              destination, avx2ColorTables());
}

void transformMcuRowsInt16K4(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                             const McuPosition *positions, int count, std::int16_t *destination)
{
    transformMcus<std::int16_t, 16, true, false, Avx2Stager<16>, Avx2Staging>(image, pixels, positions, count,
                                                                               destination, avx2ColorTables());
}

void transformMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int16_t *destination, int chromaFlag)
{
    // Only Rgbx32 and Bgrx32 are handled; for any other format nothing is written. Bit 0 of
    // chromaFlag picks fused chroma.
    const bool fused = chromaFlag & 1;
    if (image.format == Rgbx32)
        (fused ? transformMcuRowsInt16K1 : transformMcuRowsInt16K2)(image, pixels, geometry, positions, count,
                                                                    destination);
    else if (image.format == Bgrx32)
        (fused ? transformMcuRowsInt16K3 : transformMcuRowsInt16K4)(image, pixels, geometry, positions, count,
                                                                    destination);
}

void transformMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int32_t *destination, int chromaFlag)
{
    // Same format split as the int16 entry, with chromaFlag passed on as the flags word.
    if (image.format == Rgbx32)
        transformMcuRowsRgbxInt32(image, pixels, geometry, positions, count, destination, chromaFlag);
    else if (image.format == Bgrx32)
        transformMcuRowsBgrxInt32(image, pixels, geometry, positions, count, destination, chromaFlag);
}

void forwardDctInt16(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer)
{
    // The lane-based 16-bit DCT runs first; when it returns false, the generic forwardDct
    // processes the same groups.
    if (!DctInt16Lanes<DctOps>::run(groups, geometry, divisors, componentQuant, buffer))
        forwardDct<std::int16_t, 16, true>(groups, geometry, divisors, componentQuant, buffer);
}

void forwardDctInt32(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer)
{
    // The int32 form has only the generic DCT, with eight MCUs per group.
    forwardDct<std::int32_t, 8, false>(groups, geometry, divisors, componentQuant, buffer);
}

void gatherBlocksInt16(const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work, int count)
{
    // Copies count MCUs' blocks from the lane-group work buffer into slot, using the plane routine
    // for 16 lanes of int16.
    gatherPlanes<std::int16_t, 16, gatherPlane16>(geometry, slot, work, count);
}

void gatherBlocksInt32(const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work, int count)
{
    // Same as above with eight lanes of int32 narrowed to int16 blocks.
    gatherPlanes<std::int32_t, 8, gatherPlane32>(geometry, slot, work, count);
}

namespace {
// Local load and store helpers for the wrappers below.
__m256i load256(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
void store256(void *p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
} // namespace

// Each wrapper loads its 32-byte arguments, runs the single-vector helper of the same name and
// stores its 32-byte results, so the helpers can be driven from plain arrays.
void oddLanes16(const std::int32_t *a, const std::int32_t *b, std::int16_t *out)
{
    store256(out, oddLanes16(load256(a), load256(b)));
}

void descalePack18(const std::int32_t *a, const std::int32_t *b, std::int16_t *out)
{
    store256(out, descalePack18(load256(a), load256(b)));
}

void maddPairs16(const std::int16_t *x, const std::int16_t *y, int p, int q, std::int32_t *out)
{
    // The 16-pair results arrive as two vectors: out[0..7] receives low and out[8..15] receives
    // high.
    const MaddPair sums = maddPairs16(load256(x), load256(y), p, q);
    store256(out, sums.low);
    store256(out + 8, sums.high);
}

void cbFused16(const std::int16_t *sr, const std::int16_t *sg, const std::int16_t *sb, int bias, std::int16_t *out)
{
    store256(out, cbFused16(load256(sr), load256(sg), load256(sb), bias));
}

void crFused16(const std::int16_t *sr, const std::int16_t *sg, const std::int16_t *sb, int bias, std::int16_t *out)
{
    store256(out, crFused16(load256(sr), load256(sg), load256(sb), bias));
}

void cbPerPixel16(const std::int16_t *r, const std::int16_t *g, const std::int16_t *b, std::int16_t *out)
{
    store256(out, cbPerPixel16(load256(r), load256(g), load256(b)));
}

void crPerPixel16(const std::int16_t *r, const std::int16_t *g, const std::int16_t *b, std::int16_t *out)
{
    store256(out, crPerPixel16(load256(r), load256(g), load256(b)));
}

void crFused32(const std::int32_t *sr, const std::int32_t *sg, const std::int32_t *sb, int bias, std::int32_t *out)
{
    store256(out, crFused32(load256(sr), load256(sg), load256(sb), bias));
}

void crPerPixel32(const std::int32_t *r, const std::int32_t *g, const std::int32_t *b, int a, std::int32_t *out)
{
    store256(out, crPerPixel32(load256(r), load256(g), load256(b), a));
}

void convertPixels(const std::int32_t *r, const std::int32_t *g, const std::int32_t *b, std::int32_t *y,
                   std::int32_t *cb, std::int32_t *cr)
{
    __m256i vy, vcb, vcr;
    // One input vector per channel gives three output vectors, stored to y, cb and cr.
    PixelsInt32<ColorOps>::convertPixels(load256(r), load256(g), load256(b), &vy, &vcb, &vcr);
    store256(y, vy);
    store256(cb, vcb);
    store256(cr, vcr);
}

void splitChannels(const std::uint8_t *pixels, std::uint8_t *out) { store256(out, splitChannels(load256(pixels))); }

void widenBytes(const std::uint8_t *bytes, std::int32_t *out) { store256(out, widenBytes(bytes)); }

void interleaveEven16(const std::int16_t *x, const std::int16_t *y, std::int16_t *out)
{
    store256(out, interleaveEven16(load256(x), load256(y)));
}

void swapHalves(const std::uint8_t *a, const std::uint8_t *b, std::uint8_t *low, std::uint8_t *high)
{
    __m256i l, h;
    swapHalves(load256(a), load256(b), &l, &h);
    store256(low, l);
    store256(high, h);
}

// rows holds eight pointers, each to eight 32-bit values, and the transpose works on them in
// place.
void transpose8x8InPlace(std::int32_t *const rows[8])
{
    const auto at = [rows](int i) { return reinterpret_cast<__m256i *>(rows[i]); };
    transpose8x8InPlace(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
}

void lowByteMask(std::uint8_t *out) { store256(out, lowByteMask()); }

void topByteMask(std::uint8_t *out) { store256(out, topByteMask()); }

void shiftInZero(const std::uint8_t *in, std::uint8_t *out) { store256(out, shiftInZero(load256(in))); }

void shiftInFF(const std::uint8_t *in, std::uint8_t *out) { store256(out, shiftInFF(load256(in))); }

void shiftInCarry(const std::uint8_t *in, const std::uint8_t *previous, std::uint8_t *out)
{
    store256(out, shiftInCarry(load256(in), load256(previous)));
}

std::int16_t *quantizePosition16(const QuantDivisors &q, std::int16_t *out, const std::int16_t *in, int position)
{
    // A plane whose only position is the one asked for.
    std::int16_t *plane = out - std::ptrdiff_t(position) * 16;
    // q.allOnes is passed as the template flag; row and column are position / 8 and position % 8.
    if (q.allOnes)
        DctInt16Lanes<DctOps>::quantizeStorePosition<true>(q, plane, load256(in), position / 8, position % 8);
    else
        DctInt16Lanes<DctOps>::quantizeStorePosition<false>(q, plane, load256(in), position / 8, position % 8);
    return out;
}

void quantizeStorePosition(const QuantDivisors &q, std::int16_t *plane, const std::int16_t *in, int row, int column)
{
    // Converts row and column back into a position and its out pointer, so both entry points reach
    // the same store.
    quantizePosition16(q, plane + (8 * row + column) * 16, in, 8 * row + column);
}

} // namespace Jpeg::Avx2

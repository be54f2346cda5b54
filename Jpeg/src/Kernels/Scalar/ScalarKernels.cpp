/*
 * Provides the one-lane versions of the encoder's kernel entry points: colour lookup tables, grey
 * and colour conversion of MCUs into 16- or 32-bit buffers, the forward DCT, the gather of blocks
 * into 16-bit slots, Huffman coding of those blocks, and the count and stuffing of marker bytes in
 * the coded words. Most entry points forward to shared templates with a lane count of 1. Colour
 * conversion runs transformMcus with ScalarStager, whose convertRun chooses the ordinary or the
 * last-row-pair converter. transformMcuRowsByFormat picks one of the eight explicit instantiations
 * from the pixel layout and bit 0 of the chroma flag.
 */
#include "Kernels/KernelEntries.h"
#include "Kernels/HuffmanCoder.h"
#include "Kernels/LaneKernels.h"
#include "Kernels/Stuffing.h"

namespace Jpeg::Scalar {

// Each entry is one channel's weight times the channel value, so a component is three lookups and
// two adds, then a shift by 16. The Y weights sum to 65536 (19595 + 38470 + 7471), so a grey pixel
// v gives 65536v + 32768, which shifts to v with rounding. The Cb and Cr weights sum to zero
// (-11059 - 21709 + 32768), so grey leaves only 8421375, which shifts to 128.
ColorTables initColorTables()
{
    ColorTables t;
    for (int i = 0; i < 256; ++i) {
        t.rY[i] = 19595 * i;
        t.gY[i] = 38470 * i;
        t.bY[i] = 7471 * i + 32768;
        t.rCb[i] = -11059 * i;
        t.gCb[i] = -21709 * i;
        // The constant terms sit in one table per component (blue for Y and Cb, red for Cr), so
        // each pixel's sum gets them exactly once.
        t.bCb[i] = 32768 * i + 8421375;
        t.rCr[i] = 32768 * i + 8421375;
        t.gCr[i] = -27439 * i;
        t.bCr[i] = -5329 * i;
    }
    return t;
}

// The geometry is not read; the shared grey template converts with one lane.
void convertMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination)
{
    convertGrayMcus<std::int16_t, 1>(image, pixels, positions, count, destination);
}

void convertMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination)
{
    convertGrayMcus<std::int32_t, 1>(image, pixels, positions, count, destination);
}

// Row pair p of `count` consecutive MCUs whose pixels lie side by side in
// the upper and lower rows; MCU j writes 6 x 64 elements after MCU j - 1.
// The last form is the pair below an even-height image.
template <typename T, bool Bgr, bool Fused>
void convertRowPair(int p, const std::uint8_t *upper, const std::uint8_t *lower, int count, T *destination)
{
    convertRowPairRun<PlainStager<1>, T, 1, Bgr, Fused, false>(p, upper, lower, count, destination);
}

template <typename T, bool Bgr, bool Fused>
void convertLastRowPair(int p, const std::uint8_t *upper, const std::uint8_t *lower, int count, T *destination)
{
    convertRowPairRun<PlainStager<1>, T, 1, Bgr, Fused, true>(p, upper, lower, count, destination);
}

namespace {

// A one-lane stager that the shared transformMcus calls for each run of row pairs. Both converters
// have the same function type, so the conditional yields one pointer and a single call serves the
// edge and ordinary cases.
struct ScalarStager : PlainStager<1>
{
    template <typename T, bool Bgr, bool Fused, bool Edge = false>
    static void convertRun(int p, const std::uint8_t *first, const std::uint8_t *second, int groups, T *out)
    {
        (Edge ? convertLastRowPair<T, Bgr, Fused> : convertRowPair<T, Bgr, Fused>)(p, first, second, groups, out);
    }
};

} // namespace

// The geometry parameter is unnamed because it is not passed on; the tables come from
// colorTables().
template <typename T, bool Bgr, bool Fused>
void transformMcuRows(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &,
                      const McuPosition *positions, int count, T *destination)
{
    transformMcus<T, 1, Bgr, Fused, ScalarStager>(image, pixels, positions, count, destination, colorTables());
}

// Emits all eight combinations of element type, BGR order and fused chroma in this file, the same
// set transformMcuRowsByFormat selects from.
template void transformMcuRows<std::int16_t, false, true>(const ImageInfo &, const std::uint8_t *,
                                                          const McuGeometry &, const McuPosition *, int,
                                                          std::int16_t *);
template void transformMcuRows<std::int16_t, false, false>(const ImageInfo &, const std::uint8_t *,
                                                           const McuGeometry &, const McuPosition *, int,
                                                           std::int16_t *);
template void transformMcuRows<std::int16_t, true, true>(const ImageInfo &, const std::uint8_t *,
                                                         const McuGeometry &, const McuPosition *, int,
                                                         std::int16_t *);
template void transformMcuRows<std::int16_t, true, false>(const ImageInfo &, const std::uint8_t *,
                                                          const McuGeometry &, const McuPosition *, int,
                                                          std::int16_t *);
template void transformMcuRows<std::int32_t, false, true>(const ImageInfo &, const std::uint8_t *,
                                                          const McuGeometry &, const McuPosition *, int,
                                                          std::int32_t *);
template void transformMcuRows<std::int32_t, false, false>(const ImageInfo &, const std::uint8_t *,
                                                           const McuGeometry &, const McuPosition *, int,
                                                           std::int32_t *);
template void transformMcuRows<std::int32_t, true, true>(const ImageInfo &, const std::uint8_t *,
                                                         const McuGeometry &, const McuPosition *, int,
                                                         std::int32_t *);
template void transformMcuRows<std::int32_t, true, false>(const ImageInfo &, const std::uint8_t *,
                                                          const McuGeometry &, const McuPosition *, int,
                                                          std::int32_t *);

namespace {

// The instance of the image's layout and the chroma mode (bit 0 of flags).
template <typename T>
void transformMcuRowsByFormat(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                              const McuPosition *positions, int count, T *destination, int chromaFlag)
{
    // Only bit 0 of chromaFlag is read. Formats other than Rgbx32 and Bgrx32 match neither test
    // and leave destination unwritten.
    const bool fused = chromaFlag & 1;
    if (image.format == Rgbx32)
        (fused ? transformMcuRows<T, false, true> : transformMcuRows<T, false, false>)(image, pixels, geometry,
                                                                                       positions, count, destination);
    else if (image.format == Bgrx32)
        (fused ? transformMcuRows<T, true, true> : transformMcuRows<T, true, false>)(image, pixels, geometry,
                                                                                     positions, count, destination);
}

} // namespace

void transformMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int16_t *destination, int chromaFlag)
{
    transformMcuRowsByFormat(image, pixels, geometry, positions, count, destination, chromaFlag);
}

void transformMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int32_t *destination, int chromaFlag)
{
    transformMcuRowsByFormat(image, pixels, geometry, positions, count, destination, chromaFlag);
}

void forwardDctInt16(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer)
{
    forwardDct<std::int16_t, 1, false>(groups, geometry, divisors, componentQuant, buffer);
}

void forwardDctInt32(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer)
{
    forwardDct<std::int32_t, 1, false>(groups, geometry, divisors, componentQuant, buffer);
}

// With 16-bit work the gather is a plain copy: a block is 64 coefficients of 2 bytes, so 128
// bytes. For example 3 MCUs of 6 blocks copy 3 * 6 * 128 = 2304 bytes.
void gatherBlocksInt16(const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work, int count)
{
    std::memcpy(slot, work, std::size_t(count) * geometry.blocksPerMcu * 128);
}

// 32-bit work has to be narrowed into the 16-bit slots, so it goes through the generic gather with
// one lane.
void gatherBlocksInt32(const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work, int count)
{
    gatherBlocks<std::int32_t, 1>(geometry, slot, work, count);
}

std::int64_t huffmanEncodeBlocks(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount, std::uint64_t *words,
                                 std::int64_t bitPosition, std::int64_t capacityWords)
{
    // Bit z - 1 of the mask marks a non-zero coefficient at zig-zag position z for the 63 AC
    // positions; index 0, the DC, is skipped. v >> 15 is 0 or -1, so coded holds v, or v - 1 when
    // v is negative: -3 becomes -4, whose low two bits 00 are the extra bits of size 2.
    const auto buildMask = [](const std::int16_t *block, std::int16_t *coded) {
        std::uint64_t mask = 0;
        for (int i = 1; i < 64; ++i) {
            const int v = block[i];
            coded[i] = std::int16_t(v + (v >> 15));
            mask |= std::uint64_t(v != 0) << (zigzagPosition[i] - 1);
        }
        return mask;
    };
    return encodeBlocksWith(buildMask, blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                            bitPosition);
}

std::int64_t countMarkerBytes(const std::uint64_t *words, std::int64_t bitCount)
{
    // Rounds up to whole words: 65 bits scan words 0 and 1, and 0 bits scan none.
    return countMarkerWords(words, 0, (bitCount + 63) / 64);
}

void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount)
{
    // An empty stream still has its one word.
    stuffWordsBackward(words, 8 * stuffedWordCount(byteCount), markerCount);
}

} // namespace Jpeg::Scalar

/*
 * Routes each kernel stage to the scalar, SSE or AVX2 implementation chosen by a lane count. The
 * stages are colour conversion, the combined transform, the forward DCT, block gathering, Huffman
 * coding, and marker counting with byte stuffing. The accepted counts follow the element size: 1,
 * 8 and 16 for 16-bit stages, 1, 4 and 8 for 32-bit ones, and 1, 16 and 32 for the marker pair. An
 * unlisted count does no work, and the counting functions then return 0, but stuffBytes still
 * returns the grown bit count.
 */
#include "Kernels/Dispatch.h"

#include "Kernels/KernelEntries.h"

namespace Jpeg {

// A lane count other than 1, 8 or 16 leaves destination untouched.
void convertMcuRowsInt16(int lanes, const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination)
{
    switch (lanes) {
    case 1: return Scalar::convertMcuRowsInt16(image, pixels, geometry, positions, count, destination);
    case 8: return Sse::convertMcuRowsInt16(image, pixels, geometry, positions, count, destination);
    case 16: return Avx2::convertMcuRowsInt16(image, pixels, geometry, positions, count, destination);
    default: return;
    }
}

// Keyed by 32-bit lanes, so 4 and 8 select SSE and AVX2 here.
void convertMcuRowsInt32(int lanes, const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination)
{
    switch (lanes) {
    case 1: return Scalar::convertMcuRowsInt32(image, pixels, geometry, positions, count, destination);
    case 4: return Sse::convertMcuRowsInt32(image, pixels, geometry, positions, count, destination);
    case 8: return Avx2::convertMcuRowsInt32(image, pixels, geometry, positions, count, destination);
    default: return;
    }
}

// chromaFlag passes unchanged to every width.
void transformMcuRowsInt16(int lanes, const ImageInfo &image, const std::uint8_t *pixels,
                           const McuGeometry &geometry, const McuPosition *positions, int count,
                           std::int16_t *destination, int chromaFlag)
{
    switch (lanes) {
    case 1: return Scalar::transformMcuRowsInt16(image, pixels, geometry, positions, count, destination, chromaFlag);
    case 8: return Sse::transformMcuRowsInt16(image, pixels, geometry, positions, count, destination, chromaFlag);
    case 16: return Avx2::transformMcuRowsInt16(image, pixels, geometry, positions, count, destination, chromaFlag);
    default: return;
    }
}

void transformMcuRowsInt32(int lanes, const ImageInfo &image, const std::uint8_t *pixels,
                           const McuGeometry &geometry, const McuPosition *positions, int count,
                           std::int32_t *destination, int chromaFlag)
{
    switch (lanes) {
    case 1: return Scalar::transformMcuRowsInt32(image, pixels, geometry, positions, count, destination, chromaFlag);
    case 4: return Sse::transformMcuRowsInt32(image, pixels, geometry, positions, count, destination, chromaFlag);
    case 8: return Avx2::transformMcuRowsInt32(image, pixels, geometry, positions, count, destination, chromaFlag);
    default: return;
    }
}

void forwardDctInt16(int lanes, int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer)
{
    // Returns before dispatch when groups is zero or negative, so no width is given an empty or
    // negative count.
    if (groups <= 0)
        return;
    switch (lanes) {
    case 1: return Scalar::forwardDctInt16(groups, geometry, divisors, componentQuant, buffer);
    case 8: return Sse::forwardDctInt16(groups, geometry, divisors, componentQuant, buffer);
    case 16: return Avx2::forwardDctInt16(groups, geometry, divisors, componentQuant, buffer);
    default: return;
    }
}

void forwardDctInt32(int lanes, int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer)
{
    // The same guard as in the 16-bit form.
    if (groups <= 0)
        return;
    switch (lanes) {
    case 1: return Scalar::forwardDctInt32(groups, geometry, divisors, componentQuant, buffer);
    case 4: return Sse::forwardDctInt32(groups, geometry, divisors, componentQuant, buffer);
    case 8: return Avx2::forwardDctInt32(groups, geometry, divisors, componentQuant, buffer);
    default: return;
    }
}

// Both gather forms write 16-bit blocks into slot; the 32-bit form reads them from an int32 work
// buffer.
void gatherBlocksInt16(int lanes, const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work,
                       int count)
{
    switch (lanes) {
    case 1: return Scalar::gatherBlocksInt16(geometry, slot, work, count);
    case 8: return Sse::gatherBlocksInt16(geometry, slot, work, count);
    case 16: return Avx2::gatherBlocksInt16(geometry, slot, work, count);
    default: return;
    }
}

void gatherBlocksInt32(int lanes, const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work,
                       int count)
{
    switch (lanes) {
    case 1: return Scalar::gatherBlocksInt32(geometry, slot, work, count);
    case 4: return Sse::gatherBlocksInt32(geometry, slot, work, count);
    case 8: return Avx2::gatherBlocksInt32(geometry, slot, work, count);
    default: return;
    }
}

// capacityWords goes through to the width, and an unlisted lane count returns 0 without writing to
// words.
std::int64_t huffmanEncodeBlocks(int lanes, const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount, std::uint64_t *words,
                                 std::int64_t bitPosition, std::int64_t capacityWords)
{
    switch (lanes) {
    case 1:
        return Scalar::huffmanEncodeBlocks(blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                                           bitPosition, capacityWords);
    case 8:
        return Sse::huffmanEncodeBlocks(blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                                        bitPosition, capacityWords);
    case 16:
        return Avx2::huffmanEncodeBlocks(blocks, blockComponent, blocksPerMcu, tables, lastDc, mcuCount, words,
                                         bitPosition, capacityWords);
    default: return 0;
    }
}

// Only 1, 16 and 32 are accepted here, and any other count reports 0 markers.
std::int64_t countMarkerBytes(int lanes, const std::uint64_t *words, std::int64_t bitCount)
{
    switch (lanes) {
    case 1: return Scalar::countMarkerBytes(words, bitCount);
    case 16: return Sse::countMarkerBytes(words, bitCount);
    case 32: return Avx2::countMarkerBytes(words, bitCount);
    default: return 0;
    }
}

std::int64_t stuffBytes(int lanes, std::uint64_t *words, std::int64_t bitCount, std::int64_t markerCount)
{
    // Bits round up to whole bytes, so 1001 bits give 126 bytes.
    const std::int64_t byteCount = (bitCount + 7) / 8;
    switch (lanes) {
    case 1: Scalar::stuffBytes(words, byteCount, markerCount); break;
    case 16: Sse::stuffBytes(words, byteCount, markerCount); break;
    case 32: Avx2::stuffBytes(words, byteCount, markerCount); break;
    default: break;
    }
    // The stream grows by one byte per marker: 1001 bits with 3 markers give 1025.
    return bitCount + 8 * markerCount;
}

} // namespace Jpeg

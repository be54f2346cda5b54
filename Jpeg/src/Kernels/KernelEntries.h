#pragma once

#include "Encoder/ColorTables.h"
#include "Encoder/EntropyTables.h"
#include "Encoder/ImageInfo.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"
#include "Kernels/SymbolBatch.h"

#include <cstdint>

// The kernel families, once per width. Scalar works on 1 lane; Sse on 8
// lanes of 16-bit or 4 of 32-bit elements; Avx2 on 16 or 8. Every width gives
// the same samples, coefficients and bits.
namespace Jpeg::Scalar {
ColorTables initColorTables();
void convertMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination);
void convertMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int16_t *destination,
                           int chromaFlag);
void transformMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int32_t *destination,
                           int chromaFlag);
void forwardDctInt16(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer);
void forwardDctInt32(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer);
void gatherBlocksInt16(const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work, int count);
void gatherBlocksInt32(const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work, int count);
std::int64_t huffmanEncodeBlocks(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount,
                                 std::uint64_t *words, std::int64_t bitPosition, std::int64_t capacityWords);
std::int64_t countMarkerBytes(const std::uint64_t *words, std::int64_t bitCount);
void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount);
} // namespace Jpeg::Scalar

namespace Jpeg::Sse {
void convertMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination);
void convertMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int16_t *destination,
                           int chromaFlag);
void transformMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int32_t *destination,
                           int chromaFlag);
void forwardDctInt16(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer);
void forwardDctInt32(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer);
void gatherBlocksInt16(const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work, int count);
void gatherBlocksInt32(const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work, int count);
std::int64_t huffmanEncodeBlocks(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount,
                                 std::uint64_t *words, std::int64_t bitPosition, std::int64_t capacityWords);
std::int64_t countMarkerBytes(const std::uint64_t *words, std::int64_t bitCount);
void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount);
// The batch step of the coder: fills the batch's symbols, extra bits and
// lengths from its indices into `source` (coded values in zig-zag order),
// its count and its full runs, and returns the symbols per append that the
// lengths allow (8, 4 or 2). The upper form reads only source[32..63].
int prepareSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source);
int prepareUpperSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source);
// Eight 32-bit fixed-point samples shifted right by 18 (arithmetic) and
// stored as 16-bit values with signed saturation.
void descaleToInt16x8(const std::int32_t *source, std::int16_t *destination);
} // namespace Jpeg::Sse

namespace Jpeg::Avx2 {
// The same tables as the scalar builder, eight entries per step.
ColorTables initColorTables();
void convertMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination);
void convertMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int16_t *destination,
                           int chromaFlag);
void transformMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                           const McuPosition *positions, int count, std::int32_t *destination,
                           int chromaFlag);
void forwardDctInt16(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer);
void forwardDctInt32(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer);
void gatherBlocksInt16(const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work, int count);
void gatherBlocksInt32(const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work, int count);
std::int64_t huffmanEncodeBlocks(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount,
                                 std::uint64_t *words, std::int64_t bitPosition, std::int64_t capacityWords);
std::int64_t countMarkerBytes(const std::uint64_t *words, std::int64_t bitCount);
void stuffBytes(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount);
// The batch step of the coder: fills the batch's symbols, extra bits and
// lengths from its indices into `source` (coded values in zig-zag order),
// its count and its full runs, and returns the symbols per append that the
// lengths allow (8, 4 or 2). The upper form reads only source[32..63].
int prepareSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source);
int prepareUpperSymbolBatch(const HuffmanCodeTable &ac, SymbolBatch &batch, const std::int8_t *source);
} // namespace Jpeg::Avx2

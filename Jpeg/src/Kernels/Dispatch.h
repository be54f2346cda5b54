/*
 * Declares the lane-count dispatchers for each encoder stage. Pixels of MCU rows go into 16- or
 * 32-bit lane buffers, and the forward DCT rewrites such a buffer in place for `groups` lane
 * groups. Gathering then copies its blocks out as 16-bit coefficients for the Huffman coder, whose
 * output words are scanned for marker bytes and stuffed.
 */
#pragma once

#include "Encoder/EntropyTables.h"
#include "Encoder/ImageInfo.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"

#include <cstdint>

// Each entry picks the scalar, 128-bit or 256-bit kernel by lane count; any
// other count does nothing (and returns 0).
namespace Jpeg {

// The Int16 and Int32 forms differ only in the element type of `destination`, so the later DCT and
// gather calls on that buffer must use the matching form.
void convertMcuRowsInt16(int lanes, const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination);
void convertMcuRowsInt32(int lanes, const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination);
// `chromaFlag` picks between chroma taken from summed pixel channels and chroma computed per
// pixel.
void transformMcuRowsInt16(int lanes, const ImageInfo &image, const std::uint8_t *pixels,
                           const McuGeometry &geometry, const McuPosition *positions, int count,
                           std::int16_t *destination, int chromaFlag);
void transformMcuRowsInt32(int lanes, const ImageInfo &image, const std::uint8_t *pixels,
                           const McuGeometry &geometry, const McuPosition *positions, int count,
                           std::int32_t *destination, int chromaFlag);
void forwardDctInt16(int lanes, int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int16_t *buffer);
void forwardDctInt32(int lanes, int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                     const int *componentQuant, std::int32_t *buffer);
void gatherBlocksInt16(int lanes, const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work,
                       int count);
// The slot is 16-bit here too, so 32-bit work elements are narrowed on the way out.
void gatherBlocksInt32(int lanes, const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work,
                       int count);
// Lanes 1, 8 or 16.
std::int64_t huffmanEncodeBlocks(int lanes, const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                 const EntropyTables *const *tables, int *lastDc, int mcuCount, std::uint64_t *words,
                                 std::int64_t bitPosition, std::int64_t capacityWords);
// Lanes 1, 16 or 32.
std::int64_t countMarkerBytes(int lanes, const std::uint64_t *words, std::int64_t bitCount);
// Returns bitCount + 8 x markerCount.
std::int64_t stuffBytes(int lanes, std::uint64_t *words, std::int64_t bitCount, std::int64_t markerCount);

} // namespace Jpeg

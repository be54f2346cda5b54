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
// The colour MCU-row kernel of one element type, layout (Bgrx32 or Rgbx32)
// and chroma mode (summed or per pixel), one lane.
template <typename T, bool Bgr, bool Fused>
void transformMcuRows(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                      const McuPosition *positions, int count, T *destination);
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
// Row pair p of n consecutive MCUs of one MCU row from *mcu on, all inside
// the width, copied into two staging rows (16 pixels per MCU); `edge` as for
// the staged rows below an even-height image.
void loadMcuRowPair(std::uint32_t *first, std::uint32_t *second, const std::uint8_t *pixels, int p, bool edge,
                    const ImageInfo &image, const McuPosition *mcu, int n);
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
// Eight 32-bit values shifted right by 16 (arithmetic) and stored as 16-bit
// values with signed saturation: the upper halves.
void oddLanes16(const std::int32_t *source, std::int16_t *destination);
// Row pair p of `groups` whole lane groups straight from two source rows of
// L MCUs x 16 pixels each; the edge forms give both luma rows the second
// row's pixels.
void transformRowPairRgbxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                               std::int16_t *out);
void transformRowPairRgbxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                  std::int16_t *out);
void transformRowPairBgrxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                               std::int16_t *out);
void transformRowPairBgrxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                  std::int16_t *out);
void transformEdgeRowPairRgbxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                   std::int16_t *out);
void transformEdgeRowPairRgbxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                      std::int16_t *out);
void transformEdgeRowPairBgrxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                   std::int16_t *out);
void transformEdgeRowPairBgrxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                      std::int16_t *out);
void transformRowPairRgbxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                    std::int32_t *out);
void transformRowPairRgbxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                       std::int32_t *out);
void transformRowPairBgrxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                    std::int32_t *out);
void transformRowPairBgrxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                       std::int32_t *out);
void transformEdgeRowPairRgbxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                        std::int32_t *out);
void transformEdgeRowPairRgbxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                           std::int32_t *out);
void transformEdgeRowPairBgrxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                        std::int32_t *out);
void transformEdgeRowPairBgrxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                           std::int32_t *out);
// Four rows of sixteen 32-bit pixels, 64 bytes apart, into sixteen vectors:
// vector k holds element k of rows 0..3.
void transposePixels4x16(std::uint32_t *out, const std::uint8_t *source);
// Eight rows of sixteen 32-bit pixels, 64 bytes apart, into sixteen rows of
// eight: row k holds element k of rows 0..7.
void transposeLanes8x16(std::uint32_t *out, const std::uint8_t *source);
// The 512 bytes of one image row over eight adjacent MCUs into pixel
// columns: vector 2k + h holds pixel k of MCUs 4h .. 4h + 3.
void loadRowPixels8(std::uint32_t *out, const std::uint8_t *source);
// Straight copy of `count` grey MCUs (a multiple of the lane count) of one
// MCU row from `first` on into lane groups, level-shifted.
void convertGrayLaneGroups16(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int16_t *out);
void convertGrayLaneGroups32(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int32_t *out);
// Block b of the first min(n, lanes) MCUs of a lane group out of its plane;
// `block` is block b of the group's first MCU, MCUs lie `stride` blocks
// apart. The 32-bit form keeps the low 16 bits of each element.
void gatherPlane16(std::int16_t *block, const std::int16_t *plane, int stride, int n);
void gatherPlane32(std::int16_t *block, const std::int32_t *plane, int stride, int n);
// The colour MCU-row kernels of one format and chroma mode.
void transformMcuRowsRgbxFusedInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                    const McuPosition *positions, int count, std::int16_t *destination);
void transformMcuRowsRgbxPerPixelInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                       const McuPosition *positions, int count, std::int16_t *destination);
void transformMcuRowsBgrxFusedInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                    const McuPosition *positions, int count, std::int16_t *destination);
void transformMcuRowsBgrxPerPixelInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                       const McuPosition *positions, int count, std::int16_t *destination);
void transformMcuRowsRgbxFusedInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                    const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsInt32K1(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                             const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsInt32K2(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                             const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsInt32K3(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                             const McuPosition *positions, int count, std::int32_t *destination);
} // namespace Jpeg::Sse

namespace Jpeg::Avx2 {
// The same tables as the scalar builder, eight entries per step.
ColorTables initColorTables();
// One 8 x 8 transposition of 32-bit values, source rows 64 bytes apart,
// destination rows 32 or 64 bytes apart.
void transpose8x8Int32(std::uint8_t *destination, const std::uint8_t *source);
void transpose8x8Int32Stride64(std::uint8_t *destination, const std::uint8_t *source);
// A staging row of 8 or 16 MCUs (16 pixels each, MCU after MCU) into one
// row per pixel column: 32 bytes (8 MCUs) or 64 bytes (16 MCUs) each.
void convertBlockPair(std::uint8_t *out, const std::uint8_t *in);
void convertRowPair(std::uint8_t *out, const std::uint8_t *in);
// Row pair p of n consecutive MCUs of one MCU row from `mcu` on, all inside
// the width, into two staging rows (16 pixels per MCU, MCU after MCU) from
// the given addresses on. Below the image `edge` says the height is even:
// the pair reads the last two rows, else the last row twice.
void loadMcuRowPair(std::uint8_t *first, std::uint8_t *second, const std::uint8_t *pixels, int p, bool edge,
                    const ImageInfo &image, McuPosition mcu, int n);
// The same for n MCUs each from its own MCU row, pixel by pixel through
// their column tables (16 clamped image columns per MCU).
void gatherMcuRowPair(std::uint8_t *first, std::uint8_t *second, const std::uint8_t *pixels, int p, bool edge,
                      const int *columns, const ImageInfo &image, const McuPosition *positions, int n);
void convertMcuRowsInt16(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int16_t *destination);
void convertMcuRowsInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                         const McuPosition *positions, int count, std::int32_t *destination);
// The 16-bit colour MCU-row kernels: K1 Rgbx32 with summed chroma, K2
// Rgbx32 exact, K3 Bgrx32 summed, K4 Bgrx32 exact.
void transformMcuRowsInt16K1(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                             const McuPosition *positions, int count, std::int16_t *destination);
void transformMcuRowsInt16K2(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                             const McuPosition *positions, int count, std::int16_t *destination);
void transformMcuRowsInt16K3(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                             const McuPosition *positions, int count, std::int16_t *destination);
void transformMcuRowsInt16K4(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                             const McuPosition *positions, int count, std::int16_t *destination);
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
// Row pair p of `groups` whole lane groups straight from two source rows of
// L MCUs x 16 pixels each; the edge forms give both luma rows the second
// row's pixels. Sixteen 16-bit lanes, then eight 32-bit ones.
void transformRowPairRgbxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                               std::int16_t *out);
void transformRowPairRgbxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                  std::int16_t *out);
void transformRowPairBgrxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                               std::int16_t *out);
void transformRowPairBgrxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                  std::int16_t *out);
void transformEdgeRowPairRgbxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                   std::int16_t *out);
void transformEdgeRowPairRgbxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                      std::int16_t *out);
void transformEdgeRowPairBgrxFused(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                   std::int16_t *out);
void transformEdgeRowPairBgrxPerPixel(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                      std::int16_t *out);
void transformRowPairRgbxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                    std::int32_t *out);
void transformRowPairRgbxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                       std::int32_t *out);
void transformRowPairBgrxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                    std::int32_t *out);
void transformRowPairBgrxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                       std::int32_t *out);
void transformEdgeRowPairRgbxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                        std::int32_t *out);
void transformEdgeRowPairRgbxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                           std::int32_t *out);
void transformEdgeRowPairBgrxFusedInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                        std::int32_t *out);
void transformEdgeRowPairBgrxPerPixelInt32(int p, const std::uint8_t *first, const std::uint8_t *second, int groups,
                                           std::int32_t *out);
// Straight copy of `count` grey MCUs (a multiple of the lane count) of one
// MCU row from `first` on into lane groups, level-shifted.
void convertGrayLaneGroups16(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int16_t *out);
void convertGrayLaneGroups32(const std::uint8_t *pixels, std::ptrdiff_t bytesPerLine, McuPosition first, int count,
                             std::int32_t *out);
// Block b of the first min(n, lanes) MCUs of a lane group out of its plane;
// `block` is block b of the group's first MCU, MCUs lie `stride` blocks
// apart. The 32-bit form keeps the low 16 bits of each element.
void gatherPlane16(std::int16_t *block, const std::int16_t *plane, int stride, int n);
void gatherPlane32(std::int16_t *block, const std::int32_t *plane, int stride, int n);
// The colour MCU-row kernels of one format and chroma mode, and of one
// format with the chroma mode in bit 0 of the flags.
void transformMcuRowsRgbxFusedInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                    const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsRgbxPerPixelInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                       const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsBgrxFusedInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                    const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsBgrxPerPixelInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                       const McuPosition *positions, int count, std::int32_t *destination);
void transformMcuRowsRgbxInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                               const McuPosition *positions, int count, std::int32_t *destination, int flags);
void transformMcuRowsBgrxInt32(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                               const McuPosition *positions, int count, std::int32_t *destination, int flags);
// The narrowing of a 16-bit multiply-add's results on the low and the high
// interleave: a holds lanes 0-3 and 8-11, b lanes 4-7 and 12-15; the 16
// values come out in lane order, shifted right by 16 or 18 and saturated.
void oddLanes16(const std::int32_t *a, const std::int32_t *b, std::int16_t *out);
void descalePack18(const std::int32_t *a, const std::int32_t *b, std::int16_t *out);
// The vector steps of the 256-bit kernels on memory, 32 bytes per operand.
// 32-bit p x + q y of the low interleave of x and y (lanes 0-3, 8-11), then
// of the high one (lanes 4-7, 12-15).
void maddPairs16(const std::int16_t *x, const std::int16_t *y, int p, int q, std::int32_t *out);
// Fused chroma of 16 lanes of 2 x 2 channel sums, and per-pixel chroma terms
// of 16 lanes of channel values.
void cbFused16(const std::int16_t *sr, const std::int16_t *sg, const std::int16_t *sb, int bias, std::int16_t *out);
void crFused16(const std::int16_t *sr, const std::int16_t *sg, const std::int16_t *sb, int bias, std::int16_t *out);
void cbPerPixel16(const std::int16_t *r, const std::int16_t *g, const std::int16_t *b, std::int16_t *out);
void crPerPixel16(const std::int16_t *r, const std::int16_t *g, const std::int16_t *b, std::int16_t *out);
// Cr of 8 lanes: fused from channel sums, or per pixel with `a` added
// before the shift.
void crFused32(const std::int32_t *sr, const std::int32_t *sg, const std::int32_t *sb, int bias, std::int32_t *out);
void crPerPixel32(const std::int32_t *r, const std::int32_t *g, const std::int32_t *b, int a, std::int32_t *out);
// Level-shifted luma and per-pixel chroma terms of 8 pixels.
void convertPixels(const std::int32_t *r, const std::int32_t *g, const std::int32_t *b, std::int32_t *y,
                   std::int32_t *cb, std::int32_t *cr);
// Eight pixels into bytes 0, 1, 2 and 3 of each, 8 bytes per channel.
void splitChannels(const std::uint8_t *pixels, std::uint8_t *out);
void widenBytes(const std::uint8_t *bytes, std::int32_t *out);
// Lane 2i from x, lane 2i + 1 from lane 2i of y.
void interleaveEven16(const std::int16_t *x, const std::int16_t *y, std::int16_t *out);
// The low 16 bytes of a and b, and their high 16 bytes.
void swapHalves(const std::uint8_t *a, const std::uint8_t *b, std::uint8_t *low, std::uint8_t *high);
// Eight rows of eight 32-bit values at their own addresses, transposed in
// place.
void transpose8x8InPlace(std::int32_t *const rows[8]);
// 32 bytes with only byte 0, or only byte 31, set to 0xFF.
void lowByteMask(std::uint8_t *out);
void topByteMask(std::uint8_t *out);
// 32 bytes moved one byte up; byte 0 becomes 0, 0xFF or byte 31 of
// `previous`.
void shiftInZero(const std::uint8_t *in, std::uint8_t *out);
void shiftInFF(const std::uint8_t *in, std::uint8_t *out);
void shiftInCarry(const std::uint8_t *in, const std::uint8_t *previous, std::uint8_t *out);
// The 16 coefficients of one position (8 row + column) of a 16-lane plane
// quantised; the first writes them at `out` and returns it, the second at
// that position of the plane.
std::int16_t *quantizePosition16(const QuantDivisors &q, std::int16_t *out, const std::int16_t *in, int position);
void quantizeStorePosition(const QuantDivisors &q, std::int16_t *plane, const std::int16_t *in, int row, int column);
// One AC code with its value bits: the low 32 bits to emit, bits 32..39
// their count.
std::uint64_t composeAcBits(const HuffmanCodeTable &ac, int value, int size, int run);
} // namespace Jpeg::Avx2

namespace Jpeg {
// Eight 32-bit fixed-point samples shifted right by 18 (arithmetic) and
// stored as 16-bit values with signed saturation.
void descaleToInt16x8(const std::int32_t *source, std::int16_t *destination);
} // namespace Jpeg

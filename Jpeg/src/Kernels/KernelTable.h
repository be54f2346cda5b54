#pragma once

#include "Encoder/EntropyTables.h"
#include "Encoder/ImageInfo.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"
#include "Platform/CpuFeatures.h"

#include <cstdint>

namespace Jpeg {

// The kernels of one SIMD width. A width's work-buffer kernels handle
// 1, 8 or 16 MCUs of 16-bit elements (1, 4 or 8 of 32-bit ones) per step,
// its coder 1, 8 or 16 MCUs, its stuffer 1, 16 or 32 bytes; every width
// gives the same samples, coefficients and bits. A kernel still to come is
// one more member.
struct KernelTable
{
    void (*convertMcuRowsInt16)(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                const McuPosition *positions, int count, std::int16_t *destination);
    void (*convertMcuRowsInt32)(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                const McuPosition *positions, int count, std::int32_t *destination);
    void (*transformMcuRowsInt16)(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                  const McuPosition *positions, int count, std::int16_t *destination,
                                  int chromaFlag);
    void (*transformMcuRowsInt32)(const ImageInfo &image, const std::uint8_t *pixels, const McuGeometry &geometry,
                                  const McuPosition *positions, int count, std::int32_t *destination,
                                  int chromaFlag);
    void (*forwardDctInt16)(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                            const int *componentQuant, std::int16_t *buffer);
    void (*forwardDctInt32)(int groups, const McuGeometry &geometry, const QuantDivisors *divisors,
                            const int *componentQuant, std::int32_t *buffer);
    void (*gatherBlocksInt16)(const McuGeometry &geometry, std::int16_t *slot, const std::int16_t *work, int count);
    void (*gatherBlocksInt32)(const McuGeometry &geometry, std::int16_t *slot, const std::int32_t *work, int count);
    // Returns the new bit position.
    std::int64_t (*huffmanEncodeBlocks)(const std::int16_t *blocks, const int *blockComponent, int blocksPerMcu,
                                        const EntropyTables *const *tables, int *lastDc, int mcuCount,
                                        std::uint64_t *words, std::int64_t bitPosition, std::int64_t capacityWords);
    std::int64_t (*countMarkerBytes)(const std::uint64_t *words, std::int64_t bitCount);
    void (*stuffBytes)(std::uint64_t *words, std::int64_t byteCount, std::int64_t markerCount);
};

// The constant table of one width; only call the kernels of a width that
// SimdConfig allowed.
const KernelTable &kernelTable(Tessal::Platform::SimdWidth width);

} // namespace Jpeg

#pragma once

#include "Encoder/ImageInfo.h"
#include "Encoder/SimdConfig.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Jpeg {

class BlockBuffer;
struct KernelTable;
struct QuantDivisors;

struct McuComponent
{
    std::int32_t h = 1;
    std::int32_t v = 1;
    std::int32_t kind = 1; // 1 Y, 2 Cb, 3 Cr
    std::int32_t blockCount = 1;
    std::int32_t firstBlock = 0;
};

struct McuPosition
{
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct ComponentSampling
{
    int h;
    int v;
    int kind;
};

// The MCU layout and vector width of one encode.
struct McuGeometry
{
    McuGeometry() = default;
    McuGeometry(const std::vector<ComponentSampling> &components, const SimdConfig &config);

    std::vector<McuComponent> components;
    std::vector<int> blockComponent;
    int bufferElement = 0;
    int laneShift = 0;
    int lanes = 1;
    // The work-buffer kernels of the width `lanes` names.
    const KernelTable *kernels = nullptr;
    int laneCap = 1;
    bool is420 = false;
    int blocksPerMcu = 0;
    int maxH = 1;
    int maxV = 1;

    std::pair<int, int> mcuGrid(const ImageInfo &image) const;
    std::int64_t itemCount(const ImageInfo &image, int lanesPerItem) const;
    // Lists the MCUs of an item in raster order (when `positions` is set) and
    // returns how many it has.
    int itemPositions(const ImageInfo &image, int lanesPerItem, std::int64_t item, McuPosition *positions) const;

    // Level-shifted samples of `count` MCUs into the buffer; false for a
    // format this geometry cannot load.
    bool loadSamples(BlockBuffer &buffer, const ImageInfo &image, const std::uint8_t *pixels,
                     const McuPosition *positions, int count, const bool *fastSubsampling) const;
    // Zeroes the lanes of the last lane group that no MCU fills.
    void padLastGroup(BlockBuffer &buffer, int count) const;
    // Forward DCT and quantisation of every block of the buffer, in place.
    // Only the lane groups that hold some of the `count` MCUs are transformed.
    void dctQuantize(BlockBuffer &buffer, const QuantDivisors *divisors, const int *componentQuant, int count) const;
};

} // namespace Jpeg

/*
 * Derives the MCU layout and lane count of one encode, and drives the per-item buffer stages.
 * itemPositions lists which MCUs an item covers. loadSamples converts those pixels into the
 * BlockBuffer and zeroes unused lanes. dctQuantize then transforms the groups that hold MCUs.
 * Every stage reads the same kernel table, chosen for the configured buffer width.
 */
#include "Encoder/McuGeometry.h"

#include "Encoder/BlockBuffer.h"
#include "Kernels/KernelTable.h"

#include <algorithm>
#include <cstring>

namespace Jpeg {

McuGeometry::McuGeometry(const std::vector<ComponentSampling> &triples, const SimdConfig &config)
    : bufferElement(config.bufferElement), laneCap(config.bufferLaneCap())
{
    // Blocks are laid out component after component. For 4:2:0, Y (2x2) takes blocks 0 to 3, Cb
    // block 4 and Cr block 5, giving 6 blocks per MCU.
    int running = 0;
    for (std::size_t i = 0; i < triples.size(); ++i) {
        const ComponentSampling &t = triples[i];
        McuComponent c;
        c.h = t.h;
        c.v = t.v;
        c.kind = t.kind;
        c.blockCount = t.h * t.v;
        c.firstBlock = running;
        components.push_back(c);
        // Maps each block index within an MCU to the index of its component.
        blockComponent.insert(blockComponent.end(), std::size_t(c.blockCount), int(i));
        running += c.blockCount;
        maxH = std::max(maxH, t.h);
        maxV = std::max(maxV, t.v);
    }
    blocksPerMcu = running;
    if (components.size() == 3) {
        const McuComponent &y = components[0];
        const McuComponent &cb = components[1];
        const McuComponent &cr = components[2];
        // True only for kinds Y, Cb, Cr in that order, with Y at full sampling and both chroma
        // components at half sampling in each direction.
        is420 = y.kind == 1 && maxH / y.h == 1 && maxV / y.v == 1 && cb.kind == 2 && maxH / cb.h == 2
            && maxV / cb.v == 2 && cr.kind == 3 && maxH / cr.h == 2 && maxV / cr.v == 2;
    }
    lanes = bufferLanes(bufferElement, laneCap);
    // The result is the smallest shift with 1 << laneShift at least lanes; for example, 8 lanes
    // give 3.
    while ((1 << laneShift) < lanes)
        ++laneShift;
    kernels = &kernelTable(config.bufferWidth());
}

std::pair<int, int> McuGeometry::mcuGrid(const ImageInfo &image) const
{
    // Rounds up, so partial MCUs at the edges count. For example, a width of 100 with maxH 2 gives
    // 99 / 16 + 1 = 7 MCU columns.
    return {(image.width - 1) / (8 * maxH) + 1, (image.height - 1) / (8 * maxV) + 1};
}

std::int64_t McuGeometry::itemCount(const ImageInfo &image, int lanesPerItem) const
{
    const auto [mcusX, mcusY] = mcuGrid(image);
    // Rounds the MCU total up to whole items of lanesPerItem times lanes MCUs.
    return (std::int64_t(mcusX) * mcusY - 1) / (std::int64_t(lanesPerItem) * lanes) + 1;
}

int McuGeometry::itemPositions(const ImageInfo &image, int lanesPerItem, std::int64_t item,
                               McuPosition *positions) const
{
    const auto [mcusX, mcusY] = mcuGrid(image);
    const int n = lanesPerItem * lanes;
    const std::int64_t first = std::int64_t(n) * item;
    const std::int64_t total = std::int64_t(mcusX) * mcusY;
    // The last item may hold fewer MCUs, and an item past the end holds 0. For example, with 7 by
    // 5 MCUs and 8 per item, item 4 starts at MCU 32 and holds 3.
    const int count = int(std::max<std::int64_t>(0, std::min<std::int64_t>(n, total - first)));
    if (positions) {
        // Raster order wraps to the next row at mcusX. In the example above this gives (4,4),
        // (5,4), (6,4).
        int x = int(first % mcusX);
        int y = int(first / mcusX);
        for (int k = 0; k < count; ++k) {
            positions[k] = {x, y};
            if (++x == mcusX) {
                x = 0;
                ++y;
            }
        }
    }
    return count;
}

bool McuGeometry::loadSamples(BlockBuffer &buffer, const ImageInfo &image, const std::uint8_t *pixels,
                              const McuPosition *positions, int count, const bool *fastSubsampling) const
{
    // A null flag pointer counts as false.
    const int chromaFlag = (fastSubsampling && *fastSubsampling) ? 1 : 0;
    if (image.format == Gray8) {
        // Grey input loads only into a single Y component.
        if (components.size() != 1 || components[0].kind != 1)
            return false;
        if (bufferElement == 0)
            kernels->convertMcuRowsInt16(image, pixels, *this, positions, count, buffer.int16Blocks());
        else if (bufferElement == 1)
            kernels->convertMcuRowsInt32(image, pixels, *this, positions, count, buffer.int32Blocks());
    } else if (image.format == Rgbx32 || image.format == Bgrx32) {
        // Colour input is loaded only for the 4:2:0 layout.
        if (is420) {
            if (bufferElement == 0)
                kernels->transformMcuRowsInt16(image, pixels, *this, positions, count, buffer.int16Blocks(),
                                               chromaFlag);
            else if (bufferElement == 1)
                kernels->transformMcuRowsInt32(image, pixels, *this, positions, count, buffer.int32Blocks(),
                                               chromaFlag);
        }
    } else {
        return false;
    }
    // When count is not a multiple of the lane count, the last group has empty lanes. The mask
    // test relies on lanes being a power of two.
    if (count & (lanes - 1))
        padLastGroup(buffer, count);
    return true;
}

namespace {

template <typename T>
void zeroLanes(T *blocks, int lanes, int blocksPerMcu, int count)
{
    // Samples are interleaved across lanes: sample i of block b in group g starts at ((g *
    // blocksPerMcu + b) * 64 + i) * lanes. With 8 lanes and count 11, lanes 3 to 7 of group 1 are
    // zeroed.
    const int r = count % lanes;
    const int g = count / lanes;
    for (int b = 0; b < blocksPerMcu; ++b)
        for (int i = 0; i < 64; ++i) {
            T *element = blocks + ((std::ptrdiff_t(g) * blocksPerMcu + b) * 64 + i) * lanes;
            std::fill(element + r, element + lanes, T(0));
        }
}

} // namespace

void McuGeometry::padLastGroup(BlockBuffer &buffer, int count) const
{
    // Other element values pad nothing.
    if (bufferElement == 0)
        zeroLanes(buffer.int16Blocks(), lanes, blocksPerMcu, count);
    else if (bufferElement == 1)
        zeroLanes(buffer.int32Blocks(), lanes, blocksPerMcu, count);
}

void McuGeometry::dctQuantize(BlockBuffer &buffer, const QuantDivisors *divisors, const int *componentQuant,
                              int count) const
{
    // Groups past the item's MCUs hold stale coefficients nobody gathers.
    const int groups = std::min(buffer.lanesPerItem(), (count + lanes - 1) / lanes);
    // A count of 0 transforms no group.
    if (groups <= 0)
        return;
    if (bufferElement == 0)
        kernels->forwardDctInt16(groups, *this, divisors, componentQuant, buffer.int16Blocks());
    else if (bufferElement == 1)
        kernels->forwardDctInt32(groups, *this, divisors, componentQuant, buffer.int32Blocks());
}

} // namespace Jpeg

#pragma once

#include "Encoder/ImageInfo.h"
#include "Encoder/OutputStream.h"
#include "Encoder/Tables.h"

#include <cstdint>
#include <vector>

namespace Jpeg {

struct ComponentSpec
{
    std::int32_t id;
    std::int32_t h;
    std::int32_t v;
    std::int32_t huffmanTable;
    std::int32_t quantTable;
};

// Grey: Y alone; every other format: Y 2x2, Cb and Cr 1x1.
std::vector<ComponentSpec> componentSpecs(const ImageInfo &image);

struct JfifDensity
{
    std::uint8_t units; // 1 dots per inch, 2 dots per centimetre
    std::uint16_t x;
    std::uint16_t y;
};

JfifDensity jfifDensity(const ImageInfo &image);

// Each returns the bytes written, 0 when the stream took fewer than asked.
std::int64_t writeMarker(OutputStream &stream, std::uint8_t marker);
std::int64_t writeSegment(OutputStream &stream, std::uint8_t marker, const std::vector<std::uint8_t> &payload);
std::int64_t writeQuantTable(OutputStream &stream, int tableId, const QuantTable &steps);
std::int64_t writeHuffmanTable(OutputStream &stream, int tableId, int tableClass, const HuffmanTable &table);

} // namespace Jpeg

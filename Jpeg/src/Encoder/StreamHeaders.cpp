/*
 * Writes the header pieces of a JPEG stream (bare markers, length-prefixed segments, and
 * quantisation and Huffman table segments), each returning the bytes written or 0 when a write
 * fails or falls short. It also derives the component list and the JFIF pixel density.
 */
#include "Encoder/StreamHeaders.h"

#include <cmath>

namespace Jpeg {

namespace {

bool writeAll(OutputStream &stream, const std::uint8_t *data, std::int64_t size)
{
    return stream.write(data, size) == size;
}

double distanceToNearest(double value) { return std::fabs(value - std::round(value)); }

} // namespace

std::vector<ComponentSpec> componentSpecs(const ImageInfo &image)
{
    if (isGray(image))
        return {{1, 1, 1, 0, 0}};
    return {{1, 2, 2, 0, 0}, {2, 1, 1, 1, 1}, {3, 1, 1, 1, 1}};
}

// Picks the unit that rounds with less error, scaling the per-centimetre error by 2.54 so it
// counts per inch; a tie keeps centimetres. For 3780 dots per metre, 96.012 dpi errs 0.024 in all,
// while 37.8 per cm errs 0.4 x 2.54 = 1.016, so the result is unit 1 (dots per inch) at 96 x 96.
JfifDensity jfifDensity(const ImageInfo &image)
{
    const double dpiX = image.dotsPerMeterX * 2.54 / 100;
    const double dpiY = image.dotsPerMeterY * 2.54 / 100;
    const double inchError = distanceToNearest(dpiX) + distanceToNearest(dpiY);
    const double cmX = image.dotsPerMeterX / 100.0;
    const double cmY = image.dotsPerMeterY / 100.0;
    const double cmError = (distanceToNearest(cmX) + distanceToNearest(cmY)) * 2.54;
    if (cmError > inchError)
        return {1, std::uint16_t(std::llround(dpiX)), std::uint16_t(std::llround(dpiY))};
    return {2, std::uint16_t((image.dotsPerMeterX + 50) / 100), std::uint16_t((image.dotsPerMeterY + 50) / 100)};
}

std::int64_t writeMarker(OutputStream &stream, std::uint8_t marker)
{
    const std::uint8_t bytes[2] = {0xFF, marker};
    return writeAll(stream, bytes, 2) ? 2 : 0;
}

std::int64_t writeSegment(OutputStream &stream, std::uint8_t marker, const std::vector<std::uint8_t> &payload)
{
    // The length counts its own two bytes and the payload but not the marker: 14 payload bytes
    // give 16, and 18 bytes are written.
    const std::int64_t length = std::int64_t(payload.size()) + 2;
    const std::uint8_t head[4] = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
    if (!writeAll(stream, head, 4))
        return 0;
    if (!payload.empty() && !writeAll(stream, payload.data(), std::int64_t(payload.size())))
        return 0;
    return std::int64_t(payload.size()) + 4;
}

std::int64_t writeQuantTable(OutputStream &stream, int tableId, const QuantTable &steps)
{
    bool eightBit = true;
    for (std::uint16_t step : steps)
        eightBit = eightBit && step < 256;
    // Length 0x43 is 2 + 1 + 64 bytes and 0x83 is 2 + 1 + 128; adding 16 to the id sets the 16-bit
    // precision nibble.
    const std::uint8_t head[5] = {0xFF, 0xDB, 0x00, std::uint8_t(eightBit ? 0x43 : 0x83),
                                  std::uint8_t(eightBit ? tableId : tableId + 16)};
    if (!writeAll(stream, head, 5))
        return 0;
    std::vector<std::uint8_t> body;
    for (int k = 0; k < 64; ++k) {
        // Steps go out in zigzag order, with 16-bit steps written high byte first.
        const std::uint16_t step = steps[std::size_t(zigzagOrder[k])];
        if (!eightBit)
            body.push_back(std::uint8_t(step >> 8));
        body.push_back(std::uint8_t(step));
    }
    if (!writeAll(stream, body.data(), std::int64_t(body.size())))
        return 0;
    return 5 + std::int64_t(body.size());
}

std::int64_t writeHuffmanTable(OutputStream &stream, int tableId, int tableClass, const HuffmanTable &table)
{
    const int count = table.symbolCount();
    // The length covers two length bytes, the class and id byte, 16 code-length counts and the
    // symbols; the marker's two extra bytes make the count + 21 returned.
    const int length = count + 19;
    const std::uint8_t head[5] = {0xFF, 0xC4, std::uint8_t(length >> 8), std::uint8_t(length),
                                  std::uint8_t(tableId + 16 * tableClass)};
    // bits[0] is skipped, so the counts for code lengths 1 to 16 are written.
    if (!writeAll(stream, head, 5) || !writeAll(stream, table.bits.data() + 1, 16))
        return 0;
    if (count > 0 && !writeAll(stream, table.values.data(), count))
        return 0;
    return count + 21;
}

} // namespace Jpeg

/*
 * Checks the render kernels, which map a PixData through a RenderTable and a Window into 32-bit
 * pixel words or 8-bit grey bytes. The tests cover the alpha scale table, lookups at both ends of
 * the table, clamping of 32-bit values into a 20-bit table in every kernel, the composite and
 * background blends against an exact byte formula, row masks with empty and clipped spans, colour
 * sources that bypass the table, and refused pixel types.
 */
#include "Imaging/2D/Render/RenderKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Tessal;
using namespace Tessal::Imaging;

namespace {

template <typename Sample>
PixData source(int type, const std::vector<Sample> &values, int width, LinearTransform rescale = {1, 0})
{
    // The height is the byte count of the vector divided by the bytes in one row.
    const int rowBytes = width * bytesPerPixel(type);
    return PixData::create(QSize(width, int(values.size() * sizeof(Sample)) / rowBytes), type, rescale, values.data());
}

// One opaque colour per table entry of a 20-bit range: the entry's index in
// the colour bytes, so the output tells which entry a pixel used.
RenderTable indexTable(double first, double last)
{
    // The single chart ramps r from 0 at density first to 255 at density last, so the lowest value
    // gets r 0 and the highest gets r 255.
    RenderTable table;
    table.setNull(false);
    RenderTable::ChartPoint a, b;
    a.density = FixedDecimal(first, 3);
    b.density = FixedDecimal(last, 3);
    a.r = FixedDecimal(0, 3);
    b.r = FixedDecimal(255, 3);
    table.addChart({"c", {a, b}});
    return table;
}

} // namespace

TEST(RenderKernels, AlphaScaleTable)
{
    // Entry a is a * 65536 / 255 rounded; for example 128 * 65536 / 255 = 32896.5 gives 32897.
    // Multiplying by an entry and shifting right by 16 therefore scales by a / 255.
    EXPECT_EQ(alphaScaleTable[0], 0u);
    EXPECT_EQ(alphaScaleTable[1], 257u);
    EXPECT_EQ(alphaScaleTable[128], 32897u);
    EXPECT_EQ(alphaScaleTable[255], 65536u);
}

TEST(RenderKernels, LowestValuesUseTheFirstEntry)
{
    const RenderTable table = indexTable(-40000, 40000);
    std::uint32_t out[2] = {};
    ASSERT_TRUE(copyKernel(source<std::int16_t>(PixelType::Signed16, {-32768, 32767}, 2), table, Window(),
                           reinterpret_cast<std::uint8_t *>(out), 8, 0));
    const ValueRange range = tableValueRange(PixelType::Signed16);
    // The LUT has one word per stored 16-bit value, so -32768 uses entry 0 and 32767 uses entry
    // 65535; the caller frees it with std::free.
    std::uint32_t *lut = static_cast<std::uint32_t *>(makePremultipliedBgra8Lut(Window(), table, range, {1, 0}));
    EXPECT_EQ(out[0], lut[0]);
    EXPECT_EQ(out[1], lut[65535]);
    std::free(lut);

    std::uint8_t grey[1] = {};
    // -128 is the first density of the table, so its grey is 0.
    ASSERT_TRUE(grayKernel(source<std::int8_t>(PixelType::Signed8, {-128}, 1), indexTable(-128, 127), Window(), grey, 1, 0));
    EXPECT_EQ(grey[0], 0);
}

TEST(RenderKernels, ThirtyTwoBitValuesClampIntoTheTableInEveryKernel)
{
    const RenderTable table = indexTable(-524288, 524287);
    // 2000000, INT32_MAX and 524287 land on the top entry, and the other three land on the bottom
    // one.
    const std::vector<std::int32_t> values = {2000000, INT32_MAX, INT32_MIN, -2000000, 524287, -524288};
    const PixData s32 = source<std::int32_t>(PixelType::Signed32, values, 6);
    // Against the range 0 to 1048575, the values 0xFFFFFFFF, 2000000, 1048575 and 0x80000000 reach
    // the top, while 0 and 1 stay at the bottom.
    const PixData u32 = source<std::uint32_t>(PixelType::Unsigned32, {0xFFFFFFFFu, 2000000u, 1048575u, 0u, 0x80000000u, 1u}, 6);
    const RenderTable unsignedTable = indexTable(0, 1048575);

    auto expectClamped = [](const std::uint8_t *bytes, int pixelBytes, const std::vector<int> &highIndices) {
        for (int i = 0; i < 6; ++i) {
            // Reads byte 2 of each four-byte word, where the table's r lands, or else the single
            // grey byte.
            const int r = bytes[i * pixelBytes + (pixelBytes == 4 ? 2 : 0)];
            EXPECT_EQ(r, highIndices[i] ? 255 : 0) << "pixel " << i;
        }
    };
    std::uint32_t colour[6] = {};
    std::uint8_t grey[6] = {};
    ASSERT_TRUE(copyKernel(s32, table, Window(), reinterpret_cast<std::uint8_t *>(colour), 24, 1));
    expectClamped(reinterpret_cast<std::uint8_t *>(colour), 4, {1, 1, 0, 0, 1, 0});
    std::memset(colour, 0, sizeof colour);
    ASSERT_TRUE(compositeKernel(s32, table, Window(), reinterpret_cast<std::uint8_t *>(colour), 24, 0));
    expectClamped(reinterpret_cast<std::uint8_t *>(colour), 4, {1, 1, 0, 0, 1, 0});
    ASSERT_TRUE(backgroundKernel(s32, table, Window(), 0xFF000000u, reinterpret_cast<std::uint8_t *>(colour), 24, 0));
    expectClamped(reinterpret_cast<std::uint8_t *>(colour), 4, {1, 1, 0, 0, 1, 0});
    ASSERT_TRUE(grayKernel(s32, table, Window(), grey, 6, 0));
    expectClamped(grey, 1, {1, 1, 0, 0, 1, 0});
    ASSERT_TRUE(grayKernel(u32, unsignedTable, Window(), grey, 6, 0));
    expectClamped(grey, 1, {1, 1, 1, 0, 1, 0});
    // The windowed kernel clamps the same way: with a window from -500 to 500, the large values
    // are white and the negative ones black.
    ASSERT_TRUE(windowGrayKernel(s32, Window(0, 1000, 0), grey, 0));
    expectClamped(grey, 1, {1, 1, 0, 0, 1, 0});
    ASSERT_TRUE(windowGrayKernel(u32, Window(500, 1000, 0), grey, 0));
    expectClamped(grey, 1, {1, 1, 1, 0, 1, 0});

    // The entry of 524287 exactly, not merely a bright one.
    std::uint32_t *lut = static_cast<std::uint32_t *>(
        makePremultipliedBgra8Lut(Window(), table, tableValueRange(PixelType::Signed32), {1, 0}));
    copyKernel(s32, table, Window(), reinterpret_cast<std::uint8_t *>(colour), 24, 0);
    // 2000000 uses entry 1048575, the last of the 2^20 entries in the 32-bit table range.
    EXPECT_EQ(colour[0], lut[1048575]);
    std::free(lut);
}

TEST(RenderKernels, CompositingRules)
{
    // Entries: alpha 0 leaves the destination, alpha 255 replaces it, alpha
    // 128 over opaque black gives colour 128 and alpha 255.
    RenderTable table;
    table.setNull(false);
    RenderTable::ChartPoint transparent, half, opaque;
    transparent.density = FixedDecimal(0, 3);
    transparent.opacity = FixedDecimal(0, 3);
    half.density = FixedDecimal(1, 3);
    half.opacity = FixedDecimal(128.0 / 255, 3);
    half.r = half.g = half.b = FixedDecimal(255, 3);
    opaque.density = FixedDecimal(2, 3);
    opaque.r = FixedDecimal(10, 3);
    table.addChart({"c", {transparent, half, opaque}});
    const PixData pixels = source<std::uint8_t>(PixelType::Unsigned8, {0, 1, 2}, 3);

    // Words hold alpha in the top byte and red in the next byte, as 0xFF0A0000 for r 10 shows.
    std::uint32_t destination[3] = {0x80402010u, 0xFF000000u, 0x11223344u};
    ASSERT_TRUE(compositeKernel(pixels, table, Window(), reinterpret_cast<std::uint8_t *>(destination), 12, 0));
    // Pixel 0 has a fully transparent entry, so its destination word is kept.
    EXPECT_EQ(destination[0], 0x80402010u);
    EXPECT_EQ(destination[1], 0xFF808080u);
    EXPECT_EQ(destination[2], 0xFF0A0000u);

    std::uint32_t background[3] = {};
    ASSERT_TRUE(backgroundKernel(pixels, table, Window(), 0xFF000000u, reinterpret_cast<std::uint8_t *>(background), 12, 0));
    // Over the background, the transparent entry shows the background word, and the half-white
    // entry gives the same 0xFF808080 it gives over black.
    EXPECT_EQ(background[0], 0xFF000000u);
    EXPECT_EQ(background[1], 0xFF808080u);
}

TEST(RenderKernels, CompositingMatchesTheByteFormulaForAnyWords)
{
    // rgba8 sources need not be premultiplied, so sums may wrap in 8 bits.
    std::mt19937 random(3);
    const int count = 4096;
    std::vector<std::uint8_t> rgba(size_t(count) * 4);
    for (std::uint8_t &b : rgba)
        b = std::uint8_t(random());
    std::vector<std::uint32_t> destination(count);
    for (std::uint32_t &w : destination)
        w = random();
    const std::vector<std::uint32_t> before = destination;
    // Colour sources ignore the table and the window, so defaults are passed; rows are 64 * 4 =
    // 256 bytes.
    ASSERT_TRUE(compositeKernel(source(PixelType::Rgba8, rgba, 64), RenderTable(), Window(),
                                reinterpret_cast<std::uint8_t *>(destination.data()), 256, 1));
    std::vector<std::uint32_t> background(count);
    const std::uint32_t backgroundWord = 0xC0804020u;
    ASSERT_TRUE(backgroundKernel(source(PixelType::Rgba8, rgba, 64), RenderTable(), Window(), backgroundWord,
                                 reinterpret_cast<std::uint8_t *>(background.data()), 256, 0));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t *p = &rgba[size_t(i) * 4];
        // The source bytes are RGBA; the expected word takes them as B, G, R, A so that they line
        // up with the destination's bytes.
        const std::uint32_t e[4] = {p[2], p[1], p[0], p[3]};
        // s scales by (255 - alpha) / 255 through the table; each destination byte is scaled with
        // rounding, then the source byte is added and the sum is wrapped to 8 bits.
        const std::uint32_t s = alphaScaleTable[255 - e[3]];
        std::uint32_t composite = 0, overBackground = 0;
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t d = (before[i] >> (8 * k)) & 0xFF;
            const std::uint32_t g = (((backgroundWord >> (8 * k)) & 0xFF) * s + 32768) >> 16;
            composite |= ((((s * d + 32768) >> 16) + e[k]) & 0xFF) << (8 * k);
            overBackground |= ((g + e[k]) & 0xFF) << (8 * k);
        }
        ASSERT_EQ(destination[i], composite) << i;
        ASSERT_EQ(background[i], overBackground) << i;
    }
}

TEST(RenderKernels, MaskRowsAndEmptySpans)
{
    PixData pixels = source<std::uint8_t>(PixelType::Unsigned8, {255, 255, 255, 255, 255, 255, 255, 255, 255}, 3);
    // Only rows 1 to 2 are masked: the span of row 1, from 1 to 0, is empty, and the span of row
    // 2, from 1 to 5, is clipped to columns 1 to 2.
    pixels.setRowRange(1, 2);
    pixels.setRowSpan(1, 1, 0); // empty
    pixels.setRowSpan(2, 1, 5); // clipped to the width
    const RenderTable table = RenderTable::greyLevel(false);
    // Grey-level table with a window from 0 to 255, so stored 255 renders as white.
    const Window window(127.5f, 255, 0);

    std::uint32_t words[9];
    std::fill(words, words + 9, 0x12345678u);
    ASSERT_TRUE(copyKernel(pixels, table, window, reinterpret_cast<std::uint8_t *>(words), 12, 1));
    // Only row 2, columns 1 and 2 (words 7 and 8), is written; every other word keeps its fill
    // value.
    EXPECT_EQ(std::vector<std::uint32_t>(words, words + 9),
              (std::vector<std::uint32_t>{0x12345678u, 0x12345678u, 0x12345678u, 0x12345678u, 0x12345678u,
                                          0x12345678u, 0x12345678u, 0xFFFFFFFFu, 0xFFFFFFFFu}));
    // Grey rows of stride 4: untouched outside the mask, or cleared with
    // their padding in the same pass.
    std::uint8_t grey[12];
    std::fill(grey, grey + 12, 7);
    ASSERT_TRUE(grayKernel(pixels, table, window, grey, 4, 1));
    // With a stride of 4, row 2 starts at byte 8, so bytes 9 and 10 take the white, and padding
    // bytes 3, 7 and 11 stay at 7.
    EXPECT_EQ(std::vector<int>(grey, grey + 12), (std::vector<int>{7, 7, 7, 7, 7, 7, 7, 7, 7, 255, 255, 7}));
    ASSERT_TRUE(grayKernel(pixels, table, window, grey, 4, 0, true));
    EXPECT_EQ(std::vector<int>(grey, grey + 12), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 0}));
    ASSERT_TRUE(backgroundKernel(pixels, table, window, 0xFF0000FFu, reinterpret_cast<std::uint8_t *>(words), 12, 0));
    // Words outside the mask get the background word instead of keeping their old value.
    EXPECT_EQ(std::vector<std::uint32_t>(words, words + 9),
              (std::vector<std::uint32_t>{0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu,
                                          0xFF0000FFu, 0xFF0000FFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
}

TEST(RenderKernels, ColourSourcesIgnoreTheTable)
{
    const std::vector<std::uint8_t> rgb = {255, 0, 0, 0, 0, 255};
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 0, 255, 128};
    std::uint8_t grey[2];
    // These kernels read the source's own channels and ignore the table and the window.
    ASSERT_TRUE(grayKernel(source(PixelType::Rgb8, rgb, 2), RenderTable(), Window(), grey, 2, 0));
    EXPECT_EQ(grey[0], 39);
    EXPECT_EQ(grey[1], 87);
    ASSERT_TRUE(windowGrayKernel(source(PixelType::Rgb8, rgb, 2), Window(), grey, 0));
    EXPECT_EQ(grey[0], 87);
    EXPECT_EQ(grey[1], 39);
    ASSERT_TRUE(windowGrayKernel(source(PixelType::Rgba8, rgba, 2), Window(), grey, 0));
    EXPECT_EQ(grey[0], 87);
    // The half-alpha blue pixel expects 5 * 255 * 128 / 8160 = 20.
    EXPECT_EQ(grey[1], 5 * 255 * 128 / 8160);

    std::uint32_t words[2] = {};
    ASSERT_TRUE(copyKernel(source(PixelType::Rgb8, rgb, 2), RenderTable(), Window(), reinterpret_cast<std::uint8_t *>(words), 8, 0));
    // Rgb8 pixels become opaque words, with red in bits 16 to 23 and blue in the low byte.
    EXPECT_EQ(words[0], 0xFFFF0000u);
    EXPECT_EQ(words[1], 0xFF0000FFu);
    ASSERT_TRUE(copyKernel(source(PixelType::Rgba8, rgba, 2), RenderTable(), Window(), reinterpret_cast<std::uint8_t *>(words), 8, 0));
    // The rgba pixel keeps its alpha of 128 and its full blue of 255, so no premultiplication is
    // applied here.
    EXPECT_EQ(words[1], 0x800000FFu);
}

TEST(RenderKernels, RefusesTypesOutsideThreeToTen)
{
    for (int type : {int(PixelType::Invalid), int(PixelType::Bit), 11}) {
        // Made as Unsigned8 from a null pointer, then relabelled with each tested type.
        PixData bits = PixData::create(QSize(8, 1), PixelType::Unsigned8, LinearTransform(1, 0), nullptr);
        bits.setPixelType(type);
        std::uint32_t words[8] = {};
        std::uint8_t grey[8] = {};
        EXPECT_FALSE(copyKernel(bits, RenderTable(), Window(), reinterpret_cast<std::uint8_t *>(words), 32, 0)) << type;
        EXPECT_FALSE(windowGrayKernel(bits, Window(), grey, 0)) << type;
    }
}

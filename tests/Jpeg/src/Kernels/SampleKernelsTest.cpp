/*
 * Tests the JPEG encoder's conversion, quantisation, DCT and staging kernels (scalar, SSE and
 * AVX2) against formulas written out here and against the scalar kernel. Vector kernels keep MCUs
 * in lane groups. With L lanes, sample i of block b of MCU k sits at ((k / L * blocksPerMcu + b) *
 * 64 + i) * L + k % L, so each vector holds one sample of L MCUs; L = 1 is plain block order.
 * colourGeometry gives the colour tests six blocks per MCU over 16 x 16 pixels: four luma, then Cb
 * and Cr. hasAvx2 decides whether 256-bit kernels run; without it those tests skip or drop those
 * widths.
 */
#include "Encoder/BitBuffer.h"
#include "Encoder/BlockBuffer.h"
#include "Encoder/ColorTables.h"
#include "Encoder/EntropyTables.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"
#include "Encoder/Tables.h"
#include "Kernels/KernelEntries.h"
#include "Kernels/KernelTable.h"
#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// True only when the CPU reports AVX2 together with BMI1, BMI2 and POPCNT; the tests use it to
// skip 256-bit kernels or leave their widths out.
bool hasAvx2()
{
    const auto &cpu = Tessal::Platform::cpuFeatures();
    return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
}

// Picks the kernel table for the vector width that widthOfLanes gives for the lane count; the
// tests pass 1, 8 and 16, and 1 gives the one-MCU-at-a-time block layout.
const Jpeg::KernelTable &kernelsOf(int lanes)
{
    return Jpeg::kernelTable(Tessal::Platform::widthOfLanes(lanes, 16));
}

} // namespace

// Checks both reciprocal forms of every step 1..255 against exact rounded division for every input
// 0..32767, with one step in all 64 positions and only position 0 read.
TEST(Quantisation, ReciprocalFormsRoundHalfAwayFromZeroForEveryStep)
{
    for (int value = 1; value <= 255; ++value) {
        std::uint16_t table[64];
        std::fill(table, table + 64, std::uint16_t(value));
        Jpeg::QuantDivisors q;
        Jpeg::makeQuantDivisors(q, table);
        // Tables of steps up to 255 are expected to need no wide form, and allOnes holds only for
        // the table of ones.
        ASSERT_FALSE(q.wide);
        EXPECT_EQ(q.allOnes, value == 1);
        // The reciprocals stand for division by eight times the step, e.g. 128 for step 16.
        const unsigned d = 8u * unsigned(value);
        for (unsigned x = 0; x <= 32767; ++x) {
            // Exact division, halves rounded up: for step 3, d = 24, x = 36 gives 96 / 48 = 2 (1.5
            // rounds up) and x = 35 gives 94 / 48 = 1.
            const unsigned expected = (2 * x + d) / (2 * d);
            // 32-bit form: add the correction, multiply by the reciprocal in 64 bits, then drop 32
            // plus shift32 bits.
            const unsigned wide = unsigned((std::uint64_t(x + unsigned(q.correction32[0])) * q.reciprocal32[0])
                                           >> (32 + q.shift32[0]));
            // The 16-bit correction wraps modulo 65536, as it would in a 16-bit lane.
            const unsigned u = (x + q.correction16[0]) & 0xffffu;
            // Two high-half multiplies: by the reciprocal, then by scale16.
            const unsigned narrow = (((u * q.reciprocal16[0]) >> 16) * q.scale16[0]) >> 16;
            // Stops at the first wrong value so a broken step reports one line, not thousands.
            if (wide != expected || narrow != expected) {
                ADD_FAILURE() << "step " << value << " x " << x << ": " << wide << " " << narrow << " " << expected;
                return;
            }
        }
    }
}

namespace {

// Six blocks per MCU (four luma, then Cb and Cr), as the 6 * 64 buffers of the tests expect;
// lanes, laneShift and kernels are then set by hand for the requested lane count.
Jpeg::McuGeometry colourGeometry(int lanes)
{
    Jpeg::McuGeometry geometry({{2, 2, 1}, {1, 1, 2}, {1, 1, 3}}, Jpeg::SimdConfig::forMaxSimdBits(0));
    geometry.lanes = lanes;
    // laneShift is log2 of the lane count for 1, 4, 8 and 16.
    geometry.laneShift = lanes == 16 ? 4 : lanes == 8 ? 3 : lanes == 4 ? 2 : 0;
    geometry.kernels = &kernelsOf(lanes);
    return geometry;
}

// One RGB colour; convertQuad writes it in either byte order.
struct Pixel
{
    int r, g, b;
};

// Converts one 2 x 2 image with the scalar kernel; returns the six blocks.
std::vector<std::int16_t> convertQuad(const Pixel (&quad)[4], bool fused, int format = Jpeg::Rgbx32)
{
    // Four 4-byte pixels in raster order: (0, 0), (1, 0), (0, 1), (1, 1).
    std::vector<std::uint8_t> pixels(16);
    for (int i = 0; i < 4; ++i) {
        std::uint8_t *p = pixels.data() + 4 * i;
        // For Bgrx32 red and blue trade places, so both formats store the same colour.
        p[0] = std::uint8_t(format == Jpeg::Rgbx32 ? quad[i].r : quad[i].b);
        p[1] = std::uint8_t(quad[i].g);
        p[2] = std::uint8_t(format == Jpeg::Rgbx32 ? quad[i].b : quad[i].r);
        // A different value per pixel in the fourth byte, so any use of it would change the
        // result.
        p[3] = std::uint8_t(37 * i);
    }
    // Width 2, height 2, a row stride of 8 bytes.
    const Jpeg::ImageInfo image {2, 2, format, 8, 0, 0};
    const Jpeg::McuPosition position {0, 0};
    std::vector<std::int16_t> blocks(6 * 64);
    // The last argument picks fused chroma (1) or per-pixel chroma (0).
    Jpeg::Scalar::transformMcuRowsInt16(image, pixels.data(), colourGeometry(1), &position, 1, blocks.data(),
                                        fused ? 1 : 0);
    return blocks;
}

} // namespace

// Pins the exact chroma of both forms on quads where their rounding differs, and checks that
// uniform quads agree.
TEST(ColourConversion, FusedAndPerPixelChromaDifferOnlyAsDefined)
{
    const Pixel red {255, 0, 0}, blue {0, 0, 255}, green {0, 255, 0}, white {255, 255, 255}, black {0, 0, 0};
    const Pixel redBlue[4] = {red, red, red, blue};
    // Per pixel, red gives Cb -43 and blue 127, so (3 * -43 + 127 + 1) >> 2 = -1, the 1 being the
    // bias of chroma column 0.
    EXPECT_EQ(convertQuad(redBlue, false)[4 * 64], -1);
    // Fused, the channel sums give -11059 * 765 + 32768 * 255 = -104295; adding 131068 + 1 gives
    // 26774, which shifts by 18 to 0.
    EXPECT_EQ(convertQuad(redBlue, true)[4 * 64], 0);
    const Pixel redGreen[4] = {red, red, red, green};
    // Per pixel, red gives Cr 127 and green -107, so (3 * 127 - 107 + 1) >> 2 = 68, while the
    // fused sum shifts to 69.
    EXPECT_EQ(convertQuad(redGreen, false)[5 * 64], 68);
    EXPECT_EQ(convertQuad(redGreen, true)[5 * 64], 69);
    for (const Pixel p : {white, black}) {
        const Pixel same[4] = {p, p, p, p};
        for (bool fused : {true, false}) {
            const auto blocks = convertQuad(same, fused);
            // White and black reach the ends of the luma range, 127 and -128, with zero chroma in
            // both forms.
            EXPECT_EQ(blocks[0], p.r ? 127 : -128);
            EXPECT_EQ(blocks[4 * 64], 0);
            EXPECT_EQ(blocks[5 * 64], 0);
        }
    }
    const Pixel odd[4] = {{0, 52, 184}, {0, 52, 184}, {0, 52, 184}, {0, 52, 184}};
    // This colour's weighted luma sum lands one below -76 << 16, so the multiply form floors it to
    // -77 where the table form gives -76.
    EXPECT_EQ(convertQuad(odd, true)[0], -77);
    // The same pixels in the other byte order give the same samples; the
    // fourth byte is never read.
    const Pixel mixed[4] = {{10, 200, 30}, {250, 3, 99}, {0, 128, 255}, {77, 77, 77}};
    EXPECT_EQ(convertQuad(mixed, true, Jpeg::Rgbx32), convertQuad(mixed, true, Jpeg::Bgrx32));
}

// MCU (1, 1) covers pixels 16..31 in both directions, so only columns and rows 16 and 17 lie
// inside and every other sample must repeat them.
TEST(ColourConversion, EdgeRowsAndColumnsRepeatTheLastPixels)
{
    // 18 rows (even) and 18 columns; MCU (1, 1) lies mostly outside.
    const int width = 18, height = 18;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    std::mt19937 random(5);
    for (auto &b : pixels)
        b = std::uint8_t(random());
    const Jpeg::ImageInfo image {width, height, Jpeg::Rgbx32, width * 4, 0, 0};
    const Jpeg::McuPosition position {1, 1};
    std::vector<std::int16_t> blocks(6 * 64);
    Jpeg::Scalar::transformMcuRowsInt16(image, pixels.data(), colourGeometry(1), &position, 1, blocks.data(), 1);
    const auto luma = [&](int row, int column) {
        const std::uint8_t *p = pixels.data() + (std::size_t(row) * width + column) * 4;
        // Multiply-form luma: -8355841 is the rounding 32767 minus the level shift 128 << 16.
        return (19595 * p[0] + 38470 * p[1] + 7471 * p[2] - 8355841) >> 16;
    };
    // Pair 0 uses rows 16 and 17; pairs below give both rows row 17's luma.
    EXPECT_EQ(blocks[0], luma(16, 16));
    // Sample 8 is block row 1, image row 17.
    EXPECT_EQ(blocks[8], luma(17, 16));
    // Block rows 2 and 3 fall on image rows 18 and 19, past the height.
    EXPECT_EQ(blocks[16], luma(17, 16));
    EXPECT_EQ(blocks[24], luma(17, 16));
    // Sample 7 is column 23, clamped to column 17.
    EXPECT_EQ(blocks[7], luma(16, 17));
    // Block 1 is the upper right luma block; its last sample, column 31 row 23, clamps to (17,
    // 17), as does block 3's.
    EXPECT_EQ(blocks[64 + 63], luma(17, 17));
    EXPECT_EQ(blocks[3 * 64 + 63], luma(17, 17));
    // Chroma rows below the image repeat chroma row 0.
    for (int r = 1; r < 8; ++r)
        EXPECT_EQ(blocks[4 * 64 + 8 * r], blocks[4 * 64]);
}

// Pixel (x, y) holds 8 * (10 y + x), so each expected value names its source pixel after clamping
// to column 9 and row 2.
TEST(GreyConversion, ClampsColumnsAndRowsOfEdgeBlocks)
{
    const int width = 10, height = 3;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height);
    for (int i = 0; i < width * height; ++i)
        pixels[std::size_t(i)] = std::uint8_t(i * 8);
    const Jpeg::ImageInfo image {width, height, Jpeg::Gray8, width, 0, 0};
    const Jpeg::McuPosition positions[2] = {{0, 0}, {1, 0}};
    for (int lanes : {1, 8}) {
        // Two MCUs of one block; with 8 lanes they share one lane group and six lanes go unused.
        std::vector<std::int16_t> out(std::size_t(64) * 2 * lanes);
        Jpeg::McuGeometry geometry({{1, 1, 1}}, Jpeg::SimdConfig::forMaxSimdBits(0));
        kernelsOf(lanes).convertMcuRowsInt16(image, pixels.data(), geometry, positions, 2, out.data());
        // With one lane the MCUs are consecutive 64-sample blocks; with more, MCU m is lane m of
        // each sample's vector.
        const auto at = [&](int mcu, int i) { return out[std::size_t(i * lanes + (lanes == 1 ? 64 * mcu : mcu))]; };
        // MCU 1 starts at column 8, inside the 10-wide image.
        EXPECT_EQ(at(1, 0), 8 * 8 - 128);
        EXPECT_EQ(at(1, 1), 9 * 8 - 128);
        // Column 15 clamps to the last column, 9.
        EXPECT_EQ(at(1, 7), 9 * 8 - 128);
        // Block row 7 clamps to image row 2, so pixel (9, 2), 8 * 29.
        EXPECT_EQ(at(1, 8 * 7 + 1), (20 + 9) * 8 - 128);
        // MCU 0 row 5 likewise reads row 2, at column 3.
        EXPECT_EQ(at(0, 8 * 5 + 3), (20 + 3) * 8 - 128);
    }
}

// Nine 8 x 8 MCUs with eight lanes: item 0 takes MCUs 0..7 in raster order, ending at (1, 2), and
// item 1 takes only (2, 2).
TEST(McuGeometry, ItemsFollowRasterOrder)
{
    Jpeg::McuGeometry geometry({{1, 1, 1}}, Jpeg::SimdConfig::forMaxSimdBits(0));
    geometry.lanes = 8;
    geometry.laneShift = 3;
    const Jpeg::ImageInfo image {24, 24, Jpeg::Gray8, 24, 0, 0};
    Jpeg::McuPosition positions[8];
    EXPECT_EQ(geometry.itemCount(image, 1), 2);
    EXPECT_EQ(geometry.itemPositions(image, 1, 0, positions), 8);
    EXPECT_EQ(positions[7].x, 1);
    EXPECT_EQ(positions[7].y, 2);
    EXPECT_EQ(geometry.itemPositions(image, 1, 1, positions), 1);
    EXPECT_EQ(positions[0].x, 2);
    EXPECT_EQ(positions[0].y, 2);
}

// loadSamples must refuse a format the geometry cannot take without writing the buffer, and on
// success must zero every lane past the count.
TEST(McuGeometry, LoadingRefusesMismatchedFormatsAndClearsEmptyLanes)
{
    const std::vector<std::uint8_t> pixels(64 * 64 * 4, 200);
    Jpeg::McuGeometry colour = colourGeometry(8);
    // Two lane groups of eight, matching the 16 positions loaded below.
    Jpeg::BlockBuffer buffer(colour, 2);
    ASSERT_TRUE(buffer.isValid());
    // Fill with 99 so that any write by a refused load would show.
    std::fill(buffer.int16Blocks(), buffer.int16Blocks() + buffer.blockCount() * 64, std::int16_t(99));
    Jpeg::McuPosition positions[16];
    const bool fused = true;
    EXPECT_FALSE(colour.loadSamples(buffer, {64, 64, Jpeg::Gray8, 64, 0, 0}, pixels.data(), positions, 13, &fused));
    // The format value 4 with a 256-byte stride is refused as well.
    EXPECT_FALSE(colour.loadSamples(buffer, {64, 64, 4, 256, 0, 0}, pixels.data(), positions, 13, &fused));
    EXPECT_TRUE(std::all_of(buffer.int16Blocks(), buffer.int16Blocks() + buffer.blockCount() * 64,
                            [](std::int16_t v) { return v == 99; }));

    const Jpeg::ImageInfo image {64, 64, Jpeg::Rgbx32, 256, 0, 0};
    // Item 0 holds all 16 MCUs of the 64 x 64 image.
    const int count = colour.itemPositions(image, 2, 0, positions);
    ASSERT_EQ(count, 16);
    // Only 13 positions are loaded, so group 1 gets MCUs 8..12 in lanes 0..4.
    ASSERT_TRUE(colour.loadSamples(buffer, image, pixels.data(), positions, 13, &fused));
    const std::int16_t *group1 = buffer.int16Blocks() + 6 * 64 * 8;
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i)
            for (int l = 0; l < 8; ++l) {
                // Uniform 200 gives luma 72 and zero chroma in the used lanes; lanes 5..7 must be
                // 0, not the old 99.
                const std::int16_t v = group1[(b * 64 + i) * 8 + l];
                if (l >= 5)
                    ASSERT_EQ(v, 0);
                else
                    ASSERT_EQ(v, b < 4 ? 200 - 128 : 0);
            }
}

// A constant block of -128 must give a DC alone: its 64 samples sum to -8192, and -8192 / (8 * 16)
// = -64, with every AC term 0.
TEST(ForwardDct, ConstantBlockGivesOnlyTheDc)
{
    std::uint16_t table[64];
    std::fill(table, table + 64, std::uint16_t(16));
    Jpeg::QuantDivisors q;
    Jpeg::makeQuantDivisors(q, table);
    Jpeg::McuGeometry geometry({{1, 1, 1}}, Jpeg::SimdConfig::forMaxSimdBits(0));
    const int componentQuant[1] = {0};
    // 16 lanes need the 256-bit kernels.
    for (int lanes : hasAvx2() ? std::vector<int> {1, 8, 16} : std::vector<int> {1, 8}) {
        std::vector<std::int16_t> block(std::size_t(64) * lanes, -128);
        kernelsOf(lanes).forwardDctInt16(1, geometry, &q, componentQuant, block.data());
        // The first `lanes` values are coefficient 0 of each lane; only lane 0's is checked, and
        // every later value must be 0.
        EXPECT_EQ(block[0], -64) << lanes;
        EXPECT_TRUE(std::all_of(block.begin() + lanes, block.end(), [](std::int16_t v) { return v == 0; }));
    }
}

TEST(ColourConversion, DescaleShiftsBy18AndKeepsLaneOrder)
{
    // 262143, one below 1 << 18, descales to 0; -1 floors to -1, not 0; the added 5 in the fourth
    // value is dropped.
    const std::int32_t source[8] = {0, 1 << 18, -(1 << 18), (8191 << 18) + 5, -8192 * (1 << 18), 262143, -1, 3 << 18};
    std::int16_t out[8];
    Jpeg::descaleToInt16x8(source, out);
    const std::int16_t expected[8] = {0, 1, -1, 8191, -8192, 0, -1, 3};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    const std::int32_t halves[8] = {-1, 65536, 7 * 65536 + 65535, -65536, 0, 32767, -32768 * 65536, 32767 * 65536};
    // Each output is the upper 16 bits of its input: 7 * 65536 + 65535 gives 7, -65536 gives -1,
    // and 32767, whose upper half is empty, gives 0.
    Jpeg::Sse::oddLanes16(halves, out);
    const std::int16_t upper[8] = {-1, 1, 7, -1, 0, 0, -32768, 32767};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], upper[i]) << i;
}

// The 256-bit narrowing undoes the interleave order of a multiply-add: a
// carries lanes 0-3 and 8-11, b lanes 4-7 and 12-15.
TEST(ColourConversion, WideNarrowingPutsTheLanesInOrder)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    std::int32_t a[8], b[8];
    for (int k = 0; k < 8; ++k) {
        // The upper half of a[k] is k, that of b[k] is -(k + 1).
        a[k] = 65536 * k + 7;
        b[k] = -65536 * (k + 1);
    }
    std::int16_t out[16];
    Jpeg::Avx2::oddLanes16(a, b, out);
    // Output lanes 0..3 come from a[0..3], 4..7 from b[0..3], 8..11 from a[4..7] and 12..15 from
    // b[4..7].
    const std::int16_t expected[16] = {0, 1, 2, 3, -1, -2, -3, -4, 4, 5, 6, 7, -5, -6, -7, -8};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // 131069 is below 1 << 18 and gives 0, -262144 is -(1 << 18) and gives -1; the same four-lane
    // interleave puts b where bit 2 of the index is set.
    std::fill(a, a + 8, 131068 + 1);
    std::fill(b, b + 8, -262144);
    Jpeg::Avx2::descalePack18(a, b, out);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], (i & 4) ? -1 : 0) << i;
}

namespace {

// The table form written out as its formulas (luma rounds by 32768, chroma
// per pixel with the centre 128 and a rounding of 32767).
int tableLuma(const std::uint8_t *p) { return ((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16) - 128; }
// Full blue, (0, 0, 255), gives (8355840 + 8421375) >> 16 = 255; the chroma lambda of the
// bottom-edge test subtracts 128 later.
int tableCb(const std::uint8_t *p) { return (-11059 * p[0] - 21709 * p[1] + 32768 * p[2] + 8421375) >> 16; }
int tableCr(const std::uint8_t *p) { return (32768 * p[0] - 27439 * p[1] - 5329 * p[2] + 8421375) >> 16; }

} // namespace

// Each table builder must hold the rounding and offsets in the blue entries and match the scalar
// builder byte for byte; the scalar entry is compared with itself.
TEST(ColourConversion, TablesHoldTheWeightedChannels)
{
    std::vector<Jpeg::ColorTables> builders = {Jpeg::Scalar::initColorTables()};
    if (hasAvx2())
        builders.push_back(Jpeg::Avx2::initColorTables());
    for (const Jpeg::ColorTables &t : builders) {
        EXPECT_EQ(t.bY[0], 32768);
        // bY[0] and bY[255] show the luma rounding 32768 is carried in the blue table.
        EXPECT_EQ(t.bY[255], 255 * 7471 + 32768);
        // bCb[0] holds the chroma offset 8421375 alone.
        EXPECT_EQ(t.bCb[0], 8421375);
        EXPECT_EQ(t.rCb[255], -255 * 11059);
        EXPECT_EQ(t.gCr[255], -255 * 27439);
        // rCr and bCb must be identical: both weigh by 32768 and carry the same offset, as tableCb
        // and tableCr show.
        EXPECT_EQ(std::memcmp(t.rCr, t.bCb, sizeof t.bCb), 0);
        EXPECT_EQ(std::memcmp(&t, &builders[0], sizeof t), 0);
    }
}

// A 48 x 20 image has two MCU rows of three MCUs; the first lane group
// straddles the rows and reaches below the image: every vector width
// converts it in the table form, per-pixel chroma even when fused.
TEST(ColourConversion, GroupsAcrossTheBottomEdgeTakeTheTableForm)
{
    // 16 x 16 MCUs, three across 48 columns and two down 20 rows; the second MCU row has only rows
    // 16..19 inside.
    const int width = 48, height = 20;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    std::mt19937 random(8);
    for (auto &b : pixels)
        b = std::uint8_t(random());
    // MCU column 1 in the one colour whose luma the two forms round
    // differently, -77 by multiply and -76 by table, in both MCU rows.
    for (int y = 0; y < height; ++y)
        for (int x = 16; x < 32; ++x) {
            std::uint8_t *p = pixels.data() + (std::size_t(y) * width + x) * 4;
            p[0] = 0, p[1] = 52, p[2] = 184;
        }
    const std::uint8_t *bottomLeft = pixels.data() + (std::size_t(height - 1) * width) * 4;
    const auto pixel = [&](int x, int y) { return pixels.data() + (std::size_t(y) * width + x) * 4; };
    const Jpeg::ImageInfo image {width, height, Jpeg::Rgbx32, width * 4, 0, 0};
    // Six MCUs in raster order; with 4 lanes the first group is MCUs 0..3, already on both MCU
    // rows.
    const Jpeg::McuPosition positions[6] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}};

    struct Width
    {
        Tessal::Platform::SimdWidth simd;
        int lanes;
        bool wide; // 32-bit elements
    };
    // The 128-bit kernels in 16-bit (8 lanes) and 32-bit (4 lanes) forms; with AVX2 also the
    // 256-bit ones (16 and 8 lanes).
    std::vector<Width> widths = {{Tessal::Platform::SimdWidth::Bits128, 8, false},
                                 {Tessal::Platform::SimdWidth::Bits128, 4, true}};
    if (hasAvx2()) {
        widths.push_back({Tessal::Platform::SimdWidth::Bits256, 16, false});
        widths.push_back({Tessal::Platform::SimdWidth::Bits256, 8, true});
    }
    for (const Width &w : widths) {
        const int L = w.lanes;
        // Room for two lane groups, kept as int so that both element sizes compare alike.
        std::vector<int> samples(std::size_t(2) * 6 * 64 * L);
        const Jpeg::KernelTable &kernels = Jpeg::kernelTable(w.simd);
        if (w.wide) {
            std::vector<std::int32_t> out(samples.size());
            kernels.transformMcuRowsInt32(image, pixels.data(), colourGeometry(L), positions, 6, out.data(), 1);
            std::copy(out.begin(), out.end(), samples.begin());
        } else {
            std::vector<std::int16_t> out(samples.size());
            kernels.transformMcuRowsInt16(image, pixels.data(), colourGeometry(L), positions, 6, out.data(), 1);
            std::copy(out.begin(), out.end(), samples.begin());
        }
        const auto at = [&](int mcu, int block, int i) {
            // Lane-group index of sample i of block `block` of MCU `mcu`.
            return samples[std::size_t(((6 * (mcu / L) + block) * 64 + i) * L + mcu % L)];
        };
        const std::string where = std::to_string(L) + (w.wide ? " lanes of 32 bits" : " lanes of 16 bits");
        // MCU 1 is in the first group at every width, so it takes the table form's -76.
        EXPECT_EQ(at(1, 0, 0), -76) << where;
        EXPECT_EQ(at(1, 3, 63), -76) << where;
        // MCU 4's rows below the image repeat image row 19. With four lanes
        // MCUs 4 and 5 make a group on one MCU row: the multiply form.
        const int belowImage = L > 4 ? -76 : -77;
        EXPECT_EQ(at(4, 0, 8 * 7), belowImage) << where;
        EXPECT_EQ(at(4, 3, 63), belowImage) << where;
        // Luma of a few pixels of MCU 0 and of MCU 3, below the image the
        // last row's (an even height: rows 18 and 19 give the chroma).
        EXPECT_EQ(at(0, 0, 8 * 3 + 5), tableLuma(pixel(5, 3))) << where;
        // Block 3 sample 63 of MCU 0 is pixel (15, 15).
        EXPECT_EQ(at(0, 3, 8 * 7 + 7), tableLuma(pixel(15, 15))) << where;
        // MCU 3 covers rows 16..31 from column 0; its block 1 starts at (8, 16).
        EXPECT_EQ(at(3, 1, 0), tableLuma(pixel(8, 16))) << where;
        // Block 2 starts at row 24, below the image, and takes row 19.
        EXPECT_EQ(at(3, 2, 0), tableLuma(bottomLeft)) << where;
        EXPECT_EQ(at(3, 0, 8 * 5), tableLuma(bottomLeft)) << where;
        // Chroma (0, 1) of MCU 0: columns 2 and 3 of rows 0 and 1, bias 2;
        // chroma row 3 of MCU 3: rows 18 and 19, bias 1.
        const auto chroma = [&](int (*term)(const std::uint8_t *), int x, int y, int bias) {
            // Table-form chroma: four table terms plus the bias, shifted by 2, minus the centre
            // 128.
            return ((term(pixel(x, y)) + term(pixel(x + 1, y)) + term(pixel(x, y + 1)) + term(pixel(x + 1, y + 1))
                     + bias)
                    >> 2)
                - 128;
        };
        // Sample 1 is chroma column 1: image columns 2 and 3, with the odd-column bias 2.
        EXPECT_EQ(at(0, 4, 1), chroma(tableCb, 2, 0, 2)) << where;
        EXPECT_EQ(at(0, 5, 1), chroma(tableCr, 2, 0, 2)) << where;
        // Sample 24 is chroma row 3 of MCU 3, image rows 22 and 23, which lie below the image; it
        // takes the last pair, rows 18 and 19, with the even-column bias 1.
        EXPECT_EQ(at(3, 4, 8 * 3), chroma(tableCb, 0, 18, 1)) << where;
        EXPECT_EQ(at(3, 5, 8 * 3), chroma(tableCr, 0, 18, 1)) << where;
    }
}

namespace {

// The multiply form written out: level-shifted luma, fused chroma of a 2 x 2
// group and the per-pixel chroma terms.
int multiplyLuma(int r, int g, int b) { return (19595 * r + 38470 * g + 7471 * b - 8355841) >> 16; }
// Per-pixel chroma rounds by 32767 with no centre, so it stays signed; the checker averages four
// of them.
int pixelCb(int r, int g, int b) { return (-11059 * r - 21709 * g + 32768 * b + 32767) >> 16; }
int pixelCr(int r, int g, int b) { return (32768 * r - 27439 * g - 5329 * b + 32767) >> 16; }

// Arguments as the checker passes them: row pair, first row, second row, lane-group count, output.
template <typename T>
using RowPairConverter = void (*)(int, const std::uint8_t *, const std::uint8_t *, int, T *);

// One converter variant: BGRX or RGBX bytes, fused or per-pixel chroma, edge or normal rows.
struct RowPairCase
{
    const char *name;
    bool bgr, fused, edge;
};

// Runs `convert` on row pair `p` of three lane groups of random rows and
// checks every element against the formulas; elements of other rows must
// keep their fill.
template <typename T>
void checkRowPairConverter(RowPairConverter<T> convert, int lanes, const RowPairCase &c, int p)
{
    // Three lane groups of `lanes` MCUs, each MCU 16 pixels wide.
    const int groups = 3;
    const int pixelsPerRow = 16 * lanes * groups;
    // One byte of offset: the converters take any alignment.
    std::vector<std::uint8_t> storage(2 * std::size_t(pixelsPerRow) * 4 + 1);
    // Seeded by pair and lane count, so each run is repeatable.
    std::mt19937 random(unsigned(17 * p + lanes));
    for (auto &b : storage)
        b = std::uint8_t(random());
    // first starts one byte into the storage, off any vector alignment.
    const std::uint8_t *first = storage.data() + 1;
    const std::uint8_t *second = first + std::size_t(pixelsPerRow) * 4;
    // Elements that no call may write keep -999.
    const T fill = T(-999);
    std::vector<T> out(std::size_t(groups) * 6 * 64 * lanes, fill);
    convert(p, first, second, groups, out.data());

    const auto channels = [&](const std::uint8_t *row, int mcu, int column, int *r, int *g, int *b) {
        // Pixel `column` of MCU `mcu` in one row, with red and blue swapped for BGRX.
        const std::uint8_t *px = row + (std::size_t(mcu) * 16 + column) * 4;
        *r = c.bgr ? px[2] : px[0];
        *g = px[1];
        *b = c.bgr ? px[0] : px[2];
    };
    std::vector<T> expected(out.size(), fill);
    for (int mcu = 0; mcu < lanes * groups; ++mcu) {
        // Lane mcu % lanes of group mcu / lanes.
        T *group = expected.data() + std::size_t(mcu / lanes) * 6 * 64 * lanes + mcu % lanes;
        // Each q is one 2 x 2 quad: chroma column q, luma columns 2q and 2q + 1.
        for (int q = 0; q < 8; ++q) {
            int r[4], g[4], b[4];
            channels(first, mcu, 2 * q, &r[0], &g[0], &b[0]);
            channels(first, mcu, 2 * q + 1, &r[1], &g[1], &b[1]);
            channels(second, mcu, 2 * q, &r[2], &g[2], &b[2]);
            channels(second, mcu, 2 * q + 1, &r[3], &g[3], &b[3]);
            // Edge converters also give the upper luma row the second row's pixels; chroma still
            // uses all four.
            const int top = c.edge ? 2 : 0;
            for (int k = 0; k < 2; ++k) {
                const int column = 2 * q + k;
                // Pair p covers luma rows 2p and 2p + 1: pairs 0..3 fill blocks 0 and 1, pairs
                // 4..7 blocks 2 and 3. For p = 5, column 9 lands in block 3 at 8 * 2 + 1 = 17, and
                // its second row at 25.
                const int block = 2 * (p / 4) + column / 8;
                const int position = 8 * ((2 * p) % 8) + column % 8;
                group[(block * 64 + position) * lanes] = T(multiplyLuma(r[top + k], g[top + k], b[top + k]));
                group[(block * 64 + position + 8) * lanes] = T(multiplyLuma(r[2 + k], g[2 + k], b[2 + k]));
            }
            // The chroma bias alternates 1, 2 along a row, starting with 1 at column 0.
            const int bias = (q & 1) ? 2 : 1;
            int cb, cr;
            if (c.fused) {
                const int sr = r[0] + r[1] + r[2] + r[3], sg = g[0] + g[1] + g[2] + g[3];
                const int sb = b[0] + b[1] + b[2] + b[3];
                // Fused chroma works on channel sums; 131068 is 4 * 32767, the per-pixel rounding
                // four times, and the shift by 18 divides by 65536 and by 4 at once.
                cb = (-11059 * sr - 21709 * sg + 32768 * sb + 131068 + bias) >> 18;
                cr = (32768 * sr - 27439 * sg - 5329 * sb + 131068 + bias) >> 18;
            } else {
                int cbSum = bias, crSum = bias;
                for (int i = 0; i < 4; ++i) {
                    cbSum += pixelCb(r[i], g[i], b[i]);
                    crSum += pixelCr(r[i], g[i], b[i]);
                }
                // Four rounded terms and the bias, floor-divided by 4.
                cb = cbSum >> 2;
                cr = crSum >> 2;
            }
            // Row pair p makes chroma row p.
            group[(4 * 64 + 8 * p + q) * lanes] = T(cb);
            group[(5 * 64 + 8 * p + q) * lanes] = T(cr);
        }
    }
    // Compares every element, including the untouched -999s, and stops at the first mismatch.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != expected[i]) {
            ADD_FAILURE() << c.name << " with " << lanes << " lanes, pair " << p << ": element " << i << " is "
                          << out[i] << ", expected " << expected[i];
            return;
        }
}

} // namespace

// Every row-pair converter writes its row pair of each lane group of a run,
// by the multiply form, and nothing else; the edge forms give both luma rows
// the second row.
TEST(ColourConversion, RowPairConvertersFollowTheMultiplyForm)
{
    // Flags in the same order as the three converter tables below, so index i matches.
    const RowPairCase cases[8] = {
        {"RGBX fused", false, true, false},         {"BGRX fused", true, true, false},
        {"RGBX per pixel", false, false, false},    {"BGRX per pixel", true, false, false},
        {"RGBX fused edge", false, true, true},     {"BGRX fused edge", true, true, true},
        {"RGBX per pixel edge", false, false, true}, {"BGRX per pixel edge", true, false, true}};
    const RowPairConverter<std::int16_t> sse16[8] = {
        Jpeg::Sse::transformRowPairRgbxFused,         Jpeg::Sse::transformRowPairBgrxFused,
        Jpeg::Sse::transformRowPairRgbxPerPixel,      Jpeg::Sse::transformRowPairBgrxPerPixel,
        Jpeg::Sse::transformEdgeRowPairRgbxFused,     Jpeg::Sse::transformEdgeRowPairBgrxFused,
        Jpeg::Sse::transformEdgeRowPairRgbxPerPixel,  Jpeg::Sse::transformEdgeRowPairBgrxPerPixel};
    const RowPairConverter<std::int32_t> sse32[8] = {
        Jpeg::Sse::transformRowPairRgbxFusedInt32,        Jpeg::Sse::transformRowPairBgrxFusedInt32,
        Jpeg::Sse::transformRowPairRgbxPerPixelInt32,     Jpeg::Sse::transformRowPairBgrxPerPixelInt32,
        Jpeg::Sse::transformEdgeRowPairRgbxFusedInt32,    Jpeg::Sse::transformEdgeRowPairBgrxFusedInt32,
        Jpeg::Sse::transformEdgeRowPairRgbxPerPixelInt32, Jpeg::Sse::transformEdgeRowPairBgrxPerPixelInt32};
    const RowPairConverter<std::int32_t> avx32[8] = {
        Jpeg::Avx2::transformRowPairRgbxFusedInt32,        Jpeg::Avx2::transformRowPairBgrxFusedInt32,
        Jpeg::Avx2::transformRowPairRgbxPerPixelInt32,     Jpeg::Avx2::transformRowPairBgrxPerPixelInt32,
        Jpeg::Avx2::transformEdgeRowPairRgbxFusedInt32,    Jpeg::Avx2::transformEdgeRowPairBgrxFusedInt32,
        Jpeg::Avx2::transformEdgeRowPairRgbxPerPixelInt32, Jpeg::Avx2::transformEdgeRowPairBgrxPerPixelInt32};
    // Pair 0 writes the upper luma blocks, pair 5 the lower ones.
    for (int i = 0; i < 8; ++i)
        for (int p : {0, 5}) {
            // SSE converters work on 8 lanes with 16-bit output and on 4 with 32-bit output; AVX2
            // ones on 8 lanes of 32 bits.
            checkRowPairConverter(sse16[i], 8, cases[i], p);
            checkRowPairConverter(sse32[i], 4, cases[i], p);
            if (hasAvx2())
                checkRowPairConverter(avx32[i], 8, cases[i], p);
        }
    // A count of zero writes nothing.
    std::vector<std::int32_t> untouched(6 * 64 * 4, 7);
    const std::vector<std::uint8_t> row(256, 255);
    // Zero lane groups over a 256-byte white row; the 7s must survive.
    Jpeg::Sse::transformRowPairRgbxFusedInt32(0, row.data(), row.data(), 0, untouched.data());
    EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](std::int32_t v) { return v == 7; }));
}

namespace {

// The same pairing of SIMD width, lane count and element size as in the bottom-edge test.
struct LaneWidth
{
    Tessal::Platform::SimdWidth simd;
    int lanes;
    bool wide; // 32-bit elements
};

// Both 128-bit forms always; the 256-bit forms only with AVX2.
std::vector<LaneWidth> vectorWidths()
{
    std::vector<LaneWidth> widths = {{Tessal::Platform::SimdWidth::Bits128, 8, false},
                                     {Tessal::Platform::SimdWidth::Bits128, 4, true}};
    if (hasAvx2()) {
        widths.push_back({Tessal::Platform::SimdWidth::Bits256, 16, false});
        widths.push_back({Tessal::Platform::SimdWidth::Bits256, 8, true});
    }
    return widths;
}

} // namespace

// 299 x 12: 38 MCUs per MCU row, the last 3 pixels wide, and a second MCU row
// cut by the bottom edge. Straight runs, the MCU-by-MCU group after them and
// the clamped edges all give pixel - 128 of the clamped pixel at every width.
TEST(GreyConversion, LaneGroupsAtEveryWidthHoldTheClampedPixels)
{
    // 38 MCUs of 8 columns span 304, so the last MCU has only columns 296..298 inside; the second
    // MCU row has rows 8..11 inside.
    const int width = 299, height = 12, across = 38, count = 2 * across;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height);
    std::mt19937 random(21);
    for (auto &b : pixels)
        b = std::uint8_t(random());
    // Pixels 0 and 1 pin the two ends of the range, checked at the end.
    pixels[0] = 0;
    pixels[1] = 255;
    const Jpeg::ImageInfo image {width, height, Jpeg::Gray8, width, 0, 0};
    std::vector<Jpeg::McuPosition> positions;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < across; ++x)
            positions.push_back({x, y});
    Jpeg::McuGeometry geometry({{1, 1, 1}}, Jpeg::SimdConfig::forMaxSimdBits(0));
    for (const LaneWidth &w : vectorWidths()) {
        const int L = w.lanes;
        // Whole lane groups: 76 MCUs need 10 groups at 8 lanes, 19 at 4 and 5 at 16.
        const std::size_t size = std::size_t((count + L - 1) / L) * 64 * L;
        std::vector<int> samples(size);
        const Jpeg::KernelTable &kernels = Jpeg::kernelTable(w.simd);
        if (w.wide) {
            std::vector<std::int32_t> out(size);
            kernels.convertMcuRowsInt32(image, pixels.data(), geometry, positions.data(), count, out.data());
            std::copy(out.begin(), out.end(), samples.begin());
        } else {
            std::vector<std::int16_t> out(size);
            kernels.convertMcuRowsInt16(image, pixels.data(), geometry, positions.data(), count, out.data());
            std::copy(out.begin(), out.end(), samples.begin());
        }
        int wrong = 0;
        for (int k = 0; k < count; ++k)
            for (int i = 0; i < 64; ++i) {
                // The expected pixel, clamped to the last column and row.
                const int x = std::min(8 * positions[k].x + i % 8, width - 1);
                const int y = std::min(8 * positions[k].y + i / 8, height - 1);
                const int expected = int(pixels[std::size_t(y) * width + x]) - 128;
                const int got = samples[std::size_t((k / L) * 64 + i) * L + k % L];
                // Counts every mismatch but reports only the first three.
                if (got != expected && wrong++ < 3)
                    ADD_FAILURE() << L << (w.wide ? " wide" : "") << " lanes, MCU " << k << " sample " << i << ": "
                                  << got << " != " << expected;
            }
        // MCU 0 sample 0 is pixel 0 (0 gives -128); sample 1 is one vector later at index L and is
        // pixel 1 (255 gives 127).
        EXPECT_EQ(samples[0], -128);
        EXPECT_EQ(samples[std::size_t(L)], 127);
    }
}

// Gathering planes back into blocks: position k lands on coefficient k, a
// 32-bit element keeps its low 16 bits, and a short last group writes only
// its MCUs' blocks.
TEST(PlaneGather, BlocksTakeEachLaneAndNothingMore)
{
    // Three one-block components, 13 MCUs: 4 groups at 4 lanes (the last holding one MCU), 2 at 8,
    // 1 at 16.
    const int blocksPerMcu = 3, count = 13;
    Jpeg::McuGeometry geometry({{1, 1, 1}, {1, 1, 2}, {1, 1, 3}}, Jpeg::SimdConfig::forMaxSimdBits(0));
    ASSERT_EQ(geometry.blocksPerMcu, blocksPerMcu);
    std::mt19937 random(22);
    for (const LaneWidth &w : vectorWidths()) {
        const int L = w.lanes;
        const int groups = (count + L - 1) / L;
        std::vector<std::int32_t> values(std::size_t(groups) * blocksPerMcu * 64 * L);
        for (auto &v : values)
            v = w.wide ? std::int32_t(random()) : std::int16_t(random());
        // Coefficients 0 and 1 of MCU 0, block 0: 70000 keeps its low 16 bits, 4464, and -50000
        // gives 15536.
        values[0] = w.wide ? 70000 : 1023;
        values[std::size_t(L)] = w.wide ? -50000 : -1;
        const std::int16_t guard = 0x5a5a;
        // One spare MCU of blocks after the 13, filled with a guard that a write past the last MCU
        // would overwrite.
        std::vector<std::int16_t> blocks(std::size_t(count + 1) * blocksPerMcu * 64, guard);
        const Jpeg::KernelTable &kernels = Jpeg::kernelTable(w.simd);
        if (w.wide) {
            kernels.gatherBlocksInt32(geometry, blocks.data(), values.data(), count);
        } else {
            // Values for this form were drawn as int16, so the narrowing copy loses nothing.
            const std::vector<std::int16_t> narrow(values.begin(), values.end());
            kernels.gatherBlocksInt16(geometry, blocks.data(), narrow.data(), count);
        }
        const std::string where = std::to_string(L) + (w.wide ? " lanes of 32 bits" : " lanes of 16 bits");
        EXPECT_EQ(blocks[0], w.wide ? 4464 : 1023) << where;
        EXPECT_EQ(blocks[1], w.wide ? 15536 : -1) << where;
        int wrong = 0;
        for (int k = 0; k < count; ++k)
            for (int b = 0; b < blocksPerMcu; ++b)
                for (int i = 0; i < 64; ++i) {
                    // Source in lane-group order, target in plain block order.
                    const std::int32_t v = values[((std::size_t(k / L) * blocksPerMcu + b) * 64 + i) * L + k % L];
                    const std::int16_t got = blocks[(std::size_t(k) * blocksPerMcu + b) * 64 + i];
                    if (got != std::int16_t(v) && wrong++ < 3)
                        ADD_FAILURE() << where << ": MCU " << k << " block " << b << " coefficient " << i;
                }
        // Lanes past MCU 12 hold random values and must not reach the spare blocks.
        EXPECT_TRUE(std::all_of(blocks.begin() + std::ptrdiff_t(count) * blocksPerMcu * 64, blocks.end(),
                                [guard](std::int16_t v) { return v == guard; }))
            << where;
    }
}

namespace {

// Pixel (x, y) of a w x h image holds 1000 y + x; rows carry padding words
// that hold no pixel value, so a read past the width shows.
std::vector<std::uint32_t> numberedPixels(int width, int height, int padding)
{
    // Every word starts as the filler; pixel words are then overwritten, so only padding keeps it.
    std::vector<std::uint32_t> words(std::size_t(width + padding) * height, 0xdeadbeefu);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            words[std::size_t(y) * (width + padding) + x] = std::uint32_t(1000 * y + x);
    return words;
}

} // namespace

// The 128-bit row load of eight adjacent MCUs, from an aligned row and from
// one that is not: vector 2k + h holds pixel k of MCUs 4h .. 4h + 3, as the
// eight-lane transpose gives it.
TEST(ColourStaging, EightMcuRowLoadsIntoPixelColumnsAtAnyAlignment)
{
    // Eight MCUs of 16 pixels, plus one spare word for the misaligned pass.
    alignas(16) std::uint32_t row[8 * 16 + 1];
    for (int offset : {0, 1}) {
        // MCU m's pixel c holds 100 m + c.
        for (int m = 0; m < 8; ++m)
            for (int c = 0; c < 16; ++c)
                row[offset + 16 * m + c] = std::uint32_t(100 * m + c);
        // Offset 1 starts the row 4 bytes past a 16-byte boundary.
        const auto *source = reinterpret_cast<const std::uint8_t *>(row + offset);
        std::uint32_t columns[128], transposed[128];
        // Both the row load and the 8 x 16 transpose must give the same 32 vectors of four words.
        Jpeg::Sse::loadRowPixels8(columns, source);
        Jpeg::Sse::transposeLanes8x16(transposed, source);
        // Vector 2k + h, word i holds pixel k of MCU 4h + i.
        for (int k = 0; k < 16; ++k)
            for (int h = 0; h < 2; ++h)
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(columns[4 * (2 * k + h) + i], std::uint32_t(100 * (4 * h + i) + k))
                        << "offset " << offset << ", pixel " << k << ", MCU " << 4 * h + i;
        EXPECT_EQ(std::memcmp(columns, transposed, sizeof columns), 0) << "offset " << offset;
    }
}

// The 256-bit staging steps: the rows of a pair below the image follow the
// edge flag, and a gather reads only the columns of the column table.
TEST(ColourStaging, RowPairsTakeTheEdgeRowsAndTheClampedColumns)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    // Image height, MCU row y, row pair p, edge flag, and the image rows expected in the first and
    // second outputs.
    struct Case
    {
        int height, y, p;
        bool edge;
        int first, second;
    };
    // Height 40, MCU row 2, pair 4 reaches rows 40 and 41, both past the image; with the edge flag
    // these become rows 38 and 39, while without it height 41 clamps them to row 40.
    const Case cases[] = {{40, 2, 4, true, 38, 39}, {41, 2, 4, false, 40, 40}, {40, 1, 3, false, 22, 23},
                          {41, 2, 3, false, 38, 39}, {41, 2, 7, false, 40, 40}};
    // Three padding words per row hold the filler, so a read past column 99 would show.
    const int width = 100, padding = 3;
    for (const Case &c : cases) {
        const auto words = numberedPixels(width, c.height, padding);
        const auto *pixels = reinterpret_cast<const std::uint8_t *>(words.data());
        const Jpeg::ImageInfo image {width, c.height, Jpeg::Rgbx32, (width + padding) * 4, 0, 0};
        // Three MCUs of 16 words, all 7.
        std::vector<std::uint32_t> first(3 * 16, 7), second(3 * 16, 7);
        // Two MCUs inside the width, from column 2 on, after one untouched
        // lane.
        Jpeg::Avx2::loadMcuRowPair(reinterpret_cast<std::uint8_t *>(first.data() + 16),
                                   reinterpret_cast<std::uint8_t *>(second.data() + 16), pixels, c.p, c.edge, image,
                                   {2, c.y}, 2);
        // The first MCU's words stay untouched.
        for (int i = 0; i < 16; ++i)
            ASSERT_TRUE(first[i] == 7 && second[i] == 7);
        for (int i = 0; i < 32; ++i) {
            // MCU column 2 starts at pixel 32; pixel (x, row) holds 1000 row + x.
            EXPECT_EQ(first[16 + i], std::uint32_t(1000 * c.first + 32 + i)) << c.height << " " << c.p;
            EXPECT_EQ(second[16 + i], std::uint32_t(1000 * c.second + 32 + i)) << c.height << " " << c.p;
        }
        // MCU column 6 of a 100-wide image: columns 96..99, then 99.
        std::vector<int> columns(32);
        // The second MCU is on MCU row 0, whose pair rows 2p and 2p + 1 lie inside every image
        // here.
        const Jpeg::McuPosition positions[2] = {{6, c.y}, {0, 0}};
        for (int k = 0; k < 16; ++k) {
            // Column table: the first MCU takes columns 96..99 and then 99 again, the second takes
            // columns 0..15.
            columns[k] = std::min(96 + k, width - 1);
            columns[16 + k] = k;
        }
        std::fill(first.begin(), first.end(), 7);
        Jpeg::Avx2::gatherMcuRowPair(reinterpret_cast<std::uint8_t *>(first.data()),
                                     reinterpret_cast<std::uint8_t *>(second.data()), pixels, c.p, c.edge,
                                     columns.data(), image, positions, 2);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(first[k], std::uint32_t(1000 * c.first + std::min(96 + k, 99)));
            EXPECT_EQ(second[k], std::uint32_t(1000 * c.second + std::min(96 + k, 99)));
            // Rows 2p and 2p + 1 give 1000 * 2p + k and 1000 * (2p + 1) + k.
            EXPECT_EQ(first[16 + k], std::uint32_t(2000 * c.p + k));
            EXPECT_EQ(second[16 + k], std::uint32_t(2000 * c.p + 1000 + k));
        }
        // Nothing is written past the two MCUs.
        EXPECT_EQ(first[32], 7u);
    }
}

// Lane groups that straddle MCU rows inside the image, or meet the right
// edge, are staged straight or through column tables; either way every
// lane holds the scalar kernel's samples of its MCU, and no padding word
// past the width is read.
TEST(ColourStaging, MixedAndGatheredGroupsHoldTheScalarSamples)
{
    if (!hasAvx2())
        GTEST_SKIP() << "no AVX2";
    struct Shape
    {
        int width, height;
    };
    // 56 x 32: one group over two MCU rows, the last MCU of each past the
    // width; 16 x 128: eight MCU rows in one group; 56 x 10: one MCU row
    // whose lower pairs lie below an even height; 200 x 64: whole groups,
    // then groups across rows; 40 x 96: three MCUs a row.
    const Shape shapes[] = {{56, 32}, {16, 128}, {56, 10}, {200, 64}, {40, 96}};
    // Five random padding words per row, so reading one would change a sample.
    const int padding = 5;
    std::mt19937 random(31);
    for (const Shape s : shapes) {
        std::vector<std::uint32_t> words(std::size_t(s.width + padding) * s.height);
        for (auto &w : words)
            w = std::uint32_t(random());
        const auto *pixels = reinterpret_cast<const std::uint8_t *>(words.data());
        // 16 x 16 MCUs, rounded up in each direction.
        const int mcusPerRow = (s.width + 15) / 16, rows = (s.height + 15) / 16;
        std::vector<Jpeg::McuPosition> positions;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < mcusPerRow; ++x)
                positions.push_back({x, y});
        const int count = int(positions.size());
        for (int format : {Jpeg::Rgbx32, Jpeg::Bgrx32})
            for (int fused : {0, 1}) {
                const Jpeg::ImageInfo image {s.width, s.height, format, (s.width + padding) * 4, 0, 0};
                // 8 lanes of 32 bits and 16 lanes of 16 bits, each sized to whole groups.
                std::vector<std::int32_t> wide(std::size_t((count + 7) / 8) * 6 * 64 * 8);
                std::vector<std::int16_t> narrow(std::size_t((count + 15) / 16) * 6 * 64 * 16);
                Jpeg::Avx2::transformMcuRowsInt32(image, pixels, colourGeometry(8), positions.data(), count,
                                                  wide.data(), fused);
                Jpeg::Avx2::transformMcuRowsInt16(image, pixels, colourGeometry(16), positions.data(), count,
                                                  narrow.data(), fused);
                int wrong = 0;
                for (int k = 0; k < count; ++k) {
                    std::vector<std::int32_t> expected(6 * 64);
                    // Reference: the scalar kernel on this one MCU alone.
                    Jpeg::Scalar::transformMcuRowsInt32(image, pixels, colourGeometry(1), &positions[k], 1,
                                                        expected.data(), fused);
                    for (int i = 0; i < 6 * 64; ++i) {
                        // Lane k % L of group k / L in each layout.
                        const int fromWide = wide[(std::size_t(k / 8) * 6 * 64 + i) * 8 + k % 8];
                        const int fromNarrow = narrow[(std::size_t(k / 16) * 6 * 64 + i) * 16 + k % 16];
                        if ((fromWide != expected[i] || fromNarrow != expected[i]) && wrong++ < 3)
                            ADD_FAILURE() << s.width << "x" << s.height << " format " << format << " fused " << fused
                                          << " MCU " << k << " sample " << i << ": " << fromWide << " "
                                          << fromNarrow << " expected " << expected[i];
                    }
                }
            }
    }
}

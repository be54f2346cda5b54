/*
 * Checks Scalar::warpRow, which fills outputs first to last by sampling a source of w by h pixels
 * at origin plus the output index times step, using the filter of the given kind and, when
 * clamped, repeating edge pixels for taps outside the source. The tests cover rounding, copying at
 * whole positions, clamping to 20 bits, edge repetition and filtering alpha like colour. They also
 * check that Scalar::warpRunInside says exactly when every tap of a run stays inside the source.
 * Finally, they require the per-type interior and clamped entries to give the same bytes as
 * warpRow for every type and kind.
 */
#include "Imaging/Kernels/Warp.h"

#include "Imaging/2D/PixelType.h"
#include "Imaging/Kernels/ResizeFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace Tessal;
using namespace Tessal::Imaging;

namespace {

// Writes outputs 0 to count - 1 into a vector of count × channelCount(type) samples.
template <typename T>
std::vector<T> warp(int type, int kind, bool clamped, const std::vector<T> &src, int w, int h, QPointF origin,
                    QPointF step, int count)
{
    const ResizeFilter filter(kind);
    std::vector<T> dst(size_t(count) * channelCount(type));
    Scalar::warpRow(type, kind, clamped, origin, step, 0, count - 1, src.data(), dst.data(), w, h);
    return dst;
}

} // namespace

TEST(Warp, HalfwayRoundsUpAndWholePositionsCopy)
{
    // Kind 1 at 0.5 between 10 and 11 gives 10.5, which rounds up to 11; between -1 and -2 it
    // gives -1.5, which rounds up to -1.
    EXPECT_EQ(warp<std::uint8_t>(PixelType::Unsigned8, 1, false, {10, 11, 0, 0, 0, 0}, 3, 2, {0.5, 0}, {1, 0}, 1),
              std::vector<std::uint8_t>({11}));
    EXPECT_EQ(warp<std::int8_t>(PixelType::Signed8, 1, false, {-1, -2, 0, 0, 0, 0}, 3, 2, {0.5, 0}, {1, 0}, 1),
              std::vector<std::int8_t>({-1}));
    // Catmull-Rom at whole positions copies; a negative step walks backwards.
    const std::vector<std::int16_t> row = {5, -7, 300, 9, 11, -20000};
    // Positions 5, 4, ..., 0 fall on whole pixels, so kind 4 reproduces the row reversed, -20000
    // included.
    EXPECT_EQ(warp<std::int16_t>(PixelType::Signed16, 4, true, row, 6, 1, {5, 0}, {-1, 0}, 6),
              std::vector<std::int16_t>({-20000, 11, 9, 300, -7, 5}));
}

TEST(Warp, PhaseSumsBelowOneShowAndResultsClampTo20Bits)
{
    const std::vector<std::uint16_t> full(36, 65535);
    // A flat 65535 comes out as 65531, because kind 2's weights at this phase sum to less than
    // one.
    EXPECT_EQ(warp<std::uint16_t>(PixelType::Unsigned16, 2, false, full, 6, 6, {2, 2}, {1, 0}, 2),
              std::vector<std::uint16_t>({65531, 65531}));
    // On a one-pixel source, 2000000 clamps to 1048575 (2^20 - 1) and -600000 to -524288 (-2^19).
    EXPECT_EQ(warp<std::uint32_t>(PixelType::Unsigned32, 1, true, {2000000}, 1, 1, {0, 0}, {0, 0}, 1),
              std::vector<std::uint32_t>({1048575}));
    EXPECT_EQ(warp<std::int32_t>(PixelType::Signed32, 1, true, {-600000}, 1, 1, {0, 0}, {0, 0}, 1),
              std::vector<std::int32_t>({-524288}));
}

TEST(Warp, ClampedTapsRepeatTheEdgeAndAlphaIsFilteredLikeColour)
{
    // At -0.5 both taps fall at or before column 0, and clamping reads 40 for both.
    EXPECT_EQ(warp<std::uint8_t>(PixelType::Unsigned8, 1, true, {40, 90}, 2, 1, {-0.5, 0}, {1, 0}, 1),
              std::vector<std::uint8_t>({40}));
    const std::vector<std::uint8_t> rgba = {0, 100, 200, 0, 100, 0, 50, 255};
    // Channels blend independently: (0 + 100) / 2 = 50, (100 + 0) / 2 = 50, (200 + 50) / 2 = 125
    // and (0 + 255) / 2 = 127.5, which rounds up to 128.
    EXPECT_EQ(warp<std::uint8_t>(PixelType::Rgba8, 1, true, rgba, 2, 1, {0.5, 0}, {1, 0}, 1),
              std::vector<std::uint8_t>({50, 50, 125, 128}));
    // last < first writes nothing.
    std::vector<std::uint8_t> dst = {9};
    // Outputs 0 to -1 form an empty run.
    Scalar::warpRow(PixelType::Unsigned8, 1, true, {0, 0}, {1, 0}, 0, -1, rgba.data(), dst.data(), 2, 1);
    EXPECT_EQ(dst[0], 9);
}

TEST(Warp, InteriorRunsMustKeepEveryTapInsideTheSource)
{
    const struct {
        int kind;
        QPointF origin, step;
        int first, last;
        bool inside;
    } cases[] = {
        {1, {0, 0}, {1, 0}, 0, 8, true},      // taps 0 .. 9 of a 10 x 10 source
        {1, {0, 0}, {1, 0}, 0, 9, false},     // the last pixel's second tap is column 10
        {4, {6, 2}, {-1, 0}, 0, 5, true},     // backwards from 6 to 1: taps 0 .. 8
        {4, {6, 2}, {-1, 0}, 0, 6, false},    // down to 0: tap column -1
        {4, {5, 9}, {0, 0}, 0, 0, false},     // row 9: taps down to row 11
        {7, {5, 5}, {0.0005, 0}, 0, 1000, true}, // 5 to 5.5: taps 2 .. 9
        {7, {5, 5}, {0.001, 0}, 0, 1000, false}, // to 6: tap 10
        {1, {0, 0}, {1, 0}, 5, 4, true},      // an empty run
    };
    for (const auto &c : cases) {
        const ResizeFilter filter(c.kind);
        // Arguments are kind, origin, step, first, last and a 10 by 10 source, with the expected
        // answers worked in each case's comment.
        EXPECT_EQ(Scalar::warpRunInside(c.kind, c.origin, c.step, c.first, c.last, 10, 10), c.inside)
            << c.kind << " " << c.first << ".." << c.last;
    }
}

namespace {

// Random samples over the type's range, as raw bytes.
std::vector<std::uint8_t> randomSamples(int type, int pixels, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size_t(pixels) * bytesPerPixel(type));
    for (auto &b : bytes)
        b = std::uint8_t(random());
    // Masking bytes 2 and 3 keeps each four-byte sample below 2^20 on a little-endian layout,
    // within the 20-bit clamp.
    if (type == PixelType::Signed32 || type == PixelType::Unsigned32) // 20-bit values
        for (size_t i = 0; i < bytes.size(); i += 4)
            bytes[i + 2] &= 0x0F, bytes[i + 3] = 0;
    return bytes;
}

using Interior = void (*)(const ResizeFilter &, const QPointF &, const QPointF &, int, int, const void *, void *, int);
using Clamped = void (*)(const ResizeFilter &, const QPointF &, const QPointF &, int, int, const void *, void *, int,
                         int);

} // namespace

TEST(Warp, PerTypeEntriesEqualTheDispatchedRows)
{
    const struct
    {
        int type;
        Interior interior;
        Clamped clamped;
    } types[] = {
        {PixelType::Signed8, Scalar::warpRow8<PixelType::Signed8>, Scalar::warpRowClamped8<PixelType::Signed8>},
        {PixelType::Unsigned8, Scalar::warpRow8<PixelType::Unsigned8>, Scalar::warpRowClamped8<PixelType::Unsigned8>},
        {PixelType::Rgb8, Scalar::warpRow8<PixelType::Rgb8>, Scalar::warpRowClamped8<PixelType::Rgb8>},
        {PixelType::Rgba8, Scalar::warpRow8<PixelType::Rgba8>, Scalar::warpRowClamped8<PixelType::Rgba8>},
        {PixelType::Signed16, Scalar::warpRow16<PixelType::Signed16>, Scalar::warpRowClamped16<PixelType::Signed16>},
        {PixelType::Unsigned16, Scalar::warpRow16<PixelType::Unsigned16>,
         Scalar::warpRowClamped16<PixelType::Unsigned16>},
        {PixelType::Signed32, Scalar::warpRow32<PixelType::Signed32>, Scalar::warpRowClamped32<PixelType::Signed32>},
        {PixelType::Unsigned32, Scalar::warpRow32<PixelType::Unsigned32>,
         Scalar::warpRowClamped32<PixelType::Unsigned32>},
    };
    // Six outputs on a 23 by 19 source.
    const int w = 23, h = 19, count = 6;
    // Interior: the run keeps every tap of the widest filter inside.
    const QPointF origin(8.3, 8.7), step(0.61, -0.37);
    // Clamped: the run starts off the top left and walks out to the right.
    const QPointF outside(-2.4, -1.2), stride(5.3, 0.9);
    for (const auto &t : types) {
        const std::vector<std::uint8_t> src = randomSamples(t.type, w * h, unsigned(t.type));
        const size_t rowBytes = size_t(count) * bytesPerPixel(t.type);
        for (int kind = 0; kind <= 7; ++kind) {
            const ResizeFilter filter(kind);
            // Kind 0 is left out of this check; every other kind must keep the interior run
            // inside, since the interior entry is called on it.
            ASSERT_TRUE(kind == 0 || Scalar::warpRunInside(kind, origin, step, 0, count - 1, w, h));
            // Both outputs start as 0x5A, so any sample one path writes and the other leaves shows
            // as a difference.
            std::vector<std::uint8_t> expected(rowBytes, 0x5A), actual(rowBytes, 0x5A);
            Scalar::warpRow(t.type, kind, false, origin, step, 0, count - 1, src.data(), expected.data(), w, h);
            t.interior(filter, origin, step, 0, count - 1, src.data(), actual.data(), w);
            EXPECT_EQ(actual, expected) << t.type << " kind " << kind;

            std::fill(expected.begin(), expected.end(), 0x5A);
            std::fill(actual.begin(), actual.end(), 0x5A);
            Scalar::warpRow(t.type, kind, true, outside, stride, 0, count - 1, src.data(), expected.data(), w, h);
            t.clamped(filter, outside, stride, 0, count - 1, src.data(), actual.data(), w, h);
            EXPECT_EQ(actual, expected) << t.type << " kind " << kind << " clamped";
            if (kind == 0) {
                // For kind 0 the clamped run leaves every byte at 0x5A.
                EXPECT_EQ(actual, std::vector<std::uint8_t>(rowBytes, 0x5A));
            }
        }
    }
}

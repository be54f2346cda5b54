#include "Imaging/Kernels/Warp.h"

#include "Imaging/2D/PixelType.h"
#include "Imaging/Kernels/ResizeFilter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Tessal;
using namespace Tessal::Imaging;

namespace {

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
    EXPECT_EQ(warp<std::uint8_t>(PixelType::Unsigned8, 1, false, {10, 11, 0, 0, 0, 0}, 3, 2, {0.5, 0}, {1, 0}, 1),
              std::vector<std::uint8_t>({11}));
    EXPECT_EQ(warp<std::int8_t>(PixelType::Signed8, 1, false, {-1, -2, 0, 0, 0, 0}, 3, 2, {0.5, 0}, {1, 0}, 1),
              std::vector<std::int8_t>({-1}));
    // Catmull-Rom at whole positions copies; a negative step walks backwards.
    const std::vector<std::int16_t> row = {5, -7, 300, 9, 11, -20000};
    EXPECT_EQ(warp<std::int16_t>(PixelType::Signed16, 4, true, row, 6, 1, {5, 0}, {-1, 0}, 6),
              std::vector<std::int16_t>({-20000, 11, 9, 300, -7, 5}));
}

TEST(Warp, PhaseSumsBelowOneShowAndResultsClampTo20Bits)
{
    const std::vector<std::uint16_t> full(36, 65535);
    EXPECT_EQ(warp<std::uint16_t>(PixelType::Unsigned16, 2, false, full, 6, 6, {2, 2}, {1, 0}, 2),
              std::vector<std::uint16_t>({65531, 65531}));
    EXPECT_EQ(warp<std::uint32_t>(PixelType::Unsigned32, 1, true, {2000000}, 1, 1, {0, 0}, {0, 0}, 1),
              std::vector<std::uint32_t>({1048575}));
    EXPECT_EQ(warp<std::int32_t>(PixelType::Signed32, 1, true, {-600000}, 1, 1, {0, 0}, {0, 0}, 1),
              std::vector<std::int32_t>({-524288}));
}

TEST(Warp, ClampedTapsRepeatTheEdgeAndAlphaIsFilteredLikeColour)
{
    EXPECT_EQ(warp<std::uint8_t>(PixelType::Unsigned8, 1, true, {40, 90}, 2, 1, {-0.5, 0}, {1, 0}, 1),
              std::vector<std::uint8_t>({40}));
    const std::vector<std::uint8_t> rgba = {0, 100, 200, 0, 100, 0, 50, 255};
    EXPECT_EQ(warp<std::uint8_t>(PixelType::Rgba8, 1, true, rgba, 2, 1, {0.5, 0}, {1, 0}, 1),
              std::vector<std::uint8_t>({50, 50, 125, 128}));
    // last < first writes nothing.
    std::vector<std::uint8_t> dst = {9};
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
        EXPECT_EQ(Scalar::warpRunInside(c.kind, c.origin, c.step, c.first, c.last, 10, 10), c.inside)
            << c.kind << " " << c.first << ".." << c.last;
    }
}

#include "Imaging/Kernels/ResizePass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace Tessal::Imaging;

namespace {

// One output row per span over a source of rows x width samples.
ResizeWeights weightsOf(const std::vector<std::vector<int>> &spans)
{
    ResizeWeights w;
    for (const std::vector<int> &taps : spans) {
        w.spans.append({0, int(w.weights.size()), int(taps.size())});
        for (int v : taps)
            w.weights.append(v);
    }
    w.lastOutput = int(spans.size()) - 1;
    return w;
}

template <typename T>
std::vector<T> pass(ResizePassFunction f, const std::vector<T> &source, int width, const ResizeWeights &w,
                    std::vector<T> dst)
{
    const int rows = int(source.size()) / width;
    const int outRows = int(dst.size()) / width;
    f(dst.data(), QRect(0, 0, width, outRows), QRect(0, 0, width, outRows), source.data(), QRect(0, 0, width, rows),
      QRect(0, 0, width, rows), w, 1);
    return dst;
}

} // namespace

TEST(ResizePass, HalvesRoundUpAndSumsSaturate)
{
    // Two source rows; each case is one destination row of three samples.
    const std::vector<std::int8_t> s8 = {-1, 0, 127, -2, 1, 127};
    const ResizeWeights half = weightsOf({{8192, 8192}, {24576, -8192}});
    EXPECT_EQ(pass<std::int8_t>(Scalar::resizeVertical8S, s8, 3, half, std::vector<std::int8_t>(6)),
              std::vector<std::int8_t>({-1, 1, 127, 0, 0, 127}));

    const std::vector<std::uint8_t> u8 = {1, 0, 255, 2, 255, 0};
    EXPECT_EQ(pass<std::uint8_t>(Scalar::resizeVertical8U, u8, 3, half, std::vector<std::uint8_t>(6)),
              std::vector<std::uint8_t>({2, 128, 128, 1, 0, 255}));

    const std::vector<std::uint16_t> u16 = {65535, 0, 65535, 0, 65535, 0};
    EXPECT_EQ(pass<std::uint16_t>(Scalar::resizeVertical16U, u16, 3, weightsOf({{24576, -8192}, {16384, 0}}),
                                  std::vector<std::uint16_t>(6)),
              std::vector<std::uint16_t>({65535, 0, 65535, 65535, 0, 65535}));

    const std::vector<std::int16_t> s16 = {32767, -32768, 100, -32768, 32767, 101};
    EXPECT_EQ(pass<std::int16_t>(Scalar::resizeVertical16S, s16, 3, weightsOf({{24576, -8192}, {8192, 8192}}),
                                 std::vector<std::int16_t>(6)),
              std::vector<std::int16_t>({32767, -32768, 100, 0, 0, 101}));
}

TEST(ResizePass, EmptySpansAndRegionsLeaveTheDestination)
{
    const std::vector<std::uint8_t> src = {10, 20, 30, 40};
    ResizeWeights w = weightsOf({{16384}, {}});
    std::vector<std::uint8_t> dst = {7, 7, 7, 7};
    Scalar::resizeVertical8U(dst.data(), QRect(0, 0, 2, 2), QRect(0, 0, 2, 2), src.data(), QRect(0, 0, 2, 2),
                             QRect(0, 0, 2, 2), w, 1);
    EXPECT_EQ(dst, std::vector<std::uint8_t>({10, 20, 7, 7}));
    std::vector<std::uint8_t> untouched = {7, 7, 7, 7};
    Scalar::resizeVertical8U(untouched.data(), QRect(0, 0, 2, 2), QRect(0, 1, 2, 0), src.data(), QRect(0, 0, 2, 2),
                             QRect(0, 0, 2, 2), w, 1);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>({7, 7, 7, 7}));
}

TEST(ResizePass, OddTapCountsMatchTheFormula)
{
    // Five taps over rows of RGB pixels: channels stay apart.
    std::vector<std::uint8_t> src(5 * 6);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t(i * 37 % 251);
    const std::vector<int> taps = {-1000, 5000, 8000, 5000, -616};
    ResizeWeights w = weightsOf({taps});
    std::vector<std::uint8_t> dst(6);
    Scalar::resizeVertical8U(dst.data(), QRect(0, 0, 2, 1), QRect(0, 0, 2, 1), src.data(), QRect(0, 0, 2, 5),
                             QRect(0, 0, 2, 5), w, 3);
    for (int i = 0; i < 6; ++i) {
        int sum = 0;
        for (int k = 0; k < 5; ++k)
            sum += taps[size_t(k)] * src[size_t(k * 6 + i)];
        sum = std::min(std::max(sum, 0), 255 * 16384);
        EXPECT_EQ(dst[size_t(i)], (sum + 8192) >> 14) << i;
    }
}

/*
 * Checks the tables that ResizeWeights::build produces: for each output a span holding its first
 * source sample, its offset into the shared weights list and its tap count, with weights in fixed
 * point of the given number of bits. The tests read one output's weights through spanWeights and
 * compare spans and weights with worked tables and sums. They cover filters with no taps and empty
 * output ranges, and they check that buildReused returns the same table as build across sets that
 * each differ in one argument.
 */
#include "Imaging/Kernels/ResizeWeights.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

using namespace Tessal::Imaging;

namespace {

// Copies the tapCount weights that start at the span's weightOffset, so a test can compare one
// output's weights as a plain vector; a span with no taps gives an empty vector.
std::vector<int> spanWeights(const ResizeWeights &w, int output)
{
    const ResizeWeights::Span &s = w.span(output);
    return std::vector<int>(w.weights.constBegin() + s.weightOffset,
                            w.weights.constBegin() + s.weightOffset + s.tapCount);
}

} // namespace

TEST(ResizeWeights, HalvingDropsTapsOutsideTheSourceAndRenormalises)
{
    // Outputs 0 to 4 from ten sources at scale 0.5 with 14-bit weights; inner outputs t start at
    // source 2t - 1 with four taps.
    const ResizeWeights w = ResizeWeights::build(1, 0, 4, 10, 0.5f, 0.0f, 14);
    const int expected[5][3] = {{0, 0, 3}, {1, 3, 4}, {3, 7, 4}, {5, 11, 4}, {7, 15, 3}};
    ASSERT_EQ(w.spans.size(), 5);
    for (int t = 0; t < 5; ++t) {
        EXPECT_EQ(w.spans[t].firstSource, expected[t][0]) << t;
        EXPECT_EQ(w.spans[t].weightOffset, expected[t][1]) << t;
        EXPECT_EQ(w.spans[t].tapCount, expected[t][2]) << t;
    }
    // Output 0 loses its tap at source -1, so the remaining 8192 and 4096 are scaled by 16384 /
    // 12288 to 10922.67 and 5461.33, which round to 10923 and 5461 and still sum to 16384.
    EXPECT_EQ(spanWeights(w, 0), std::vector<int>({10923, 5461, 0}));
    for (int t = 1; t <= 3; ++t)
        EXPECT_EQ(spanWeights(w, t), std::vector<int>({4096, 8192, 4096, 0})) << t;
    // The last output starts at source 7, and a fourth tap would be source 10, past the ten
    // sources, so it keeps three taps and no trailing zero.
    EXPECT_EQ(spanWeights(w, 4), std::vector<int>({4096, 8192, 4096}));
    // 3 + 4 + 4 + 4 + 3 = 18, so the spans' weights lie back to back with no gaps.
    EXPECT_EQ(w.weights.size(), 18);
}

TEST(ResizeWeights, UnitScaleCopiesAndTheLastOutputHasOneTap)
{
    // At unit scale each output takes its own source with the full 16384 and a zero second tap;
    // output 4's second tap would be source 5, past the five sources, so it is dropped.
    const ResizeWeights w = ResizeWeights::build(1, 0, 4, 5, 1.0f, 0.0f, 14);
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(w.span(t).firstSource, t);
        EXPECT_EQ(spanWeights(w, t), std::vector<int>({16384, 0}));
    }
    EXPECT_EQ(w.span(4).firstSource, 4);
    EXPECT_EQ(spanWeights(w, 4), std::vector<int>({16384}));
}

TEST(ResizeWeights, RoundingSurplusIsTakenFromTheTapRoundedFurthest)
{
    // Six outputs from three sources at scale 2 with kind 4, whose weights can be negative, as
    // output 1's -964 shows.
    const ResizeWeights w = ResizeWeights::build(4, 0, 5, 3, 2.0f, 0.0f, 14);
    EXPECT_EQ(w.span(1).firstSource, 0);
    EXPECT_EQ(spanWeights(w, 1), std::vector<int>({8674, 8674, -964}));
    // Every span must sum to exactly 16384 after rounding, for example 8674 + 8674 - 964.
    for (int t = 0; t <= 5; ++t) {
        int sum = 0;
        for (int v : spanWeights(w, t))
            sum += v;
        EXPECT_EQ(sum, 16384) << t;
    }
}

TEST(ResizeWeights, EdgeCases)
{
    for (float scale : {0.5f, 2.0f}) {
        // Kind 0 still yields one span per output (four for outputs 0 to 3), but none of them has
        // taps and no weights are stored, whether shrinking or enlarging.
        const ResizeWeights none = ResizeWeights::build(0, 0, 3, 10, scale, 0.0f, 14);
        ASSERT_EQ(none.spans.size(), 4);
        for (const ResizeWeights::Span &s : none.spans)
            EXPECT_EQ(s.tapCount, 0);
        EXPECT_TRUE(none.weights.isEmpty());
    }
    // A first output of 5 after a last output of 4 gives no spans at all.
    EXPECT_TRUE(ResizeWeights::computeSpans(1, 5, 4, 10, 1.0f, 0.0f).isEmpty());
    // Ten-bit weights of the 32-bit types sum to 1024.
    const ResizeWeights q10 = ResizeWeights::build(7, 0, 20, 13, 1.7f, 0.3f, 10);
    // With 10 bits a span with taps sums to 1024, and a span without taps sums to 0.
    for (int t = 0; t <= 20; ++t) {
        int sum = 0;
        for (int v : spanWeights(q10, t))
            sum += v;
        EXPECT_EQ(sum, q10.span(t).tapCount ? 1024 : 0) << t;
    }
}

// Kept weights are found only for exactly the same arguments: sets that
// differ in one argument each, asked for in turns and in more than are
// kept, always equal freshly built ones.
TEST(ResizeWeights, ReusedWeightsEqualFreshOnes)
{
    // Every set after the first changes one argument from it; the third and fourth differ only in
    // the sign of zero, so reuse must give the fresh table whether or not the two are told apart.
    const struct {
        int kind, first, last, count;
        float scale, offset;
        int bits;
    } sets[] = {{1, 0, 19, 10, 2.0f, 0.5f, 14},  {1, 0, 19, 10, 2.0f, -0.5f, 14}, {1, 0, 19, 10, 2.0f, 0.0f, 14},
                {1, 0, 19, 10, 2.0f, -0.0f, 14}, {1, 0, 19, 10, 1.9f, 0.5f, 14},  {1, 0, 19, 11, 2.0f, 0.5f, 14},
                {1, 1, 19, 10, 2.0f, 0.5f, 14},  {1, 0, 18, 10, 2.0f, 0.5f, 14},  {4, 0, 19, 10, 2.0f, 0.5f, 14},
                {1, 0, 19, 10, 2.0f, 0.5f, 10}};
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(sets); ++i) {
            // Every set, then every other one, then back to front.
            const auto &s = sets[round == 2 ? std::size(sets) - 1 - i : round == 1 ? i * 2 % std::size(sets) : i];
            const ResizeWeights reused =
                ResizeWeights::buildReused(s.kind, s.first, s.last, s.count, s.scale, s.offset, s.bits);
            const ResizeWeights fresh = ResizeWeights::build(s.kind, s.first, s.last, s.count, s.scale, s.offset, s.bits);
            ASSERT_EQ(reused.firstOutput, fresh.firstOutput) << i;
            ASSERT_EQ(reused.lastOutput, fresh.lastOutput) << i;
            ASSERT_EQ(reused.weights, fresh.weights) << "set " << i << " round " << round;
            ASSERT_EQ(reused.spans.size(), fresh.spans.size()) << i;
            for (int t = 0; t < fresh.spans.size(); ++t) {
                EXPECT_EQ(reused.spans[t].firstSource, fresh.spans[t].firstSource) << i << " " << t;
                EXPECT_EQ(reused.spans[t].weightOffset, fresh.spans[t].weightOffset) << i << " " << t;
                EXPECT_EQ(reused.spans[t].tapCount, fresh.spans[t].tapCount) << i << " " << t;
            }
        }
    }
}

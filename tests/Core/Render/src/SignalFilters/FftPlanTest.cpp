/*
 * Tests FftPlan, which rounds a requested length up to a power of two of at least 16 and turns
 * real input into interleaved real and imaginary bins. Results are compared, for 4 and 8 lanes,
 * with a direct double-precision DFT using a positive exponent. The inverse must give the input
 * back unscaled and write only the requested count of values.
 */
#include "SignalFilters/FftPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using Nimbra::FftPlan;

constexpr double twoPi = 6.283185307179586;

// The transform's definition in double: M times an inverse DFT of the
// zero-padded input.
std::vector<std::complex<double>> referenceForward(const std::vector<float> &x, qint64 m)
{
    std::vector<std::complex<double>> bins(static_cast<std::size_t>(m));
    for (qint64 k = 0; k < m; ++k) {
        std::complex<double> sum;
        for (qint64 j = 0; j < qint64(x.size()); ++j)
            sum += double(x[std::size_t(j)]) * std::polar(1.0, twoPi * double((k * j) % m) / double(m));
        bins[std::size_t(k)] = sum;
    }
    return bins;
}

std::vector<float> samples(qint64 n)
{
    std::vector<float> x(static_cast<std::size_t>(n));
    for (qint64 i = 0; i < n; ++i)
        x[std::size_t(i)] = float(std::sin(0.37 * double(i)) + 0.25 * std::cos(1.9 * double(i)) + 0.1 * double(i % 7));
    return x;
}

TEST(FftPlanTest, SizesArePowersOfTwoOfAtLeastSixteen)
{
    // Each pair is requested length and expected size: 0 to 16 all give 16, 17 rounds to 32, 1024
    // stays and 1025 becomes 2048.
    const std::pair<qint64, qint64> cases[] = {{0, 16}, {1, 16}, {2, 16}, {10, 16}, {16, 16}, {17, 32}, {1024, 1024},
                                               {1025, 2048}};
    for (const auto &c : cases)
        EXPECT_EQ(FftPlan(c.first).size(), c.second) << c.first;
}

TEST(FftPlanTest, ForwardMatchesTheDefinitionInEveryWidth)
{
    for (int lanes : {4, 8}) {
        // Lengths 10 and 17 are zero-padded to 16 and 32 while 1024 is not; output bin k has its
        // real part at 2k and imaginary part at 2k+1.
        for (qint64 n : {10, 17, 1024}) {
            SCOPED_TRACE(testing::Message() << lanes << " lanes, n " << n);
            FftPlan plan(n, lanes);
            ASSERT_TRUE(plan.isValid());
            const std::vector<float> x = samples(n);
            std::vector<float> out(std::size_t(2 * plan.size()));
            plan.forwardReal(x.data(), out.data());
            const auto expected = referenceForward(x, plan.size());
            // The sum of |x| bounds every bin's magnitude, so the tolerance is relative to the
            // largest possible value.
            double scale = 0;
            for (float v : x)
                scale += std::abs(v);
            for (qint64 k = 0; k < plan.size(); ++k) {
                EXPECT_NEAR(out[std::size_t(2 * k)], expected[std::size_t(k)].real(), 2e-6 * scale) << k;
                EXPECT_NEAR(out[std::size_t(2 * k + 1)], expected[std::size_t(k)].imag(), 2e-6 * scale) << k;
            }
        }
    }
}

TEST(FftPlanTest, TheSignOfTheExponentIsPositive)
{
    // With a positive exponent, sin(2πm/64) puts +32 in bin 1's imaginary part, out[3], and -32 in
    // bin 63's, with zero real part; a negative exponent would flip those signs.
    FftPlan plan(64);
    std::vector<float> sine(64);
    for (int m = 0; m < 64; ++m)
        sine[std::size_t(m)] = float(std::sin(twoPi * m / 64));
    std::vector<float> out(128);
    plan.forwardReal(sine.data(), out.data());
    EXPECT_NEAR(out[3], 32.0f, 1e-4);
    EXPECT_NEAR(out[2 * 63 + 1], -32.0f, 1e-4);
    EXPECT_NEAR(out[2], 0.0f, 1e-4);
}

TEST(FftPlanTest, InverseGivesTheInputBack)
{
    for (int lanes : {4, 8}) {
        // 1000 samples are padded to 1024; without a count the inverse writes the 1000 requested
        // values and leaves back[1000] at its -7 fill, and a count of 3 writes only few[0..2].
        FftPlan plan(1000, lanes);
        const std::vector<float> x = samples(1000);
        std::vector<float> bins(std::size_t(2 * plan.size()));
        plan.forwardReal(x.data(), bins.data());

        std::vector<float> back(1024, -7.0f);
        plan.inverseReal(bins.data(), back.data());
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR(back[std::size_t(i)], x[std::size_t(i)], 1e-5) << lanes << " lanes, " << i;
        EXPECT_EQ(back[1000], -7.0f) << "only count values are written";

        std::vector<float> few(1024, -7.0f);
        plan.inverseReal(bins.data(), few.data(), 3);
        EXPECT_NEAR(few[2], x[2], 1e-5);
        EXPECT_EQ(few[3], -7.0f);
    }
}

} // namespace

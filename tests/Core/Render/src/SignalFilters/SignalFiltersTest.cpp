/*
 * Tests three signal filters on synthetic cosines: a second-order Butterworth low pass, whose
 * coefficients and recursion are checked against known values; a baseline remover weighting each
 * frequency by 1 - exp(-f²/0.4); and an LMS filter that cancels one reference frequency. Helpers
 * make cosines given in cycles per sample and measure the largest magnitude over a range.
 */
#include "SignalFilters/SignalFilterBaseline.h"
#include "SignalFilters/SignalFilterButterworth.h"
#include "SignalFilters/SignalFilterLMS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace Nimbra;

constexpr double twoPi = 6.283185307179586;

// Frequency is given relative to the sample rate, so wave(1000, 200.0 / 500.0) is 200 Hz sampled
// at 500 Hz.
std::vector<double> wave(std::size_t n, double cyclesPerSample, double amplitude = 1.0, double offset = 0.0)
{
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = offset + amplitude * std::cos(twoPi * cyclesPerSample * double(i));
    return x;
}

// Largest |x| over [from, to), 0 for an empty range; starting past 0 lets callers skip the
// filter's start-up transient.
double peak(const std::vector<double> &x, std::size_t from, std::size_t to)
{
    double largest = 0.0;
    for (std::size_t i = from; i < to; ++i)
        largest = std::max(largest, std::abs(x[i]));
    return largest;
}

SignalFilterButterworth lowPass(double cutoff, double sampleRate)
{
    SignalFilterButterworth filter;
    filter.setParameters({cutoff, 0.0, sampleRate, SignalFilterButterworth::LowPass});
    return filter;
}

TEST(SignalFilterButterworthTest, LowPassDesign)
{
    // scipy.signal.butter(2, 40, fs=500).
    const SignalFilterButterworth::Coefficients c = lowPass(40, 500).coefficients();
    // Normalised so a0 is 1; both b0+b1+b2 and 1+a1+a2 come to about 0.18453, which gives the gain
    // of 1 at 0 Hz checked below.
    EXPECT_NEAR(c.a0, 1.0, 1e-12);
    EXPECT_NEAR(c.a1, -1.3072850288493234, 1e-12);
    EXPECT_NEAR(c.a2, 0.4918122372225752, 1e-12);
    EXPECT_NEAR(c.b0, 0.046131802093312926, 1e-12);
    EXPECT_NEAR(c.b1, 0.09226360418662585, 1e-12);
    EXPECT_NEAR(c.b2, 0.046131802093312926, 1e-12);
}

TEST(SignalFilterButterworthTest, Apply)
{
    SignalFilterButterworth filter = lowPass(40, 500);
    // Inputs of fewer than three samples come back unchanged.
    for (std::vector<double> shortOne : {std::vector<double>{}, {3.0}, {3.0, -4.0}}) {
        const std::vector<double> before = shortOne;
        filter.apply(shortOne);
        EXPECT_EQ(shortOne, before);
    }
    // Gain 1 at 0 Hz; 200 Hz is far past the corner.
    std::vector<double> constant(500, 7.0);
    filter.apply(constant);
    for (double v : constant)
        EXPECT_NEAR(v, 7.0, 1e-9);
    std::vector<double> high = wave(1000, 200.0 / 500.0);
    filter.apply(high);
    EXPECT_LT(peak(high, 100, 1000), 0.05);
    // The recursion on a step: the first outputs by hand.
    std::vector<double> step{0.0, 0.0, 1.0, 1.0, 1.0};
    filter.apply(step);
    const SignalFilterButterworth::Coefficients c = filter.coefficients();
    const double y2 = c.b0;
    const double y3 = c.b0 + c.b1 - c.a1 * y2;
    EXPECT_NEAR(step[2], y2, 1e-15);
    EXPECT_NEAR(step[3], y3, 1e-15);
    EXPECT_NEAR(step[4], c.b0 + c.b1 + c.b2 - c.a1 * y3 - c.a2 * y2, 1e-15);
}

TEST(SignalFilterButterworthTest, CornersAtOrPastHalfTheSampleRateStayStable)
{
    // 250 Hz is exactly half of 500, 400 is past it and 1e9 far past; the output of an offset
    // cosine must stay finite and below 10.
    for (double cutoff : {250.0, 400.0, 1e9}) {
        SignalFilterButterworth filter = lowPass(cutoff, 500);
        std::vector<double> x = wave(2000, 0.1, 1.0, 0.5);
        filter.apply(x);
        EXPECT_TRUE(std::isfinite(x.back())) << cutoff;
        EXPECT_LT(peak(x, 0, x.size()), 10.0) << cutoff;
    }
}

TEST(SignalFilterBaselineTest, RemovesTheBaselineAndKeepsTheSignal)
{
    SignalFilterBaseline filter;
    // With the default rate a constant input is removed almost entirely.
    std::vector<double> ones(1024, 1.0);
    filter.apply(ones);
    EXPECT_LT(peak(ones, 0, ones.size()), 1e-3);

    // 10 Hz at 500 Hz passes; the length stays.
    filter.setSampleRate(500.0f);
    std::vector<double> signal = wave(1000, 10.0 / 500.0);
    filter.apply(signal);
    ASSERT_EQ(signal.size(), 1000u);
    EXPECT_NEAR(peak(signal, 200, 800), 1.0, 0.02);
}

TEST(SignalFilterBaselineTest, MirroredBinsGetTheSameWeight)
{
    // Bin 1 of 2048 points at 1000 Hz is 0.488 Hz: weight 1 - exp(-f^2 / 0.4).
    SignalFilterBaseline filter;
    std::vector<double> slow = wave(2048, 1.0 / 2048.0);
    filter.apply(slow);
    const double f = 1000.0 / 2048.0;
    const double weight = 1.0 - std::exp(-f * f / 0.4);
    // Indices before and past the mirror point 1024 show that bin 1 and its mirror bin 2047 get
    // the same weight, about 0.45 for f = 0.488, so the output stays a scaled real cosine.
    for (std::size_t i : {0u, 300u, 1024u, 1700u})
        EXPECT_NEAR(slow[i], weight * std::cos(twoPi * double(i) / 2048.0), 1e-4) << i;
}

TEST(SignalFilterLMSTest, CancelsTheReferenceFrequency)
{
    SignalFilterLMS filter;
    filter.setParameters({1, 50, 0.01});
    const std::vector<double> hum = wave(5000, 1.0 / 20.0, 1.0);
    // The hum repeats every 20 samples; the first output equals the input, the early error is
    // still above 0.5, and after 4000 samples it falls below 0.01.
    std::vector<double> x = hum;
    filter.apply(x);
    EXPECT_EQ(x[0], hum[0]);
    EXPECT_GT(peak(x, 1, 40), 0.5);
    EXPECT_LT(peak(x, 4000, 5000), 0.01);
    // Every call starts from zero weights.
    std::vector<double> again = hum;
    filter.apply(again);
    EXPECT_EQ(again, x);
}

TEST(SignalFilterLMSTest, FrequenciesWithoutAPeriodAreClamped)
{
    // Zero, negative and very high frequencies are clamped into [1, 1000], and the filtered output
    // stays finite.
    for (int frequency : {0, -3, 5000}) {
        SignalFilterLMS filter;
        filter.setParameters({1, frequency, 0.01});
        std::vector<double> x = wave(100, 0.01);
        filter.apply(x);
        EXPECT_TRUE(std::isfinite(x.back())) << frequency;
        EXPECT_GE(filter.parameters().frequency, 1);
        EXPECT_LE(filter.parameters().frequency, 1000);
    }
}

} // namespace

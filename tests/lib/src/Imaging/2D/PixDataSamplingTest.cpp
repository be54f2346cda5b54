/*
 * Checks PixData sampling and interpolation between two placed slices. sample writes one float per
 * channel at a fractional pixel position, gives NaN outside the image and writes nothing for some
 * order arguments. interpolate blends the real values and positions of two slices, and yields no
 * pixels when their sizes differ or one side has none.
 */
#include "Imaging/2D/PixData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Tessal;

namespace {

// A 5 x 4 ramp where pixel (x, y) holds (5 * y + x) * 10, so (2, 1) holds 70.
PixData ramp()
{
    std::vector<quint8> v(5 * 4);
    for (int i = 0; i < 20; ++i)
        v[size_t(i)] = quint8(i * 10);
    return PixData::create(QSize(5, 4), PixelType::Unsigned8, 1.0f, 0.0f, v.data());
}

// Two-pixel slice at height z with unit axes and spacing, so two slices differ only in z and in
// their rescale.
ImageMetaData placed(double z, int type, float slope, float intercept)
{
    ImageMetaData m(QSize(2, 1), type, slope, intercept);
    m.setOrigin({0, 0, z});
    m.setAxes({1, 0, 0}, {0, 1, 0});
    m.setPixelSpacing(QSizeF(1, 1));
    return m;
}

} // namespace

TEST(PixDataSampling, BilinearAtPixelsAndBorders)
{
    const PixData p = ramp();
    float out[4] = {-1, -1, -1, -1};
    p.sample(out, QPointF(2, 1), 1);
    EXPECT_EQ(out[0], 70.0f);
    // Halfway between the 70 at (2, 1) and the 80 at (3, 1).
    p.sample(out, QPointF(2.5, 1), 1);
    EXPECT_EQ(out[0], 75.0f);
    p.sample(out, QPointF(5, 0), 1); // x = width: both taps clamp to the last column
    EXPECT_EQ(out[0], 40.0f);
    // Any step past the width or below 0 gives NaN rather than a clamped value.
    p.sample(out, QPointF(5.001, 0), 1);
    EXPECT_TRUE(std::isnan(out[0]));
    p.sample(out, QPointF(-0.0001, 0), 1);
    EXPECT_TRUE(std::isnan(out[0]));
    out[0] = 123;
    // The arguments 0 and 8 leave the output as it was.
    p.sample(out, QPointF(1, 1), 0);
    EXPECT_EQ(out[0], 123.0f);
    p.sample(out, QPointF(1, 1), 8);
    EXPECT_EQ(out[0], 123.0f);
}

TEST(PixDataSampling, CubicOvershootsAtASteps)
{
    const std::vector<quint8> step = {0, 0, 0, 255, 255, 255};
    const PixData p = PixData::create(QSize(6, 1), PixelType::Unsigned8, 1.0f, 0.0f, step.data());
    float low = 0, high = 0;
    // With argument 4, the samples on either side of the 0-to-255 step fall below 0 and above 255.
    p.sample(&low, QPointF(1.75, 0), 4);
    p.sample(&high, QPointF(3.25, 0), 4);
    EXPECT_LT(low, 0.0f);
    EXPECT_GT(high, 255.0f);
}

TEST(PixDataSampling, ColourImagesSampleEveryChannel)
{
    std::vector<quint8> rgb(4 * 4 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = quint8(i % 3 == 0 ? 10 : (i % 3 == 1 ? 20 : 30));
    const PixData p = PixData::create(QSize(4, 4), PixelType::Rgb8, 1.0f, 0.0f, rgb.data());
    float out[4] = {0, 0, 0, -5};
    // Every channel is constant, so any position gives 10, 20 and 30; only three floats are
    // written, and out[3] keeps -5.
    p.sample(out, QPointF(1.3, 2.2), 5);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(out[1], 20.0f);
    EXPECT_EQ(out[2], 30.0f);
    EXPECT_EQ(out[3], -5.0f);
}

TEST(PixDataSampling, InterpolateBlendsRealValues)
{
    const qint16 a[2] = {-1000, 3000};
    const qint16 b[2] = {1000, 0};
    const PixData pa = PixData::create(placed(0, PixelType::Signed16, 1.0f, -1024.0f), a);
    const PixData pb = PixData::create(placed(10, PixelType::Signed16, 2.0f, 0.0f), b);
    for (float t : {0.0f, 0.5f, 1.0f}) {
        const PixData mid = PixData::interpolate(pa, pb, t);
        ASSERT_TRUE(mid.hasData());
        EXPECT_DOUBLE_EQ(mid.origin().z, 10.0 * t);
        for (int i = 0; i < 2; ++i) {
            // The real values of pa are a * 1 - 1024 and those of pb are b * 2; the blend must
            // match within two stored steps of the result's slope.
            const double real = (1 - t) * pa.rescale().map(a[i]) + t * pb.rescale().map(b[i]);
            EXPECT_NEAR(mid.rescale().map(mid.valueAt(i, 0, 0)), real, 2 * mid.rescaleSlope()) << t << " " << i;
        }
    }
    PixData other = PixData::create(placed(10, PixelType::Signed16, 2.0f, 0.0f), b);
    other.setSize(QSize(1, 2));
    EXPECT_FALSE(PixData::interpolate(pa, other, 0.5f).hasData());
    EXPECT_FALSE(PixData::interpolate(pa, PixData::fromMetaData(pb.metaData(), false), 0.5f).hasData());
}

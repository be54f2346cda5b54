/*
 * Tests image merging and resampling. combinePixData places several images of one type on one
 * canvas through per-image transforms. resampleToSpacing changes pixel spacing in one or two
 * passes. The Scalar respace kernels apply Q15 weights per axis, where 32768 stands for 1.0.
 * ResizeWeights::buildIrregular turns irregular source positions into those weights. The helpers
 * build images from vectors and read pixels by row-major index, which assumes rows are packed
 * without padding.
 */
#include "Imaging/2D/Geometry/PixDataCombine.h"

#include "Imaging/Kernels/ResizeWeights.h"
#include "Imaging/Kernels/Respace.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Tessal;
using namespace Tessal::Imaging;

namespace {

template <typename T>
PixData image(int w, int h, int type, const std::vector<T> &values)
{
    return PixData::create(QSize(w, h), type, 1.0f, 0.0f, values.data());
}

template <typename T>
T at(const PixData &p, int x, int y)
{
    // Reads pixel (x, y) at index y × width + x.
    return reinterpret_cast<const T *>(p.constData())[y * p.width() + x];
}

} // namespace

TEST(PixDataCombine, OverlapsBlendTowardsTheInnerImage)
{
    std::vector<std::int16_t> a(16, 100);
    a[0] = -32768; // equal to no data: counts as none
    const std::vector<std::int16_t> b(16, 200);
    // The first image covers canvas columns 0..3, and the second, shifted by 2, covers columns
    // 2..5 of the 7-wide canvas.
    const PixData out = combinePixData({image(4, 4, PixelType::Signed16, a), image(4, 4, PixelType::Signed16, b)},
                                       {QTransform(), QTransform::fromTranslate(2, 0)}, QSize(7, 4), 1, 1);
    ASSERT_TRUE(out.hasData());
    // The second image does not cover the first image's no-data pixel, so the output keeps -32768
    // there.
    EXPECT_EQ(at<std::int16_t>(out, 0, 0), -32768);
    EXPECT_EQ(at<std::int16_t>(out, 1, 1), 100);  // only the first image
    EXPECT_EQ(at<std::int16_t>(out, 5, 1), 200);  // only the second
    EXPECT_EQ(at<std::int16_t>(out, 2, 1), 100);  // on the second's border
    EXPECT_EQ(at<std::int16_t>(out, 3, 1), 200);  // on the first's border
    // Row 0 lies on the top border of both images, so the two values are averaged: (100 + 200) / 2
    // = 150.
    EXPECT_EQ(at<std::int16_t>(out, 2, 0), 150);  // on both borders: the mean
    EXPECT_EQ(at<std::int16_t>(out, 6, 2), -32768); // covered by neither
}

TEST(PixDataCombine, RefusesWhatItCannotMerge)
{
    const PixData u8 = image(2, 2, PixelType::Unsigned8, std::vector<quint8>(4, 1));
    const PixData u16 = image(2, 2, PixelType::Unsigned16, std::vector<quint16>(4, 1));
    const PixData rgb = image(2, 2, PixelType::Rgb8, std::vector<quint8>(12, 1));
    // Mixed pixel types, RGB images, a transform count that differs from the image count, and an
    // empty list all give no data.
    EXPECT_FALSE(combinePixData({u8, u16}, {QTransform(), QTransform()}, QSize(3, 3), 1, 1).hasData());
    EXPECT_FALSE(combinePixData({rgb, rgb}, {QTransform(), QTransform()}, QSize(3, 3), 1, 1).hasData());
    EXPECT_FALSE(combinePixData({u8}, {}, QSize(3, 3), 1, 1).hasData());
    EXPECT_FALSE(combinePixData({}, {}, QSize(3, 3), 1, 1).hasData());
    // An image that covers nothing holds no data anywhere.
    const PixData out = combinePixData({u8, u8}, {QTransform(), QTransform::fromTranslate(50, 0)}, QSize(3, 3), 1, 0);
    ASSERT_TRUE(out.hasData());
    EXPECT_EQ(at<quint8>(out, 1, 1), 1);
}

TEST(PixDataCombine, Q15PassesRoundHalvesUpAndClamp)
{
    ResizeWeights w;
    // One output pixel reads two sources, each with weight 16384, so 0.5 + 0.5.
    w.spans = {{0, 0, 2}};
    w.weights = {16384, 16384};
    const std::vector<quint8> u8 = {10, 11};
    quint8 u8Out = 0;
    Scalar::respaceHorizontal(PixelType::Unsigned8, QSize(1, 1), QRect(0, 0, 1, 1), &u8Out, QSize(2, 1), u8.data(), w);
    // (10 + 11) / 2 = 10.5, which rounds up to 11.
    EXPECT_EQ(u8Out, 11);
    const std::vector<qint8> s8 = {-1, -2};
    qint8 s8Out = 0;
    Scalar::respaceVertical(PixelType::Signed8, QSize(1, 1), QRect(0, 0, 1, 1), 0, 0, &s8Out, QSize(1, 2), s8.data(), w);
    // (-1 + -2) / 2 = -1.5, which rounds up towards plus infinity to -1.
    EXPECT_EQ(s8Out, -1);
    // The weights now sum to 2.0, so 2 × 2000000 exceeds the Unsigned32 result range and is
    // clamped to 1048575.
    w.weights = {32768, 32768};
    const std::vector<quint32> u32 = {2000000, 2000000};
    quint32 u32Out = 0;
    Scalar::respaceHorizontal(PixelType::Unsigned32, QSize(1, 1), QRect(0, 0, 1, 1), &u32Out, QSize(2, 1), u32.data(), w);
    EXPECT_EQ(u32Out, 1048575u);
}

TEST(PixDataCombine, SpacingResampleRunsOnlyTheAxesThatChange)
{
    const std::vector<quint8> ramp = {0, 10, 20, 30, 0, 10, 20, 30};
    const PixData source = image(4, 2, PixelType::Unsigned8, ramp);
    // With the same size and spacing, the source bytes come back unchanged.
    const PixData same = resampleToSpacing(source, QSize(4, 2), QSizeF(1, 1), QSizeF(1, 1), {}, {}, 1, 1);
    EXPECT_EQ(same.toByteArray(), source.toByteArray());
    // With the spacing unchanged, an output of 4x3 for a 4x2 source is refused.
    EXPECT_FALSE(resampleToSpacing(source, QSize(4, 3), QSizeF(1, 1), QSizeF(1, 1), {}, {}, 1, 1).hasData());
    EXPECT_FALSE(resampleToSpacing(PixData(), QSize(4, 2), QSizeF(1, 1), QSizeF(1, 1), {}, {}, 1, 1).hasData());

    // Halving the horizontal spacing doubles the width to 8. The new columns fall midway and are
    // interpolated (0, 5, 10 ...), and the last column repeats the edge value 30.
    const PixData wide = resampleToSpacing(source, QSize(8, 2), QSizeF(1, 1), QSizeF(0.5, 1), {}, {}, 1, 1);
    ASSERT_TRUE(wide.hasData());
    EXPECT_EQ(wide.pixelSpacing(), QSizeF(0.5, 1));
    const std::vector<quint8> expected = {0, 5, 10, 15, 20, 25, 30, 30};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(at<quint8>(wide, x, y), expected[size_t(x)]) << x;

    // Rows on a regular grid given as a list reproduce themselves; both passes.
    const PixData both = resampleToSpacing(source, QSize(8, 2), QSizeF(1, 1), QSizeF(0.5, 1), {}, {1.0f}, 1, 0);
    EXPECT_EQ(both.toByteArray(), wide.toByteArray());
}

TEST(PixDataCombine, IrregularWeightsInterpolateAcrossGaps)
{
    // Outputs on the source grid copy; inside a gap the two neighbours are
    // blended linearly, whatever the kind.
    const ResizeWeights regular = ResizeWeights::buildIrregular(4, 4, {1, 1, 1}, 1.0f);
    for (int m = 0; m < 4; ++m) {
        const ResizeWeights::Span &s = regular.spans[m];
        int sum = 0;
        for (int k = 0; k < s.tapCount; ++k) {
            sum += regular.weights[s.weightOffset + k];
            if (s.firstSource + k != m) {
                EXPECT_EQ(regular.weights[s.weightOffset + k], 0) << m;
            }
        }
        EXPECT_EQ(sum, 32768) << m;
    }
    // Gaps of 1, 1, 6, 1, 1 place the sources at 0, 1, 2, 8, 9 and 10. Output 4 lies 2 of 6 units
    // past source 2, so source 2 gets 4/6 × 32768 = 21845.3, which becomes 21845. Source 3 gets
    // 2/6 × 32768 = 10922.7, which becomes 10923, and the two sum to 32768.
    const ResizeWeights gap = ResizeWeights::buildIrregular(4, 8, {1, 1, 6, 1, 1}, 1.0f);
    const ResizeWeights::Span &s = gap.spans[4]; // position 4, inside the gap from 2 to 8
    EXPECT_EQ(s.firstSource, 2);
    ASSERT_EQ(s.tapCount, 2);
    EXPECT_EQ(gap.weights[s.weightOffset], 21845);
    EXPECT_EQ(gap.weights[s.weightOffset + 1], 10923);
}

/*
 * Checks the pixel-type tables and ImageMetaData: defaults and validity, equality with NaN origins
 * and near spacings, and tolerance comparisons. It also tests intersect, which keeps only shared
 * properties, the conversions between pixel and patient coordinates, and interpolate between two
 * slices. A helper builds 4 by 4 signed 16-bit axial slices with slope 1, intercept -1024 and x
 * and y axes, differing only in z and spacing.
 */
#include "Imaging/2D/ImageMetaData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tessal;

namespace {

// Quiet NaN used to mark an unset origin component.
constexpr double notSet = std::numeric_limits<double>::quiet_NaN();

ImageMetaData axial(double z, const QSizeF &spacing = QSizeF(0.5, 0.5))
{
    ImageMetaData m(QSize(4, 4), PixelType::Signed16, 1.0f, -1024.0f);
    m.setOrigin({0, 0, z});
    m.setAxes({1, 0, 0}, {0, 1, 0});
    m.setPixelSpacing(spacing);
    return m;
}

} // namespace

TEST(PixelType, NamesSizesAndRanges)
{
    struct Case { int type; const char *name; int bytes; int channels; int lo; int hi; };
    // Types without stored samples (0, 1, 2, 11 and -1) have no bytes or channels and the empty
    // range 1..0, low above high; the 32-bit types store 20 bits, for example -524288..524287.
    const Case cases[] = {
        {0, "invalid", 0, 0, 1, 0},        {1, "undefined", 0, 0, 1, 0},       {2, "bit", 0, 0, 1, 0},
        {3, "signed8", 1, 1, -128, 127},   {4, "unsigned8", 1, 1, 0, 255},     {5, "signed16", 2, 1, -32768, 32767},
        {6, "unsigned16", 2, 1, 0, 65535}, {7, "signed32", 4, 1, -524288, 524287},
        {8, "unsigned32", 4, 1, 0, 1048575}, {9, "rgb8", 3, 3, 0, 255},        {10, "rgba8", 4, 4, 0, 255},
        {11, "unknown", 0, 0, 1, 0},       {-1, "unknown", 0, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(pixelTypeName(c.type), QString::fromLatin1(c.name));
        EXPECT_EQ(bytesPerPixel(c.type), c.bytes);
        EXPECT_EQ(channelCount(c.type), c.channels);
        EXPECT_EQ(storedValueRange(c.type), StoredValueRange(c.lo, c.hi));
    }
    EXPECT_EQ(minStoredValue(PixelType::Signed32), -524288);
    EXPECT_EQ(maxStoredValue(PixelType::Bit), 0);
    // Saturation uses the 20-bit bounds: 600000 exceeds 524287 and is clamped to it, and -5
    // becomes 0 unsigned.
    EXPECT_EQ(saturateSigned32(600000), 524287);
    EXPECT_EQ(saturateUnsigned32(-5), 0u);
}

TEST(ImageMetaData, DefaultsAndValidity)
{
    const ImageMetaData invalid;
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.size(), QSize(-1, -1));
    EXPECT_EQ(invalid.rescaleSlope(), 1.0f);
    // Default metadata is invalid, sized -1 by -1, with slope 1 and no bytes.
    EXPECT_EQ(invalid.byteCount(), 0);

    const ImageMetaData undefined(QSize(10, 10), PixelType::Undefined, 1.0f, 0.0f);
    // An undefined pixel type still gives valid metadata, with zero bytes and no geometry or
    // spacing; a 0 by 0 size does not.
    EXPECT_TRUE(undefined.isValid());
    EXPECT_EQ(undefined.byteCount(), 0);
    EXPECT_FALSE(undefined.hasGeometry());
    EXPECT_FALSE(undefined.hasPixelSpacing());
    EXPECT_FALSE(ImageMetaData(QSize(0, 0), PixelType::Unsigned8, 1.0f, 0.0f).isValid());

    // 65535 x 65535 rgba8 does not fit 32 bits.
    EXPECT_EQ(ImageMetaData(QSize(65535, 65535), PixelType::Rgba8, 1.0f, 0.0f).byteCount(), 65535LL * 65535 * 4);

    // A stored slope of 0 is reported by rescale() as slope 1.
    EXPECT_EQ(ImageMetaData(QSize(1, 1), PixelType::Signed16, LinearTransform(0, 5)).rescale().slope(), 1.0);
    const RescaledValueRange r = ImageMetaData(QSize(1, 1), PixelType::Unsigned8, -1.0f, 0.0f).rescaledValueRange();
    // Slope -1 maps stored 0..255 to 0..-255, and the range keeps that order rather than sorting
    // it.
    EXPECT_EQ(r, RescaledValueRange(0.0f, -255.0f));
    // Bit's empty stored range 1..0 maps through slope 1 to 1..0 unchanged.
    EXPECT_EQ(ImageMetaData(QSize(1, 1), PixelType::Bit, 1.0f, 0.0f).rescaledValueRange(), RescaledValueRange(1.0f, 0.0f));
}

TEST(ImageMetaData, EqualityTreatsNaNOriginsAsEqualAndSpacingFuzzily)
{
    ImageMetaData a = axial(0);
    ImageMetaData b = axial(0);
    a.setOrigin({notSet, 1, 2});
    b.setOrigin({notSet, 5, 6});
    // A NaN x makes the origins equal even though y and z differ.
    EXPECT_EQ(a, b);
    // Spacings 1e-14 apart count as equal; 1e-4 apart they do not.
    b.setPixelSpacing(QSizeF(0.5 + 1e-14, 0.5));
    EXPECT_EQ(a, b);
    b.setPixelSpacing(QSizeF(0.5001, 0.5));
    EXPECT_NE(a, b);
    ImageMetaData c = axial(0);
    c.setRescale(std::nanf(""), 0.0f);
    // A NaN slope makes the metadata unequal to itself.
    EXPECT_NE(c, c);
}

TEST(ImageMetaData, ToleranceTests)
{
    ImageMetaData none(QSize(4, 4), PixelType::Unsigned8, 1.0f, 0.0f);
    // Without axes, orientation does not match, not even against itself.
    EXPECT_FALSE(none.sameOrientation(none, 0.5));

    const ImageMetaData a = axial(0);
    // A spacing 0.00004 off passes a 1e-4 tolerance, while one 0.0001 off fails it.
    EXPECT_TRUE(a.samePixelSpacing(axial(0, QSizeF(0.50004, 0.5)), 1e-4));
    EXPECT_FALSE(a.samePixelSpacing(axial(0, QSizeF(0.5001, 0.5)), 1e-4));

    ImageMetaData p(QSize(4, 4), PixelType::Unsigned8, 1.0f, 0.0f);
    p.setOrigin({0, 0, 0});
    ImageMetaData q = p;
    q.setOrigin({0.00005, 0, 0});
    EXPECT_TRUE(p.sameOrigin(q, 1e-4));
    q.setOrigin({0.0002, 0, 0});
    EXPECT_FALSE(p.sameOrigin(q, 1e-4));

    ImageMetaData flipped = a;
    flipped.setAxes({-1, 0, 0}, {0, 1, 0});
    // A reversed x axis fails the orientation check but still counts as parallel.
    EXPECT_FALSE(a.sameOrientation(flipped, 1e-4));
    EXPECT_TRUE(a.isParallel(flipped, 1e-4));
    // Planes 0.00001 apart are the same at 1e-4; planes 0.001 apart are not.
    EXPECT_TRUE(a.samePlane(axial(0.00001), 1e-4));
    EXPECT_FALSE(a.samePlane(axial(0.001), 1e-4));
    EXPECT_TRUE(a.hasSquarePixels(1e-4));
    EXPECT_FALSE(axial(0, QSizeF(0.5, 0.6)).hasSquarePixels(1e-4));
}

TEST(ImageMetaData, IntersectKeepsOnlyWhatIsShared)
{
    ImageMetaData merged = axial(0);
    ImageMetaData otherIntercept = axial(0);
    otherIntercept.setRescale(1.0f, 0.0f);
    // Differing intercepts (-1024 against 0) zero both slope and intercept, while rescale() still
    // reports slope 1; a later intersect with matching values keeps them zero.
    merged.intersect(otherIntercept, 1e-4, 1e-4);
    EXPECT_EQ(merged.rescaleSlope(), 0.0f);
    EXPECT_EQ(merged.rescaleIntercept(), 0.0f);
    EXPECT_EQ(merged.rescale().slope(), 1.0);
    merged.intersect(axial(0), 1e-4, 1e-4);
    EXPECT_EQ(merged.rescaleSlope(), 0.0f);

    ImageMetaData typed = axial(0);
    ImageMetaData unsignedOne = axial(0);
    unsignedOne.setPixelType(PixelType::Unsigned16);
    // Differing pixel types give Undefined, which stays after a further intersect with a signed
    // 16-bit slice.
    typed.intersect(unsignedOne, 1e-4, 1e-4);
    EXPECT_EQ(typed.pixelType(), PixelType::Undefined);
    typed.intersect(axial(0), 1e-4, 1e-4);
    EXPECT_EQ(typed.pixelType(), PixelType::Undefined);

    ImageMetaData placed = axial(0);
    placed.intersect(axial(5), 1e-4, 1e-4);
    // A different z leaves the origin NaN, while size and spacing survive.
    EXPECT_TRUE(std::isnan(placed.origin().x));
    EXPECT_EQ(placed.size(), QSize(4, 4));
    EXPECT_TRUE(placed.hasPixelSpacing());

    ImageMetaData sized = axial(0);
    ImageMetaData bigger = axial(0);
    bigger.setSize(QSize(8, 8));
    bigger.setAxes({0, 1, 0}, {1, 0, 0});
    bigger.setPixelSpacing(QSizeF(1, 1));
    // Size, axes and spacing all differ, so the size becomes -1 by -1, the spacing is dropped and
    // the x axis is zeroed.
    sized.intersect(bigger, 1e-4, 1e-4);
    EXPECT_EQ(sized.size(), QSize(-1, -1));
    EXPECT_FALSE(sized.hasPixelSpacing());
    EXPECT_TRUE(sized.xAxis().isZero());
}

TEST(ImageMetaData, CoordinatesNeedGeometryAndSpacing)
{
    ImageMetaData m = axial(7, QSizeF(0.5, 2.0));
    const Vector3d o = m.pixelToPatient(0, 0);
    EXPECT_EQ(o.z, 7.0);
    // With column spacing 0.5 and row spacing 2.0, pixel (2, 3) lies at x = 1, y = 6, and
    // patientToPixel maps it back to (2, 3).
    const Vector3d p = m.pixelToPatient(2, 3);
    EXPECT_DOUBLE_EQ(p.x, 1.0);
    EXPECT_DOUBLE_EQ(p.y, 6.0);
    const QPointF back = m.patientToPixel(p);
    EXPECT_DOUBLE_EQ(back.x(), 2.0);
    EXPECT_DOUBLE_EQ(back.y(), 3.0);
    // aspectSize scales the 4 by 4 pixels so the smaller spacing counts as 1: 0.5 and 2.0 become 1
    // and 4, giving 4 by 16.
    EXPECT_EQ(m.aspectSize(), QSizeF(4, 16));

    ImageMetaData unit = axial(0, QSizeF(1, 1));
    EXPECT_FLOAT_EQ(unit.distance(QPointF(0, 0), QPointF(3, 4)), 5.0f);

    m.setPixelSpacing(QSizeF(0, 1)); // has a spacing, but not one to divide by
    EXPECT_TRUE(std::isnan(m.patientToPixel({0, 0, 0}).x()));
    EXPECT_TRUE(std::isnan(m.mmToPixels(1, 1).x()));
    EXPECT_EQ(m.normalizedPixelSpacing(), QSizeF(1, 1));

    // A negative spacing makes every conversion and distance NaN and spacingTransform the
    // identity.
    m.setPixelSpacing(QSizeF(-1, -1));
    EXPECT_TRUE(std::isnan(m.pixelToPatient(0, 0).x));
    EXPECT_TRUE(std::isnan(m.pixelToPatient(0, 0).z));
    EXPECT_TRUE(std::isnan(m.patientToPixel({0, 0, 0}).y()));
    EXPECT_TRUE(std::isnan(m.distance(QPointF(0, 0), QPointF(1, 1))));
    EXPECT_TRUE(m.spacingTransform().isIdentity());
}

TEST(ImageMetaData, InterpolateNeedsStackableImagesAndCoversBothRescales)
{
    ImageMetaData a = axial(0);
    ImageMetaData b = axial(10);
    b.setRescale(2.0f, 0.0f);
    // A quarter of the way gives origin z = 0 + 0.25*10 = 2.5, and the rescale spans both slices'
    // ranges, so every stored value of either slice fits.
    const ImageMetaData mid = ImageMetaData::interpolate(a, b, 0.25);
    ASSERT_TRUE(mid.isValid());
    EXPECT_DOUBLE_EQ(mid.origin().z, 2.5);
    // a covers -33792..31743, b -65536..65534.
    EXPECT_FLOAT_EQ(mid.rescaleSlope() * -32768.0f + mid.rescaleIntercept(), -65536.0f);
    EXPECT_NEAR(mid.rescaleSlope() * 32767.0f + mid.rescaleIntercept(), 65534.0f, 0.01f);

    ImageMetaData other = axial(10);
    other.setSize(QSize(5, 5));
    // Different sizes or zero axes make the slices unstackable, and the result is invalid.
    EXPECT_FALSE(ImageMetaData::interpolate(a, other, 0.5).isValid());
    ImageMetaData flat = axial(10);
    flat.setAxes({}, {});
    EXPECT_FALSE(ImageMetaData::interpolate(a, flat, 0.5).isValid());
}

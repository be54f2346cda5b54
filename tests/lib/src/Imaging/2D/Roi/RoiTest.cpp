/*
 * Tests how polygonal and elliptical regions of interest are rasterised into rows of pixel spans,
 * and how statistics are taken over those spans. Each shape turns its points, a transform and the
 * image metadata (size and pixel spacing) into a PixelSpanList. roiStatistics, valueHistogram and
 * pixelValuesInSpans then read PixData through those spans, applying the rescale slope and
 * intercept. One test computes the same ellipse with numpy in an external python3 process on a CT
 * slice and compares the two.
 */
#include "Imaging/2D/Roi/EllipticalRoi.h"
#include "Imaging/2D/Roi/PixelDataPointRoi.h"
#include "Imaging/2D/Roi/PolygonalRoi.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>
#include <vector>

using namespace Tessal;

namespace {

// Plain copy of one span's position and length, so whole span lists can be compared field by
// field.
struct Span
{
    int x, y, length;
};

std::vector<Span> spansOf(const PixelSpanList &list)
{
    std::vector<Span> result;
    for (int i = 0; i < list.count(); ++i)
        result.push_back({list.at(i).x(), list.at(i).y(), list.at(i).length()});
    return result;
}

// ASSERT on the size stops the test before indexing past the shorter vector, and each mismatch
// reports the span index.
void expectSpans(const PixelSpanList &list, const std::vector<Span> &expected)
{
    const std::vector<Span> actual = spansOf(list);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].x, expected[i].x) << "span " << i;
        EXPECT_EQ(actual[i].y, expected[i].y) << "span " << i;
        EXPECT_EQ(actual[i].length, expected[i].length) << "span " << i;
    }
}

// Builds single-frame metadata with slope 1 and intercept 0. Pixel spacing is the only geometry
// the ROI tests vary.
ImageMetaData image(int w, int h, const QSizeF &spacing, int type = PixelType::Unsigned16)
{
    ImageMetaData m(QSize(w, h), type, 1.0f, 0.0f);
    m.setPixelSpacing(spacing);
    return m;
}

// setPoints takes either two opposite corners or four corners; the tests below use both forms.
EllipticalRoi<> ellipse(const QVector<QPointF> &corners)
{
    EllipticalRoi<> roi;
    roi.setPoints(corners);
    return roi;
}

PolygonalRoi<> polygon(const QVector<QPointF> &points)
{
    PolygonalRoi<> roi;
    roi.setPoints(points);
    return roi;
}

} // namespace

// A 1..4 by 1..3 rectangle keeps rows 2 and 3, so in y the lower edge row 1 is left out and the
// upper edge row 3 is kept. In x, columns 1 through 4 are all inside.
TEST(PolygonalRoi, RasterisesCentresWithTheLowerEndExcluded)
{
    const auto rect = polygon({QPointF(1, 1), QPointF(4, 1), QPointF(4, 3), QPointF(1, 3)});
    const PixelSpanList spans = rect.spans(image(10, 10, QSizeF(1, 1)), QTransform());
    expectSpans(spans, {{1, 2, 4}, {1, 3, 4}});
    EXPECT_EQ(spans.pixelCount(), 8);

    // Starting at x = -2, the spans are clipped to the image: they begin at column 0 and run to 4,
    // five pixels each.
    const auto moved = polygon({QPointF(-2, 1), QPointF(4, 1), QPointF(4, 3), QPointF(-2, 3)});
    expectSpans(moved.spans(image(10, 10, QSizeF(1, 1)), QTransform()), {{0, 2, 5}, {0, 3, 5}});

    // Two points enclose no area, and a triangle lying wholly at negative y is outside the image;
    // neither gives any span.
    EXPECT_EQ(polygon({QPointF(0, 0), QPointF(5, 5)}).spans(image(10, 10, QSizeF()), QTransform()).count(), 0);
    EXPECT_EQ(polygon({QPointF(0, -9), QPointF(5, -9), QPointF(5, -3)}).spans(image(10, 10, QSizeF()), QTransform()).count(), 0);
    // The transform moves the points before rasterising, so a shift of 2 in y moves the first row
    // from 2 to 4.
    const QTransform shift = QTransform::fromTranslate(0, 2);
    EXPECT_EQ(rect.spans(image(10, 10, QSizeF(1, 1)), shift).at(0).y(), 4);
}

// A 4 by 4 ellipse gives rows of 1, 3, 5, 3 and 1 pixels, 13 in all. The result is the same with
// square, finer, non-square, zero or negative spacing.
TEST(EllipticalRoi, SameThirteenPixelsUnderAnySpacing)
{
    const auto roi = ellipse({QPointF(0, 0), QPointF(4, 0), QPointF(4, 4), QPointF(0, 4)});
    for (const QSizeF &spacing : {QSizeF(1, 1), QSizeF(0.5, 0.5), QSizeF(1, 2), QSizeF(0, 0), QSizeF(-1, -1)}) {
        SCOPED_TRACE(spacing.width());
        const PixelSpanList spans = roi.spans(image(10, 10, spacing), QTransform());
        expectSpans(spans, {{2, 0, 1}, {1, 1, 3}, {0, 2, 5}, {1, 3, 3}, {2, 4, 1}});
        EXPECT_EQ(spans.pixelCount(), 13);
    }
}

// The corners form a square turned 45 degrees, with edge directions (1,1) and (-1,1), which are
// perpendicular in pixels. With spacing 1 by 2 these become (1,2) and (-1,2), whose dot product is
// 3, so the ROI gives no spans and a NaN mean.
TEST(EllipticalRoi, AxesMustBePerpendicularInMillimetres)
{
    const auto turned = ellipse({QPointF(0, 0), QPointF(2, 2), QPointF(0, 4), QPointF(-2, 2)});
    EXPECT_GT(turned.spans(image(10, 10, QSizeF(1, 1)), QTransform()).pixelCount(), 0);
    const PixData pixels = PixData::fromMetaData(image(10, 10, QSizeF(1, 2)), true);
    EXPECT_EQ(turned.spans(pixels.metaData(), QTransform()).count(), 0);
    EXPECT_TRUE(std::isnan(turned.statistics(pixels, QTransform()).mean));
}

// 40000 lies beyond the signed 16-bit range, so an image that wide or that tall gives no spans for
// either shape.
TEST(ClosedShapeRoi, RefusesImagesBeyondSixteenBitCoordinates)
{
    const auto roi = ellipse({QPointF(0, 0), QPointF(4, 4)});
    EXPECT_EQ(roi.spans(image(40000, 10, QSizeF(1, 1)), QTransform()).count(), 0);
    const auto square = polygon({QPointF(0, 0), QPointF(4, 0), QPointF(4, 4)});
    EXPECT_EQ(square.spans(image(10, 40000, QSizeF(1, 1)), QTransform()).count(), 0);
}

// Stored values 10, 20, 30 under slope 2 and intercept -100 become -80, -60 and -40. Their squared
// deviations from 20 sum to 200, giving a population deviation of sqrt(200/3), about 8.165, which
// the slope scales to about 16.33.
TEST(RoiStatistics, RescalesMeanAndSpread)
{
    const qint16 values[3] = {10, 20, 30};
    const PixData pixels = PixData::create(QSize(3, 1), PixelType::Signed16, 2.0f, -100.0f, values);
    PixelSpanList spans;
    spans.append(0, 0, 3);
    const RoiStatistics s = roiStatistics(pixels, spans);
    EXPECT_FLOAT_EQ(s.min, -80);
    EXPECT_FLOAT_EQ(s.max, -40);
    EXPECT_FLOAT_EQ(s.mean, -60);
    EXPECT_NEAR(s.stdDev, 16.33, 0.005);
    EXPECT_FLOAT_EQ(s.stdDev, float(2 * std::sqrt(200.0 / 3)));

    // A negative slope is applied as is, so min comes out above max and the spread comes out
    // negative.
    const PixData negative = PixData::create(QSize(3, 1), PixelType::Signed16, -1.0f, 0.0f, values);
    const RoiStatistics n = roiStatistics(negative, spans);
    EXPECT_GT(n.min, n.max);
    EXPECT_LT(n.stdDev, 0);

    // Colour pixels have no single value, so min and spread come back NaN.
    const quint8 rgb[9] = {};
    const RoiStatistics colour = roiStatistics(PixData::create(QSize(3, 1), PixelType::Rgb8, 1.0f, 0.0f, rgb), spans);
    EXPECT_TRUE(std::isnan(colour.min) && std::isnan(colour.stdDev));
}

// 4509 copies of 59777 must give exactly zero spread, not a small rounding residue.
TEST(RoiStatistics, UniformRegionsHaveZeroSpreadAndWideSumsDoNotOverflow)
{
    std::vector<quint16> uniform(4509, 59777);
    const PixData flat = PixData::create(QSize(4509, 1), PixelType::Unsigned16, 1.0f, 0.0f, uniform.data());
    PixelSpanList row;
    row.append(0, 0, 4509);
    EXPECT_EQ(roiStatistics(flat, row).stdDev, 0.0f);

    // 3000 x 3000 samples near the top of the unsigned32 range: the sum of
    // squares exceeds 64 bits.
    const int side = 3000;
    std::vector<quint32> big(size_t(side) * side);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = i % 2 ? 1048575 : 1048573;
    const PixData wide = PixData::create(QSize(side, side), PixelType::Unsigned32, 1.0f, 0.0f, big.data());
    PixelSpanList all;
    for (int y = 0; y < side; ++y)
        all.append(0, y, side);
    const RoiStatistics s = roiStatistics(wide, all);
    EXPECT_FLOAT_EQ(s.mean, 1048574.0f);
    EXPECT_NEAR(s.stdDev, 1.0f, 1e-3);
}

// Values 3, 5, 3 give range 3..5 with one bin per integer, counting 2, 0 and 1. Empty input gives
// the empty range (1, 0), and a range of four billion values gives no bins at all.
TEST(RoiStatistics, ValueHistogram)
{
    const RangeVector h = valueHistogram({3, 5, 3});
    EXPECT_EQ(h.range(), qMakePair(3, 5));
    EXPECT_EQ(h.entries(), QVector<quint64>({2, 0, 1}));
    EXPECT_EQ(valueHistogram({}).range(), qMakePair(1, 0));
    EXPECT_EQ(valueHistogram({-2000000000, 2000000000}).size(), 0);
}

// Unsigned 32-bit values come back as int, so 0x80000000u is returned as the same bits read as
// int. Signed 8-bit values keep their sign.
TEST(RoiStatistics, PixelValuesFollowTheSignOfTheType)
{
    const quint32 u32[2] = {0x80000000u, 5};
    PixelSpanList spans;
    spans.append(0, 0, 2);
    EXPECT_EQ(pixelValuesInSpans(PixData::create(QSize(2, 1), PixelType::Unsigned32, 1.0f, 0.0f, u32), spans),
              QVector<int>({int(0x80000000u), 5}));
    const qint8 s8[2] = {-5, 7};
    EXPECT_EQ(pixelValuesInSpans(PixData::create(QSize(2, 1), PixelType::Signed8, 1.0f, 0.0f, s8), spans),
              QVector<int>({-5, 7}));
}

// The same ellipse measured here and by numpy on a real CT slice.
TEST(EllipticalRoi, StatisticsOnCtSmallMatchNumpy)
{
    // The script reads the DICOM file named by its argument and marks pixels whose centre (column
    // times x spacing, row times y spacing) lies inside the ellipse spanning the given corners. It
    // prints JSON with the size, spacing, rescale, inside count, rescaled min, max, mean and
    // population deviation, the closest distance of r to 1, and the raw pixels in base64.
    const char *script = R"(
import base64, json, sys
import numpy as np, pydicom
d = pydicom.dcmread(sys.argv[1])
px = d.pixel_array.astype('<i2')
sx, sy = float(d.PixelSpacing[1]), float(d.PixelSpacing[0])
x0, y0, x1, y1 = 20.3, 30.7, 100.6, 90.2
cx, cy = (x0 + x1) / 2 * sx, (y0 + y1) / 2 * sy
a, b = (x1 - x0) / 2 * sx, (y1 - y0) / 2 * sy
ys, xs = np.mgrid[0:px.shape[0], 0:px.shape[1]]
r = ((xs * sx - cx) / a) ** 2 + ((ys * sy - cy) / b) ** 2
inside = r <= 1
v = px[inside].astype(np.float64)
slope, intercept = float(d.RescaleSlope), float(d.RescaleIntercept)
print(json.dumps({'width': int(px.shape[1]), 'height': int(px.shape[0]), 'sx': sx, 'sy': sy,
    'slope': slope, 'intercept': intercept, 'count': int(v.size),
    'margin': float(np.min(np.abs(r - 1))),
    'min': v.min() * slope + intercept, 'max': v.max() * slope + intercept,
    'mean': v.mean() * slope + intercept, 'std': v.std() * slope,
    'pixels': base64.b64encode(px.tobytes()).decode()}))
)";
    // If the interpreter or its modules are unavailable, one of the next two assertions fails; a
    // nonzero exit shows the script's stderr.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script),
                                                       QStringLiteral(TESSAL_TEST_CT_SMALL)});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject reference = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // Pixel centres well clear of the outline, so float and double agree on
    // which pixels are inside.
    ASSERT_GT(reference.value("margin").toDouble(), 1e-4);

    // The image is rebuilt from the script's own output, so both sides use the same pixels, size,
    // rescale and spacing.
    ImageMetaData meta(QSize(reference.value("width").toInt(), reference.value("height").toInt()), PixelType::Signed16,
                       float(reference.value("slope").toDouble()), float(reference.value("intercept").toDouble()));
    meta.setPixelSpacing(QSizeF(reference.value("sx").toDouble(), reference.value("sy").toDouble()));
    const PixData pixels =
        PixData::fromByteArray(meta, QByteArray::fromBase64(reference.value("pixels").toString().toLatin1()));
    ASSERT_TRUE(pixels.hasData());
    // Two corners give the same axis-aligned ellipse as x0..x1, y0..y1 in the script.
    const auto roi = ellipse({QPointF(20.3, 30.7), QPointF(100.6, 90.2)});
    EXPECT_EQ(roi.spans(meta, QTransform()).pixelCount(), reference.value("count").toInt());
    const RoiStatistics s = roi.statistics(pixels, QTransform());
    EXPECT_FLOAT_EQ(s.min, float(reference.value("min").toDouble()));
    EXPECT_FLOAT_EQ(s.max, float(reference.value("max").toDouble()));
    EXPECT_NEAR(s.mean, reference.value("mean").toDouble(), 1e-3);
    EXPECT_NEAR(s.stdDev, reference.value("std").toDouble(), 1e-3);
}

// The expected values are the stored ones, without slope 2 and intercept 5 applied. Point (1,1)
// reads 40, and (0.5,0) lies midway between 10 and 20, giving 15. Point (3,0) falls outside the 2
// by 2 image and gives NaN, as does any point on a colour image.
TEST(PixelDataPointRoi, SamplesSingleChannelImagesOnly)
{
    const qint16 values[4] = {10, 20, 30, 40};
    const PixData pixels = PixData::create(QSize(2, 2), PixelType::Signed16, 2.0f, 5.0f, values);
    EXPECT_EQ(PixelDataPointRoi(QPointF(1, 1)).value(pixels, 1), 40.0f);
    EXPECT_EQ(PixelDataPointRoi(QPointF(0.5, 0)).value(pixels, 1), 15.0f);
    EXPECT_TRUE(std::isnan(PixelDataPointRoi(QPointF(3, 0)).value(pixels, 1)));
    const quint8 rgb[12] = {};
    EXPECT_TRUE(std::isnan(PixelDataPointRoi(QPointF(0, 0)).value(PixData::create(QSize(2, 2), PixelType::Rgb8, 1.0f, 0.0f, rgb), 1)));
}

/*
 * Tests the digital-subtraction helpers. contentRect finds the area inside a uniform border.
 * findBestShift picks the integer offset that best lines an image up with a mask, scoring each
 * candidate with sumOfAbsoluteDifferences. subtract forms the difference image, with an optional
 * shift and saturation that depends on the pixel type. Local helpers build frames from vectors,
 * reproducible noise and shifted copies, so every expected shift is known by construction.
 */
#include "Imaging/2D/Dsa/Dsa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Tessal;

namespace {

// The rescale intercept is 0 and the slope defaults to 1. values must hold w × h pixels of the
// given type.
template <typename T>
PixData frame(int w, int h, int type, const std::vector<T> &values, float slope = 1.0f)
{
    return PixData::create(QSize(w, h), type, slope, 0.0f, values.data());
}

std::vector<quint16> noise(int w, int h, unsigned seed)
{
    // A fixed seed makes the noise identical on every run, with values from 0 to 3999.
    std::mt19937 random(seed);
    std::vector<quint16> v(size_t(w) * h);
    for (quint16 &x : v)
        x = quint16(random() % 4000);
    return v;
}

// image(x, y) = mask(x - dx, y - dy) wherever that lies inside.
std::vector<quint16> moved(const std::vector<quint16> &mask, int w, int h, int dx, int dy)
{
    // Pixels whose source lies outside the frame stay 0. With dx = 1, column 0 is 0 and image(1,
    // y) = mask(0, y).
    std::vector<quint16> image(mask.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = x - dx, sy = y - dy;
            if (sx >= 0 && sx < w && sy >= 0 && sy < h)
                image[size_t(y) * w + x] = mask[size_t(sy) * w + sx];
        }
    return image;
}

} // namespace

TEST(Dsa, ContentRectTrimsTheBorderAndOnePixel)
{
    std::vector<quint16> v(36, 0);
    for (int y = 1; y <= 4; ++y)
        for (int x = 1; x <= 4; ++x)
            v[size_t(y) * 6 + x] = 100;
    // A 4x4 block at 1..4 sits on a 6x6 zero frame. Trimming the border and one more pixel on each
    // side leaves columns and rows 2 and 3, which is QRect(2, 2, 2, 2).
    EXPECT_EQ(Dsa::contentRect(frame(6, 6, PixelType::Unsigned16, v)), QRect(2, 2, 2, 2));
    // A uniform frame has no content. The rect has left 6 and right -1, so it is empty.
    EXPECT_EQ(Dsa::contentRect(frame(6, 6, PixelType::Unsigned16, std::vector<quint16>(36, 7))), QRect(6, 6, -6, -6));
    // Empty input gives a null rect.
    EXPECT_TRUE(Dsa::contentRect(PixData()).isNull());
}

TEST(Dsa, FindsTheShiftOfAMovedMask)
{
    const int w = 24, h = 20;
    const std::vector<quint16> mask = noise(w, h, 11);
    const PixData m = frame(w, h, PixelType::Unsigned16, mask);
    const QRect rect(3, 3, w - 6, h - 6);
    EXPECT_EQ(Dsa::findBestShift(m, m, rect), QPoint(0, 0));
    // The result follows the convention of moved(): moving the mask by (1, 0) reports (1, 0).
    EXPECT_EQ(Dsa::findBestShift(frame(w, h, PixelType::Unsigned16, moved(mask, w, h, 1, 0)), m, rect), QPoint(1, 0));
    // A smooth blob leads the walk over several steps.
    std::vector<quint16> blob(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            blob[size_t(y) * w + x] = quint16(4000 * std::exp(-((x - 12) * (x - 12) + (y - 10) * (y - 10)) / 18.0));
    EXPECT_EQ(Dsa::findBestShift(frame(w, h, PixelType::Unsigned16, moved(blob, w, h, -2, 1)),
                                 frame(w, h, PixelType::Unsigned16, blob), rect),
              QPoint(-2, 1));
    // A mask of a different width returns (0, 0).
    EXPECT_EQ(Dsa::findBestShift(frame(w, h, PixelType::Unsigned16, mask), frame(w + 1, h, PixelType::Unsigned16, noise(w + 1, h, 1)), rect),
              QPoint(0, 0));
}

TEST(Dsa, TiesPreferLeftThenRightThenUp)
{
    // Columns alternate in the mask and in opposite phase in the image:
    // moving one column left or right both match exactly.
    std::vector<quint16> mask;
    std::vector<quint16> image;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            mask.push_back(x % 2 ? 300 : 100);
            image.push_back(x % 2 ? 100 : 300);
        }
    const PixData i = frame(6, 4, PixelType::Unsigned16, image);
    const PixData m = frame(6, 4, PixelType::Unsigned16, mask);
    const QRect all(0, 0, 6, 4);
    // Both one-column shifts score 0 over the whole rect.
    EXPECT_EQ(Dsa::sumOfAbsoluteDifferences(image.data(), mask.data(), all, 6, 4, -1, 0), 0);
    EXPECT_EQ(Dsa::sumOfAbsoluteDifferences(image.data(), mask.data(), all, 6, 4, 1, 0), 0);
    // Among equal scores, the left shift (-1, 0) wins.
    EXPECT_EQ(Dsa::findBestShift(i, m, all), QPoint(-1, 0));

    // Right against up: a column pattern where +1 in x and -1 in y both fit.
    std::vector<quint16> diag(25, 0);
    std::vector<quint16> diagMask(25, 0);
    diag[2 * 5 + 2] = 50;
    diagMask[2 * 5 + 1] = 50; // image(2,2) = mask(1,2): shift (+1, 0)
    diagMask[3 * 5 + 2] = 50; // image(2,2) = mask(2,3): shift (0, -1)
    // Both candidate shifts match the single bright pixel, and the right shift (+1, 0) wins over
    // the upward one.
    EXPECT_EQ(Dsa::findBestShift(frame(5, 5, PixelType::Unsigned16, diag), frame(5, 5, PixelType::Unsigned16, diagMask),
                                 QRect(0, 0, 5, 5)),
              QPoint(1, 0));
}

TEST(Dsa, SubtractionSaturatesPerType)
{
    const PixData a16 = frame(2, 1, PixelType::Unsigned16, std::vector<quint16>{65535, 0}, 2.0f);
    const PixData b16 = frame(2, 1, PixelType::Unsigned16, std::vector<quint16>{0, 65535}, 2.0f);
    // Unsigned16 inputs give a Signed16 result: 65535 - 0 clamps to 32767 and 0 - 65535 clamps to
    // -32768. The slope of 2 is kept, and the third argument, 500, shows up as an intercept of
    // 1000, which is 500 × 2.
    const PixData d = Dsa::subtract(a16, b16, 500, QPoint(), QRect());
    ASSERT_TRUE(d.hasData());
    EXPECT_EQ(d.pixelType(), PixelType::Signed16);
    EXPECT_EQ(d.toIntVector(), QVector<int>({32767, -32768}));
    EXPECT_EQ(d.rescaleSlope(), 2.0f);
    EXPECT_EQ(d.rescaleIntercept(), 1000.0f);

    const PixData a8 = frame(2, 1, PixelType::Unsigned8, std::vector<quint8>{255, 0});
    const PixData b8 = frame(2, 1, PixelType::Unsigned8, std::vector<quint8>{0, 255});
    // 8-bit differences keep their full range, 255 and -255.
    EXPECT_EQ(Dsa::subtract(a8, b8, 0, QPoint(), QRect()).toIntVector(), QVector<int>({255, -255}));

    const PixData rgbA = frame(3, 1, PixelType::Rgb8, std::vector<quint8>{10, 250, 7, 0, 0, 0, 0, 0, 0});
    const PixData rgbB = frame(3, 1, PixelType::Rgb8, std::vector<quint8>{200, 20, 7, 0, 0, 0, 0, 0, 0});
    const PixData rgb = Dsa::subtract(rgbA, rgbB, 0, QPoint(), QRect());
    EXPECT_EQ(rgb.pixelType(), PixelType::Rgb8);
    // Colour channels come out as 128 plus the difference, clamped: 10 - 200 gives 0, 250 - 20
    // gives 255, and 7 - 7 gives 128 (0x80).
    EXPECT_EQ(rgb.toByteArray().left(3), QByteArray("\x00\xff\x80", 3));

    const PixData s32a = frame(1, 1, PixelType::Unsigned32, std::vector<quint32>{1048575});
    const PixData s32b = frame(1, 1, PixelType::Unsigned32, std::vector<quint32>{0});
    // 0 - 1048575 clamps to -524288.
    EXPECT_EQ(Dsa::subtract(s32b, s32a, 0, QPoint(), QRect()).toIntVector(), QVector<int>({-524288}));

    // Inputs of different pixel types give no data.
    EXPECT_FALSE(Dsa::subtract(a16, a8, 0, QPoint(), QRect()).hasData());
}

TEST(Dsa, ShiftedSubtractionLeavesZeroOutsideTheOverlap)
{
    const std::vector<quint8> image = {10, 20, 30, 40, 50, 60};
    const std::vector<quint8> mask = {1, 2, 3, 4, 5, 6};
    const PixData d = Dsa::subtract(frame(3, 2, PixelType::Unsigned8, image), frame(3, 2, PixelType::Unsigned8, mask), 0,
                                    QPoint(1, 0), QRect());
    // With shift (1, 0), output(x) = image(x) - mask(x - 1). Column 0 has no mask pixel and is 0.
    EXPECT_EQ(d.toIntVector(), QVector<int>({0, 20 - 1, 30 - 2, 0, 50 - 4, 60 - 5}));
    const std::vector<quint8> colour(6 * 3, 100);
    const PixData c = Dsa::subtract(frame(3, 2, PixelType::Rgb8, colour), frame(3, 2, PixelType::Rgb8, colour), 0,
                                    QPoint(0, 1), QRect());
    // With shift (0, 1), row 0 has no overlap and is all zero bytes, not the 128 that equal
    // colours give in row 1.
    EXPECT_EQ(c.toByteArray().left(9), QByteArray(9, '\0'));
    EXPECT_EQ(c.toByteArray().mid(9), QByteArray(9, char(128)));
}

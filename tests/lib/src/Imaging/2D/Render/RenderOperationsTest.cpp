/*
 * Checks the render operations that write a PixData into a QImage or into a new 8-bit PixData. A
 * CT sample read with pydicom and windowed with numpy is the reference for all three modes.
 * Further tests check that refused calls leave the target image untouched, that an empty mask
 * renders transparent, black or background, and that colour sources render alike whatever the
 * table or window.
 */
#include "Imaging/2D/Render/RenderOperations.h"

#include "TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace Tessal;
using namespace Tessal::Imaging;

namespace {

// The CT tests need python3 with numpy and pydicom, plus this sample file; otherwise loadCtSmall
// records a failure.
const char *ctSmall = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// CT_small's stored pixels and numpy's window of them: floor(255 *
// clip((HU + 160) / 400, 0, 1)).
const char *numpyScript = R"(
import sys, numpy as np, pydicom
ds = pydicom.dcmread(sys.argv[1])
pixels = ds.pixel_array.astype('<i2')
hu = pixels * float(ds.RescaleSlope) + float(ds.RescaleIntercept)
expected = np.floor(255 * np.clip((hu + 160) / 400, 0, 1)).astype(np.uint8)
pixels.tofile(sys.argv[2] + '/pixels.raw')
expected.tofile(sys.argv[2] + '/expected.raw')
print(ds.Columns, ds.Rows, float(ds.RescaleSlope), float(ds.RescaleIntercept))
)";

// The stored pixels with their rescale, and numpy's windowed bytes, one byte per pixel.
struct CtSmall
{
    PixData pixels;
    QByteArray expected;
};

// Runs the script with a 60-second limit; the temporary folder lasts only for this call, so both
// files are read before it returns.
CtSmall loadCtSmall()
{
    QTemporaryDir folder;
    QProcess python;
    python.start("/usr/bin/python3", {"-c", numpyScript, ctSmall, folder.path()});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().toStdString();
        // An empty result has no pixels, which the callers' hasData assertions catch.
        return {};
    }
    // The script prints the columns, rows, slope and intercept on one line.
    const QList<QByteArray> fields = python.readAllStandardOutput().simplified().split(' ');
    const QByteArray raw = TestSupport::readFile(folder.filePath("pixels.raw"));
    const QSize size(fields[0].toInt(), fields[1].toInt());
    CtSmall ct;
    ct.pixels = PixData::create(size, PixelType::Signed16, LinearTransform(fields[2].toDouble(), fields[3].toDouble()),
                                raw.constData());
    ct.expected = TestSupport::readFile(folder.filePath("expected.raw"));
    return ct;
}

PixData bytes(const std::vector<std::uint8_t> &values, int width, int type = PixelType::Unsigned8)
{
    // The height is the byte count divided by the bytes in one row.
    return PixData::create(QSize(width, int(values.size()) / (width * bytesPerPixel(type))), type, LinearTransform(1, 0),
                           values.data());
}

} // namespace

TEST(RenderOperations, CtSmallMatchesNumpyWindowingInEveryMode)
{
    const CtSmall ct = loadCtSmall();
    ASSERT_TRUE(ct.pixels.hasData());
    ASSERT_EQ(ct.pixels.rescale().intercept(), -1024);
    const RenderTable table = RenderTable::greyLevel(false);
    // A centre of 40 and a width of 400 span -160 to 240 HU, the range that numpy's (HU + 160) /
    // 400 maps to 0 to 1.
    const Window window(40, 400, 0);
    const QSize size = ct.pixels.size();

    QByteArray grayByMode[3];
    QByteArray colourByMode[3];
    for (int mode = 0; mode < 3; ++mode) {
        QImage gray(size, QImage::Format_Grayscale8);
        ASSERT_TRUE(renderIntoGrayImage(gray, ct.pixels, table, window, mode));
        QImage colour(size, QImage::Format_ARGB32_Premultiplied);
        ASSERT_TRUE(renderOverBackground(colour, ct.pixels, table, window, 0xFF000000u, mode));
        for (int y = 0; y < size.height(); ++y) {
            grayByMode[mode].append(reinterpret_cast<const char *>(gray.constScanLine(y)), size.width());
            colourByMode[mode].append(reinterpret_cast<const char *>(colour.constScanLine(y)), size.width() * 4);
        }
    }
    // Modes 0, 1 and 2 must give identical bytes in both outputs.
    EXPECT_EQ(grayByMode[1], grayByMode[0]);
    EXPECT_EQ(grayByMode[2], grayByMode[0]);
    EXPECT_EQ(colourByMode[1], colourByMode[0]);
    EXPECT_EQ(colourByMode[2], colourByMode[0]);

    ASSERT_EQ(ct.expected.size(), grayByMode[0].size());
    int worst = 0;
    for (int i = 0; i < ct.expected.size(); ++i) {
        const int want = std::uint8_t(ct.expected[i]);
        const std::uint8_t *bgra = reinterpret_cast<const std::uint8_t *>(colourByMode[0].constData()) + 4 * i;
        // The grey byte, and the blue and red bytes of each BGRA pixel, may differ from numpy's
        // floor by at most 1.
        worst = std::max({worst, std::abs(std::uint8_t(grayByMode[0][i]) - want), std::abs(bgra[0] - want),
                          std::abs(bgra[2] - want)});
        // Rendering over opaque black leaves every pixel opaque.
        ASSERT_EQ(bgra[3], 255) << i;
    }
    EXPECT_LE(worst, 1);
}

TEST(RenderOperations, NarrowWindowOnCtSmallGivesAStep)
{
    // Both edges truncate to stored 1064: a step at 1064, not a division by 0.
    const CtSmall ct = loadCtSmall();
    ASSERT_TRUE(ct.pixels.hasData());
    const PixData result = renderWindowGray(ct.pixels, Window(40.5f, 0.2f, 0), 1);
    ASSERT_TRUE(result.hasData());
    EXPECT_EQ(result.pixelType(), PixelType::Unsigned8);
    const auto *stored = reinterpret_cast<const std::int16_t *>(ct.pixels.constData());
    const std::uint8_t *out = result.constData();
    // Counting the pixels below the step checks that both sides of it occur.
    int below = 0;
    for (qint64 i = 0; i < ct.pixels.pixelCount(); ++i) {
        ASSERT_EQ(out[i], stored[i] < 1064 ? 0 : 255) << i;
        below += stored[i] < 1064;
    }
    EXPECT_GT(below, 0);
    EXPECT_LT(below, ct.pixels.pixelCount());
}

TEST(RenderOperations, RefusalsTouchNothing)
{
    const PixData pixels = bytes(std::vector<std::uint8_t>(128 * 128, 200), 128);
    const RenderTable table = RenderTable::greyLevel(false);

    // A target of 127 columns for 128-column pixels is refused, and the image stays unchanged.
    QImage narrow(127, 128, QImage::Format_ARGB32_Premultiplied);
    narrow.fill(0x11223344u);
    const QImage narrowBefore = narrow.copy();
    EXPECT_FALSE(renderOverBackground(narrow, pixels, table, Window(), 0xFF000000u, 1));
    EXPECT_EQ(narrow, narrowBefore);
    QImage rgb888(128, 128, QImage::Format_RGB888);
    rgb888.fill(Qt::red);
    const QImage rgbBefore = rgb888.copy();
    // RGB888 is refused as a target format.
    EXPECT_FALSE(renderOverBackground(rgb888, pixels, table, Window(), 0xFF000000u, 1));
    EXPECT_EQ(rgb888, rgbBefore);

    QImage unpremultiplied(128, 128, QImage::Format_ARGB32);
    unpremultiplied.fill(0x80402010u);
    const QImage unpremultipliedBefore = unpremultiplied.copy();
    // A non-premultiplied ARGB32 target is refused.
    EXPECT_FALSE(renderIntoImage(unpremultiplied, pixels, table, Window(), 0));
    EXPECT_EQ(unpremultiplied, unpremultipliedBefore);

    QImage otherSize(10, 10, QImage::Format_Grayscale8);
    EXPECT_FALSE(renderIntoGrayImage(otherSize, pixels, table, Window(), 0));

    const PixData none;
    // Empty pixels give a null image or no data, and Bit pixels below are refused the same way.
    EXPECT_TRUE(renderToImage(none, table, Window(), 0).isNull());
    EXPECT_TRUE(renderToGrayImage(none, table, Window(), 0).isNull());
    EXPECT_FALSE(renderWindowGray(none, Window(), 0).hasData());

    PixData bits = bytes({0xFF, 0x00}, 2);
    bits.setPixelType(PixelType::Bit);
    EXPECT_TRUE(renderToImage(bits, table, Window(), 0).isNull());
    EXPECT_FALSE(renderWindowGray(bits, Window(), 0).hasData());
}

TEST(RenderOperations, EmptyMasks)
{
    PixData pixels = bytes({255, 255, 255, 255}, 2);
    // A last row before the first leaves no masked rows.
    pixels.setRowRange(0, -1);
    const RenderTable table = RenderTable::greyLevel(false);

    const QImage image = renderToImage(pixels, table, Window(), 1);
    ASSERT_EQ(image.size(), QSize(2, 2));
    // Nothing is masked, so the image comes out fully transparent.
    EXPECT_EQ(image.pixel(1, 1), 0u);

    QImage gray(2, 2, QImage::Format_Grayscale8);
    gray.fill(99);
    EXPECT_TRUE(renderIntoGrayImage(gray, pixels, table, Window(), 0));
    // The grey target is still overwritten, with 99 becoming 0.
    EXPECT_EQ(qGray(gray.pixel(0, 0)), 0);

    for (int mode : {0, 1}) {
        QImage larger(5, 3, QImage::Format_ARGB32_Premultiplied);
        larger.fill(0u);
        EXPECT_TRUE(renderOverBackground(larger, pixels, table, Window(), 0xFF00FF00u, mode));
        // The target is larger than the pixels, and its corner outside them gets the background
        // colour in modes 0 and 1.
        EXPECT_EQ(larger.pixel(4, 2), 0xFF00FF00u) << mode;
    }
}

TEST(RenderOperations, ColourSourcesRenderAlikeWhateverTheTable)
{
    const PixData rgb = bytes({255, 0, 0, 0, 128, 255}, 2, PixelType::Rgb8);
    // A grey-level table with a CT window and a spectrum table with default settings give the same
    // image, since rgb pixels bypass both.
    const QImage a = renderToImage(rgb, RenderTable::greyLevel(false), Window(40, 400, 0), 0);
    const QImage b = renderToImage(rgb, RenderTable::spectrum(), Window(), 1);
    EXPECT_EQ(a, b);
    // The pixel (0, 128, 255) becomes the opaque word 0xFF0080FF.
    EXPECT_EQ(a.pixel(1, 0), 0xFF0080FFu);

    QImage over(2, 1, QImage::Format_ARGB32_Premultiplied);
    over.fill(0u);
    // Rendering in mode 2 into a cleared premultiplied image matches renderToImage.
    EXPECT_TRUE(renderIntoImage(over, rgb, RenderTable(), Window(), 2));
    EXPECT_EQ(over, a);
}

/*
 * Checks ImageRenderContext directly, through init, render, currentImage and screenToImagePoints,
 * and also through the render routes on data context 100. Images are stored as square signed16
 * pixels with slope 1. They go under liveUid and keyUid, which share one UID and differ by frame,
 * or under ctUid. Settings given to init or render stay on the context until changed, so later
 * renders that omit a key keep the earlier value. Refused settings leave the context as it was,
 * and missing images or data contexts give null frames, with the reason in either the result or
 * the log.
 */
#include "RenderRequest.h"

#include "Imaging/2D/PixelType.h"
#include "Context/ContextManager.h"
#include "Json/DicomImageUid.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "RecordingLog.h"
#include "Render/ImageRenderContext.h"
#include "Render/PageContext.h"
#include "Render/RenderContextRoutes.h"
#include "Render/RenderDataContext.h"
#include "Render/RenderSettings.h"
#include "Render/Session.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace RenderTest;
using Nimbra::DicomImageUid;
using Nimbra::ImageRenderContext;
using Nimbra::RenderDataContext;
using Nimbra::Result;

// Used both for the CT frame matched against numpy and for the image of the session test.
const DicomImageUid ctUid(QStringLiteral("1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322"), 0);
// Live and key differ only by frame: 0 is the live image, 1 the key image used for subtraction.
const DicomImageUid liveUid(QStringLiteral("1.2.3.4"), 0);
const DicomImageUid keyUid(QStringLiteral("1.2.3.4"), 1);

QByteArray compact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Text that is not a JSON object parses to an empty object.
QJsonObject parse(const char *text) { return QJsonDocument::fromJson(text).object(); }

// A signed16 image of side x side whose stored value at (x, y) is value(x, y).
template <typename F>
QByteArray signed16(int side, F value)
{
    // Every sample is written by the loops, so the buffer starts uninitialized; storage is
    // row-major, sample y * side + x.
    QByteArray bytes(side * side * 2, Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(bytes.data());
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            samples[y * side + x] = qint16(value(x, y));
    return bytes;
}

class ImageRenderContextTest : public DataContextTest
{
protected:
    void SetUp() override
    {
        DataContextTest::SetUp();
        openDataContexts({100});
    }

    static void store(const DicomImageUid &uid, int side, const QByteArray &bytes, float intercept = 0.0f)
    {
        // Slope is always 1, so stored values equal rescaled values unless an intercept is given.
        const Tessal::ImageMetaData metaData(QSize(side, side), Tessal::PixelType::Signed16, 1.0f, intercept);
        ASSERT_TRUE(RenderDataContext::find(100)->setImagePixels(uid, metaData, QJsonObject(), bytes));
    }

    static std::shared_ptr<ImageRenderContext> context(const QJsonObject &settings = QJsonObject())
    {
        // Built directly under id 7, without the create route; an init error is reported but the
        // context is still returned.
        auto made = std::make_shared<ImageRenderContext>(7, RenderDataContext::find(100));
        EXPECT_FALSE(made->init(settings).isError());
        return made;
    }

    // The settings go compact in the request body; the reply carries the encoded frame.
    static Reply frame(qint64 id, const QJsonObject &settings)
    {
        return renderRequest(Nimbra::Http::Post, QStringLiteral("/render/render?id=%1&session=1").arg(id),
                             compact(settings));
    }
};

QPointF imagePoint(ImageRenderContext &context, double x, double y)
{
    // Maps one frame point to image coordinates; an empty result would give QPointF(0, 0).
    return context.screenToImagePoints(QJsonArray{QJsonObject{{"x", x}, {"y", y}}}).value(0);
}

TEST_F(ImageRenderContextTest, PanAndZoomActInFrameCoordinates)
{
    // Scaling by 2 about (100, 50) keeps that point fixed, and a step of 2 frame pixels from it is
    // 1 image pixel.
    auto zoomed = context(parse(R"({"scale":{"value":2,"point":{"x":100,"y":50}}})"));
    EXPECT_EQ(imagePoint(*zoomed, 100, 50), QPointF(100, 50));
    EXPECT_EQ(imagePoint(*zoomed, 102, 50), QPointF(101, 50));

    // Without a point the scale acts about the origin, so (2, 2) halves to (1, 1).
    auto doubled = context(parse(R"({"scale":{"value":2}})"));
    EXPECT_EQ(imagePoint(*doubled, 2, 2), QPointF(1, 1));

    auto translated = context(parse(R"({"translate":{"x":5,"y":-3}})"));
    auto clientTranslated = context(parse(R"({"client_translate":{"x":5,"y":-3}})"));
    // Both keys shift the image by (5, -3), so frame (0, 0) shows image point (-5, 3).
    EXPECT_EQ(imagePoint(*translated, 0, 0), QPointF(-5, 3));
    EXPECT_EQ(imagePoint(*clientTranslated, 0, 0), QPointF(-5, 3));

    // Two rows get the third row 0, 0, 1; later steps act after the transform.
    auto combined = context(parse(R"({"transform":[[2,0,0],[0,4,0]],"translate":{"x":10,"y":20}})"));
    // Image (2, 2) goes through the matrix to (4, 8) and then the translation to (14, 28).
    EXPECT_EQ(imagePoint(*combined, 14, 28), QPointF(2, 2));
}

TEST_F(ImageRenderContextTest, RefusedSettingsStopTheUpdate)
{
    struct Case
    {
        const char *settings;
        const char *reply;
    };
    // Several rows also name image "9.9" next to the bad value, so a refused update must drop the
    // whole settings object, not just the bad key. The rows cover a singular matrix, a matrix of
    // one row, a non-array, a zero factor, a scale with no value, an empty uid, a uid with no
    // frame and a key image with no uid.
    const Case cases[] = {
        {R"({"transform":[[0,0,0],[0,0,0]],"image":{"uid":"9.9","frame":0}})", "invalid transform"},
        {R"({"transform":[[1,2,3]],"image":{"uid":"9.9","frame":0}})", "invalid transform"},
        {R"({"transform":"x"})", "invalid transform"},
        {R"({"scale":{"value":0},"image":{"uid":"9.9","frame":0}})", "invalid scale value"},
        {R"({"scale":{"point":{"x":1,"y":1}}})", "invalid scale value"},
        {R"({"image":{"uid":"","frame":0}})", "invalid image uid"},
        {R"({"image":{"uid":"9.9"}})", "invalid image uid"},
        {R"({"dsa":{"key_image":{"frame":0}}})", "invalid key image uid"},
    };
    store(liveUid, 4, signed16(4, [](int x, int) { return x; }));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        // A fresh context for each row, showing the live image in a 4 x 4 frame with an identity
        // transform.
        auto shown = context(parse(R"({"size":{"w":4,"h":4},"image":{"uid":"1.2.3.4","frame":0}})"));
        const Result refused = shown->init(parse(c.settings));
        EXPECT_EQ(refused.kind, Result::BadRequest);
        EXPECT_EQ(refused.body, c.reply);
        // The image of before is still the one shown, with the same transform.
        QImage image;
        EXPECT_FALSE(shown->render(image, QJsonObject()).isError());
        EXPECT_EQ(image.size(), QSize(4, 4));
        // The identity mapping shows the transform was left untouched.
        EXPECT_EQ(imagePoint(*shown, 3, 1), QPointF(3, 1));
    }

    // In process a factor can be infinite; it must not reach the transform.
    auto shown = context();
    // Infinity cannot be written as JSON text, so it is put straight into the object, as an
    // in-process caller could.
    const QJsonObject infinite{{"scale", QJsonObject{{"value", std::numeric_limits<double>::infinity()}}}};
    EXPECT_EQ(shown->init(infinite).body, "invalid scale value");
    EXPECT_EQ(imagePoint(*shown, 3, 1), QPointF(3, 1));
}

TEST_F(ImageRenderContextTest, MissingImagesGiveErrorsOrNullFrames)
{
    store(liveUid, 4, signed16(4, [](int, int) { return 0; }));
    // Records log lines from here on, so the cases can check reasons that never reach the result.
    TestSupport::LogRecorder log;
    struct Case
    {
        const char *settings;
        const char *reply; // empty: a null frame with an OK result
        const char *logLine;
    };
    // Without an image uid or a size the render fails; a frame that was never stored gives an OK
    // result with the reason only in the log.
    const Case cases[] = {
        {R"({"size":{"w":4,"h":4}})", "invalid image uid", nullptr},
        {R"({"image":{"uid":"1.2.3.4","frame":0}})", "invalid image size", nullptr},
        {R"({"size":{"w":4,"h":4},"image":{"uid":"1.2.3.4","frame":5}})", "",
         "no such image UID in the parent data context"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        auto shown = context();
        // A 1 x 1 image going in shows that render sets it to null rather than leaving it as it
        // was.
        QImage image(1, 1, QImage::Format_Grayscale8);
        const Result result = shown->render(image, parse(c.settings));
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(result.body, c.reply);
        // In these rows a result is an error exactly when its body is non-empty.
        EXPECT_EQ(result.isError(), *c.reply != 0);
        if (c.logLine) {
            EXPECT_TRUE(log.contains(c.logLine));
        }
    }

    auto shown = context(parse(R"({"image":{"uid":"1.2.3.4","frame":5}})"));
    Result result;
    Tessal::PixData pixels;
    // currentImage reports through its reference arguments rather than a return value.
    shown->currentImage(result, pixels);
    EXPECT_EQ(result.body, "no image");
    // The result of this init is not checked; the currentImage call after it shows that the switch
    // to frame 0 took effect.
    shown->init(parse(R"({"image":{"uid":"1.2.3.4","frame":0}})"));
    shown->currentImage(result, pixels);
    EXPECT_FALSE(result.isError());
    EXPECT_EQ(pixels.size(), QSize(4, 4));

    // The data context gone: a null frame with an OK result, and why in the log.
    ASSERT_TRUE(RenderDataContext::release(100));
    QImage orphan;
    EXPECT_FALSE(shown->render(orphan, parse(R"({"size":{"w":4,"h":4}})")).isError());
    EXPECT_TRUE(orphan.isNull());
    EXPECT_TRUE(log.contains("invalid render context state: parent data context #100 not found"));
}

// CT_small through a 400/40 window against pydicom's pixel_array and numpy.
TEST_F(ImageRenderContextTest, WindowedCtFrameMatchesNumpy)
{
    // Python writes the stored pixels as little-endian int16 values followed by the expected grey
    // of each pixel, 3 bytes per pixel for 128 x 128 pixels.
    QProcess python;
    python.start("/usr/bin/python3", {"-c", R"(
import sys, numpy, pydicom
d = pydicom.dcmread('/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm')
stored = d.pixel_array.astype('<i2')
hu = stored * float(d.RescaleSlope) + float(d.RescaleIntercept)
grey = numpy.floor(255 * numpy.clip((hu + 160) / 400, 0, 1)).astype(numpy.uint8)
sys.stdout.buffer.write(stored.tobytes() + grey.tobytes())
)"});
    // The subprocess gets a minute; a missing interpreter or module fails the size check below,
    // which prints Python's error output.
    ASSERT_TRUE(python.waitForFinished(60000));
    const QByteArray out = python.readAllStandardOutput();
    ASSERT_EQ(out.size(), 128 * 128 * 3) << python.readAllStandardError().toStdString();
    // The first two bytes per pixel are the stored values, kept here with intercept -1024.
    store(ctUid, 128, out.left(128 * 128 * 2), -1024.0f);
    const QByteArray expected = out.mid(128 * 128 * 2);

    const QJsonObject create{{"image", ctUid.toJson()}, {"size", QJsonObject{{"w", 128}, {"h", 128}}}};
    ASSERT_EQ(renderRequest(Nimbra::Http::Post, "/render/create?id=7&session=1&dataContext=100&type=image",
                            compact(create))
                  .status,
              201);
    // A 400/40 window spans -160 to 240, so a value hu maps to 255 * (hu + 160) / 400 clipped to
    // 0..255, the formula the Python reference floors.
    const Reply reply = frame(7, parse(R"({"window":{"w":400,"l":40},"image_format":"png"})"));
    ASSERT_EQ(reply.status, 200);
    const QImage png = QImage::fromData(reply.body, "PNG");
    ASSERT_EQ(png.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(png.size(), QSize(128, 128));
    int worst = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            worst = std::max(worst, std::abs(int(png.constScanLine(y)[x]) - int(uchar(expected[y * 128 + x]))));
    // One grey level of difference is allowed, for rounding at level edges.
    EXPECT_LE(worst, 1);

    // A larger frame: the image keeps its place and the rest is the bottom of the window.
    const QImage large =
        QImage::fromData(frame(7, parse(R"({"size":{"w":256,"h":256},"image_format":"png"})")).body, "PNG");
    // The window is not sent again: the 400/40 setting of the previous request still applies.
    ASSERT_EQ(large.size(), QSize(256, 256));
    // The image stays at the top left, unscaled, so its pixels match the 128 x 128 frame.
    EXPECT_EQ(large.copy(0, 0, 128, 128), png);
    bool outsideBlack = true;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (x >= 128 || y >= 128)
                outsideBlack = outsideBlack && large.constScanLine(y)[x] == 0;
    // Everything outside the image is 0, the grey of values at or below the window's lower edge.
    EXPECT_TRUE(outsideBlack);
}

TEST_F(ImageRenderContextTest, OutputFormatFollowsTheTable)
{
    store(liveUid, 8, signed16(8, [](int x, int y) { return 30 * x + y; }));
    // Stored values 30 x + y run from 0 to 217, inside the 255/127 window.
    auto shown = context(parse(R"({"size":{"w":8,"h":8},"image":{"uid":"1.2.3.4","frame":0},"window":{"w":255,"l":127}})"));
    QImage grey;
    shown->render(grey, QJsonObject());
    EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);

    // A grey ramp tagged as a palette colour table; setting it switches the output to ARGB32
    // premultiplied.
    Tessal::RenderTable palette = Tessal::RenderTable::greyLevel(false);
    palette.setTags({QString::fromLatin1(Tessal::paletteColorTableTag)});
    shown->setRenderTable(palette);
    QImage coloured;
    shown->render(coloured, QJsonObject());
    ASSERT_EQ(coloured.format(), QImage::Format_ARGB32_Premultiplied);
    // A grey palette looked up before resampling shows the same picture.
    EXPECT_EQ(coloured.convertToFormat(QImage::Format_Grayscale8), grey);

    QImage resized;
    // The size given with this render replaces the 8 x 8 size.
    shown->render(resized, parse(R"({"size":{"w":5,"h":3}})"));
    EXPECT_EQ(resized.size(), QSize(5, 3));
}

TEST_F(ImageRenderContextTest, SubtractionWithFoundAndGivenOffsets)
{
    // The live image is the key moved by (2, 1): image(x, y) = key(x - 2, y - 1).
    const auto ramp = [](int x, int y) { return 1000 + 10 * x + 7 * y; };
    store(keyUid, 32, signed16(32, ramp));
    store(liveUid, 32, signed16(32, [&](int x, int y) { return ramp(x - 2, y - 1); }));
    auto shown = context(parse(
        R"({"size":{"w":32,"h":32},"image":{"uid":"1.2.3.4","frame":0},"window":{"w":4000,"l":0},
            "dsa":{"key_image":{"uid":"1.2.3.4","frame":1},"offset":"auto"}})"));

    QImage found;
    const Result automatic = shown->render(found, QJsonObject());
    EXPECT_EQ(automatic.pragma, R"(dsaXOffset="2"; dsaYOffset="1")");
    // With the motion undone the difference is one value over the overlap.
    const uchar level = found.constScanLine(10)[10];
    bool uniform = true;
    for (int y = 3; y < 30; ++y)
        for (int x = 4; x < 30; ++x)
            uniform = uniform && found.constScanLine(y)[x] == level;
    EXPECT_TRUE(uniform);

    // A given offset: the same frame, and no Pragma.
    QImage given;
    // A fractional offset near (2, 1), given by hand; the check below covers only the same
    // overlap.
    const Result fixed = shown->render(given, parse(R"({"dsa":{"key_image":{"uid":"1.2.3.4","frame":1},
                                                              "offset":{"x":1.6,"y":0.6}}})"));
    EXPECT_TRUE(fixed.pragma.isEmpty());
    // Same region as the loops above: 26 columns from x = 4 and 27 rows from y = 3.
    EXPECT_EQ(given.copy(4, 3, 26, 27), found.copy(4, 3, 26, 27));

    // The key image without "offset" resets it to (0, 0): the ramp shows again.
    QImage unshifted;
    // Without an offset, live and key differ by 10 * 2 + 7 * 1 = 27 at every pixel instead of
    // matching, so the region changes.
    shown->render(unshifted, parse(R"({"dsa":{"key_image":{"uid":"1.2.3.4","frame":1}}})"));
    EXPECT_NE(unshifted.copy(4, 3, 26, 27), found.copy(4, 3, 26, 27));

    // "dsa" without a key image ends the subtraction.
    QImage plain;
    QImage reference;
    // An empty "dsa" object is enough to switch subtraction off.
    shown->render(plain, parse(R"({"dsa":{}})"));
    auto undecorated = context(parse(R"({"size":{"w":32,"h":32},"image":{"uid":"1.2.3.4","frame":0},"window":{"w":4000,"l":0}})"));
    undecorated->render(reference, QJsonObject());
    // A context that never had subtraction gives the reference frame.
    EXPECT_EQ(plain, reference);
}

TEST_F(ImageRenderContextTest, AnInvalidKeyImageIsLoggedAndChangesNothing)
{
    store(keyUid, 8, signed16(8, [](int x, int) { return x; }));
    store(liveUid, 8, signed16(8, [](int x, int) { return x; }));
    // Live and key are identical images, so the automatic offset comes out as (0, 0).
    auto shown = context(parse(R"({"size":{"w":8,"h":8},"image":{"uid":"1.2.3.4","frame":0},
                                   "dsa":{"key_image":{"uid":"1.2.3.4","frame":1},"offset":"auto"}})"));
    TestSupport::LogRecorder log;
    // The key image lacks a frame, so the whole update is refused, the given offset included.
    const Result refused = shown->init(parse(R"({"dsa":{"key_image":{"uid":"1.2.3.4"},"offset":{"x":3,"y":3}}})"));
    EXPECT_EQ(refused.body, "invalid key image uid");
    EXPECT_TRUE(log.contains(R"(invalid key image uid: {"uid":"1.2.3.4"})"));
    QImage image;
    EXPECT_EQ(shown->render(image, QJsonObject()).pragma, R"(dsaXOffset="0"; dsaYOffset="0")");
}

// A page's road through the render role, twice: everything it made, down to
// the render context and its frame buffers, ends with the session's close,
// held by neither a registry nor anything else.
TEST_F(ImageRenderContextTest, ClosingTheSessionFreesEverythingItMade)
{
    // Round two repeats everything after the first close, so it also checks that a closed session
    // leaves nothing in the way of making the same ids again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The first round's session close took data context 100, so it is opened again.
        if (round > 0)
            openDataContexts({100});
        // A 64 x 64 image shown in a 96 x 96 frame.
        store(ctUid, 64, signed16(64, [](int x, int y) { return x * 10 + y; }));
        const QJsonObject create{{"image", ctUid.toJson()}, {"size", QJsonObject{{"w", 96}, {"h", 96}}}};
        ASSERT_EQ(renderRequest(Nimbra::Http::Post, "/render/create?id=7&session=1&dataContext=100&type=image",
                                compact(create))
                      .status,
                  201);
        // Three frames with different windows and JPEG quality 90, so the context has rendered and
        // encoded frames before the close.
        for (int n = 0; n < 3; ++n) {
            QJsonObject settings{{"jpeg_quality", 90}};
            settings.insert("window", QJsonObject{{"w", 400 + 10 * n}, {"l", 40 + n}});
            ASSERT_EQ(frame(7, settings).status, 200);
        }

        // Weak pointers observe the four contexts without keeping them alive.
        const std::weak_ptr<Nimbra::Context> made[] = {
            Nimbra::Render::Session::find(1),
            Nimbra::Render::PageContext::find(10),
            RenderDataContext::find(100),
            Nimbra::ContextManager::findContext(Nimbra::RenderContext::contextTypeName(), 7),
        };
        for (const auto &context : made)
            ASSERT_FALSE(context.expired());

        // Each weak pointer must have expired after this reply, so no shared pointer to any of the
        // four remains anywhere.
        expectReply(get("/session/close?session=1"), 200, "");
        // Names for the failure messages, in the order of made.
        const char *const names[] = {"session", "page context", "data context", "render context"};
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(made[i].expired()) << names[i];
    }
}

} // namespace

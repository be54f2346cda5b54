/*
 * Checks the small JSON codecs: image and waveform identifiers, windows, rescales, points, sizes,
 * rectangles, 4x4 matrices, 2D transforms and id lists. Each reader falls back to a fixed value on
 * bad input, such as zero, NaN, (-1,-1), a zero matrix or the identity transform. The tests pin
 * these fallbacks, and writers emit only valid or non-default values.
 */
#include "Json/DicomImageUid.h"
#include "Json/DicomWaveformUid.h"
#include "Json/ValueCodecs.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>

using namespace Nimbra;

namespace {

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

QJsonValue jsonValue(const char *text)
{
    // Wraps the text in an array so that bare scalars and arrays can be parsed too.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

TEST(IdentifierCodecs, ReadAndWriteOnlyValidIdentifiers)
{
    struct Case { const char *json; QString uid; int frame; const char *written; };
    const Case cases[] = {
        {R"({"uid": "1.2.3"})", QStringLiteral("1.2.3"), -1, "{}"},
        {R"({"uid": "1.2.3", "frame": 0})", QStringLiteral("1.2.3"), 0, R"({"uid": "1.2.3", "frame": 0})"},
        {R"({"uid": "", "frame": 5})", QString(), -1, "{}"},
        {R"({"uid": 7, "frame": 5})", QString(), -1, "{}"},
        {R"({"uid": "1.2", "frame": "x"})", QStringLiteral("1.2"), 0, R"({"uid": "1.2", "frame": 0})"},
    };
    for (const Case &c : cases) {
        const DicomImageUid image = DicomImageUid::fromJson(json(c.json));
        EXPECT_EQ(image.uid(), c.uid) << c.json;
        EXPECT_EQ(image.frame(), c.frame) << c.json;
        EXPECT_EQ(image.toJson(), json(c.written)) << c.json;
    }
    // toString prints the uid and frame in braces, separated by a comma.
    EXPECT_EQ(DicomImageUid(QStringLiteral("1.2"), 3).toString(), QStringLiteral("{1.2,3}"));

    const DicomWaveformUid waveform = DicomWaveformUid::fromJson(json(R"({"uid": "9.8", "number": 1})"));
    EXPECT_TRUE(waveform.isValid());
    EXPECT_EQ(waveform.toJson(), json(R"({"uid": "9.8", "number": 1})"));
    // Waveforms use "number" in place of "frame", so a frame key leaves the waveform invalid.
    EXPECT_FALSE(DicomWaveformUid::fromJson(json(R"({"uid": "9.8", "frame": 1})")).isValid());
}

TEST(ValueCodecs, WindowAndRescale)
{
    const Tessal::Window window = windowFromJson(json(R"({"w": 400, "l": 40})"));
    EXPECT_EQ(window.width(), 400);
    EXPECT_EQ(window.center(), 40);
    EXPECT_EQ(windowToJson(window), json(R"({"w": 400, "l": 40})"));
    // An empty object gives a window of width 0.
    EXPECT_EQ(windowFromJson({}).width(), 0);

    EXPECT_EQ(rescaleFromJson({}).slope(), 1);
    EXPECT_EQ(rescaleFromJson({}).intercept(), 0);
    // A slope of 0 would make the transform constant, so it is replaced by 1.
    EXPECT_EQ(rescaleFromJson(json(R"({"slope": 0})")).slope(), 1);
    // Identity values are omitted, so the identity rescale writes nothing.
    EXPECT_EQ(rescaleToJson(Tessal::LinearTransform(1, 0)), QJsonObject());
    EXPECT_EQ(rescaleToJson(Tessal::LinearTransform(2, 0)), json(R"({"slope": 2})"));
    EXPECT_EQ(rescaleToJson(rescaleFromJson(json(R"({"slope": 0.5, "intercept": -1024})")))
                  , json(R"({"slope": 0.5, "intercept": -1024})"));
}

TEST(ValueCodecs, PointsSizesAndRectangles)
{
    EXPECT_EQ(pointFFromJson(json(R"({"x": 3})")), QPointF(0, 0));
    // Both coordinates must be numbers; otherwise the point is (0,0).
    EXPECT_EQ(pointFFromJson(json(R"({"x": 3, "y": "4"})")), QPointF(0, 0));
    EXPECT_EQ(pointFFromJson(json(R"({"x": 3, "y": 4.5})")), QPointF(3, 4.5));

    const Tessal::Vector3d unset = pointFromJson(json(R"({"x": 1, "y": 2})"));
    // A 3D point needs all three coordinates; otherwise every coordinate is NaN.
    EXPECT_TRUE(std::isnan(unset.x) && std::isnan(unset.y) && std::isnan(unset.z));
    const Tessal::Vector3d point = pointFromJson(json(R"({"x": 1, "y": 2, "z": -3.5})"));
    EXPECT_EQ(pointToJson(point), json(R"({"x": 1, "y": 2, "z": -3.5})"));

    EXPECT_EQ(volumeSizeFromJson(json(R"({"x": 1, "y": 2})")), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(volumeSizeFromJson(json(R"({"x": 512, "y": 512, "z": 300})")), (std::array<int, 3>{512, 512, 300}));
    // A size that lacks a member reads as (-1,-1), which QSize treats as invalid.
    EXPECT_EQ(sizeFromJson(json(R"({"w": 7})")), QSize(-1, -1));
    EXPECT_EQ(sizeFromJson(json(R"({"w": 7, "h": 9})")), QSize(7, 9));
    EXPECT_EQ(sizeFFromJson(json(R"({"w": 0.5, "h": 2})")), QSizeF(0.5, 2));

    // A zero width yields the null rectangle regardless of x, y and h.
    EXPECT_TRUE(rectFFromJson(json(R"({"x": 1, "y": 2, "w": 0, "h": 5})")).isNull());
    EXPECT_EQ(rectFFromJson(json(R"({"x": 1, "y": 2, "w": 3, "h": 5})")), QRectF(1, 2, 3, 5));
    EXPECT_EQ(rectFToJson(QRectF(1, 2, 3, 5)), json(R"({"x": 1, "y": 2, "w": 3, "h": 5})"));
}

TEST(ValueCodecs, MatricesOfOtherShapesAreAllZero)
{
    const QJsonArray identity = jsonValue("[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]]").toArray();
    const Tessal::Matrix4x4d read = matrix4x4FromJson(identity);
    EXPECT_EQ(read(3, 3), 1);
    EXPECT_EQ(matrix4x4ToJson(read), identity);

    // These are three rows only, a short fourth row and a scalar row; each gives an all-zero
    // matrix.
    for (const char *shape : {"[[1,0,0,0],[0,1,0,0],[0,0,1,0]]", "[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,1]]",
                              "[[1,0,0,0],[0,1,0,0],[0,0,1,0],5]"}) {
        const Tessal::Matrix4x4d zero = matrix4x4FromJson(jsonValue(shape).toArray());
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(zero.constData()[i], 0) << shape;
    }
}

TEST(ValueCodecs, TransformsInColumnVectorConvention)
{
    bool ok = false;
    const QTransform transform = transformFromJson(jsonValue("[[2,0,5],[0,3,7]]"), &ok);
    EXPECT_TRUE(ok);
    // Rows hold a b tx and c d ty, so (1,1) maps to (2·1+0·1+5, 0·1+3·1+7) = (7,10).
    EXPECT_EQ(transform.map(QPointF(1, 1)), QPointF(7, 10));

    const QTransform rotated = transformFromJson(jsonValue("[[0,-1,0],[1,0,0],[0,0,1]]"), &ok);
    EXPECT_TRUE(ok);
    // A 3x3 matrix with last row 0 0 1 is accepted, and this one rotates (1,0) to (0,1).
    EXPECT_EQ(rotated.map(QPointF(1, 0)), QPointF(0, 1));

    // These are a last row other than 0 0 1, a single row, a string entry and a non-array; each
    // gives the identity and sets ok false.
    for (const char *bad : {"[[2,0,5],[0,3,7],[0,0,2]]", "[[2,0,5]]", "[[2,0,\"5\"],[0,3,7]]", "{}"}) {
        ok = true;
        EXPECT_TRUE(transformFromJson(jsonValue(bad), &ok).isIdentity()) << bad;
        EXPECT_FALSE(ok) << bad;
    }
    // 8589934592 is 2^33, so ids beyond 32 bits must be written exactly.
    EXPECT_EQ(idsToJson(std::vector<qint64>{3, 8589934592}), jsonValue("[3, 8589934592]").toArray());
}

} // namespace

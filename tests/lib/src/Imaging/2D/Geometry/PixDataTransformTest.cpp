/*
 * Tests transformPixData, transformPixDataInto and transformedMetaData, which resample a PixData
 * into a target of a given size under a QTransform, with a kind number, a parallel mode and a fill
 * value. Helpers build seeded random images and read single samples whatever the stored type.
 * Other helpers pass raw files to an external python3, whose numpy and Pillow outputs serve as
 * references. The tests cover whole-pixel copies, fill clamping, refused inputs, agreement between
 * parallel modes and SIMD widths, rgba colour kept at or below alpha, and fixed MD5 digests of
 * separable resizes. The CPU feature override set in one test is cleared at its end, so the tests
 * after it run on the detected features.
 */
#include "Imaging/2D/Geometry/PixDataTransform.h"

#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <random>

using namespace Tessal;
using namespace Tessal::Imaging;

namespace {

// Every stored pixel type the tests loop over; arrays indexed by the same position, such as the
// lowest values in the translation test, must follow this order.
const int allTypes[] = {PixelType::Signed8,  PixelType::Unsigned8,  PixelType::Signed16, PixelType::Unsigned16,
                        PixelType::Signed32, PixelType::Unsigned32, PixelType::Rgb8,     PixelType::Rgba8};

// Random samples within the type's stored range (20 bits for the 32-bit types).
PixData randomImage(int w, int h, int type, unsigned seed)
{
    // Created without source pixels; the loop below overwrites every sample.
    PixData image = PixData::create(QSize(w, h), type, 1.0f, 0.0f, nullptr);
    std::mt19937 random(seed);
    // Sized to the sample count, w*h*channels (320 for a 10 by 8 rgba8 image), which bounds the
    // write loop.
    QVector<int> values(w * h * channelCount(type));
    // Calls the lambda with a tag for the stored type, so one body writes every sample width; the
    // seeded generator makes the same seed give the same image, which the fixed digests and
    // reference comparisons rely on.
    dispatchStoredType(type, [&](auto tag) {
        using Traits = typename decltype(tag)::Traits;
        // Both ends are inclusive, so the lowest and highest stored values can both appear.
        std::uniform_int_distribution<int> d(Traits::lo, Traits::hi);
        auto *p = reinterpret_cast<typename Traits::Sample *>(image.data());
        for (int i = 0; i < values.size(); ++i)
            p[i] = typename Traits::Sample(d(random));
    });
    return image;
}

// index counts samples, not pixels: channel c of pixel (x, y) in an rgb8 image is at (y*width +
// x)*3 + c.
int sampleAt(const PixData &image, qint64 index)
{
    int v = 0;
    dispatchStoredType(image.pixelType(), [&](auto tag) {
        // Widened to int, which holds each stored range the types use, including the 20-bit 32-bit
        // types.
        v = int(reinterpret_cast<const typename decltype(tag)::Sample *>(image.constData())[index]);
    });
    return v;
}

QTransform scaleAbout(double s)
{
    // Maps pixel centres onto pixel centres, x' + 0.5 = s*(x + 0.5); for s = 2, source pixel 0
    // lands at target position 0.5, halfway between target pixels 0 and 1, so scaling is about
    // centres as in Pillow.
    return QTransform(s, 0, 0, s, 0.5 * (s - 1), 0.5 * (s - 1));
}

bool writeFile(const QString &path, const void *data, qint64 size)
{
    QFile f(path);
    // True only when the file opened and every byte went out; a short write counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(static_cast<const char *>(data), size) == size;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // An unreadable file gives an empty array, so the comparison against it fails rather than the
    // test stopping here.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Debian's python3 with numpy, Pillow and pydicom as the reference; true
// when the script ran to its end.
bool runPython(const QString &script, const QStringList &arguments)
{
    QProcess process;
    // With -c the script comes from the string, and the arguments after it reach the script as
    // sys.argv[1] onwards; here that is the temporary directory.
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    // Two minutes to finish; a timeout, a missing interpreter or a non-zero exit reports the
    // script's standard error as a non-fatal failure and returns false for the caller's ASSERT.
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        ADD_FAILURE() << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

} // namespace

// A 10 by 8 image moved by (3, 2) into 12 by 12 lands on rows 2 to 9 and columns 3 to 11, its last
// column falling off the right edge; every other pixel must hold the type's lowest stored value,
// since -2147483647 is clamped up to it.
TEST(PixDataTransform, WholePixelTranslationCopiesAndFillsTheRestWithTheLowestValue)
{
    // Lowest stored value for each entry of allTypes, in the same order; the signed 32-bit type
    // stores 20 bits, hence -524288.
    const int lowest[] = {-128, 0, -32768, 0, -524288, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const int type = allTypes[i];
        const PixData source = randomImage(10, 8, type, unsigned(i));
        for (int mode : {0, 1}) {
            const PixData out = transformPixData(source, QSize(12, 12), QTransform::fromTranslate(3, 2), 1, nullptr,
                                                 -2147483647, mode);
            ASSERT_TRUE(out.hasData()) << type;
            // Row range and row span bounds are inclusive: rows 2..9 are the 8 source rows.
            EXPECT_EQ(out.rowRange(), qMakePair(2, 9));
            EXPECT_EQ(out.rowSpans().first().x0, 3);
            EXPECT_EQ(out.rowSpans().first().x1, 11);
            const int ch = channelCount(type);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x)
                    for (int c = 0; c < ch; ++c) {
                        const bool inside = x >= 3 && y >= 2 && y < 10;
                        // An inside target pixel (x, y) reads source pixel (x - 3, y - 2); target
                        // (3, 2) reads source sample 0.
                        const int expected = inside ? sampleAt(source, (qint64(y - 2) * 10 + x - 3) * ch + c)
                                                    : lowest[i];
                        // rgba8 colour is clamped to the pixel's alpha even on a plain copy, so
                        // colour channels expect min(source colour, source alpha).
                        if (type == PixelType::Rgba8 && c < 3 && inside) {
                            const int alpha = sampleAt(source, (qint64(y - 2) * 10 + x - 3) * ch + 3);
                            ASSERT_EQ(sampleAt(out, (qint64(y) * 12 + x) * ch + c), std::min(expected, alpha));
                        } else {
                            ASSERT_EQ(sampleAt(out, (qint64(y) * 12 + x) * ch + c), expected)
                                << type << " " << x << "," << y << " mode " << mode;
                        }
                    }
        }
    }
}

// Fill values outside the type's range are clamped: 300 becomes 255 for 8-bit channels, 2000000
// becomes the 20-bit unsigned maximum 1048575, and -2147483647 becomes the signed minimum -524288.
TEST(PixDataTransform, FillValuesAreClampedToTheType)
{
    const struct {
        int type;
        int fill;
        int expected;
    } cases[] = {{PixelType::Unsigned8, 300, 255},
                 {PixelType::Unsigned32, 2000000, 1048575},
                 {PixelType::Signed32, -2147483647, -524288},
                 {PixelType::Rgba8, 300, 255}};
    for (const auto &c : cases) {
        const PixData source = randomImage(4, 4, c.type, 7);
        // A mirror takes the affine worker, which fills the whole target first.
        for (const QTransform &t : {QTransform::fromTranslate(2, 0), QTransform(-1, 0, 0, 1, 5, 0)}) {
            // Target pixel (0, 0) lies outside the source in both transforms: the shift puts
            // source column 0 at target column 2, and the mirror x' = 5 - x puts source columns
            // 3..0 at target columns 2..5, leaving columns 0 and 1 filled.
            const PixData out = transformPixData(source, QSize(6, 4), t, 1, nullptr, c.fill, 1);
            ASSERT_TRUE(out.hasData());
            // Reads every channel of target pixel (0, 0), so rgba8 alpha is checked for clamping
            // too.
            for (int channel = 0; channel < channelCount(c.type); ++channel)
                EXPECT_EQ(sampleAt(out, channel), c.expected) << c.type;
        }
    }
}

// Each call gives an empty PixData: shifting or mirroring the 8 by 8 source wholly off the target,
// the shear case, a zero-width target, kind 0, and a default source.
TEST(PixDataTransform, NothingCoveredOrUnusableInputGivesTheEmptyResult)
{
    const PixData source = randomImage(8, 8, PixelType::Unsigned16, 1);
    EXPECT_FALSE(transformPixData(source, QSize(8, 8), QTransform::fromTranslate(20, 0), 1, nullptr, 0, 1).hasData());
    EXPECT_FALSE(
        transformPixData(source, QSize(8, 8), QTransform(-1, 0, 0, 1, -20, 0), 1, nullptr, 0, 1).hasData());
    EXPECT_FALSE(transformPixData(source, QSize(8, 8), QTransform().shear(0.2, 0), 1, nullptr, 0, 1).hasData());
    EXPECT_FALSE(transformPixData(source, QSize(0, 8), QTransform().scale(2, 2), 1, nullptr, 0, 1).hasData());
    EXPECT_FALSE(transformPixData(source, QSize(8, 8), QTransform().scale(2, 2), 0, nullptr, 0, 1).hasData());
    EXPECT_FALSE(transformPixData(PixData(), QSize(8, 8), QTransform().scale(2, 2), 1, nullptr, 0, 1).hasData());
    // Q15 source positions stop short of 32768 pixels.
    const PixData wide = PixData::create(QSize(32767, 1), PixelType::Unsigned8, 1.0f, 0.0f, nullptr);
    // A 32767-pixel row under a quarter turn is already refused.
    EXPECT_FALSE(transformPixData(wide, QSize(4, 4), QTransform().rotate(90), 1, nullptr, 0, 1).hasData());

    // The identity shares the source's pixels.
    const PixData same = transformPixData(source, QSize(8, 8), QTransform(), 4, nullptr, 0, 1);
    // Compares data pointers, not bytes: the identity with kind 4 returns the source's own buffer.
    EXPECT_EQ(same.constData(), source.constData());
}

// The first three targets are refused: one without data, one of another pixel type, and one built
// from metadata with the second argument false.
TEST(PixDataTransform, IntoRefusesTargetsItCannotWrite)
{
    const PixData source = randomImage(8, 8, PixelType::Signed16, 2);
    PixData none;
    EXPECT_FALSE(transformPixDataInto(none, source, QTransform().scale(2, 2), 1, nullptr, 0, 1));
    PixData otherType = PixData::create(QSize(16, 16), PixelType::Unsigned16, 1.0f, 0.0f, nullptr);
    EXPECT_FALSE(transformPixDataInto(otherType, source, QTransform().scale(2, 2), 1, nullptr, 0, 1));
    PixData sharedBuffer = PixData::fromMetaData(ImageMetaData(QSize(16, 16), PixelType::Signed16, 1.0f, 0.0f), false);
    EXPECT_FALSE(transformPixDataInto(sharedBuffer, source, QTransform().scale(2, 2), 1, nullptr, 0, 1));

    // Shears go to the affine worker; a kept scratch buffer serves repeated calls.
    PixData target = PixData::create(QSize(16, 16), PixelType::Signed16, 1.0f, 0.0f, nullptr);
    ScratchBuffer scratch;
    EXPECT_TRUE(transformPixDataInto(target, source, QTransform().shear(0.2, 0), 4, &scratch, -2147483647, 1));
    EXPECT_TRUE(transformPixDataInto(target, source, QTransform().scale(2, 2), 4, &scratch, -2147483647, 1));
    // The calls grew the scratch buffer, and it keeps its capacity after them for the next call.
    EXPECT_GT(scratch.capacity, 0u);
    const PixData fresh = transformPixData(source, QSize(16, 16), QTransform().scale(2, 2), 4, nullptr, -2147483647, 0);
    // The scale written into the reused target with mode 1 and scratch must equal a fresh mode-0
    // transform byte for byte, so nothing from the earlier shear or the scratch shows in it.
    EXPECT_EQ(target.toByteArray(), fresh.toByteArray());
}

// For each type, three transforms (a rotation with a shift and two uneven scales) and kinds 1, 4
// and 6, both parallel modes must give identical bytes, and rgba8 results must keep every colour
// at or below alpha.
TEST(PixDataTransform, ParallelModesAgreeAndRgbaColourStaysBelowAlpha)
{
    for (int type : allTypes) {
        // Large enough for the pool: smaller images run on the calling thread.
        const PixData source = randomImage(301, 227, type, 3);
        for (const QTransform &t : {QTransform().rotate(30).translate(200, -100), QTransform().scale(0.37, 2.3),
                                    QTransform().scale(1.9, 0.6).translate(-3, 4)}) {
            for (int kind : {1, 4, 6}) {
                const PixData a = transformPixData(source, QSize(330, 250), t, kind, nullptr, -2147483647, 0);
                const PixData b = transformPixData(source, QSize(330, 250), t, kind, nullptr, -2147483647, 1);
                ASSERT_TRUE(a.hasData());
                ASSERT_EQ(a.toByteArray(), b.toByteArray()) << type << " kind " << kind;
                if (type != PixelType::Rgba8)
                    continue;
                const uchar *p = a.constData();
                for (qint64 i = 0; i < a.pixelCount(); ++i)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_LE(p[i * 4 + c], p[i * 4 + 3]);
            }
        }
    }
}

// Colour at most alpha in the source needs no clamp after bilinear passes;
// pixels the resize leaves alone are still clamped as before.
TEST(PixDataTransform, PremultipliedRgbaResizesStayBelowAlphaAndUntouchedPixelsAreClamped)
{
    // Alpha is drawn from 0..255 and each colour from 0..alpha (random() % (alpha + 1)), zero when
    // alpha is zero, so the input already keeps colour at or below alpha.
    std::mt19937 random(7);
    QByteArray pixels(301 * 227 * 4, 0);
    for (int i = 0; i < pixels.size(); i += 4) {
        const int alpha = int(random() % 256);
        pixels[i + 3] = char(alpha);
        for (int c = 0; c < 3; ++c)
            pixels[i + c] = char(alpha ? int(random() % unsigned(alpha + 1)) : 0);
    }
    const PixData source = PixData::create(QSize(301, 227), PixelType::Rgba8, 1.0f, 0.0f, pixels.constData());
    for (const QTransform &t : {QTransform().scale(2.3, 1.7), QTransform().scale(0.37, 0.6)}) {
        for (int mode : {0, 1}) {
            // An enlargement (2.3 by 1.7) and a reduction (0.37 by 0.6) with kind 1, in both
            // modes, must keep colour at or below alpha in every target pixel.
            const PixData out = transformPixData(source, QSize(330, 250), t, 1, nullptr, -2147483647, mode);
            ASSERT_TRUE(out.hasData());
            const uchar *p = out.constData();
            for (qint64 i = 0; i < out.pixelCount(); ++i)
                for (int c = 0; c < 3; ++c)
                    ASSERT_LE(p[i * 4 + c], p[i * 4 + 3]) << "pixel " << i << " mode " << mode;
        }
    }
    // Without a fill, what lies outside the resized part is the target's own.
    const quint32 stale = 0x10C0C0C0u; // colour 0xC0 over alpha 0x10
    // Every target pixel starts stale, its colour above its alpha.
    QVector<quint32> before(400 * 300, stale);
    PixData target = PixData::create(QSize(400, 300), PixelType::Rgba8, 1.0f, 0.0f, before.constData());
    // noFill leaves uncovered target pixels as they were; 301*1.2 = 361.2 and 227*1.1 = 249.7, so
    // the resize stops short of pixel (399, 299).
    ASSERT_TRUE(transformPixDataInto(target, source, QTransform().scale(1.2, 1.1), 1, nullptr, noFill, 0));
    // Byte offset of the bottom-right pixel, outside the resized area; its colour 0xC0 must come
    // back clamped to its alpha 0x10.
    const uchar *corner = target.constData() + (qint64(299) * 400 + 399) * 4;
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(corner[c], 0x10);
}

// Channels are filtered alike: an rgba8 resize is four 8-bit resizes of its
// channels, colour then clamped to alpha, whichever way the passes run.
TEST(PixDataTransform, RgbaResizesEqualTheirChannelsResizedAlone)
{
    // The channels of this rgba8 image are cut out below into four 8-bit planes of the same size.
    const PixData source = randomImage(97, 61, PixelType::Rgba8, 11);
    std::vector<PixData> channels;
    for (int c = 0; c < 4; ++c) {
        QByteArray plane(97 * 61, 0);
        for (int i = 0; i < plane.size(); ++i)
            plane[i] = char(source.constData()[i * 4 + c]);
        channels.push_back(PixData::create(QSize(97, 61), PixelType::Unsigned8, 1.0f, 0.0f, plane.constData()));
    }
    for (const QTransform &t : {QTransform(1.9, 0, 0, 2.47, 0.5, -0.25), QTransform().scale(8.0, 3.0),
                                QTransform().scale(0.37, 0.6), QTransform().scale(2.5, 0.5)}) {
        // Target size follows the scale, capped at 300 by 200: 1.9 and 2.47 give 184 by 150, and 8
        // and 3 give 300 by 183.
        const QSize size(std::min(300, int(97 * t.m11())), std::min(200, int(61 * t.m22())));
        for (int kind = 1; kind <= 7; ++kind) {
            for (int mode : {0, 1}) {
                const PixData out = transformPixData(source, size, t, kind, nullptr, -2147483647, mode);
                ASSERT_TRUE(out.hasData());
                std::vector<PixData> alone;
                for (const PixData &plane : channels)
                    alone.push_back(transformPixData(plane, size, t, kind, nullptr, -2147483647, mode));
                for (qint64 i = 0; i < out.pixelCount(); ++i) {
                    const uchar alpha = alone[3].constData()[i];
                    for (int c = 0; c < 4; ++c) {
                        // Alpha must equal the alpha plane resized alone; each colour is its own
                        // plane's result clamped to that alpha.
                        const uchar expected = c < 3 ? std::min(alone[size_t(c)].constData()[i], alpha) : alpha;
                        ASSERT_EQ(out.constData()[i * 4 + c], expected)
                            << "kind " << kind << " mode " << mode << " pixel " << i << " channel " << c;
                    }
                }
            }
        }
    }
}

// The transform maps x to 2(x + 1), so spacing halves to 0.4 by 0.3 and target column 0 is source
// column -1, putting the origin 0.8 mm below 10 on x.
TEST(PixDataTransform, TargetGeometryFollowsTheTransform)
{
    ImageMetaData meta(QSize(10, 10), PixelType::Unsigned8, 1.0f, 0.0f);
    meta.setOrigin(Vector3d(10, 20, 30));
    meta.setAxes(Vector3d(1, 0, 0), Vector3d(0, 1, 0));
    meta.setPixelSpacing(QSizeF(0.8, 0.6));
    const ImageMetaData out = transformedMetaData(meta, QSize(20, 20), QTransform().scale(2, 2).translate(1, 0));
    EXPECT_FLOAT_EQ(float(out.pixelSpacing().width()), 0.4f);
    EXPECT_FLOAT_EQ(float(out.pixelSpacing().height()), 0.3f);
    EXPECT_DOUBLE_EQ(out.origin().x, 10 - 0.8);
    EXPECT_EQ(out.size(), QSize(20, 20));
    meta.setPixelSpacing(QSizeF());
    // An unset source spacing leaves the target without spacing.
    EXPECT_FALSE(transformedMetaData(meta, QSize(20, 20), QTransform().scale(2, 2)).hasPixelSpacing());
}

// Rotations and mirrorings onto whole pixel positions against numpy.
TEST(PixDataTransform, QuarterTurnsAndMirrorsMatchNumpy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int w = 7, h = 5;
    // QTransform's arguments give x' = m11*x + m21*y + dx and y' = m12*x + m22*y + dy; for rot1,
    // x' = y and y' = 6 - x, so source pixel (0, 0) lands at (0, 6), the bottom-left of the 5 by 7
    // target, as np.rot90 turns counter-clockwise.
    const struct {
        const char *name;
        QTransform t;
        QSize size;
    } cases[] = {{"rot1", QTransform(0, -1, 1, 0, 0, w - 1), QSize(h, w)},
                 {"rot2", QTransform(-1, 0, 0, -1, w - 1, h - 1), QSize(w, h)},
                 {"rot3", QTransform(0, 1, -1, 0, h - 1, 0), QSize(h, w)},
                 {"fliplr", QTransform(-1, 0, 0, 1, w - 1, 0), QSize(w, h)},
                 {"flipud", QTransform(1, 0, 0, -1, 0, h - 1), QSize(w, h)}};
    const PixData source = randomImage(w, h, PixelType::Signed16, 11);
    ASSERT_TRUE(writeFile(dir.filePath("in.raw"), source.constData(), source.byteCount()));
    // The source goes out as little-endian int16, and numpy reads it as an h by w array; the third
    // arg turns %3 into %d, which Python fills with k to name rot1.raw to rot3.raw.
    ASSERT_TRUE(runPython(QStringLiteral("import numpy as np, sys\n"
                                         "d = sys.argv[1]\n"
                                         "a = np.fromfile(d + '/in.raw', '<i2').reshape(%1, %2)\n"
                                         "for k in (1, 2, 3): np.rot90(a, k).tofile(d + '/rot%3.raw' % k)\n"
                                         "np.fliplr(a).tofile(d + '/fliplr.raw')\n"
                                         "np.flipud(a).tofile(d + '/flipud.raw')\n")
                              .arg(h)
                              .arg(w)
                              .arg(QStringLiteral("%d")),
                          {dir.path()}));
    for (const auto &c : cases) {
        const QByteArray expected = readFile(dir.filePath(QString::fromLatin1(c.name) + ".raw"));
        // Whole-pixel mappings need no interpolation, so kinds 1 and 4 must both match numpy
        // exactly and cover every target row and column.
        for (int kind : {1, 4}) {
            const PixData out = transformPixData(source, c.size, c.t, kind, nullptr, -2147483647, 1);
            ASSERT_TRUE(out.hasData()) << c.name;
            EXPECT_EQ(out.toByteArray(), expected) << c.name << " kind " << kind;
            EXPECT_EQ(out.rowRange(), qMakePair(0, c.size.height() - 1));
            for (const PixData::RowSpan &span : out.rowSpans()) {
                EXPECT_EQ(span.x0, 0);
                EXPECT_EQ(span.x1, c.size.width() - 1);
            }
        }
    }
}

// CT_small as 8-bit grey, as RGB (image, transpose, mirror) and as signed
// 16 bits, resized like Pillow resizes about pixel centres.
TEST(PixDataTransform, ResizesMatchPillow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(runPython(QStringLiteral(
                              "import numpy as np, pydicom, sys\n"
                              "from PIL import Image\n"
                              "d = sys.argv[1]\n"
                              "ct = pydicom.dcmread('/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm')\n"
                              "a = ct.pixel_array.astype(np.int64)\n"
                              "g = ((a - a.min()) * 255 // (a.max() - a.min())).astype(np.uint8)\n"
                              "rgb = np.dstack([g, g.T, g[:, ::-1]]).copy()\n"
                              "s16 = a.astype('<i2')\n"
                              "g.tofile(d + '/L.raw'); rgb.tofile(d + '/RGB.raw'); s16.tofile(d + '/I.raw')\n"
                              "filters = {1: Image.BILINEAR, 4: Image.BICUBIC, 6: Image.LANCZOS}\n"
                              "for n in (47, 64, 192, 256, 422):\n"
                              "  for k, f in filters.items():\n"
                              "    np.asarray(Image.fromarray(g).resize((n, n), f)).tofile('%s/L_%d_%d.raw' % (d, k, n))\n"
                              "    np.asarray(Image.fromarray(rgb).resize((n, n), f)).tofile('%s/RGB_%d_%d.raw' % (d, k, n))\n"
                              "    i = Image.fromarray(s16.astype(np.int32), 'I').resize((n, n), f)\n"
                              "    np.asarray(i).astype('<i4').tofile('%s/I_%d_%d.raw' % (d, k, n))\n"),
                          {dir.path()}));
    const struct {
        const char *mode;
        int type;
        int tolerance;
    } formats[] = {{"L", PixelType::Unsigned8, 1}, {"RGB", PixelType::Rgb8, 1}, {"I", PixelType::Signed16, 2}};
    for (const auto &f : formats) {
        const QByteArray input = readFile(dir.filePath(QString::fromLatin1(f.mode) + ".raw"));
        // The files are read as 128 by 128; the size check below confirms the byte count matches.
        const PixData source = PixData::create(QSize(128, 128), f.type, 1.0f, 0.0f, input.constData());
        ASSERT_EQ(input.size(), source.byteCount());
        for (int n : {47, 64, 192, 256, 422}) {
            for (int kind : {1, 4, 6}) {
                const QByteArray expected =
                    readFile(dir.filePath(QStringLiteral("%1_%2_%3.raw").arg(QString::fromLatin1(f.mode)).arg(kind).arg(n)));
                // scaleAbout(n / 128) aligns pixel centres as Pillow does; for example n = 256
                // gives (2, 0, 0, 2, 0.5, 0.5).
                const PixData out = transformPixData(source, QSize(n, n), scaleAbout(n / 128.0), kind, nullptr,
                                                     -2147483648, 1);
                ASSERT_TRUE(out.hasData());
                const int ch = channelCount(f.type);
                int worst = 0;
                const int first = out.rowRange().first;
                // Only pixels inside the row spans are compared; uncovered pixels hold the fill
                // and have no reference.
                for (int y = first; y <= out.rowRange().second; ++y) {
                    const PixData::RowSpan span = out.rowSpans().at(y - first);
                    for (int x = span.x0; x <= span.x1; ++x)
                        for (int c = 0; c < ch; ++c) {
                            const qint64 i = (qint64(y) * n + x) * ch + c;
                            // Signed 16-bit references are read as 32-bit because the script saved
                            // them as <i4; 8-bit references are read as unsigned bytes.
                            const int reference = f.type == PixelType::Signed16
                                ? reinterpret_cast<const std::int32_t *>(expected.constData())[i]
                                : int(quint8(expected[int(i)]));
                            worst = std::max(worst, std::abs(sampleAt(out, i) - reference));
                        }
                }
                EXPECT_LE(worst, f.tolerance) << f.mode << " kind " << kind << " size " << n;
                // Enlarging leaves out the target pixels that the source
                // area only reaches by less than a pixel.
                EXPECT_LE(out.rowRange().first, 1);
                EXPECT_EQ(out.rowRange().second, n - 1);
            }
        }
    }
}

// Every SIMD width, in both parallel modes, gives the scalar pixels and row
// masks, through the separable resize and the affine resample alike.
TEST(PixDataTransform, EveryWidthGivesTheSamePixels)
{
    using Platform::CpuFeatures;
    // Four feature sets: as detected, all off (default-constructed), without SSE4.1 and AVX2, and
    // without AVX2; each is set through the override in turn until it is cleared at the end.
    const CpuFeatures detected = Platform::detectCpuFeatures();
    CpuFeatures scalar;
    CpuFeatures noSse41 = detected;
    noSse41.sse41 = noSse41.avx2 = false;
    CpuFeatures sse = detected;
    sse.avx2 = false;
    const struct {
        const char *name;
        CpuFeatures cpu;
    } widths[] = {{"256", detected}, {"scalar", scalar}, {"no SSE4.1", noSse41}, {"128", sse}};
    const QSize sizes[] = {QSize(1, 37), QSize(37, 1), QSize(13, 17), QSize(97, 61), QSize(300, 7)};
    const double scales[] = {0.1, 0.37, 1.0, 1.9, 8.0};
    // Filled by the first width; each later width compares against the entry at the same index.
    std::vector<QByteArray> reference;
    for (const auto &width : widths) {
        Platform::overrideCpuFeatures(width.cpu);
        size_t index = 0;
        for (int type : allTypes) {
            for (const QSize &size : sizes) {
                const PixData source = randomImage(size.width(), size.height(), type, unsigned(size.width()));
                for (double scale : scales) {
                    // Target size is ceil(w*scale) by ceil(h*scale*1.3), capped at 200; 97 by 61
                    // at 0.37 gives ceil(35.89) = 36 by ceil(29.34) = 30.
                    const QSize target(std::min(200, int(std::ceil(size.width() * scale))),
                                       std::min(200, int(std::ceil(size.height() * scale * 1.3))));
                    // The affine kernels are scalar in every width; its fills are not.
                    const struct {
                        QTransform t;
                        int kinds[7];
                    } runs[] = {{QTransform(scale, 0, 0, scale * 1.3, 0.5, -0.25), {1, 2, 3, 4, 5, 6, 7}},
                                {QTransform().rotate(17).scale(scale, scale), {1, 6, 0, 0, 0, 0, 0}}};
                    // The first run is an axis-aligned scale with an offset, tried for kinds 1 to
                    // 7, and the second a 17-degree rotation for kinds 1 and 6; zeros only pad the
                    // fixed array and are skipped.
                    for (const auto &run : runs) {
                        for (int kind : run.kinds) {
                            if (kind == 0)
                                continue;
                            for (int mode : {0, 1}) {
                                // The index advances before the mode-1 skip, so each combination
                                // keeps the same slot in every width.
                                const size_t at = index++;
                                // Modes are compared in the first width only.
                                if (mode == 1 && &width != &widths[0])
                                    continue;
                                const PixData out =
                                    transformPixData(source, target, run.t, kind, nullptr, -2147483647, mode);
                                QByteArray result = out.toByteArray();
                                // Each row span's bounds are appended as text, so differing row
                                // masks fail the comparison too.
                                for (const PixData::RowSpan &span : out.rowSpans())
                                    result += QByteArray::number(span.x0) + ',' + QByteArray::number(span.x1) + ';';
                                if (reference.size() <= at)
                                    reference.push_back(result);
                                else
                                    ASSERT_EQ(result, reference[at])
                                        << width.name << " type " << type << " size " << size.width() << "x"
                                        << size.height() << " scale " << scale << " kind " << kind << " mode " << mode;
                            }
                        }
                    }
                }
            }
        }
    }
    // Restores the detected features for the tests that follow.
    Platform::clearCpuFeaturesOverride();
}

// The separable resize keeps the pixels it has always given, whichever way
// its passes run: one digest per type over enlargements, reductions and
// mixed scales, every kind, on the calling thread and on the pool.
TEST(PixDataTransform, SeparableResizesKeepTheirPixels)
{
    // Each digest is MD5 over every output for one type in loop order, so it changes with any
    // pixel and also with any change to the sizes, transforms, seeds, kinds, modes or loop order.
    const struct {
        int type;
        const char *digest;
    } expected[] = {
        {PixelType::Signed8, "97c1bc51b8004e4f2b9c54f6be0b63a9"},
        {PixelType::Unsigned8, "58a11872a56d06d2c292ca11b4ea98e3"},
        {PixelType::Signed16, "380c7923c678749aca0ba9ad7665416a"},
        {PixelType::Unsigned16, "974d089a6e8ce06c65b6493f84b4325b"},
        {PixelType::Signed32, "f3c250a873cc107486c23bbde0086776"},
        {PixelType::Unsigned32, "ce977b6961027716d7ea8a6332947a09"},
        {PixelType::Rgb8, "c46d4ff5cd7d958e05215a5310664e90"},
        {PixelType::Rgba8, "63fee989982bbb05df8a15a62b9c1d17"},
    };
    const QSize sizes[] = {QSize(1, 37), QSize(13, 17), QSize(97, 61), QSize(300, 7), QSize(301, 227)};
    const QTransform transforms[] = {QTransform(1.9, 0, 0, 2.47, 0.5, -0.25), QTransform().scale(8.0, 3.0),
                                     scaleAbout(2.0), QTransform(0.37, 0, 0, 0.6, -0.3, 0.2),
                                     QTransform().scale(2.5, 0.5), QTransform().scale(0.5, 2.5)};
    for (const auto &e : expected) {
        QCryptographicHash hash(QCryptographicHash::Md5);
        for (const QSize &size : sizes) {
            // The seed is the source height, so each size gets its own image.
            const PixData source = randomImage(size.width(), size.height(), e.type, unsigned(size.height()));
            for (const QTransform &t : transforms) {
                // Target size is ceil(w*m11) by ceil(h*m22), capped at 700 by 500; 301 by 227 at 8
                // by 3 gives 2408 by 681, capped to 700 by 500.
                const QSize target(std::min(700, int(std::ceil(size.width() * t.m11()))),
                                   std::min(500, int(std::ceil(size.height() * t.m22()))));
                for (int kind = 1; kind <= 7; ++kind)
                    for (int mode : {0, 1}) {
                        const PixData out = transformPixData(source, target, t, kind, nullptr, -2147483647, mode);
                        hash.addData(out.toByteArray());
                    }
            }
        }
        EXPECT_EQ(hash.result().toHex().toStdString(), e.digest) << "type " << e.type;
    }
}

/*
 * Checks PixData, the pixel buffer that carries metadata, a row mask and a rescale. The tests
 * cover allocation with a full mask, length checks on adopted buffers, copy-on-write sharing, mask
 * clipping, conversion from QImage, single values and value ranges, rounding and clamping in int32
 * conversion across thread counts, row and column copies through a transform, histograms, and
 * read-only buffers taken from the object cache.
 */
#include "Imaging/2D/PixData.h"

#include "Multiprocessing/ThreadPoolManager.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace Tessal;

namespace {

// Builds a w x h image of the given type straight from the bytes of a vector.
template <typename T>
PixData image(int w, int h, int type, const std::vector<T> &values, float slope = 1.0f, float intercept = 0.0f)
{
    return PixData::create(QSize(w, h), type, slope, intercept, values.data());
}

} // namespace

TEST(PixData, AllocationGivesZeroPixelsAndFullMask)
{
    const ImageMetaData meta(QSize(3, 2), PixelType::Unsigned16, 1.0f, 0.0f);
    const PixData allocated = PixData::fromMetaData(meta, true);
    ASSERT_TRUE(allocated.hasData());
    // 3 x 2 pixels of two bytes each make 12 zero bytes; the mask covers rows 0 to 1, and each
    // span covers columns 0 to 2, with both ends inclusive.
    EXPECT_EQ(allocated.toByteArray(), QByteArray(12, '\0'));
    EXPECT_EQ(allocated.rowRange(), qMakePair(0, 1));
    ASSERT_EQ(allocated.rowSpans().size(), 2);
    EXPECT_EQ(allocated.rowSpans().at(1).x0, 0);
    EXPECT_EQ(allocated.rowSpans().at(1).x1, 2);

    const PixData bare = PixData::fromMetaData(meta, false);
    EXPECT_FALSE(bare.hasData());
    // Without allocation there are no pixels and the mask is empty.
    EXPECT_EQ(bare.rowRange(), qMakePair(0, 0));
    EXPECT_TRUE(bare.rowSpans().isEmpty());

    EXPECT_FALSE(PixData::fromMetaData(ImageMetaData(), true).hasData());
}

TEST(PixData, RefusesBuffersShorterThanTheMetadataAndHugeSizes)
{
    const ImageMetaData meta(QSize(4, 4), PixelType::Unsigned16, 1.0f, 0.0f);
    // 4 x 4 pixels of 16 bits need 32 bytes, so 31 bytes are refused and 32 accepted.
    EXPECT_FALSE(PixData::fromByteArray(meta, QByteArray(31, '\0')).hasData());
    EXPECT_TRUE(PixData::fromByteArray(meta, QByteArray(32, '\0')).hasData());
    // 40000 x 40000 rgba8 is 6.4 GB: no allocation, no pixels.
    EXPECT_FALSE(PixData::fromMetaData(ImageMetaData(QSize(40000, 40000), PixelType::Rgba8, 1.0f, 0.0f), true).hasData());
}

TEST(PixData, CopiesShareUntilWritten)
{
    PixData a = image<quint8>(2, 1, PixelType::Unsigned8, {1, 2});
    PixData b = a;
    // Both copies point at the same bytes until data() is asked for on one of them, which gives
    // that copy its own bytes.
    EXPECT_EQ(a.constData(), b.constData());
    b.data()[0] = 9;
    EXPECT_EQ(a.constData()[0], 1);
    EXPECT_EQ(b.constData()[0], 9);
}

TEST(PixData, SetMaskRectClipsToTheImage)
{
    PixData p = PixData::fromMetaData(ImageMetaData(QSize(10, 10), PixelType::Unsigned8, 1.0f, 0.0f), true);
    // The rect spans x from -0.5 to 2.5 and y from 2.2 to 3.2, which gives rows 2 to 3 and columns
    // 0 to 2 once clipped to the image.
    p.setMaskRect(QRectF(-0.5, 2.2, 3.0, 1.0));
    EXPECT_EQ(p.rowRange(), qMakePair(2, 3));
    ASSERT_EQ(p.rowSpans().size(), 2);
    for (const PixData::RowSpan &s : p.rowSpans()) {
        EXPECT_EQ(s.x0, 0);
        EXPECT_EQ(s.x1, 2);
    }
    // A range whose first row is above its last leaves no spans.
    p.setRowRange(5, 4);
    EXPECT_EQ(p.rowRange(), qMakePair(5, 4));
    EXPECT_TRUE(p.rowSpans().isEmpty());
    p.setRowSpan(7, 1, 2); // outside the range: ignored
    EXPECT_TRUE(p.rowSpans().isEmpty());
}

TEST(PixData, FromImageReadsEveryFormatAsRgb)
{
    QImage argb(2, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(10, 20, 30, 40));
    argb.setPixel(1, 0, qRgba(50, 60, 70, 80));
    const PixData rgba = PixData::fromImage(argb, QSizeF(0.5, 0.5), true);
    ASSERT_TRUE(rgba.hasData());
    EXPECT_EQ(rgba.pixelType(), PixelType::Rgba8);
    EXPECT_EQ(rgba.pixelSpacing(), QSizeF(0.5, 0.5));
    // The expected bytes are the qRgba components in the order they were given, four per pixel.
    EXPECT_EQ(rgba.toByteArray(), QByteArray("\x0a\x14\x1e\x28\x32\x3c\x46\x50", 8));

    QImage rgb32(1, 1, QImage::Format_RGB32);
    rgb32.setPixel(0, 0, qRgb(1, 2, 3));
    const PixData rgb = PixData::fromImage(rgb32, QSizeF(), false);
    ASSERT_TRUE(rgb.hasData());
    EXPECT_EQ(rgb.pixelType(), PixelType::Rgb8);
    // RGB32 drops its fourth byte and becomes three bytes per pixel.
    EXPECT_EQ(rgb.toByteArray(), QByteArray("\x01\x02\x03", 3));
}

TEST(PixData, ValueRangeAndSingleValues)
{
    EXPECT_EQ(image<quint8>(1, 1, PixelType::Unsigned8, {200}).valueRange(), StoredValueRange(200, 200));
    EXPECT_EQ(image<qint16>(3, 1, PixelType::Signed16, {-5, 7, 2}).valueRange(), StoredValueRange(-5, 7));
    // A minimum above the maximum, (1, 0), marks that colour and empty images have no range.
    EXPECT_EQ(image<quint8>(1, 1, PixelType::Rgb8, {1, 2, 3}).valueRange(), StoredValueRange(1, 0));
    EXPECT_EQ(PixData().valueRange(), StoredValueRange(1, 0));

    PixData rgba = image<quint8>(1, 1, PixelType::Rgba8, {1, 2, 3, 4});
    // Colour pixels have no rescaled value, but valueAt still reads a single channel.
    EXPECT_TRUE(std::isnan(rgba.rescaledValue(0)));
    EXPECT_EQ(rgba.valueAt(0, 0, 2), 3.0f);

    PixData u8 = image<quint8>(2, 1, PixelType::Unsigned8, {0, 0}, 2.0f, 1.0f);
    u8.setValue(1, 0, 0, 300.7f);
    // 300.7 is stored as 44 (300 less 256) and rescales to 2 * 44 + 1 = 89; the untouched pixel
    // rescales to 0 * 2 + 1 = 1.
    EXPECT_EQ(u8.valueAt(1, 0, 0), 44.0f);
    EXPECT_EQ(u8.rescaledValue(1), 89.0f);
    EXPECT_EQ(u8.toFloatVector(), QVector<float>({1.0f, 89.0f}));
    u8.setValue(2, 0, 0, 9.0f); // outside: ignored
    // Positions and channels out of range read as 0.
    EXPECT_EQ(u8.valueAt(2, 0, 0), 0.0f);
    EXPECT_EQ(u8.valueAt(0, 0, 1), 0.0f);

    PixData s32 = image<qint32>(1, 1, PixelType::Signed32, {0});
    s32.setValues(QVector<int>{600000});
    // 600000 is stored as 524287, which is 2^19 - 1.
    EXPECT_EQ(s32.toIntVector(), QVector<int>{524287});
    s32.setValues(QVector<int>{}); // too short: refused
    EXPECT_EQ(s32.toIntVector(), QVector<int>{524287});
}

TEST(PixData, ToInt32RoundsHalvesUpwardsWithoutSaturation)
{
    const PixData s16 = image<qint16>(3, 1, PixelType::Signed16, {3, -3, -32768});
    std::vector<qint32> out(3);
    ASSERT_TRUE(s16.toInt32(out.data(), LinearTransform(0.5, 0)));
    // Halves round upwards: 1.5 gives 2 and -1.5 gives -1.
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -1);
    ASSERT_TRUE(s16.toInt32(out.data(), LinearTransform(2, 0)));
    // -32768 * 2 = -65536 lies outside 16 bits but still fits the int32 output.
    EXPECT_EQ(out[2], -65536);
    // A slope far outside the int range clamps instead of overflowing.
    ASSERT_TRUE(s16.toInt32(out.data(), LinearTransform(1e30, 0)));
    EXPECT_EQ(out[0], std::numeric_limits<int>::max());
    EXPECT_EQ(out[2], std::numeric_limits<int>::min());
    // Colour images are refused.
    EXPECT_FALSE(image<quint8>(1, 1, PixelType::Rgb8, {1, 2, 3}).toInt32(out.data(), LinearTransform()));
}

TEST(PixData, ToInt32GivesTheSameResultForEveryThreadCount)
{
    std::mt19937 random(7);
    std::vector<quint16> values(1013 * 7);
    for (quint16 &v : values)
        v = quint16(random());
    const PixData p = image<quint16>(1013, 7, PixelType::Unsigned16, values);
    std::vector<std::vector<qint32>> results;
    for (int threads : {1, 2, 8}) {
        // Pools keep the worker count they were made with.
        Multiprocessing::ThreadPoolManager::destroyInstance();
        Multiprocessing::ThreadPoolManager::setMaxThreadCount(threads);
        Multiprocessing::ThreadPoolManager::instance();
        // Filling with 12345 makes any output that a worker skipped show up.
        std::vector<qint32> out(values.size(), 12345);
        ASSERT_TRUE(p.toInt32(out.data(), LinearTransform(0.37, -12.5)));
        results.push_back(out);
    }
    // Destroys the last pool, built with 8 workers, so later tests do not get it.
    Multiprocessing::ThreadPoolManager::destroyInstance();
    Multiprocessing::ThreadPoolManager::setMaxThreadCount(-1);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(results[0][i], qRound(values[i] * 0.37 - 12.5));
}

TEST(PixData, RowAndColumnCopiesThroughATransform)
{
    const PixData p = image<quint8>(3, 2, PixelType::Unsigned8, {1, 2, 3, 200, 201, 202});
    quint8 row[3] = {};
    // The arguments are the row, the destination, the destination step and the transform.
    p.copyRow(1, row, 1, LinearTransform());
    EXPECT_EQ(row[0], 200);
    EXPECT_EQ(row[2], 202);
    p.copyRow(1, row, 1, LinearTransform(2, 0));
    // 2 * 200 = 400 saturates to 255 in the byte output.
    EXPECT_EQ(row[0], 255); // saturated
    quint8 column[4] = {7, 7, 7, 7};
    // A step of 2 writes only column[0] and column[2]; 3 - 2.5 = 0.5 and 202 - 2.5 = 199.5 round
    // up to 1 and 200.
    p.copyColumn(2, column, 2, LinearTransform(1, -2.5));
    EXPECT_EQ(column[0], 1); // qRound(0.5)
    EXPECT_EQ(column[1], 7);
    EXPECT_EQ(column[2], 200); // qRound(199.5)
}

TEST(PixData, HistogramsOfStoredAndTransformedValues)
{
    const PixData u16 = image<quint16>(4, 1, PixelType::Unsigned16, {0, 3, 3, 7});
    const RangeVector h = u16.histogram({0, 3});
    // There is one bin per stored value from 0 to 3; the 7 falls outside and is not counted.
    EXPECT_EQ(h.entries(), QVector<quint64>({1, 0, 0, 2}));
    // A range whose first value is above its last, or an image without pixels, gives an invalid
    // histogram.
    EXPECT_FALSE(u16.histogram({3, 0}).isValid());
    EXPECT_FALSE(PixData().histogram({0, 3}).isValid());

    const PixData u8 = image<quint8>(2, 1, PixelType::Unsigned8, {255, 0}, 1.0f, 1000.0f);
    RangeVector real({1000, 1300});
    // Counts real values: the image's intercept of 1000 moves stored 255 and 0 to 1255 and 1000.
    u8.addToHistogram(real, LinearTransform());
    EXPECT_EQ(real.at(1255), 1u);
    EXPECT_EQ(real.at(1000), 1u);
}

TEST(PixData, WritesToPixelsItDoesNotOwnAreRefused)
{
    PixData bare = PixData::fromMetaData(ImageMetaData(QSize(1, 1), PixelType::Unsigned8, 1.0f, 0.0f), false);
    // Writes to an image without pixels neither store anything nor allocate.
    bare.setValue(0, 0, 0, 5);
    bare.setValues(QVector<int>{5});
    EXPECT_FALSE(bare.hasData());
    EXPECT_EQ(bare.data(), nullptr);
}

TEST(PixData, CacheBuffersAreReadOnlyAndMustBeLongEnough)
{
    ObjectCache::destroy();
    // Starts a fresh cache and hands one entry an 8-byte malloc block, with std::free as its
    // deleter.
    ObjectCache *cache = ObjectCache::initialize(CacheMemoryLimits(1000, 2000, CacheMemoryLimits::Units));
    ObjectCacheEntry *entry = cache->insert(ObjectCacheKey(QStringLiteral("pixels"), 0), cache);
    ASSERT_NE(entry, nullptr);
    void *buffer = std::malloc(8);
    std::memcpy(buffer, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    entry->setData(buffer, 8, std::free);
    cache->endLoad(entry);
    {
        const CacheableDataRef ref = CacheableDataRef::adopt(entry);
        PixData cached = PixData::fromCacheBuffer(ImageMetaData(QSize(2, 2), PixelType::Unsigned16, 1.0f, 0.0f), ref);
        ASSERT_TRUE(cached.hasData());
        // The image reads the cache's bytes in place and offers no writable pointer.
        EXPECT_EQ(cached.constData(), ref.data());
        EXPECT_EQ(cached.data(), nullptr);
        const QByteArray copy = cached.toByteArray();
        EXPECT_EQ(copy, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
        // toByteArray returns a copy, not the cache buffer itself.
        EXPECT_NE(reinterpret_cast<const uchar *>(copy.constData()), ref.data());
        cached.setValue(0, 0, 0, 9);
        // The write is refused: the first two bytes, 1 and 2, still read as 1 + 2 * 256 = 513.
        EXPECT_EQ(cached.valueAt(0, 0, 0), 513.0f);

        // 3 x 2 pixels of 16 bits need 12 bytes, more than the 8 the entry holds.
        EXPECT_FALSE(PixData::fromCacheBuffer(ImageMetaData(QSize(3, 2), PixelType::Unsigned16, 1.0f, 0.0f), ref).hasData());
        EXPECT_FALSE(PixData::fromCacheBuffer(ImageMetaData(QSize(2, 2), PixelType::Unsigned16, 1.0f, 0.0f),
                                              CacheableDataRef()).isValid());
    }
    // Runs after the block has closed, so the reference and the images on the buffer are gone
    // before the cache.
    ObjectCache::destroy();
}

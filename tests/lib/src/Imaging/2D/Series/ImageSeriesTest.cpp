/*
 * Tests the layout, numbering and value-range logic of ImageSeries through TestSeries, an
 * in-memory series whose images are keyed by their position in a vector. Keys wrap an IdData
 * payload compared by id. TestSeries supplies per-image metadata, stored ranges, pixels and a
 * one-group-per-image series-order layout, while the volume layout comes from the base class. The
 * volume layout groups images by orientation and slice position and orders the phases within each
 * slice. CapturingLog replaces the global log so the slice-distance test can read the message
 * written when slices run both ways.
 */
#include "Imaging/2D/Series/ImageSeries.h"

#include "Log/Log.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <mutex>

using namespace Tessal;

namespace {

// Index payload holding an integer id. The hash is the id, and equality needs another IdData with
// the same id, so payloads of any other type never compare equal.
class IdData : public SeriesImageIndex::IndexData
{
public:
    explicit IdData(int id) : id(id) {}
    unsigned int hash() const override { return unsigned(id); }
    bool equals(const IndexData &other) const override
    {
        const auto *o = dynamic_cast<const IdData *>(&other);
        return o && o->id == id;
    }
    int id;
};

// Each call makes a new payload, so equal keys must come from comparing payloads, not from sharing
// one.
SeriesImageIndex key(int id)
{
    return SeriesImageIndex(std::make_shared<IdData>(id));
}

// The cast is unchecked, so this works only for keys built by key().
int idOf(const SeriesImageIndex &k)
{
    return static_cast<IdData *>(k.data())->id;
}

// Everything TestSeries reports for one image. The default stored range {1, 0}, with lower above
// upper, is also the value the series reports when it has no common range.
struct TestImage
{
    TestImage(int number, double temporal, const ImageMetaData &meta, StoredValueRange range = {1, 0},
              PixData pixels = PixData())
        : number(number), temporal(temporal), meta(meta), range(range), pixels(pixels)
    {
    }

    int number;
    double temporal;
    ImageMetaData meta;
    StoredValueRange range;
    PixData pixels;
};

// A 2 by 1 image at height z with unit spacing. Passing axes other than the default x and y gives
// a slice of another orientation.
ImageMetaData slice(double z, const Vector3d &xAxis = {1, 0, 0}, const Vector3d &yAxis = {0, 1, 0})
{
    ImageMetaData m(QSize(2, 1), PixelType::Unsigned16, 1.0f, 0.0f);
    m.setOrigin({0, 0, z});
    m.setAxes(xAxis, yAxis);
    m.setPixelSpacing(QSizeF(1, 1));
    return m;
}

// One image per object; the volume layout is the generic one.
class TestSeries : public ImageSeries
{
public:
    // Computes the series metadata and then the layouts once, since the image list never changes
    // afterwards.
    explicit TestSeries(QVector<TestImage> images) : m_images(std::move(images))
    {
        computeSeriesMetaData();
        refreshLayouts();
    }

    ImageMetaData metaData(const SeriesImageIndex &image) const override { return at(image).meta; }
    StoredValueRange pixelValueRange(const SeriesImageIndex &image) const override { return at(image).range; }
    PixData pixData(const SeriesImageIndex &image) const override { return at(image).pixels; }
    // One group per image, in vector order.
    ImageSeriesLayout buildSeriesOrderLayout() const override
    {
        ImageSeriesLayout layout;
        for (int i = 0; i < m_images.size(); ++i) {
            layout.groups.append({key(i)});
            layout.positions.insert(key(i), {i, 0, i + 1});
        }
        return layout;
    }
    ImageSeriesLayout buildInstanceOrderLayout() const override { return {}; }
    int imageNumber(const SeriesImageIndex &image) const override { return at(image).number; }
    double temporalPosition(const SeriesImageIndex &image) const override { return at(image).temporal; }
    QVector<SeriesImageIndex> images() const override
    {
        QVector<SeriesImageIndex> result;
        for (int i = 0; i < m_images.size(); ++i)
            result.append(key(i));
        return result;
    }
    using ImageSeries::imageNumber;
    using ImageSeries::images;

private:
    // The id inside the key is the vector index, so keys address m_images directly.
    const TestImage &at(const SeriesImageIndex &image) const { return m_images.at(idOf(image)); }
    QVector<TestImage> m_images;
};

QVector<int> ids(const QVector<SeriesImageIndex> &keys)
{
    QVector<int> result;
    for (const SeriesImageIndex &k : keys)
        result.append(idOf(k));
    return result;
}

// Log that keeps every message from Debug level up. write appends under a mutex so concurrent
// writers don't race on the list, and flush has nothing to do.
class CapturingLog : public Log
{
public:
    CapturingLog() : Log(Log::Debug) {}
    void flush() override {}
    bool write(int, const QString &message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.append(message);
        return true;
    }
    std::mutex mutex;
    QStringList messages;
};

} // namespace

// Keys with equal payloads are equal and hash alike. Two default keys are equal to each other,
// differ from any keyed one, and hash to 0.
TEST(SeriesImageIndex, EqualPayloadsAreEqualKeys)
{
    EXPECT_EQ(key(4), key(4));
    EXPECT_EQ(qHash(key(4)), qHash(key(4)));
    EXPECT_NE(key(4), key(5));
    EXPECT_EQ(SeriesImageIndex(), SeriesImageIndex());
    EXPECT_NE(SeriesImageIndex(), key(0));
    EXPECT_EQ(qHash(SeriesImageIndex()), 0u);
}

// For each of kinds 0, 1 and 2, an empty series has no layout and no images or groups. Its
// metadata is invalid, its stored range is (1, 0), and no position holds an image.
TEST(ImageSeries, EmptySeriesHasNoLayouts)
{
    const TestSeries series({});
    for (int kind : {0, 1, 2}) {
        EXPECT_FALSE(series.hasLayout(kind));
        EXPECT_EQ(series.imageCount(kind), 0);
        EXPECT_EQ(series.groupCount(kind), 0);
    }
    EXPECT_FALSE(series.seriesMetaData().isValid());
    EXPECT_EQ(series.storedValueRange(), StoredValueRange(1, 0));
    EXPECT_FALSE(series.imageAt({0, 0, 0}).isValid());
}

// Ten slices at z = 0..9, each with three phases at temporal positions 0, 1 and 2, numbered s * 3
// + p + 1.
TEST(ImageSeries, VolumeLayoutNumbersPhaseMajor)
{
    QVector<TestImage> images;
    for (int s = 0; s < 10; ++s)
        for (int p = 0; p < 3; ++p)
            images.append({s * 3 + p + 1, double(p), slice(double(s))});
    const TestSeries series(images);
    ASSERT_TRUE(series.hasLayout(ImageSeries::Volume));
    EXPECT_EQ(series.groupCount(ImageSeries::Volume), 10);
    EXPECT_EQ(series.indexCount(ImageSeries::Volume), 3);
    EXPECT_EQ(series.groupImageCount(ImageSeries::Volume, 4), 1);
    EXPECT_EQ(series.groupImageCount(ImageSeries::SeriesOrder, 4), 1);
    EXPECT_EQ(series.groupImageCount(ImageSeries::Volume, 10), 0);
    // Highest position first: the third slice from the top is z = 7.
    const SeriesImageIndex phase2 = series.imageAt({ImageSeries::Volume, 2, 2});
    EXPECT_EQ(idOf(phase2), 7 * 3 + 2);
    // Volume numbering is phase-major: index 2 of group 2 with ten groups gives 2 * 10 + 2 + 1 =
    // 23, not the stored number 24.
    EXPECT_EQ(series.imageNumber(ImageSeries::Volume, phase2), 23);
    // Index 2 is the last of three and index 3 is past the end. The ten slices one apart give nine
    // distances of 1.
    EXPECT_TRUE(series.layoutMetaData(ImageSeries::Volume, 2).isValid());
    EXPECT_FALSE(series.layoutMetaData(ImageSeries::Volume, 3).isValid());
    EXPECT_EQ(series.sliceDistances(ImageSeries::Volume, 1), QVector<double>(9, 1.0));
}

TEST(ImageSeries, SlicesOfEqualTemporalPositionOrderByNumber)
{
    // Three images at one position and time are ordered by their numbers 3, 5, 9 (ids 1, 0, 2) and
    // become three indices of one group.
    const TestSeries series({{5, 0, slice(0)}, {3, 0, slice(0)}, {9, 0, slice(0)}});
    EXPECT_EQ(ids(series.images(ImageSeries::Volume)), QVector<int>({1, 0, 2}));
    EXPECT_EQ(series.indexCount(ImageSeries::Volume), 3);

    const TestSeries single({{1, 0, slice(0)}});
    EXPECT_EQ(series.groupCount(ImageSeries::Volume), 1);
    EXPECT_EQ(single.indexCount(ImageSeries::Volume), 1);
    EXPECT_EQ(single.imageNumber(ImageSeries::Volume, key(0)), 1);
}

TEST(ImageSeries, SlicePositionsWithinAThousandthAreOneSlice)
{
    // Positions 0.0005 apart merge into one slice; 0.002 apart they stay two.
    EXPECT_EQ(TestSeries({{1, 0, slice(10.0)}, {2, 0, slice(10.0005)}}).groupCount(ImageSeries::Volume), 1);
    EXPECT_EQ(TestSeries({{1, 0, slice(10.0)}, {2, 0, slice(10.002)}}).groupCount(ImageSeries::Volume), 2);
}

// Slices with 3, 3, 3 and 2 phases are all cut to 2, so the volume holds 4 * 2 = 8 images. A slice
// with four phases beside one with a single phase gives one index.
TEST(ImageSeries, UnevenSlicesAreCutToTheCommonCount)
{
    QVector<TestImage> images;
    const int sizes[] = {3, 3, 3, 2};
    int number = 1;
    for (int s = 0; s < 4; ++s)
        for (int p = 0; p < sizes[s]; ++p)
            images.append({number++, double(p), slice(double(s))});
    const TestSeries series(images);
    EXPECT_EQ(series.groupCount(ImageSeries::Volume), 4);
    EXPECT_EQ(series.indexCount(ImageSeries::Volume), 2);
    EXPECT_EQ(series.imageCount(ImageSeries::Volume), 8);

    const TestSeries fourAndOne({{1, 0, slice(1)}, {2, 1, slice(1)}, {3, 2, slice(1)}, {4, 3, slice(1)}, {5, 0, slice(0)}});
    EXPECT_EQ(fourAndOne.groupCount(ImageSeries::Volume), 2);
    EXPECT_EQ(fourAndOne.indexCount(ImageSeries::Volume), 1);
}

// The three axial slices (ids 1, 2, 4) outnumber the two turned ones (ids 0, 3), so only they form
// the volume, ordered from z = 2 down.
TEST(ImageSeries, LargestOrientationGroupWinsAndTiesGoToTheFirst)
{
    const Vector3d y {0, 0, 1};
    const TestSeries series({{1, 0, slice(0, {1, 0, 0}, y)},
                             {2, 0, slice(0)},
                             {3, 0, slice(1)},
                             {4, 0, slice(1, {1, 0, 0}, y)},
                             {5, 0, slice(2)}});
    EXPECT_EQ(ids(series.images(ImageSeries::Volume)), QVector<int>({4, 2, 1}));

    // With one image of each orientation, the winner is id 1, the image numbered 1, even though it
    // is listed second.
    const TestSeries tie({{2, 0, slice(0)}, {1, 0, slice(0, {1, 0, 0}, y)}});
    EXPECT_EQ(ids(tie.images(ImageSeries::Volume)), QVector<int>({1}));

    // Null axes give no orientation, so no volume layout is built.
    ImageMetaData flat = slice(0);
    flat.setAxes({}, {});
    EXPECT_FALSE(TestSeries({{1, 0, flat}}).hasLayout(ImageSeries::Volume));
}

// Stored ranges 0..10 with intercepts 0 and -10 have no common stored range but a rescaled range
// of -10..10.
TEST(ImageSeries, StoredAndRescaledRanges)
{
    ImageMetaData other = slice(1);
    other.setRescale(1.0f, -10.0f);
    const TestSeries mixed({{1, 0, slice(0), {0, 10}}, {2, 0, other, {0, 10}}});
    EXPECT_EQ(mixed.storedValueRange(), StoredValueRange(1, 0));
    EXPECT_EQ(mixed.valueRange(), RescaledValueRange(-10.0f, 10.0f));

    // When one image's range is unknown, the series falls back to the full unsigned 16-bit range.
    // Asking the volume layout for 0 gives the same fallback, and asking for 1 gives (1, 0).
    const TestSeries unknown({{1, 0, slice(0), {5, 10}}, {2, 0, slice(1)}});
    EXPECT_EQ(unknown.storedValueRange(), StoredValueRange(0, 65535));
    EXPECT_EQ(unknown.storedValueRange(ImageSeries::Volume, 0), StoredValueRange(0, 65535));
    EXPECT_EQ(unknown.storedValueRange(ImageSeries::Volume, 1), StoredValueRange(1, 0));

    // An undefined pixel type gives the empty rescaled range (1, 0).
    ImageMetaData undefined = slice(0);
    undefined.setPixelType(PixelType::Undefined);
    EXPECT_EQ(TestSeries({{1, 0, undefined}}).valueRange(), RescaledValueRange(1.0f, 0.0f));
}

// Pixels {1, 2} and {2, 2} over bins 0..3 count 0, 1, 3 and 0. Once one image has no pixels, the
// whole histogram is invalid.
TEST(ImageSeries, HistogramNeedsPixelsOfEveryImage)
{
    const quint16 a[2] = {1, 2};
    const quint16 b[2] = {2, 2};
    TestImage first {1, 0, slice(0), {1, 2}, PixData::create(slice(0), a)};
    TestImage second {2, 0, slice(1), {2, 2}, PixData::create(slice(1), b)};
    EXPECT_EQ(TestSeries({first, second}).histogram({0, 3}).entries(), QVector<quint64>({0, 1, 3, 0}));
    second.pixels = PixData();
    EXPECT_FALSE(TestSeries({first, second}).histogram({0, 3}).isValid());
}

// Positions 0, 1, 2, 1 step forward and then back by 1 at the fourth slice. The list is refused,
// and one message names slice #3 with distance -1, prefixed by the source path.
TEST(SliceDistances, RefusesSlicesRunningBothWays)
{
    auto log = std::make_unique<CapturingLog>();
    CapturingLog *captured = log.get();
    Log::setInstance(std::move(log));
    const QVector<double> refused = sliceDistances({slice(0), slice(1), slice(2), slice(1)});
    EXPECT_TRUE(refused.isEmpty());
    ASSERT_EQ(captured->messages.size(), 1);
    EXPECT_TRUE(captured->messages.first().endsWith("invalid slice order(slice #3 distance=-1)"))
        << captured->messages.first().toStdString();
    EXPECT_TRUE(captured->messages.first().startsWith("lib/src/Imaging/2D/Series/ImageSeries"));

    // Metadata with no origin or axes also gives no distances.
    ImageMetaData noGeometry(QSize(2, 1), PixelType::Unsigned16, 1.0f, 0.0f);
    EXPECT_TRUE(sliceDistances({slice(0), noGeometry}).isEmpty());
    // Restores the global log so later tests don't write into this capture.
    Log::resetInstance();

    // Two slices at the same position give an accepted distance of 0; a single slice gives none.
    EXPECT_EQ(sliceDistances({slice(0), slice(0), slice(1)}), QVector<double>({0, 1}));
    EXPECT_TRUE(sliceDistances({slice(0)}).isEmpty());
}

// With relative tolerance 0.01, 1.0 and 1.005 form one cluster, listed first as 1.0 with count 2,
// and 2.0 stands alone.
TEST(ClusterValues, GroupsByRelativeTolerance)
{
    const auto clusters = clusterValues({2.0, 1.005, 1.0}, 0.01);
    ASSERT_EQ(clusters.size(), 2);
    EXPECT_EQ(clusters.at(0), qMakePair(1.0, 2));
    EXPECT_EQ(clusters.at(1), qMakePair(2.0, 1));
}

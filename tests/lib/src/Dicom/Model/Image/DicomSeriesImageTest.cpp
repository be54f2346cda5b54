/*
 * Tests how an ImageTestSeries builds and caches its image series as objects arrive. A build
 * happens on the first imageSeries call and is reused until an image object with tags changes it,
 * with imageSeriesChanged announcing each change. Further cases cover insertion under the study
 * lock, where the signal waits for emitObjectAdded, and the frame of reference kept by imageInfo.
 * They also cover readers building concurrently with writer threads, and geometry and windows from
 * a pydicom MR sample.
 */
#include "../ModelFixtures.h"
#include "ImageSeriesFixtures.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ImageSeriesFixtures;
using ModelFixtures::SignalRecorder;

namespace {

GeneratedImage slice(const QString &uid, int number, const QString &frameOfReference = QStringLiteral("1.2.3.9"))
{
    GeneratedImage image(uid, number, {double(number)});
    image.frameOfReference = frameOfReference;
    image.windows = {{40, 400}};
    return image;
}

int imageCount(const std::shared_ptr<DicomTagImageSeries> &images)
{
    // Image count in SeriesOrder, or -1 when no image series was returned.
    return images ? images->imageCount(ImageSeries::SeriesOrder) : -1;
}

} // namespace

TEST(DicomSeriesImageTest, CachesTheImageSeriesUntilAnImageObjectChangesIt)
{
    auto series = std::make_shared<ImageTestSeries>("1.2.3.1");
    SignalRecorder changed(series.get(), &Series::imageSeriesChanged);
    // Two calls and one build: the result is cached even while the series is empty.
    const auto first = series->imageSeries();
    EXPECT_EQ(series->imageSeries(), first);
    EXPECT_EQ(series->builds, 1);
    EXPECT_EQ(imageCount(first), 0);

    ASSERT_TRUE(series->addObject(generatedObject(slice("a", 1))));
    EXPECT_EQ(changed.count(), 1);
    const auto second = series->imageSeries();
    // Adding a tagged image object drops the cache, so the next call builds anew.
    EXPECT_NE(second, first);
    EXPECT_EQ(imageCount(second), 1);

    // An image object without tags changes nothing until its tags arrive.
    auto late = std::make_shared<TestImageObject>("b", ctClass);
    ASSERT_TRUE(series->addObject(late));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(series->imageSeries(), second);
    // Tags set later on the tagless object trigger the change.
    ASSERT_TRUE(late->setTags(generatedTags(slice("b", 2))));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(imageCount(series->imageSeries()), 2);

    // Other objects leave the image series alone.
    const int builds = series->builds;
    // A plain Object, not an image object: its image-like tags cause neither a signal nor a
    // rebuild.
    auto document = std::make_shared<Object>("c", "1.2.840.10008.5.1.4.1.1.88.11");
    ASSERT_TRUE(series->addObject(document, generatedTags(slice("c", 3))));
    EXPECT_EQ(changed.count(), 2);
    series->imageSeries();
    EXPECT_EQ(series->builds, builds);

    // Tags that reach a tagless image object through a merge count too.
    auto merged = std::make_shared<TestImageObject>("d", ctClass);
    ASSERT_TRUE(series->addObject(merged));
    const int before = changed.count();
    // mergeObject returns the tagless object already held under uid d, which takes the merged tags
    // and counts as an image change.
    EXPECT_EQ(series->mergeObject(generatedObject(slice("d", 4))), merged);
    EXPECT_GT(changed.count(), before);
    EXPECT_EQ(imageCount(series->imageSeries()), 3);
}

TEST(DicomSeriesImageTest, InsertUnderTheStudyLockAnnouncesTheImageSeriesChange)
{
    auto study = std::make_shared<Study>("1.2.3");
    auto series = std::make_shared<ImageTestSeries>("1.2.3.1");
    ASSERT_TRUE(study->addSeries(series));
    SignalRecorder changed(series.get(), &Series::imageSeriesChanged);
    const auto object = std::make_shared<TestImageObject>("a", ctClass);
    bool seriesChanged = false;
    bool studyChanged = false;
    bool imageChanged = false;
    {
        // Under the lock insertObject only reports through the three flags; no signal is emitted.
        auto lock = lockIfAny(Study::mutex(study.get()));
        ASSERT_TRUE(study->insertObject(series, object, generatedTags(slice("a", 1)), &seriesChanged, &studyChanged,
                                        &imageChanged));
    }
    EXPECT_TRUE(imageChanged);
    EXPECT_EQ(changed.count(), 0);
    // Emitting is a separate step after the lock is released, passing the flags insertObject set.
    series->emitObjectAdded(object, study.get(), seriesChanged, studyChanged, imageChanged);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(imageCount(series->imageSeries()), 1);
}

TEST(DicomSeriesImageTest, ImageInfoKeepsTheFirstFrameOfReference)
{
    TestSupport::LogRecorder log;
    auto series = std::make_shared<ImageTestSeries>("1.2.3.1");
    ASSERT_TRUE(series->addObject(generatedObject(slice("a", 1))));
    // imageInfo gets 6 by 4 pixels and the single window from the generated tags.
    SeriesImageInfo info = series->imageInfo();
    EXPECT_EQ(info.frameOfReferenceUid, QStringLiteral("1.2.3.9"));
    EXPECT_EQ(info.metaData.size(), QSize(6, 4));
    ASSERT_EQ(info.windows.size(), 1);
    EXPECT_DOUBLE_EQ(info.windows.first().width(), 400.0);

    // A second frame of reference moves the tag down to the objects.
    ASSERT_TRUE(series->addObject(generatedObject(slice("b", 2, QStringLiteral("1.2.3.8")))));
    EXPECT_EQ(series->imageInfo().frameOfReferenceUid, QStringLiteral("1.2.3.9"));
    EXPECT_EQ(series->frameOfReferenceUid(), QStringLiteral("1.2.3.9"));
    EXPECT_FALSE(log.messages().filter("different frame of reference Uid:  instead of 1.2.3.9").isEmpty());
}

TEST(DicomSeriesImageTest, ReadersBuildTheImageSeriesWhileObjectsArrive)
{
    auto study = std::make_shared<Study>("1.2.3");
    auto series = std::make_shared<ImageTestSeries>("1.2.3.1");
    ASSERT_TRUE(study->addSeries(series));
    // Four writers add 25 objects each, numbered 1 to 100 at z 1 to 100, while two readers loop
    // until all writers are done.
    constexpr int writers = 4;
    constexpr int perWriter = 25;
    std::atomic<int> writing{writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i) {
                const int number = w * perWriter + i + 1;
                series->addObject(std::make_shared<TestImageObject>(QStringLiteral("9.%1").arg(number), ctClass),
                                  generatedTags(slice(QStringLiteral("9.%1").arg(number), number)));
            }
            // Readers stop when this reaches zero; the do-while makes each reader read at least
            // once.
            --writing;
        });
    }
    std::atomic<int> reads{0};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            do {
                const auto images = series->imageSeries();
                // Each built series is a whole one: every image it lists has metadata.
                for (const SeriesImageIndex &key : images->images())
                    EXPECT_TRUE(images->metaData(key).isValid());
                series->imageInfo();
                ++reads;
            } while (writing > 0);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_GT(reads, 0);
    // The final build holds all 100 objects, each at its own z, hence 100 Volume slices.
    EXPECT_EQ(imageCount(series->imageSeries()), writers * perWriter);
    EXPECT_EQ(series->imageSeries()->groupCount(ImageSeries::Volume), writers * perWriter);
}

TEST(DicomSeriesImageTest, SampleSeriesCarriesItsGeometryAndWindows)
{
    auto series = std::make_shared<ImageTestSeries>("1.3.6.1.4.1.5962.1.3.4.1.20040826185059.5457");
    const auto mr = sampleObject("MR_small.dcm");
    ASSERT_TRUE(mr);
    ASSERT_TRUE(series->addObject(mr));
    const SeriesImageInfo info = series->imageInfo();
    EXPECT_EQ(info.metaData.size(), QSize(64, 64));
    ASSERT_EQ(info.windows.size(), 1);
    EXPECT_DOUBLE_EQ(info.windows.first().center(), 600.0);

    const auto images = std::dynamic_pointer_cast<DicomImageSeries>(series->imageSeries());
    ASSERT_TRUE(images);
    const QVector<Window> averaged = images->layoutWindows(ImageSeries::Volume, 0);
    ASSERT_EQ(averaged.size(), 1);
    // Averaging over the single MR image leaves one preset, of width 1600.
    EXPECT_DOUBLE_EQ(averaged.first().width(), 1600.0);
    EXPECT_EQ(images->groupCount(ImageSeries::Volume), 1);
    EXPECT_DOUBLE_EQ(images->layoutMetaData(ImageSeries::Volume).origin().z, 6.6406);
}

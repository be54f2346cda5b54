/*
 * Tests how a series answers waits for an object index, and what completing a series settles:
 * completion state, volume count and thumbnail. A waiter blocks on its own thread until the object
 * at the index joins, the series is completed or aborted, or the controller is stopped. Some cases
 * build real CT slices in a temporary folder and load their tags, so that completion can group
 * them into a volume and pick the thumbnail slice.
 */
#include "StorageModel/DicomSeries.h"

#include "Dicom/BackendImplementation.h"
#include "SampleFiles.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomObject.h"
#include "StorageModel/DicomObjectFactory.h"
#include "Threading/MethodController.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace Nimbra::Storage;
using namespace std::chrono_literals;

namespace {

const QString srClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11");

// Makes a received object of a class with no special kind, numbered under the series UID.
std::shared_ptr<Tessal::Dicom::Object> plainObject(int n)
{
    return std::make_shared<DicomObject>(QStringLiteral("1.2.3.%1").arg(n), "1.2.840.10008.5.1.4.1.1.66",
                                         ObjectState(ObjectState::Received));
}

// Adds objects 1 to n in order, so they take indices 0 to n - 1.
std::shared_ptr<DicomSeries> seriesWith(int objects)
{
    const auto series = DicomSeries::create("1.2.3", -1);
    for (int i = 1; i <= objects; ++i)
        EXPECT_TRUE(series->addObject(plainObject(i)));
    return series;
}

// The waiter runs on its own thread; the result must come within the bound.
std::future<bool> waitAsync(const std::shared_ptr<DicomSeries> &series, int index,
                            Tessal::MethodController *controller)
{
    // The lambda copies the shared pointer, so the series stays alive for as long as the waiting
    // thread runs.
    return std::async(std::launch::async, [=] { return series->waitForObject(index, controller); });
}

std::shared_ptr<Tessal::Dicom::Object> loadedFile(const QString &path, const QString &uid)
{
    // Objects from files must have their tags loaded before a series can use them for volumes and
    // thumbnails.
    auto object = createDicomObjectFromFile(path, uid, "1.2.840.10008.5.1.4.1.1.2", ObjectState(ObjectState::Imported));
    Tessal::MethodController controller;
    EXPECT_TRUE(object->loadTags(&controller, "default"));
    return object;
}

} // namespace

TEST(SeriesCompletion, WaitsEndWhenTheObjectArrivesOrTheSeriesEnds)
{
    Tessal::MethodController controller;
    // Index 0 already exists, so the wait returns true without blocking.
    EXPECT_TRUE(seriesWith(1)->waitForObject(0, &controller));

    struct Case
    {
        const char *name;
        std::function<void(DicomSeries &)> end;
        bool arrived;
    };
    // Each case ends the wait on index 2 in its own way; only the third adds the object at index 2
    // before completing.
    const Case cases[] = {
        {"complete", [](DicomSeries &s) { s.markComplete(); }, false},
        {"abort", [](DicomSeries &s) { s.setAborted(true); }, false},
        {"object then complete", [](DicomSeries &s) { s.addObject(plainObject(3)); s.markComplete(); }, true},
    };
    for (const Case &c : cases) {
        const auto series = seriesWith(2);
        // Two objects fill indices 0 and 1, so a wait for index 2 must block.
        std::future<bool> waiter = waitAsync(series, 2, &controller);
        // A timeout after 100 ms shows the waiter was still blocked before the series ended.
        EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout) << c.name;
        c.end(*series);
        // The 10 second bound keeps a wait that never ends from hanging the test.
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << c.name;
        EXPECT_EQ(waiter.get(), c.arrived) << c.name;
        // The next index of an ended series answers at once.
        EXPECT_FALSE(series->waitForObject(3, &controller)) << c.name;
    }
}

TEST(SeriesCompletion, StoppingTheControllerEndsTheWaitPromptly)
{
    // Stopping the controller must end the wait on its own, without completing the series.
    const auto series = seriesWith(2);
    Tessal::MethodController controller;
    std::future<bool> waiter = waitAsync(series, 2, &controller);
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    // The wait returns false, and the series stays incomplete.
    controller.stopMethod();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_FALSE(series->isComplete());
}

TEST(SeriesCompletion, EmptySeriesDoesNotCompleteAndReportsGetNoThumbnail)
{
    // A series with no objects refuses to complete.
    const auto empty = DicomSeries::create("1.2.3", -1);
    EXPECT_FALSE(empty->complete());
    EXPECT_FALSE(empty->isComplete());

    const auto reports = DicomSeries::create("1.2.4", -1);
    // A single report object is enough to complete a series, but it gives neither a thumbnail nor
    // a volume.
    ASSERT_TRUE(reports->addObject(createDicomObject({"1.2.4.1", srClass, -1}, ObjectState(ObjectState::Imported))));
    EXPECT_TRUE(reports->complete());
    EXPECT_TRUE(reports->isComplete());
    EXPECT_TRUE(reports->thumbnail().isEmpty());
    EXPECT_EQ(reports->volumeCount(), 0);
}

// 40 axial slices make one volume; the thumbnail is the slice in the middle
// of the volume order (highest position first), rendered with its own window.
TEST(SeriesCompletion, AxialSlicesMakeOneVolumeAndAMiddleSliceThumbnail)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The helper writes 40 CT slice files, which this test loads in the order it gets them.
    const QStringList paths = StorageTest::makeCtSlices(folder.path(), 40);
    const auto series = DicomSeries::create("1.2.3", -1);
    for (int i = 0; i < paths.size(); ++i)
        ASSERT_TRUE(series->addObject(loadedFile(paths.at(i), StorageTest::ctSliceUid(i + 1))));
    // A thumbnail exists before completion, made from the first image as it joins.
    const QByteArray first = series->thumbnail();
    EXPECT_FALSE(first.isEmpty()) << "the first image gives a thumbnail as it joins";
    EXPECT_EQ(series->counts(), 40);

    // Completing sorts the slices into one volume and replaces the early thumbnail with the one
    // from the middle slice.
    ASSERT_TRUE(series->complete());
    EXPECT_EQ(series->volumeCount(), 1);
    const QByteArray thumbnail = series->thumbnail();
    const QImage image = QImage::fromData(thumbnail, "JPG");
    ASSERT_FALSE(image.isNull());
    // The thumbnail is a JPEG of 150 by 150 pixels.
    EXPECT_EQ(image.size(), QSize(150, 150));

    QByteArray expected;
    // Matching the 20th slice's own thumbnail byte for byte, and not the 21st slice's, pins down
    // which slice is chosen.
    ASSERT_TRUE(DicomSeries::makeThumbnail(series->object(StorageTest::ctSliceUid(20)), 0, expected));
    EXPECT_EQ(thumbnail, expected);
    QByteArray neighbour;
    ASSERT_TRUE(DicomSeries::makeThumbnail(series->object(StorageTest::ctSliceUid(21)), 0, neighbour));
    EXPECT_NE(thumbnail, neighbour);
}

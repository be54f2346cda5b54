/*
 * Tests how a frame's display data and the series, object and image rows are written to the
 * storage tables and read back. `storedImageData` turns one frame's display metadata into JSON;
 * the first two tests check which keys it writes and how it shortens an oversized window list. The
 * `SeriesTables` fixture builds on `StorageTreeTest` and stores one sample file through the
 * writer. Each dialect test therefore starts with one study, one series and one object, both in
 * the tables and under the storage root. Those tests then load, list, locate and remove the rows,
 * and check that a failed count-row insert fails the series write.
 */
#include "StorageDatabase/StorageTablesFixture.h"

#include "Database/DatabaseConnection.h"
#include "RecordingLog.h"
#include "SampleFiles.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/ObjectTable.h"
#include "StorageDatabase/SeriesTable.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

using StorageTest::ctStudy;
using StorageTest::ctSeries;
using StorageTest::ctObject;

// Frame 0 gets a 512x512 unsigned 16-bit image with a pixel spacing and the given windows. That
// gives `storedImageData` a size, a pixel type, a pixel size and windows to write.
std::shared_ptr<DicomImageObject> frameWith(const QVector<Tessal::Window> &windows)
{
    auto image = DicomImageObject::create("1.2.3", "1.2.840.10008.5.1.4.1.1.2", 1, ObjectState());
    ImageDisplayMetaData data;
    data.imageMetaData = Tessal::ImageMetaData(QSize(512, 512), Tessal::PixelType::Unsigned16, 1.0f, 0.0f);
    data.imageMetaData.setPixelSpacing(QSizeF(0.5, 0.5));
    data.windows = windows;
    // Frame index 0 is the frame that the tests below pass to `storedImageData`.
    image->setFrameDisplayData(0, data);
    return image;
}

} // namespace

TEST(StoredImageData, HoldsOnlyWhatIsSet)
{
    const QJsonObject data =
        QJsonDocument::fromJson(storedImageData(*frameWith({Tessal::Window(40, 400, 0)}), 0)).object();
    // `QJsonObject::keys` returns the keys sorted, so a fixed list can be compared. Only the four
    // fields that `frameWith` set appear.
    EXPECT_EQ(data.keys(), (QStringList{"pixel_size", "pixel_type", "size", "windows"}));
    const auto unset = DicomImageObject::create("1.2.4", "1.2.840.10008.5.1.4.1.1.2", 1, ObjectState());
    // An object whose frame data was never set still gives a valid JSON text, the empty object,
    // rather than an empty byte array.
    EXPECT_EQ(storedImageData(*unset, 0), QByteArray("{}"));
}

// The column holds 1024 characters; PostgreSQL and MariaDB refuse more and
// would fail the whole import.
TEST(StoredImageData, DropsTrailingWindowsUntilItFits)
{
    TestSupport::LogRecorder log;
    QVector<Tessal::Window> windows;
    // There are 100 windows with levels 1000 to 1099, which is far more JSON than 1024 characters,
    // so trimming must happen. The distinct levels show which windows survived.
    for (int i = 0; i < 100; ++i)
        windows.append(Tessal::Window(1000 + i, 2000 + i, 0));
    const QByteArray data = storedImageData(*frameWith(windows), 0);
    EXPECT_LE(data.size(), 1024);
    const QJsonArray kept = QJsonDocument::fromJson(data).object().value("windows").toArray();
    ASSERT_FALSE(kept.isEmpty());
    // The first kept window still has level 1000, so windows are dropped from the end of the list
    // and the earliest ones stay.
    EXPECT_EQ(kept.first().toObject().value("l").toDouble(), 1000);
    EXPECT_LT(kept.size(), 100);
    // Exactly one warning is logged for the whole cut, not one per dropped window.
    EXPECT_EQ(log.messages(Tessal::Log::Warning).size(), 1);
}

namespace {

class SeriesTables : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        // When the base setup skipped the test or failed fatally, nothing is stored.
        if (IsSkipped() || HasFatalFailure())
            return;
        DicomStudyList list(1);
        AddFileResult added;
        ASSERT_TRUE(list.addFile(StorageTest::ctSmallPath(), ObjectState(ObjectState::Imported), added, nullptr));
        const Result stored = Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr);
        // The result body is printed when storing fails, so the cause shows in the test output.
        ASSERT_EQ(stored.kind, Result::Ok) << stored.body.toStdString();
    }
};

} // namespace

TEST_P(SeriesTables, StoredSeriesComesBackWithItsFrameData)
{
    std::shared_ptr<DicomSeries> series;
    // The series is complete because its only object was stored.
    ASSERT_EQ(Database::loadSeriesWithImages(1, ctSeries, series).kind, Result::Ok);
    EXPECT_TRUE(series->isComplete());
    ASSERT_EQ(series->objectCount(), 1);
    const auto image = std::dynamic_pointer_cast<DicomImageObject>(series->objectAt(0));
    ASSERT_TRUE(image);
    EXPECT_TRUE(objectState(*image).isStored());
    // The frame size is rebuilt from the stored JSON, so the image carries no tags read from the
    // file.
    EXPECT_FALSE(image->hasTags()) << "frames come from the stored data, not the file";
    EXPECT_EQ(image->frameMetaData(0).size(), QSize(128, 128));

    std::shared_ptr<DicomSeries> other;
    // User 2 owns no rows, so loading is scoped by user and yields `NotFound`.
    EXPECT_EQ(Database::loadSeriesWithImages(2, ctSeries, other).kind, Result::NotFound);

    QVector<SeriesRecord> records;
    // The series record carries its object count broken down by SOP class and by object type, one
    // entry each here.
    ASSERT_EQ(Database::studySeriesRecords(1, ctStudy, &records).kind, Result::Ok);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first().objectCount, 1);
    EXPECT_EQ(records.first().sopClassCounts, (Database::SopClassCounts{{"1.2.840.10008.5.1.4.1.1.2", 1}}));
    EXPECT_EQ(records.first().objectTypeCounts, (Database::ObjectTypeCounts{{ObjectType::Image, 1}}));

    QString path;
    QString sopClass;
    // The path found is the stored copy under the storage root, which must exist.
    ASSERT_EQ(Database::findObjectFile(1, ctObject, &path, &sopClass).kind, Result::Ok);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(Database::findObjectFile(2, ctObject, &path, &sopClass).kind, Result::NotFound);

    DatabaseConnection connection;
    QSqlDatabase db = connection.database(true);
    QStringList files;
    ASSERT_EQ(Database::seriesFiles(db, 1, ctSeries, &files).kind, Result::Ok);
    EXPECT_EQ(files, QStringList{path});
    // Each image entry nests the stored frame JSON under "data", so the width is read through
    // data, size and w, giving 128.
    const QJsonArray images = Database::seriesImageList(db, 1, ctSeries);
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first().toObject().value("data").toObject().value("size").toObject().value("w").toInt(), 128);
}

TEST_P(SeriesTables, RemovingTheLastSeriesRemovesTheStudy)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    bool studyRemoved = false;
    // A study UID that does not own the series is refused with `BadRequest` and the body "invalid
    // study uid".
    const Result wrong = Database::removeSeries(db, 1, "1.2.3", ctSeries, &studyRemoved);
    EXPECT_EQ(wrong.kind, Result::BadRequest);
    EXPECT_EQ(wrong.body, QByteArray("invalid study uid"));
    ASSERT_EQ(Database::removeSeries(db, 1, ctStudy, ctSeries, &studyRemoved).kind, Result::Ok);
    // The flag is set because the removed series was the study's only one.
    EXPECT_TRUE(studyRemoved);
    ASSERT_TRUE(connection.commit());
    EXPECT_EQ(count("select count(*) from DICOM_STUDY"), 0);
    // The frame rows go too, so removing a series reaches down to its objects' images.
    EXPECT_EQ(count("select count(*) from DICOM_IMAGE"), 0);
}

// A count row that cannot be written must fail the series write, so that
// the writer rolls back instead of storing a series without its counts.
TEST_P(SeriesTables, AFailedCountRowFailsTheWrite)
{
    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    // The id of the one series row that the setup stored.
    const int seriesId = scalar("select ID from DICOM_SERIES").toInt();
    EXPECT_FALSE(Database::insertSeriesSopClasses(db, seriesId, ctSeries, {{"1.2.840.10008.5.1.4.1.1.2", 1}}));
    // The failure is also logged as an error naming the series UID.
    EXPECT_FALSE(
        log.messages(Tessal::Log::Error).filter(QStringLiteral("failed to insert series: %1 sop class").arg(ctSeries)).isEmpty());
}

// Runs every `TEST_P` of the fixture once per database dialect.
INSTANTIATE_FOR_EVERY_DIALECT(SeriesTables);

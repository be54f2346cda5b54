/*
 * Tests the data sources a study is read from. A user's stored study is read from the database; a
 * remote study is fed by a context that downloads series. StoredStudy writes three series for user
 * 1. The tests check series order, file lists from an index, and that stored data never waits.
 * They also check loading the whole study or listed series, merging into a loaded study, and
 * not-found results. The remote test uses a fake context. A waiter blocks until a received object
 * arrives, gives up once the series is complete or stored, and the source cancels its download
 * tasks when it is destroyed.
 */
#include "DataSource/DataSourceStudy.h"

#include "Errors/StorageErrors.h"
#include "SampleFiles.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageTablesFixture.h"
#include "StorageDatabase/StudyLoad.h"
#include "StorageModel/DicomObject.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"
#include "Threading/MethodController.h"

#include <QJsonObject>

#include <future>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace std::chrono_literals;

namespace {

const QString study = QStringLiteral("1.3.6.1.4.1.5962.1.2.1.20040119072730.12322");

// UIDs for series 1 to 3 differ only in the number n.
QString seriesUid(int n)
{
    return QStringLiteral("1.2.826.0.1.3680043.10.3.%1").arg(n);
}

// One study of user 1: series 1 (Series Number 3) with five objects, series
// 2 (number 1) and series 3 (number 2) with one each.
class StoredStudy : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Indexed by series. For example, series index 0 (seriesUid(1)) gets 5 objects and Series
        // Number 3.
        const int objects[] = {5, 1, 1};
        const int numbers[] = {3, 1, 2};
        DicomStudyList list(1);
        // The file counter runs across all series from 0 to 6, so every copy has its own file name
        // and SOP Instance UID.
        int file = 0;
        for (int s = 0; s < 3; ++s) {
            for (int o = 0; o < objects[s]; ++o, ++file) {
                // Each copy of the CT sample is rewritten with its series UID, Series Number, SOP
                // Instance UID and an instance number starting at 1 within its series.
                const QString path = StorageTest::modifiedCopy(
                    StorageTest::ctSmallPath(), folder.filePath(QStringLiteral("sources/%1.dcm").arg(file)),
                    {"-m", QStringLiteral("(0020,000E)=%1").arg(seriesUid(s + 1)), "-m",
                     QStringLiteral("(0020,0011)=%1").arg(numbers[s]), "-m",
                     QStringLiteral("(0008,0018)=1.2.826.0.1.3680043.10.4.%1").arg(file), "-m",
                     QStringLiteral("(0020,0013)=%1").arg(o + 1)});
                AddFileResult added;
                ASSERT_TRUE(list.addFile(path, ObjectState(ObjectState::Imported), added, nullptr));
            }
        }
        // Stored for user 1. A user 2 sees none of it.
        ASSERT_EQ(Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr).kind, Result::Ok);
    }
};

} // namespace

TEST_P(StoredStudy, UserStorageListsSeriesAndFilesWithoutWaiting)
{
    UserStorageDataSourceStudy source(DataSource(1), study);
    QStringList uids;
    ASSERT_EQ(source.seriesUids(uids).kind, Result::Ok);
    // Series are listed by Series Number: series 2 (1), series 3 (2), then series 1 (3).
    EXPECT_EQ(uids, (QStringList{seriesUid(2), seriesUid(3), seriesUid(1)}));
    EXPECT_EQ(source.requestSeries(seriesUid(1)).kind, Result::Ok);

    struct Case
    {
        int first;
        int files;
    };
    // With five objects, starting at 0 gives 5 files, at 2 gives 3, and at 5, one past the last,
    // gives none.
    for (const Case &c : {Case{0, 5}, Case{2, 3}, Case{5, 0}}) {
        QStringList files;
        ASSERT_EQ(source.objectFiles(seriesUid(1), c.first, files).kind, Result::Ok);
        EXPECT_EQ(files.size(), c.files) << c.first;
        for (const QString &file : files)
            EXPECT_TRUE(QFile::exists(file)) << file.toStdString();
    }
    Tessal::MethodController controller;
    // Stored data is complete, so asking for index 5, which does not exist, returns false at once
    // instead of blocking.
    EXPECT_FALSE(source.waitForObject(seriesUid(1), 5, &controller));

    QStringList none;
    EXPECT_EQ(UserStorageDataSourceStudy(DataSource(2), study).seriesUids(none).kind, Result::NotFound);
}

TEST_P(StoredStudy, LoadsAllOrListedSeries)
{
    std::shared_ptr<DicomStudy> loaded;
    // An empty series list loads every series of the study.
    ASSERT_EQ(Database::loadStudy(1, study, {}, loaded).kind, Result::Ok);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->seriesList().size(), 3);
    const auto first = loaded->dicomSeries(seriesUid(1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->objectCount(), 5);
    EXPECT_TRUE(objectState(*first->objectAt(0)).isStored());
    EXPECT_EQ(loaded->maxSeriesNumber(), 3);
    EXPECT_EQ(loaded->studyInfo().date, "20040119");

    // Loading again into the same study merges instead of adding twice.
    ASSERT_EQ(Database::loadStudy(1, study, {seriesUid(1)}, loaded).kind, Result::Ok);
    // The series object already held keeps its five objects, so nothing was added twice.
    EXPECT_EQ(first->objectCount(), 5);

    struct Case
    {
        int user;
        QStringList series;
        int kind;
        QByteArray body;
    };
    // One listed series loads; an unknown series gives NotFound with its UID in the body; a user
    // who does not own the study gets NotFound.
    const Case cases[] = {
        {1, {seriesUid(3)}, Result::Ok, ""},
        {1, {"9.9"}, Result::NotFound, "series 9.9 not found"},
        {2, {}, Result::NotFound, ""},
    };
    for (const Case &c : cases) {
        std::shared_ptr<DicomStudy> target;
        const Result result = Database::loadStudy(c.user, study, c.series, target);
        EXPECT_EQ(result.kind, c.kind) << c.user;
        if (!c.body.isEmpty()) {
            EXPECT_EQ(result.body, c.body);
        }
    }
    std::shared_ptr<DicomStudy> missing;
    // The error record names the study-not-found code word.
    EXPECT_EQ(errorOf(Database::loadStudy(2, study, {}, missing)), "studyNotFound");
}

INSTANTIATE_FOR_EVERY_DIALECT(StoredStudy);

namespace {

// downloadSeries hands out task 7 for a known series, and cancelTask records every id it is given.
class FakeRemoteStudy : public RemoteStudySource
{
public:
    std::shared_ptr<DicomStudy> study() const override { return m_study; }
    Result downloadSeries(const QString &uid, qint64 *taskId) override
    {
        if (!m_study->series(uid))
            return Result::notFound("no such series in the study");
        *taskId = 7;
        return Result::ok(QJsonObject{{"task", 7}});
    }
    Result cancelTask(qint64 taskId) override
    {
        cancelled.append(taskId);
        return Result();
    }

    std::shared_ptr<DicomStudy> m_study = DicomStudy::create(1, "1.2.3");
    QVector<qint64> cancelled;
};

// An object received from a remote server that has no file.
std::shared_ptr<Tessal::Dicom::Object> received(int n)
{
    return std::make_shared<DicomObject>(QStringLiteral("1.2.3.4.%1").arg(n), "1.2.840.10008.5.1.4.1.1.66",
                                         ObjectState(ObjectState::Remote | ObjectState::Received));
}

} // namespace

TEST(RemoteDataSourceStudy, WaitsForObjectsOnTheirWayAndCancelsItsDownloads)
{
    const auto context = std::make_shared<FakeRemoteStudy>();
    const auto series = std::dynamic_pointer_cast<DicomSeries>(context->m_study->findOrCreateSeries("1.2.3.4"));
    ASSERT_TRUE(series->addObject(received(1)));
    {
        RemoteDataSourceStudy source(DataSource("remote", 5), "1.2.3", context);
        QStringList uids;
        ASSERT_EQ(source.seriesUids(uids).kind, Result::Ok);
        EXPECT_EQ(uids, QStringList{"1.2.3.4"});
        // Requesting the known series starts task 7. The unknown one fails and starts nothing.
        EXPECT_EQ(source.requestSeries("1.2.3.4").kind, Result::Ok);
        EXPECT_EQ(source.requestSeries("9.9").kind, Result::NotFound);

        QStringList files;
        ASSERT_EQ(source.objectFiles("1.2.3.4", 0, files).kind, Result::Ok);
        // The one received object has no file yet, so its listed path is empty.
        EXPECT_EQ(files, QStringList{QString()}) << "an object without a file gives an empty path";
        EXPECT_EQ(source.objectFiles("9.9", 0, files).kind, Result::NotFound);

        Tessal::MethodController controller;
        // Index 1 does not exist yet, so the wait blocks. It is still pending after 100 ms and
        // ends once a second object is added.
        std::future<bool> waiter =
            std::async(std::launch::async, [&] { return source.waitForObject("1.2.3.4", 1, &controller); });
        EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
        ASSERT_TRUE(series->addObject(received(2)));
        ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(waiter.get());

        series->markComplete();
        // Once the series is complete, index 2 can never arrive, so the wait returns false.
        EXPECT_FALSE(source.waitForObject("1.2.3.4", 2, &controller));
        series->setStored(true);
        EXPECT_FALSE(source.waitForObject("1.2.3.4", 0, &controller)) << "everything is stored";
        EXPECT_FALSE(source.waitForObject("9.9", 0, &controller));
    }
    // Destroying the source cancelled task 7 exactly once, because only one series request
    // succeeded.
    EXPECT_EQ(context->cancelled, QVector<qint64>{7});
}

/*
 * Exercises the import routes end to end for single files and archives. Each test creates an
 * import with createImport, posts bytes to "/import" through upload, then finishes or closes the
 * import. It then checks the replies, the import's temporary files, the DICOM_OBJECT rows and the
 * events the RecordingEventHandler recorded. Every request names session 1 through importQuery,
 * and the suite runs once for each Dialect it is given, here SQLite.
 */
#include "Import/ImportFixture.h"

#include "Contexts/RecordingEventHandler.h"
#include "Database/WriteTransaction.h"
#include "Dicom/Model/TagQuery.h"
#include "Import/ImportContext.h"
#include "StorageModel/DicomStudy.h"
#include "SampleFiles.h"
#include "Settings/StorageSettings.h"
#include "Sessions/StorageRoleFixture.h"
#include "StorageModel/DicomSeries.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace Nimbra;
using namespace Nimbra::Storage;
using Nimbra::Storage::Testing::storageRequest;
using ImportTest::json;

namespace {

class ImportContextTest : public ImportTestBase
{
protected:
    // Posts the body as one DICOM file; type dicom, cdPosition 0 and an empty password go with
    // every single-file upload, followed by the import's id and session.
    Testing::StorageReply upload(qint64 importId, const QByteArray &body)
    {
        return storageRequest("/import", QStringLiteral("type=dicom&cdPosition=0&password=&%1").arg(importQuery(importId)),
                              body);
    }

    // Lists the regular files in the import's temp folder, sorted by name; the import must still
    // be registered, since the result of find is used directly.
    QStringList tempFiles(qint64 importId) const
    {
        return QDir(ImportContext::find(importId)->tempFolderPath()).entryList(QDir::Files, QDir::Name);
    }

    // Collects the events posted to event queues, which tests read per queue id with contentsFor.
    Testing::RecordingEventHandler events;
};

TEST_P(ImportContextTest, SingleFilesAreParsedAtOnceAndStoredOnFinish)
{
    createImport(42, 20);
    const auto import = ImportContext::find(42);
    ASSERT_TRUE(import);
    const QFileInfo folder(import->tempFolderPath());
    // The folder name carries the import id padded to ten digits, so 42 gives import_0000000042,
    // then an underscore and more digits.
    EXPECT_TRUE(QRegularExpression("^import_0000000042_\\d+$").match(folder.fileName()).hasMatch())
        << folder.fileName().toStdString();
    // The temp folder lies directly in the storage root's tmp folder.
    EXPECT_EQ(QDir::cleanPath(folder.absolutePath()), QDir::cleanPath(storageRoot + "/tmp"));

    const auto accepted = upload(42, TestSupport::readFile(StorageTest::ctSmallPath()));
    ASSERT_EQ(accepted.status, 201) << accepted.body.toStdString();
    const QJsonObject change = json(accepted.body);
    EXPECT_TRUE(change.value("study").toObject().value("created").toBool());
    EXPECT_EQ(change.value("series").toArray().size(), 1);
    EXPECT_TRUE(change.value("series").toArray().first().toObject().value("created").toBool());
    EXPECT_EQ(change.value("series").toArray().first().toObject().value("modality"), "CT");

    // A body that is not DICOM is refused with status 200 and an error object rather than an HTTP
    // error, and it leaves no temp file behind: only "1" from the accepted upload remains.
    const auto refused = upload(42, "not DICOM at all");
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(json(refused.body), json(R"({"error": "invalid dicom file"})"));
    EXPECT_EQ(tempFiles(42), QStringList{"1"});

    const auto finished = storageRequest("/import/finish", importQuery(42));
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    // The finish reply is a JSON array, here with one entry after one accepted file.
    EXPECT_EQ(QJsonDocument::fromJson(finished.body).array().size(), 1);
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT where USER_ID=1"), 1);
    EXPECT_TRUE(import->isFinished());
    // The last event on queue 20 announces that the import is finished.
    EXPECT_EQ(events.contentsFor(20).last(), json(R"({"finished": true})"));

    // After finishing, both a second finish and further uploads get the same text, the upload with
    // status 400, and the temp folder gains no file.
    EXPECT_EQ(storageRequest("/import/finish", importQuery(42)).body, "import already finished");
    const auto late = upload(42, TestSupport::readFile(StorageTest::mrSmallPath()));
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.body, "import already finished");
    EXPECT_EQ(tempFiles(42), QStringList{"1"});
}

TEST_P(ImportContextTest, ImportedImagesKeepTheRangeTheirPixelsGive)
{
    // Queue id -1 attaches no event queue, because createImport adds one only for ids of 1 and up.
    createImport(7, -1);
    for (const QString &path : {StorageTest::mrSmallPath(), StorageTest::ctSmallPath()})
        ASSERT_EQ(upload(7, TestSupport::readFile(path)).status, 201);
    const auto finished = storageRequest("/import/finish", importQuery(7));
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    expectSampleFramesStoredWithComputedRanges();
}

TEST_P(ImportContextTest, FinishingAnEmptyImportLeavesItOpen)
{
    createImport(5, -1);
    const auto reply = storageRequest("/import/finish", importQuery(5));
    // Finishing with nothing uploaded fails with 400, leaves the import unfinished and sends no
    // event at all.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "no files imported so far");
    EXPECT_FALSE(ImportContext::find(5)->isFinished());
    EXPECT_TRUE(events.envelopes().isEmpty());
}

// The free-space reserve guards single files as it guards archives.
TEST_P(ImportContextTest, SingleFilesRespectTheFreeSpaceReserve)
{
    // A reserve of 2^60 bytes exceeds any real free space, so writing even a small upload fails
    // with 500 and no temp file is left.
    ASSERT_TRUE(readConfiguration(json(R"({"storage_free_space_reserve": 1152921504606846976})"), QDir(storageRoot)));
    createImport(5, -1);
    const auto reply = upload(5, TestSupport::readFile(StorageTest::ctSmallPath()));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "unable to write file data");
    EXPECT_TRUE(tempFiles(5).isEmpty());
}

// Uploaded files, archives and extracted entries share one numbering.
TEST_P(ImportContextTest, TemporaryFilesShareOneNumbering)
{
    createImport(5, -1);
    EXPECT_EQ(upload(5, TestSupport::readFile(StorageTest::ctSmallPath())).status, 201);
    EXPECT_EQ(upload(5, TestSupport::readFile(StorageTest::mrSmallPath())).status, 201);
    // The zip is uploaded central directory first, with cdPosition giving where that directory
    // started in the archive as built.
    const QByteArray zip = ImportTest::makeZip({ImportTest::sampleFolder() + "/rtplan.dcm"});
    const auto reply = storageRequest(
        "/import",
        QStringLiteral("type=zip&password=&cdPosition=%1&%2").arg(ImportTest::centralDirectoryOffset(zip)).arg(importQuery(5)),
        ImportTest::centralDirectoryFirst(zip));
    // For an archive the reply counts the extracted files instead of describing study changes.
    EXPECT_EQ(json(reply.body), json(R"({"filesImported": 1})"));
    // "3" was the archive, gone with its thread.
    EXPECT_EQ(tempFiles(5), (QStringList{"1", "2", "4"}));

    // The path is read before closing because find returns nothing once the import is closed.
    const QString folder = ImportContext::find(5)->tempFolderPath();
    // Closing removes the import from the registry and deletes its temp folder.
    EXPECT_EQ(storageRequest("/import/close", importQuery(5)).status, 200);
    EXPECT_FALSE(ImportContext::find(5));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A series of more than 10 files is completed (counts, thumbnail) as soon
// as the import moves on to another series.
TEST_P(ImportContextTest, LongSeriesAreCompletedWhenTheImportMovesOn)
{
    // Twelve CT slices of one series, written into the fixture's folder.
    const QStringList slices = StorageTest::makeCtSlices(folder.filePath("slices"), 12);
    const struct
    {
        int files;
        bool completed;
    } cases[] = {{12, true}, {11, true}, {10, false}, {2, false}};
    qint64 id = 50;
    for (const auto &c : cases) {
        // Each case takes a fresh import id, 51 to 54, so series from earlier cases cannot count.
        createImport(++id, -1);
        const auto import = ImportContext::find(id);
        for (int i = 0; i < c.files; ++i)
            ASSERT_EQ(upload(id, TestSupport::readFile(slices.at(i))).status, 201);
        // The first study found and its first series, with -1 passed where a queue id goes.
        const QString studyUid = import->findStudies(Tessal::Dicom::TagQuery()).value(0)->uid();
        const auto series = import->findStudySeries(studyUid, -1).value(0);
        ASSERT_TRUE(series);
        // While the import stays on this series the series is never complete, whatever its count.
        EXPECT_FALSE(series->isComplete()) << c.files;
        ASSERT_EQ(upload(id, TestSupport::readFile(StorageTest::mrSmallPath())).status, 201);
        EXPECT_EQ(series->isComplete(), c.completed) << c.files;
    }
}

// A store that keeps meeting concurrent writers is run again until the
// import is stored; the user never hears of the contention.
TEST_P(ImportContextTest, ConflictsAtFinishAreRunAgainUntilTheImportIsStored)
{
    createImport(60, -1);
    ASSERT_EQ(upload(60, TestSupport::readFile(StorageTest::ctSmallPath())).status, 201);
    // The conflicts outlast one full round of maxAttempts by four, so finishing has to start the
    // store over beyond a single transaction's retries.
    int conflictsLeft = WriteTransaction::maxAttempts + 4;
    // Each call reports a conflict while the counter is still positive and counts down, so a value
    // below zero means every injected conflict was used up.
    WriteTransaction::setFailureInjection([&conflictsLeft] { return conflictsLeft-- > 0; });
    const auto finished = storageRequest("/import/finish", importQuery(60));
    // Cleared right after the finish, so the checks that follow write without conflicts.
    WriteTransaction::setFailureInjection({});
    EXPECT_EQ(finished.status, 200) << finished.body.toStdString();
    EXPECT_LT(conflictsLeft, 0);
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT where USER_ID=1"), 1);
    // Contention that was retried must not show up as a logged error.
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join("\n").toStdString();
}

// The test name suffix is the dialect's name, here "SQLite".
INSTANTIATE_TEST_SUITE_P(Sqlite, ImportContextTest, ::testing::Values(Dialect{"SQLite", Nimbra::DatabaseType::Sqlite}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

} // namespace

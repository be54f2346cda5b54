/*
 * Drives the storage role's zip import from end to end. Archives are built from sample DICOM files
 * plus notes.txt and no_meta.dcm, reordered so the central directory comes first, and posted to
 * /import. They are posted either in process through storageRequest or over a LoopbackListener
 * socket by a SlowClient that sends in paced pieces. Each test first calls createImport with an
 * import id and an event queue id (-1 for none), then checks the reply, the events recorded for
 * that queue and, after /import/finish, the study rows and stored files. The tests expect the 52
 * entries of sampleZip to give 50 imported objects and 2 skipped files. Only the SQLite dialect
 * runs this suite.
 */
#include "Import/ImportFixture.h"

#include "Api/StorageRequestProcessor.h"
#include "Contexts/RecordingEventHandler.h"
#include "EventQueue/EventQueueRoutes.h"
#include "Dicom/Model/TagQuery.h"
#include "Import/ImportContext.h"
#include "StorageModel/DicomStudy.h"
#include "LoopbackListener.h"
#include "Sessions/StorageRoleFixture.h"
#include "Settings/StorageSettings.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>

using namespace Nimbra;
using namespace Nimbra::Storage;
using Nimbra::Storage::Testing::storageRequest;
using ImportTest::json;

namespace {

// Counts regular files in folder and every subfolder below it; the tests subtract the count of the
// tmp subtree from that of the storage root to get the stored files alone.
int filesBelow(const QString &folder)
{
    int count = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

// Fixture shared by every zip test: on top of ImportTestBase it holds one archive per test and two
// ways to send it, in process through postZip or over a socket with the head built by
// zipRequestHead.
class ImportZipTest : public ImportTestBase
{
protected:
    void SetUp() override
    {
        ImportTestBase::SetUp();
        // A skipped or fatally failed base setup leaves no usable folder, so building the archive
        // here would only add failures.
        if (IsSkipped() || HasFatalFailure())
            return;
        // A text file goes into the archive next to the DICOM files; with no_meta.dcm it makes two
        // entries beyond the series, matching the two skipped files the tests expect.
        const QString text = folder.filePath("notes.txt");
        TestSupport::writeFile(text, "not a DICOM file\n");
        sampleZip = ImportTest::makeZip(ImportTest::tinyAlphaSeries()
                                        << text << ImportTest::sampleFolder() + "/no_meta.dcm");
        // An empty result means the archive could not be built; every test depends on it, so setup
        // stops here.
        ASSERT_FALSE(sampleZip.isEmpty());
    }

    // In process, the body in memory, as the control role forwards it.
    Testing::StorageReply postZip(qint64 importId, const QByteArray &zip, const QString &extra = QString())
    {
        // cdPosition carries the central directory's offset in the archive as built, while the
        // body sent is the reordered one from centralDirectoryFirst.
        const qint64 cd = ImportTest::centralDirectoryOffset(zip);
        // extra is joined to importQuery with no separator, so a caller passing more parameters
        // must start them with '&'; the password parameter is always sent, empty.
        return storageRequest("/import",
                              QStringLiteral("type=zip&cdPosition=%1&password=&%2%3").arg(cd).arg(importQuery(importId), extra),
                              ImportTest::centralDirectoryFirst(zip));
    }

    // The request line and headers of an archive upload over a socket.
    QByteArray zipRequestHead(qint64 importId, qint64 cdPosition, qint64 contentLength) const
    {
        // Content-Length is whatever the caller passes; the broken-body test announces the full
        // body and then sends less of it.
        return QStringLiteral("POST /import?type=zip&cdPosition=%1&password=&%2 HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\nContent-Length: %3\r\n\r\n")
            .arg(cdPosition)
            .arg(importQuery(importId))
            .arg(contentLength)
            .toLatin1();
    }

    // Built anew by every SetUp from the tiny alpha series, notes.txt and no_meta.dcm.
    QByteArray sampleZip;
};

// A browser's upload over a socket, in small pieces with pauses: every entry
// is taken out once its bytes are on disk, the events reach the page's queue
// through the control role, and finishing stores the study for the user.
TEST_P(ImportZipTest, SlowUploadOverASocketImportsEveryFileAndStoresTheStudy)
{
    // The event queues run for the whole inner block; the probe, listener and client are destroyed
    // at its closing brace, before the queues stop.
    Control::startEventQueues();
    {
        // The probe watches queue 20, the same queue id createImport gives the import below, so
        // the import's events land here.
        ImportTest::ControlQueueProbe queue(20);
        createImport(5, 20);
        TestSupport::LoopbackListener listener(&StorageRequestProcessor::dispatch);
        const QByteArray body = ImportTest::centralDirectoryFirst(sampleZip);
        const QByteArray head = zipRequestHead(5, ImportTest::centralDirectoryOffset(sampleZip), body.size());
        // Pieces with 5 ms pauses between them let entries be taken out while later ones are still
        // arriving.
        ImportTest::SlowClient client(listener.serverPort(), head, body, std::chrono::milliseconds(5));
        ASSERT_TRUE(listener.accept());
        // A 202 means the upload was taken while the import itself goes on; the completion is
        // therefore awaited on the queue next.
        const QByteArray reply = client.reply();
        EXPECT_TRUE(reply.startsWith("HTTP/1.1 202")) << reply.toStdString();

        // Only the completion event shows that every entry was handled; messages read before it
        // could still lack the final counters.
        ASSERT_TRUE(queue.waitForContent("zipFileImportComplete"));
        const QList<QJsonObject> messages = queue.messages();
        ASSERT_GE(messages.size(), 3);
        // 52 entries are announced and 50 + 2 are accounted for at the end: the series' 50 files
        // are imported and the archive's two extra files are skipped.
        EXPECT_EQ(messages.first().value("content").toObject(), json(R"({"zipFileImportStarted": {"files": 52}})"));
        EXPECT_EQ(messages.last().value("content").toObject(),
                  json(R"({"zipFileImportComplete": {"filesImported": 50, "filesSkipped": 2}})"));
        EXPECT_EQ(messages.first().value("source").toObject(), json(R"({"id": 5, "type": "receiver"})"));
        // The study arrives as it grows, created once.
        int created = 0;
        // Adds one for each message whose content.study.created is true; a missing key reads as
        // false, so messages without a study add zero.
        for (const QJsonObject &message : messages)
            created += message.value("content").toObject().value("study").toObject().value("created").toBool();
        EXPECT_EQ(created, 1);

        // Finishing answers with a JSON array of the studies the import produced, each flagged new
        // and listing its series.
        const auto finished = storageRequest("/import/finish", importQuery(5));
        ASSERT_EQ(finished.status, 200) << finished.body.toStdString() << log.messages().join("\n").toStdString();
        const QJsonArray studies = QJsonDocument::fromJson(finished.body).array();
        ASSERT_EQ(studies.size(), 1);
        const QJsonObject study = studies.first().toObject();
        EXPECT_TRUE(study.value("new").toBool());
        ASSERT_EQ(study.value("series").toArray().size(), 1);
        EXPECT_TRUE(study.value("series").toArray().first().toObject().value("new").toBool());
        EXPECT_EQ(study.value("series").toArray().first().toObject().value("objectCount").toInt(), 50);
        // The finished event reaches the page's queue on its own, so it is awaited after the
        // reply.
        ASSERT_TRUE(queue.waitForContent("finished"));

        EXPECT_EQ(count("select count(*) from DICOM_STUDY where USER_ID=1"), 1);
        EXPECT_EQ(count("select count(*) from DICOM_OBJECT where USER_ID=1"), 50);
        // Stored files are those under the storage root outside tmp; 50 means one file per
        // imported object and none for the skipped entries.
        EXPECT_EQ(filesBelow(storageRoot) - filesBelow(storageRoot + "/tmp"), 50);
        EXPECT_EQ(storageRequest("/import/close", importQuery(5)).status, 200);
    }
    Control::stopEventQueues();
    // Once the import is closed and the queues are stopped, nothing of the upload may remain in
    // tmp.
    EXPECT_EQ(filesBelow(storageRoot + "/tmp"), 0);
}

// A body that breaks off: what arrived complete stays imported.
TEST_P(ImportZipTest, ABodyThatBreaksOffIsRefusedAndKeepsWhatArrived)
{
    // Records the events sent, so contentsFor(20) gives the contents addressed to queue 20.
    Testing::RecordingEventHandler events;
    createImport(5, 20);
    TestSupport::LoopbackListener listener(&StorageRequestProcessor::dispatch);
    const QByteArray body = ImportTest::centralDirectoryFirst(sampleZip);
    const qint64 cd = ImportTest::centralDirectoryOffset(sampleZip);
    // Since the body starts with the central directory, that directory is body.size() - cd bytes
    // long; the client below sends it whole plus 3000 bytes of entries. For a 60000-byte archive
    // with cd at 52000, that is 8000 + 3000 = 11000 bytes while Content-Length still announces
    // 60000.
    const QByteArray head = zipRequestHead(5, cd, body.size());
    // The central directory and the first few entries.
    ImportTest::SlowClient client(listener.serverPort(), head, body.left(int(body.size() - cd + 3000)),
                                  std::chrono::milliseconds(1), true);
    ASSERT_TRUE(listener.accept());
    // The reply's status is not checked; the refusal is looked for among the events below.
    client.reply();

    // The request's thread notices the end of the body on its own time.
    const QJsonObject broken = json(R"({"error": "zipArchiveProcessingError", "message": "failed to read request body"})");
    // Polls at most 1000 times with 10 ms sleeps, about ten seconds, until the refusal shows up
    // for queue 20.
    for (int round = 0; round < 1000 && !events.contentsFor(20).contains(broken); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto import = ImportContext::find(5);
    ASSERT_TRUE(import);
    import->stopImportThread();
    const QList<QJsonObject> contents = events.contentsFor(20);
    EXPECT_TRUE(contents.contains(broken));
    // The request's refusal and the thread's completion race each other.
    const auto completion = std::find_if(contents.crbegin(), contents.crend(), [](const QJsonObject &content) {
        return content.contains("zipFileImportComplete");
    });
    ASSERT_NE(completion, contents.crend());
    const QJsonObject complete = completion->value("zipFileImportComplete").toObject();
    // A completion after a broken body carries canceled set to true.
    EXPECT_TRUE(complete.value("canceled").toBool());
    // The thread may be stopped before it reached every entry that arrived;
    // whatever it took out stays in the import.
    const int imported = complete.value("filesImported").toInt();
    // Fewer than all 50 are imported, since only 3000 bytes of entries were sent.
    EXPECT_LT(imported, 50);
    int objects = 0;
    // Sums object counts over the studies findStudies returns for a default TagQuery; counts fills
    // only its middle pointer, and the other two are passed as null.
    for (const auto &study : import->findStudies(Tessal::Dicom::TagQuery())) {
        int studyObjects = 0;
        study->counts(nullptr, &studyObjects, nullptr);
        objects += studyObjects;
    }
    // What the thread reported as imported must be exactly what the import's studies hold.
    EXPECT_EQ(objects, imported);
}

// Finishing while the archive still arrives waits for the import thread,
// so nothing that was answered 202 is lost.
TEST_P(ImportZipTest, FinishWaitsForARunningZipImport)
{
    Testing::RecordingEventHandler events;
    createImport(5, 20);
    TestSupport::LoopbackListener listener(&StorageRequestProcessor::dispatch);
    const QByteArray body = ImportTest::centralDirectoryFirst(sampleZip);
    const QByteArray head = zipRequestHead(5, ImportTest::centralDirectoryOffset(sampleZip), body.size());
    // Pauses of 30 ms stretch the upload so that /import/finish below arrives while entries are
    // still being sent.
    ImportTest::SlowClient client(listener.serverPort(), head, body, std::chrono::milliseconds(30));
    ASSERT_TRUE(listener.accept());
    const QJsonObject started = json(R"({"zipFileImportStarted": {"files": 52}})");
    // Waits up to about ten seconds for the started event, so the import thread is known to run
    // before finishing.
    for (int round = 0; round < 1000 && !events.contentsFor(20).contains(started); ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Finish returns only once the running import has taken out all 50 objects, as the object
    // count checked next shows.
    const auto finished = storageRequest("/import/finish", importQuery(5));
    ASSERT_EQ(finished.status, 200) << finished.body.toStdString();
    const QJsonArray studies = QJsonDocument::fromJson(finished.body).array();
    ASSERT_EQ(studies.size(), 1);
    EXPECT_EQ(studies.first().toObject().value("series").toArray().first().toObject().value("objectCount").toInt(), 50);
    // The upload itself still gets its 202, read only now that finish has returned.
    EXPECT_TRUE(client.reply().startsWith("HTTP/1.1 202"));
    const QList<QJsonObject> contents = events.contentsFor(20);
    // The finished event comes last, after the zip completion recorded before it.
    EXPECT_EQ(contents.last(), json(R"({"finished": true})"));
    EXPECT_TRUE(contents.contains(json(R"({"zipFileImportComplete": {"filesImported": 50, "filesSkipped": 2}})")));
}

// With -1 as the queue, no event is recorded and the counters come back in the reply body with
// status 200.
TEST_P(ImportZipTest, WithoutEventQueueTheReplyCarriesTheCounters)
{
    Testing::RecordingEventHandler events;
    createImport(6, -1);
    const auto reply = postZip(6, sampleZip);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(json(reply.body), json(R"({"filesImported": 50, "filesSkipped": 2})"));
    EXPECT_TRUE(events.envelopes().isEmpty());
}

TEST_P(ImportZipTest, ArchivesThatCannotBeReadAreRefusedWithTheirCodeWord)
{
    Testing::RecordingEventHandler events;
    createImport(5, 20);
    const QString folderOnly = folder.filePath("folders.zip");
    // python3's zipfile writes an archive holding only the directory entries a/ and a/b/, which
    // the import must call empty.
    QProcess::execute("python3", {"-c",
                                  "import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    z.writestr('a/', '')\n    z.writestr('a/b/', '')\n",
                                  folderOnly});
    const QByteArray folders = TestSupport::readFile(folderOnly);
    const QString secret = folder.filePath("secret.zip");
    QProcess zip;
    zip.setWorkingDirectory(ImportTest::sampleFolder());
    // zip -j stores the file without its folder path, -P pass encrypts it with that password, and
    // -q silences the tool.
    zip.start("zip", {"-q", "-j", "-P", "pass", secret, ImportTest::sampleFolder() + "/CT_small.dcm"});
    ASSERT_TRUE(zip.waitForFinished(30000));
    const QByteArray encrypted = TestSupport::readFile(secret);
    ASSERT_FALSE(encrypted.isEmpty());

    // A cdPosition equal to the archive size points past its last byte, so the first case is
    // refused like a negative one.
    const qint64 size = sampleZip.size();
    // Each case sends its own query and body to import 5 and expects a status and an error body;
    // the same JSON must be the one event for queue 20.
    const struct
    {
        const char *name;
        QString query;
        QByteArray body;
        int status;
        const char *error;
    } cases[] = {
        {"cd at the end", QStringLiteral("cdPosition=%1").arg(size), sampleZip, 400,
         R"({"error": "zipArchiveProcessingError", "message": "invalid zip file CD position"})"},
        {"negative cd", "cdPosition=-1", sampleZip, 400,
         R"({"error": "zipArchiveProcessingError", "message": "invalid zip file CD position"})"},
        {"not a zip", "cdPosition=10", QByteArray(400, 'x'), 400, R"({"error": "invalidZipArchive"})"},
        {"only folders", QStringLiteral("cdPosition=%1").arg(ImportTest::centralDirectoryOffset(folders)),
         ImportTest::centralDirectoryFirst(folders), 400, R"({"error": "emptyZipArchive"})"},
        {"encrypted without password",
         QStringLiteral("cdPosition=%1").arg(ImportTest::centralDirectoryOffset(encrypted)),
         ImportTest::centralDirectoryFirst(encrypted), 400, R"({"error": "archivePasswordRequired"})"},
    };
    for (const auto &c : cases) {
        // Cleared per case so that contentsFor(20) holds just this case's event, which must be
        // exactly one.
        events.clear();
        const auto reply =
            storageRequest("/import", QStringLiteral("type=zip&password=&%1&%2").arg(c.query, importQuery(5)), c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(json(reply.body), json(c.error)) << c.name;
        // The page hears of it too.
        EXPECT_EQ(events.contentsFor(20), QList<QJsonObject>{json(c.error)}) << c.name;
    }

    // A wrong password stops at the first encrypted entry.
    createImport(6, -1);
    // Import 6 has no event queue, so a wrong password shows in the reply body: status 200,
    // nothing imported and one read error named invalidArchivePassword.
    const auto wrong = storageRequest("/import",
                                      QStringLiteral("type=zip&password=nope&cdPosition=%1&%2")
                                          .arg(ImportTest::centralDirectoryOffset(encrypted))
                                          .arg(importQuery(6)),
                                      ImportTest::centralDirectoryFirst(encrypted));
    EXPECT_EQ(wrong.status, 200);
    EXPECT_EQ(json(wrong.body), json(R"({"filesImported": 0, "readErrors": 1, "error": "invalidArchivePassword"})"));
    // The same import then takes the right password and imports the archive's one file, so a
    // failed attempt does not block a later one.
    const auto right = storageRequest("/import",
                                      QStringLiteral("type=zip&password=pass&cdPosition=%1&%2")
                                          .arg(ImportTest::centralDirectoryOffset(encrypted))
                                          .arg(importQuery(6)),
                                      ImportTest::centralDirectoryFirst(encrypted));
    EXPECT_EQ(json(right.body), json(R"({"filesImported": 1})"));
}

// A small archive must not fill the storage volume: entries past a cap are
// write errors, and an archive that would cross the free-space reserve is
// refused before a byte of it is written.
TEST_P(ImportZipTest, ExtractionCapsAndTheFreeSpaceReserve)
{
    // Each case starts from reset settings, applies its own keys and posts sampleZip to a fresh
    // import, expecting the counters or the refusal in the reply.
    const struct
    {
        const char *name;
        const char *settings;
        int status;
        const char *reply;
    } cases[] = {
        {"entry cap", R"({"max_extracted_entry_size": 700})", 200,
         R"({"filesImported": 0, "filesSkipped": 2, "writeErrors": 50})"},
        {"import cap", R"({"max_extracted_import_size": 7400})", 200,
         R"({"filesImported": 10, "filesSkipped": 2, "writeErrors": 40})"},
        {"reserve", R"({"storage_free_space_reserve": 1152921504606846976})", 500,
         R"({"error": "zipArchiveProcessingError", "message": "unable to write zip CD data"})"},
        {"unlimited", R"({"max_extracted_entry_size": "unlimited", "storage_free_space_reserve": 0})", 200,
         R"({"filesImported": 50, "filesSkipped": 2})"},
    };
    // ++id gives imports 31 to 34, a new one per case, so no case sees another's objects.
    qint64 id = 30;
    for (const auto &c : cases) {
        resetStorageSettings();
        // resetStorageSettings drops the previous case's keys; the storage folder is then read
        // again so that the import writes under storageRoot.
        ASSERT_TRUE(readConfiguration(json(c.settings), QDir(storageRoot)));
        ASSERT_TRUE(readConfiguration(QJsonObject{{"storage", storageRoot}}, QDir(storageRoot)));
        createImport(++id, -1);
        const auto reply = postZip(id, sampleZip);
        // A 700-byte entry cap turns all 50 entries into write errors, so each is over 700 bytes.
        // The 7400-byte import cap still lets 10 in: with equal sizes s, 10s ≤ 7400 < 11s and s >
        // 700 put s between 701 and 740. The skipped two stay skipped in both cases.
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(json(reply.body), json(c.reply)) << c.name << " " << reply.body.toStdString();
    }
}

// Only the SQLite dialect is instantiated; the test name suffix is the Dialect's name.
INSTANTIATE_TEST_SUITE_P(Sqlite, ImportZipTest, ::testing::Values(Dialect{"SQLite", Nimbra::DatabaseType::Sqlite}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

} // namespace

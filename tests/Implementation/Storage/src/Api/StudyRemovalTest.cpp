/*
 * Tests the /remove/study route against every database dialect, with study folders laid out by
 * hand in a temporary storage root. SetUp points storage at that root, registers the storage role
 * and opens session 10 for user 1. TearDown unregisters the role only if SetUp got that far. One
 * test checks that removing a study deletes its rows and folder, and that a repeat or another
 * user's session gets 404. The other checks that rows whose UID or folder does not name their own
 * study folder are deleted while those folders stay on disk.
 */
#include "Sessions/StorageRoleFixture.h"
#include "StorageDatabase/StorageTablesFixture.h"

#include "RecordingLog.h"
#include "Settings/StorageSettings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Testing;

namespace {

class StudyRemoval : public StorageTablesTest
{
protected:
    void SetUp() override
    {
        StorageTablesTest::SetUp();
        // The base SetUp may skip this dialect or fail, and going on would use tables that were
        // never made.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(root.isValid() && outside.isValid());
        ASSERT_TRUE(readConfiguration(QJsonObject{{"storage", root.path()}}, QDir(root.path())));
        registerStorageRole();
        // Set only after registration, so TearDown never unregisters a role that was not
        // registered.
        registered = true;
        ASSERT_EQ(storageRequest("/session/create", "id=10&user=1", "{}").status, 201);
    }

    void TearDown() override
    {
        if (registered)
            unregisterStorageRole();
        resetStorageSettings();
        StorageTablesTest::TearDown();
    }

    // A stored study of user 1 under 2024/3/7/1/<uid> with one file in it.
    QString storeStudy(const QString &uid)
    {
        insertStudy(sampleStudy(uid));
        const QString folder = root.filePath("2024/3/7/1/" + uid);
        EXPECT_TRUE(QDir().mkpath(folder + "/1.2.9"));
        QFile file(folder + "/1.2.9/1.2.9.1");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return folder;
    }

    int studyRows() { return count("select count(*) from DICOM_STUDY"); }

    QTemporaryDir root;
    QTemporaryDir outside;
    bool registered = false;
};

TEST_P(StudyRemoval, RemovesTheRowsAndTheFolder)
{
    // Two studies, so that removing one can be shown to leave the other's folder and file alone.
    const QString kept = storeStudy("1.2.3.1");
    const QString removed = storeStudy("1.2.3.2");
    const StorageReply reply = storageRequest("/remove/study", "session=10&study=1.2.3.2");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(studyRows(), 1);
    EXPECT_FALSE(QFileInfo::exists(removed));
    EXPECT_TRUE(QFileInfo::exists(kept + "/1.2.9/1.2.9.1"));

    const StorageReply again = storageRequest("/remove/study", "session=10&study=1.2.3.2");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(QJsonDocument::fromJson(again.body).object().value("error").toString(), "studyNotFound");
    // Only the session's user's studies are found.
    ASSERT_EQ(storageRequest("/session/create", "id=11&user=2", "{}").status, 201);
    // User 2's session does not see user 1's study, so nothing is removed and the folder stays.
    EXPECT_EQ(storageRequest("/remove/study", "session=11&study=1.2.3.1").status, 404);
    EXPECT_EQ(studyRows(), 1);
    EXPECT_TRUE(QFileInfo::exists(kept));
}

// Rows whose UID or folder does not name its own study folder go, their
// folders stay.
TEST_P(StudyRemoval, KeepsFoldersThatAreNotTheStudysOwn)
{
    TestSupport::LogRecorder log;
    // A sentinel in the day folder 2024/3/7. The row with UID .. would have its folder at
    // 2024/3/7/1/.., which is this day folder, so the sentinel shows that folder was left alone.
    const QString dayFolder = root.filePath("2024/3/7");
    ASSERT_TRUE(QDir().mkpath(dayFolder + "/1"));
    QFile sentinel(dayFolder + "/sentinel");
    ASSERT_TRUE(sentinel.open(QIODevice::WriteOnly));
    insertStudy(sampleStudy(".."));

    // A valid UID whose folder is a link leading out of the storage root.
    insertStudy(sampleStudy("1.2.3.3"));
    QFile outsideFile(outside.filePath("precious"));
    ASSERT_TRUE(outsideFile.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(outside.path(), dayFolder + "/1/1.2.3.3"));

    for (const char *uid : {"..", "1.2.3.3"}) {
        SCOPED_TRACE(uid);
        // Both removals answer 200: the row is deleted even though its folder is kept.
        EXPECT_EQ(storageRequest("/remove/study", QStringLiteral("session=10&study=%1").arg(uid)).status, 200);
    }
    EXPECT_EQ(studyRows(), 0);
    EXPECT_TRUE(QFileInfo::exists(dayFolder + "/sentinel"));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("precious")));
    // Each kept folder logs one error, two in all.
    EXPECT_EQ(log.messages(Tessal::Log::Error).filter("failed to remove study folder").size(), 2);
}

} // namespace

// Runs the suite once for each database dialect the fixture provides.
INSTANTIATE_FOR_EVERY_DIALECT(StudyRemoval);

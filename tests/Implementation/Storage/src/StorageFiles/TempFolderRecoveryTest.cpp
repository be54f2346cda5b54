#include "StorageFiles/TempFolderRecovery.h"

#include "Listener/ReceiptJournal.h"
#include "SampleFiles.h"
#include "StorageDatabase/StorageTablesFixture.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/PlacedFiles.h"
#include "StorageWriter/StorageWriter.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

using namespace Nimbra::Storage;

namespace {

// What a server that was killed leaves in tmp: an association's journal and
// the files it acknowledged, a file it was still receiving, a first object
// that never left the connection folder, an import's files, and a link that
// leads out of the storage root.
class TempFolderRecovery : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        tmp = storageRoot + "/tmp";
        connection = tmp + "/connection_1765000000_00000001";
        remote = tmp + "/remote_0000000003_1765000000";
        for (const QString &path : {connection, remote, tmp + "/import_0000000001_1765000000"})
            ASSERT_TRUE(QDir().mkpath(path));
        slices = StorageTest::makeCtSlices(sources.path(), 3);
        ASSERT_EQ(slices.size(), 3);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(QFile::copy(slices.at(i), remote + QStringLiteral("/series_%1").arg(i)));
        TestSupport::writeFile(connection + "/00000004", "first object, half received");
        TestSupport::writeFile(tmp + "/import_0000000001_1765000000/1", "an upload that never reached the store");
        outside = sources.filePath("outside.txt");
        TestSupport::writeFile(outside, "not the storage's");
        ASSERT_TRUE(QFile::link(outside, tmp + "/link"));
    }

    QStringList tmpContent() const
    {
        QStringList entries;
        QDirIterator it(tmp, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries.append(it.next());
        return entries;
    }

    // The first slice stored for user 1: its path below the storage root.
    QString storeFirstSlice()
    {
        DicomStudyList list(1);
        AddFileResult added;
        EXPECT_TRUE(list.addFile(slices.at(0), ObjectState(ObjectState::Imported), added, nullptr));
        EXPECT_EQ(Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr).kind, Nimbra::Result::Ok);
        QStringList stored;
        QDirIterator it(storageRoot, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.startsWith(tmp + "/"))
                stored.append(QDir(storageRoot).relativeFilePath(path));
        }
        return stored.size() == 1 ? stored.first() : QString();
    }

    QTemporaryDir sources;
    QString tmp;
    QString connection;
    QString remote;
    QString outside;
    QStringList slices;
};

TEST_P(TempFolderRecovery, StoresWhatAnAssociationAcknowledgedAndRemovesTheRest)
{
    {
        ReceiptJournal journal;
        journal.setFolder(connection);
        ASSERT_TRUE(journal.append(1, "remote_0000000003_1765000000/series_0"));
        ASSERT_TRUE(journal.append(1, "remote_0000000003_1765000000/series_1"));
    }
    // The process died in the middle of the third line.
    QFile file(connection + "/" + ReceiptJournal::fileName());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("1\tremote_0000000003_1765000000/ser");
    file.close();

    const TempFolderRecoveryCounts counts = recoverTempFolder();
    EXPECT_EQ(counts.recovered, 2);
    // series_2 (not acknowledged), the connection's file, the import's file, the link.
    EXPECT_EQ(counts.removed, 4);
    EXPECT_EQ(counts.kept, 0);
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "temporary files of an earlier run: 2 recovered, 4 removed"));
    EXPECT_EQ(tmpContent(), QStringList());
    EXPECT_EQ(TestSupport::readFile(outside), QByteArray("not the storage's"));

    EXPECT_EQ(count("select count(*) from DICOM_OBJECT where USER_ID=1"), 2);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(count(QStringLiteral("select count(*) from DICOM_OBJECT where INSTANCE_UID='%1'")
                            .arg(StorageTest::ctSliceUid(i))),
                  1);
    }
    QStringList stored;
    QDirIterator it(storageRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        stored.append(QFileInfo(it.next()).fileName());
    stored.sort();
    EXPECT_EQ(stored, (QStringList{StorageTest::ctSliceUid(1), StorageTest::ctSliceUid(2)}));

    // A second start finds nothing to do and says nothing.
    log.clear();
    const TempFolderRecoveryCounts again = recoverTempFolder();
    EXPECT_EQ(again.recovered + again.removed, 0);
    EXPECT_TRUE(log.messages().isEmpty());
}

// One object the database refuses (its SOP Instance UID is the user's in
// another study) is dropped alone with its line; the study of the others is
// stored, and nothing of either waits in the temporary folder.
TEST_P(TempFolderRecovery, AnObjectTheDatabaseRefusesKeepsNoOtherOut)
{
    ASSERT_FALSE(storeFirstSlice().isEmpty());
    StorageTest::modifiedCopy(slices.at(0), remote + "/elsewhere",
                              {"-m", "(0020,000D)=1.2.826.0.1.3680043.10.9.900", "-m",
                               "(0020,000E)=1.2.826.0.1.3680043.10.9.901"});
    {
        ReceiptJournal journal;
        journal.setFolder(connection);
        for (const char *entry : {"elsewhere", "series_1", "series_2"})
            ASSERT_TRUE(journal.append(1, QStringLiteral("remote_0000000003_1765000000/") + entry));
    }

    const TempFolderRecoveryCounts counts = recoverTempFolder();
    EXPECT_EQ(counts.recovered, 2);
    EXPECT_EQ(counts.dropped, 1);
    EXPECT_EQ(counts.kept, 0);
    const QStringList dropped = log.messages(Tessal::Log::Error).filter("acknowledged object");
    ASSERT_EQ(dropped.size(), 1) << dropped.join('\n').toStdString();
    EXPECT_TRUE(dropped.first().startsWith(
        QStringLiteral("acknowledged object %1 dropped (user 1): ").arg(StorageTest::ctSliceUid(1))));
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "temporary files of an earlier run: 2 recovered, 4 removed, 1 refused "
                                                "by the database and dropped"))
        << log.messages().join('\n').toStdString();
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 3);
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where STUDY_UID = '1.2.826.0.1.3680043.10.9.900'"), 0);
    EXPECT_EQ(tmpContent(), QStringList());
}

// Journals are read, never trusted with paths: an entry leading out of the
// temporary folder or naming a link is not stored, and what it names stays.
TEST_P(TempFolderRecovery, JournalEntriesOutsideTheTemporaryFolderAreIgnored)
{
    const QString foreign = sources.filePath("foreign.dcm");
    ASSERT_TRUE(QFile::copy(slices.at(0), foreign));
    ASSERT_TRUE(QFile::link(foreign, remote + "/linked"));
    // A folder of the temporary folder that is a link to one outside it.
    const QString outsideFolder = sources.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(outsideFolder));
    ASSERT_TRUE(QFile::copy(slices.at(1), outsideFolder + "/series_1"));
    ASSERT_TRUE(QFile::link(outsideFolder, tmp + "/remote_0000000004_1765000000"));
    {
        ReceiptJournal journal;
        journal.setFolder(connection);
        for (const QString &entry : {foreign, QDir(tmp).relativeFilePath(foreign),
                                     QStringLiteral("remote_0000000003_1765000000/linked"),
                                     QStringLiteral("remote_0000000004_1765000000/series_1")})
            ASSERT_TRUE(journal.append(1, entry));
    }
    const TempFolderRecoveryCounts counts = recoverTempFolder();
    EXPECT_EQ(counts.recovered, 0);
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 0);
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFile::exists(outsideFolder + "/series_1"));
    EXPECT_EQ(tmpContent(), QStringList());
}

// A store killed between placing its files and committing: the placement
// journal names a file whose row another store committed (under the id of a
// user who has no such row), one no row names,
// one that was never placed, and, read but not trusted, paths out of the
// storage tree, into the temporary folder and through a link; its last line
// is torn.
TEST_P(TempFolderRecovery, FilesPlacedByAnInterruptedStoreStayOnlyWithTheirRows)
{
    const QString withRow = storeFirstSlice();
    ASSERT_FALSE(withRow.isEmpty());
    const QString seriesFolder = QFileInfo(withRow).path();
    const QString withoutRow = seriesFolder + "/" + StorageTest::ctSliceUid(2);
    const QString neverPlaced = seriesFolder + "/" + StorageTest::ctSliceUid(3);
    const QString linked = seriesFolder + "/1.2.826.0.1.3680043.10.1.99";
    ASSERT_TRUE(QFile::copy(slices.at(1), storageRoot + "/" + withoutRow));
    ASSERT_TRUE(QFile::link(outside, storageRoot + "/" + linked));
    const QString journalName = PlacedFiles::journalPrefix() + "killed.journal";
    {
        ReceiptJournal journal(journalName);
        journal.setFolder(tmp);
        // The committed file is named under another user's id: a committed
        // row of any user keeps it.
        ASSERT_TRUE(journal.append(2, withRow));
        for (const QString &entry : {withoutRow, neverPlaced, outside, QDir(storageRoot).relativeFilePath(outside),
                                     linked, QStringLiteral("tmp/remote_0000000003_1765000000/series_0")})
            ASSERT_TRUE(journal.append(1, entry));
    }
    QFile file(tmp + "/" + journalName);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(QByteArray("1\t") + seriesFolder.toUtf8());
    file.close();

    const TempFolderRecoveryCounts counts = recoverTempFolder();
    EXPECT_EQ(counts.placedStored, 1);
    EXPECT_EQ(counts.placedRemoved, 1);
    EXPECT_EQ(counts.placedLeft, 0);
    EXPECT_TRUE(log.contains(Tessal::Log::Info, "files placed by interrupted stores: 1 kept with their rows, 1 removed"))
        << log.messages().join('\n').toStdString();
    EXPECT_TRUE(QFile::exists(storageRoot + "/" + withRow));
    EXPECT_FALSE(QFile::exists(storageRoot + "/" + withoutRow));
    EXPECT_TRUE(QFileInfo(storageRoot + "/" + linked).isSymLink());
    EXPECT_EQ(TestSupport::readFile(outside), QByteArray("not the storage's"));
    EXPECT_EQ(tmpContent(), QStringList());
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 1);

    log.clear();
    const TempFolderRecoveryCounts again = recoverTempFolder();
    EXPECT_EQ(again.placedStored + again.placedRemoved + again.recovered + again.removed, 0);
    EXPECT_TRUE(log.messages().isEmpty());
}

// A database that cannot say which files its rows name removes none of them:
// the journal and its files wait for the next start.
TEST_P(TempFolderRecovery, PlacementsTheDatabaseCannotAnswerForWaitForTheNextStart)
{
    const QString relative = storeFirstSlice();
    ASSERT_FALSE(relative.isEmpty());
    const QString stored = storageRoot + "/" + relative;
    const QString journalName = PlacedFiles::journalPrefix() + "unanswered.journal";
    {
        ReceiptJournal journal(journalName);
        journal.setFolder(tmp);
        ASSERT_TRUE(journal.append(1, relative));
    }

    ASSERT_TRUE(exec("alter table DICOM_OBJECT rename to DICOM_OBJECT_AWAY"));
    const TempFolderRecoveryCounts counts = recoverTempFolder();
    ASSERT_TRUE(exec("alter table DICOM_OBJECT_AWAY rename to DICOM_OBJECT"));
    EXPECT_EQ(counts.placedLeft, 1);
    EXPECT_EQ(counts.placedRemoved, 0);
    EXPECT_TRUE(log.contains(Tessal::Log::Info,
                             "files placed by interrupted stores: 0 kept with their rows, 0 removed, 1 left for the "
                             "next start"));
    EXPECT_TRUE(QFile::exists(stored));
    EXPECT_EQ(tmpContent(), QStringList{tmp + "/" + journalName});

    const TempFolderRecoveryCounts next = recoverTempFolder();
    EXPECT_EQ(next.placedStored, 1);
    EXPECT_TRUE(QFile::exists(stored));
    EXPECT_EQ(tmpContent(), QStringList());
}

INSTANTIATE_FOR_EVERY_DIALECT(TempFolderRecovery);

} // namespace

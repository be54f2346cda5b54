/*
 * Tests the storage folder helpers. It covers the relative folder derived from a study date,
 * placing object files under a temporary storage root by hard link or copy, replacing stray files,
 * refusing paths that leave the root, and removing placed files. SetUp points the storage settings
 * at a fresh root and TearDown resets them. Source files live in a separate temporary folder, and
 * each object's container refers to one of them. The log recorder captures warnings and errors so
 * their text can be checked.
 */
#include "StorageFiles/StorageFolders.h"

#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Model/DicomObject.h"
#include "RecordingLog.h"
#include "Settings/StorageSettings.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Nimbra::Storage;

namespace {

// The tests copy this sample CT file and never write to it, so it can be compared byte for byte
// after a copy.
const QString ctSmall = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm");
// Year, month and day without zero padding, then the number and the study UID; this is the same
// folder studyStorageFolder("20240307", 12, "1.2.3") returns.
const QString studyFolder = QStringLiteral("2024/3/7/12/1.2.3");

// A failed stat records a test failure but still returns a zeroed struct, so the caller's own
// checks run on.
struct stat statOf(const QString &path)
{
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

class StorageFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid() && sources.isValid());
        // The temporary root is given as "storage", so every absolute storage path below resolves
        // inside it.
        ASSERT_TRUE(readConfiguration(QJsonObject{{"storage", root.path()}}, QDir(root.path())));
    }

    // Without the reset, the next test would still see this test's root after it has been deleted.
    void TearDown() override { resetStorageSettings(); }

    // An object of the given UID whose container is a copy of CT_small in folder.
    std::shared_ptr<Tessal::Dicom::Object> objectIn(const QString &folder, const QString &uid)
    {
        const QString path = folder + "/" + uid + ".dcm";
        // QFile::copy fails when the destination exists, so an existing copy is reused; the loop
        // in RefusesPathsThatLeaveTheRoot calls this repeatedly for one UID.
        EXPECT_TRUE(QFile::exists(path) || QFile::copy(ctSmall, path));
        return objectAt(path, uid);
    }

    std::shared_ptr<Tessal::Dicom::Object> objectAt(const QString &path, const QString &uid)
    {
        // The object only wraps the file at path; no tags are read from it.
        auto object = std::make_shared<Tessal::Dicom::Object>(uid, QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
        object->setContainer(std::make_unique<Tessal::Dicom::DcmtkObjectFile>(path));
        return object;
    }

    QString target(const QString &series, const QString &uid) const
    {
        // This is where placeObjectFile is expected to put the object's file.
        return root.path() + "/" + relativeObjectPath(studyFolder, series, uid);
    }

    TestSupport::LogRecorder log;
    QTemporaryDir root;
    QTemporaryDir sources;
};

TEST_F(StorageFolders, StudyFolderFollowsAValidStudyDateElseToday)
{
    EXPECT_EQ(studyStorageFolder("20240307", 12, "1.2.3"), "2024/3/7/12/1.2.3");
    const QDate today = QDate::currentDate();
    const QString todayFolder = QString("%1/%2/%3/12/1.2.3").arg(today.year()).arg(today.month()).arg(today.day());
    // An empty text, a dashed form, month 13, seven digits and a letter O for a zero all fall back
    // to today's date.
    for (const char *date : {"", "2024-03-07", "20241307", "2024030", "2024O307"})
        EXPECT_EQ(studyStorageFolder(date, 12, "1.2.3"), todayFolder) << date;

    EXPECT_EQ(relativeObjectPath(studyFolder, "1.2.3.4", "1.2.3.4.5"), "2024/3/7/12/1.2.3/1.2.3.4/1.2.3.4.5");
    EXPECT_EQ(absoluteStoragePath("a/b"), root.path() + "/a/b");
}

TEST_F(StorageFolders, PlacesAHardLinkAndKeepsTheSource)
{
    const auto object = objectIn(sources.path(), "1.2.3.4.5");
    ASSERT_TRUE(placeObjectFile(*object, studyFolder, "1.2.3.4"));

    const struct stat source = statOf(sources.path() + "/1.2.3.4.5.dcm");
    const struct stat placed = statOf(target("1.2.3.4", "1.2.3.4.5"));
    // The same inode and a link count of 2 show that the file was hard linked, not moved or
    // copied.
    EXPECT_EQ(placed.st_ino, source.st_ino);
    EXPECT_EQ(placed.st_nlink, 2u);
    EXPECT_TRUE(log.messages(Tessal::Log::Warning).isEmpty());
}

TEST_F(StorageFolders, CopiesWithAWarningAcrossFileSystems)
{
    // When /dev/shm is on another device, linking fails and a copy is expected; the test skips
    // when both are on one device.
    QTemporaryDir otherFileSystem(QStringLiteral("/dev/shm/vistrel-storage-XXXXXX"));
    ASSERT_TRUE(otherFileSystem.isValid());
    const auto object = objectIn(otherFileSystem.path(), "1.2.3.4.6");
    if (statOf(otherFileSystem.path()).st_dev == statOf(root.path()).st_dev)
        GTEST_SKIP() << "/dev/shm is on the file system of the temporary folder";

    ASSERT_TRUE(placeObjectFile(*object, studyFolder, "1.2.3.4"));
    const QString source = otherFileSystem.path() + "/1.2.3.4.6.dcm";
    // A link count of 1 on both files shows that they are separate copies.
    EXPECT_EQ(statOf(target("1.2.3.4", "1.2.3.4.6")).st_nlink, 1u);
    EXPECT_EQ(statOf(source).st_nlink, 1u);
    const QStringList warnings = log.messages(Tessal::Log::Warning);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith("failed to create hardlink of " + source));
    QFile placed(target("1.2.3.4", "1.2.3.4.6"));
    QFile original(ctSmall);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), original.readAll());
}

// The caller has just inserted the object's row, so another file at the
// target is what a store that never committed left there.
TEST_F(StorageFolders, ReplacesAFileLeftAtTheTargetWithoutARow)
{
    // A file already sits at the target with no row behind it.
    ASSERT_TRUE(QDir().mkpath(root.path() + "/" + relativeSeriesFolder(studyFolder, "1.2.3.4")));
    QFile other(target("1.2.3.4", "1.2.3.4.5"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("other");
    other.close();

    EXPECT_TRUE(placeObjectFile(*objectIn(sources.path(), "1.2.3.4.5"), studyFolder, "1.2.3.4"));
    EXPECT_TRUE(log.contains(Tessal::Log::Warning,
                             "storage file '2024/3/7/12/1.2.3/1.2.3.4/1.2.3.4.5' without a stored object is replaced"));
    QFile source(sources.path() + "/1.2.3.4.5.dcm");
    ASSERT_TRUE(other.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), source.readAll());
    other.close();
    // Only the object's file is left in the series folder, so the replace leaves no extra file
    // behind.
    EXPECT_EQ(QDir(QFileInfo(other.fileName()).path()).entryList(QDir::Files), QStringList{"1.2.3.4.5"});

    // A file written straight to its storage path is already in place.
    EXPECT_TRUE(placeObjectFile(*objectAt(other.fileName(), "1.2.3.4.5"), studyFolder, "1.2.3.4"));
}

TEST_F(StorageFolders, RefusesPathsThatLeaveTheRoot)
{
    struct Case
    {
        const char *studyFolder;
        const char *series;
        const char *object;
    };
    // The cases are, in order: a series of "..", an object UID that climbs, an absolute series, an
    // empty object UID, and a study folder that climbs. Each must give a null path and a refused
    // placement.
    const Case cases[] = {
        {"2024/3/7/12/1.2.3", "..", "1.2.3.4.5"},
        {"2024/3/7/12/1.2.3", "1.2.3.4", "../../../../../../escaped"},
        {"2024/3/7/12/1.2.3", "/tmp", "1.2.3.4.5"},
        {"2024/3/7/12/1.2.3", "1.2.3.4", ""},
        {"../../..", "1.2.3.4", "1.2.3.4.5"},
    };
    for (const Case &c : cases) {
        const auto object = objectIn(sources.path(), "1.2.3.4.5");
        // The file exists at a safe source path, but the object carries the case's UID, which
        // names its target.
        const auto named = objectAt(sources.path() + "/1.2.3.4.5.dcm", c.object);
        EXPECT_TRUE(prepareObjectPath(*named, c.studyFolder, c.series).isNull()) << c.series << " " << c.object;
        EXPECT_FALSE(placeObjectFile(*named, c.studyFolder, c.series)) << c.series << " " << c.object;
    }
    // Nothing was written next to the root.
    EXPECT_FALSE(QFile::exists(root.path() + "/../escaped"));
}

TEST_F(StorageFolders, RemovingPlacedFilesLeavesFoldersAndSources)
{
    const auto first = objectIn(sources.path(), "1.2.3.4.5");
    const auto second = objectIn(sources.path(), "1.2.3.4.6");
    ASSERT_TRUE(placeObjectFile(*first, studyFolder, "1.2.3.4"));
    ASSERT_TRUE(placeObjectFile(*second, studyFolder, "1.2.3.4"));

    removeObjectFiles({first, second}, studyFolder, "1.2.3.4");
    EXPECT_FALSE(QFile::exists(target("1.2.3.4", "1.2.3.4.5")));
    EXPECT_FALSE(QFile::exists(target("1.2.3.4", "1.2.3.4.6")));
    EXPECT_TRUE(QDir(root.path() + "/" + relativeSeriesFolder(studyFolder, "1.2.3.4")).exists());
    EXPECT_TRUE(QFile::exists(sources.path() + "/1.2.3.4.5.dcm"));
    // A second removal of the same file returns false.
    EXPECT_FALSE(removeObjectFile(*first, studyFolder, "1.2.3.4"));
}

TEST_F(StorageFolders, OnlyPlainFilesCanBePlaced)
{
    // The object has no container, so there is no file to place.
    Tessal::Dicom::Object object("1.2.3.4.5", "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_FALSE(placeObjectFile(object, studyFolder, "1.2.3.4"));
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "failed to add file into the storage: invalid object container"));
}

} // namespace

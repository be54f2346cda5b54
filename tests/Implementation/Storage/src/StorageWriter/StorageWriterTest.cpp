/*
 * Tests the storage writer on every database dialect. Files go through a user's DicomStudyList;
 * the writer places them under the storage root and writes their study, series and object rows.
 * Each test then reads back the folder tree and the tables. store() runs a whole list through
 * Writer::storeStudyList. gather() completes a list without storing it, so a test can pass one
 * series to Writer::storeSeriesList and see which objects are refused. The tests cover hard links
 * and copies, repeated and interrupted stores, retried transactions, conflicting UIDs, values too
 * long for their columns and unreadable files.
 */
#include "StorageWriter/StorageWriter.h"

#include "Database/DatabaseConnection.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/ObjectContainer.h"
#include "TestSupport.h"
#include "Dicom/Model/TagQuery.h"
#include "SampleFiles.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/StorageTablesFixture.h"
#include "StorageDatabase/StudyListQuery.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTimeZone>

#include <chrono>
#include <thread>

#include <sys/stat.h>

using namespace Nimbra;
using namespace Nimbra::Storage;
using StorageTest::ctSmallPath;
using StorageTest::modifiedCopy;
using StorageTest::mrSmallPath;
using Tessal::Dicom::TagQuery;

namespace {

using StorageTest::ctStudy;
using StorageTest::ctSeries;
using StorageTest::ctObject;

// What one store() call returns: the writer's result and, keyed by UID, the studies and series
// that call created.
struct Stored
{
    Result result;
    QHash<QString, std::shared_ptr<DicomStudy>> newStudies;
    QHash<QString, std::shared_ptr<DicomSeries>> newSeries;
};

class StorageWriter : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        // Nothing more is prepared when the base fixture skipped the test or failed.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Stored files are looked for under the base fixture's storage root. sources is a separate
        // folder for the copies a test makes.
        root = storageRoot;
        sources = folder.filePath("sources");
        ASSERT_TRUE(QDir().mkpath(sources));
    }

    // The files go through a study list of user 1 into storage.
    Stored store(const QStringList &paths)
    {
        DicomStudyList list(1);
        for (const QString &path : paths) {
            AddFileResult added;
            // A file the list refuses fails the test, but the remaining files still go to the
            // store.
            EXPECT_TRUE(list.addFile(path, ObjectState(ObjectState::Imported), added, nullptr))
                << path.toStdString() << " " << added.error.toStdString();
        }
        Stored stored;
        stored.result = Writer::storeStudyList(list, 1, &stored.newStudies, &stored.newSeries, nullptr);
        return stored;
    }

    // The files as one completed study of user 1, gathered but not stored.
    std::shared_ptr<DicomStudy> gather(const QStringList &paths)
    {
        // Each list stays in gathered until the fixture ends, held by pointer so a later gather
        // doesn't move it. The returned study is the list's first, or null when none was made.
        gathered.push_back(std::make_unique<DicomStudyList>(1));
        DicomStudyList &list = *gathered.back();
        for (const QString &path : paths) {
            AddFileResult added;
            EXPECT_TRUE(list.addFile(path, ObjectState(ObjectState::Imported), added, nullptr)) << path.toStdString();
        }
        EXPECT_TRUE(list.completeAll());
        return list.studies().isEmpty() ? nullptr : list.studies().first();
    }

    // A plain copy into the sources folder, with no tag changed.
    QString copyOf(const QString &source, const QString &name) { return modifiedCopy(source, sources + "/" + name, {}); }

    // Every stored file as a path relative to the root, sorted so tests can compare the result
    // with a fixed list.
    QStringList storedFiles() const
    {
        QStringList files;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(QDir(root).relativeFilePath(it.next()));
        files.sort();
        return files;
    }

    // The first column of every row the statement returns, as text, read over a fresh connection.
    QStringList column(const QString &statement)
    {
        DatabaseConnection connection;
        QSqlDatabase db = connection.database(true);
        QSqlQuery query(db);
        EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
        QStringList values;
        while (query.next())
            values.append(query.value(0).toString());
        return values;
    }

    QString root;
    QString sources;
    std::vector<std::unique_ptr<DicomStudyList>> gathered;
};

TEST_P(StorageWriter, StoresCtSmallUnderDateFoldersAsAHardLink)
{
    const QString source = copyOf(ctSmallPath(), "ct.dcm");
    const Stored stored = store({source});
    ASSERT_EQ(stored.result.kind, Result::Ok) << stored.result.body.toStdString();
    // The stored path is the study's year, month and day without leading zeros, a "1" folder, then
    // the study, series and object UIDs.
    const QString relative = QStringList{"2004", "1", "19", "1", ctStudy, ctSeries, ctObject}.join('/');
    EXPECT_EQ(storedFiles(), QStringList{relative});

    // The same inode and two links mean the stored file is a hard link to the source, not a copy.
    struct stat sourceInfo {};
    struct stat targetInfo {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &sourceInfo), 0);
    ASSERT_EQ(::stat(QFile::encodeName(root + "/" + relative).constData(), &targetInfo), 0);
    EXPECT_EQ(targetInfo.st_ino, sourceInfo.st_ino);
    EXPECT_EQ(targetInfo.st_nlink, 2u);

    EXPECT_EQ(stored.newStudies.keys(), QStringList{ctStudy});
    EXPECT_EQ(stored.newSeries.keys(), QStringList{ctSeries});
    EXPECT_EQ(stored.newSeries.value(ctSeries)->loadingState().storedCount, 1);
    EXPECT_EQ(count("select count(*) from DICOM_IMAGE"), 1);
    EXPECT_EQ(column("select STORAGE_FOLDER from DICOM_STUDY"), QStringList{"2004/1/19/1/" + ctStudy});
    EXPECT_EQ(column("select SERIES_COUNT from DICOM_STUDY"), QStringList{"1"});
    EXPECT_EQ(column("select OBJECT_TYPE from DICOM_OBJECT"), QStringList{"IMAGE"});
    EXPECT_FALSE(column("select THUMBNAIL from DICOM_SERIES").value(0).isEmpty());
}

TEST_P(StorageWriter, CopiesFilesFromAnotherFileSystem)
{
    // A tmpfs folder lies on another file system than the storage root. The hard link fails, a
    // warning names both paths, the file is copied and the source stays.
    QTemporaryDir tmpfs(QStringLiteral("/dev/shm/vistrel-writer-XXXXXX"));
    ASSERT_TRUE(tmpfs.isValid());
    const QString source = modifiedCopy(ctSmallPath(), tmpfs.filePath("ct.dcm"), {});
    ASSERT_EQ(store({source}).result.kind, Result::Ok);
    EXPECT_EQ(storedFiles().size(), 1);
    EXPECT_TRUE(log.contains(Tessal::Log::Warning, QStringLiteral("failed to create hardlink of %1 to %2")
                                                        .arg(source, root + "/2004/1/19/1/" + ctStudy + "/"
                                                                         + ctSeries + "/" + ctObject)));
    EXPECT_TRUE(QFile::exists(source));
}

TEST_P(StorageWriter, StoringTheSameFilesAgainChangesNothing)
{
    const QString source = copyOf(ctSmallPath(), "ct.dcm");
    ASSERT_EQ(store({source}).result.kind, Result::Ok);
    // Storing the same file a second time creates no study or series, and the counts stay at one
    // object.
    const Stored again = store({source});
    EXPECT_EQ(again.result.kind, Result::Ok) << again.result.body.toStdString();
    EXPECT_TRUE(again.newStudies.isEmpty());
    EXPECT_TRUE(again.newSeries.isEmpty());
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 1);
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_STUDY"), QStringList{"1"});
}

// A store that died between placing its files and committing left them
// without rows: storing the same objects again takes the same bytes as they
// are and replaces other bytes, with a warning.
TEST_P(StorageWriter, FilesLeftWithoutRowsByAnInterruptedStoreAreTakenOver)
{
    struct Case
    {
        const char *name;
        QByteArray leftBehind; // empty: a copy of the source
        bool warned;
    };
    // "same object" leaves an exact copy, which is taken over without a warning. "other bytes"
    // leaves a torn file, which is overwritten with the source's bytes and warned about.
    const Case cases[] = {
        {"same object", QByteArray(), false},
        {"other bytes", QByteArray("torn file"), true},
    };
    const QString source = copyOf(ctSmallPath(), "ct.dcm");
    const QString relative = QStringList{"2004", "1", "19", "1", ctStudy, ctSeries, ctObject}.join('/');
    const QString target = root + "/" + relative;
    for (const Case &c : cases) {
        // Each case starts with every storage row gone but a file at the stored path, as an
        // interrupted store would leave it.
        ASSERT_TRUE(exec("delete from DICOM_IMAGE") && exec("delete from DICOM_SERIES_SOP_CLASS")
                    && exec("delete from DICOM_SERIES_OBJECT_TYPE") && exec("delete from DICOM_OBJECT")
                    && exec("delete from DICOM_SERIES") && exec("delete from DICOM_STUDY"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        QFile::remove(target);
        if (c.leftBehind.isEmpty())
            ASSERT_TRUE(QFile::copy(source, target));
        else
            TestSupport::writeFile(target, c.leftBehind);
        // Cleared so that only this case's warnings are checked.
        log.clear();

        const Stored stored = store({source});
        EXPECT_EQ(stored.result.kind, Result::Ok) << c.name << " " << stored.result.body.toStdString();
        EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 1) << c.name;
        EXPECT_EQ(storedFiles(), QStringList{relative}) << c.name;
        EXPECT_EQ(TestSupport::readFile(target), TestSupport::readFile(source)) << c.name;
        EXPECT_EQ(log.contains(Tessal::Log::Warning,
                               QStringLiteral("storage file '%1' without a stored object is replaced").arg(relative)),
                  c.warned)
            << c.name;
    }
}

TEST_P(StorageWriter, ObjectRowsFollowInstanceNumbersWithUnnumberedFirst)
{
    // Object i gets a UID ending in .i and instance number numbers[i]; an empty number leaves the
    // tag out. Expected row order: .1 (no number), .2 and .3 (both 1, in the order given), then .0
    // (3).
    const QStringList numbers = {"3", "", "1", "1"};
    QStringList paths;
    for (int i = 0; i < numbers.size(); ++i) {
        QStringList arguments = {"-m", QStringLiteral("(0008,0018)=1.2.826.0.1.3680043.10.2.%1").arg(i)};
        arguments += numbers.at(i).isEmpty() ? QStringList{"-e", "(0020,0013)"}
                                             : QStringList{"-m", "(0020,0013)=" + numbers.at(i)};
        paths.append(modifiedCopy(ctSmallPath(), sources + QStringLiteral("/%1.dcm").arg(i), arguments));
    }
    ASSERT_EQ(store(paths).result.kind, Result::Ok);
    EXPECT_EQ(column("select INSTANCE_UID from DICOM_OBJECT order by ID"),
              (QStringList{"1.2.826.0.1.3680043.10.2.1", "1.2.826.0.1.3680043.10.2.2", "1.2.826.0.1.3680043.10.2.3",
                           "1.2.826.0.1.3680043.10.2.0"}));
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES"), QStringList{"4"});
}

TEST_P(StorageWriter, NewObjectsExtendAStoredSeriesAndItsStudy)
{
    QTemporaryDir slices;
    const QStringList paths = StorageTest::makeCtSlices(slices.path(), 3);
    // Two slices first, then all three. Only the third is new, and the series, its class and kind
    // rows and the study all end at three.
    ASSERT_EQ(store(paths.mid(0, 2)).result.kind, Result::Ok);
    const Stored more = store(paths);
    ASSERT_EQ(more.result.kind, Result::Ok) << more.result.body.toStdString();
    EXPECT_TRUE(more.newSeries.isEmpty());
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 3);
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES"), QStringList{"3"});
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES_SOP_CLASS"), QStringList{"3"});
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES_OBJECT_TYPE"), QStringList{"3"});
    EXPECT_EQ(column("select SERIES_COUNT from DICOM_STUDY"), QStringList{"1"});
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_STUDY"), QStringList{"3"});
    EXPECT_EQ(column("select IMAGE_COUNT from DICOM_STUDY"), QStringList{"3"});
    EXPECT_EQ(storedFiles().size(), 3);
}

// A Series UID the user has under another study: the files would go where
// no query looks, so nothing is stored; studies stored earlier in the same
// call lose their files too.
TEST_P(StorageWriter, SeriesOfAnotherStudyRollsTheCallBack)
{
    ASSERT_EQ(store({copyOf(mrSmallPath(), "mr.dcm")}).result.kind, Result::Ok);
    const QStringList before = storedFiles();
    // This copy has the same series UID as the stored MR but a new study UID and SOP instance UID,
    // so its series would sit under two studies.
    const QString conflicting =
        modifiedCopy(mrSmallPath(), sources + "/mr-copy.dcm", {"-m", "(0020,000D)=1.2.3", "-m", "(0008,0018)=1.2.3.4"});
    const Stored stored = store({copyOf(ctSmallPath(), "ct.dcm"), conflicting});
    // The CT in the same call is rolled back too: only the MR study remains and the file tree is
    // unchanged.
    EXPECT_EQ(stored.result.kind, Result::InternalError);
    EXPECT_EQ(errorOf(stored.result), "databaseIntegrityError");
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where STUDY_UID='1.2.3'"), 0);
    EXPECT_EQ(count("select count(*) from DICOM_STUDY"), 1);
    EXPECT_EQ(storedFiles(), before);
}

// Acknowledged objects: one the user already holds in another study is
// refused alone; the rest of its series is stored with the right counts.
TEST_P(StorageWriter, AnAcknowledgedSeriesLosesOnlyTheObjectTheDatabaseRefuses)
{
    QTemporaryDir slices;
    const QStringList paths = StorageTest::makeCtSlices(slices.path(), 3);
    // Slice 1 is stored under its own study first.
    ASSERT_EQ(store({paths.at(0)}).result.kind, Result::Ok);
    // All three copies move to a new study and series but keep their SOP instance UIDs, so the
    // copy of slice 1 collides with the stored one.
    const QStringList elsewhere = {"-m", "(0020,000D)=1.2.826.0.1.3680043.10.9.900", "-m",
                                   "(0020,000E)=1.2.826.0.1.3680043.10.9.901"};
    DicomStudyList list(1);
    for (int i = 0; i < 3; ++i) {
        AddFileResult added;
        ASSERT_TRUE(list.addFile(modifiedCopy(paths.at(i), sources + QStringLiteral("/%1.dcm").arg(i), elsewhere),
                                 ObjectState(ObjectState::Imported), added, nullptr));
    }
    ASSERT_TRUE(list.completeAll());
    const std::shared_ptr<DicomStudy> study = list.studies().first();
    const std::shared_ptr<DicomSeries> series = study->dicomSeries("1.2.826.0.1.3680043.10.9.901");
    ASSERT_TRUE(series);

    Writer::RefusedObjects refused;
    const Result result = Writer::storeSeriesList(*study, {series}, nullptr, &refused);
    // The series counts as stored even with slice 1 refused. The new study and series hold two
    // objects, and there are three object rows and three files in all.
    EXPECT_EQ(Writer::outcomeOf(result), Writer::StoreOutcome::Stored) << result.body.toStdString();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().sopInstanceUid, StorageTest::ctSliceUid(1));
    EXPECT_TRUE(refused.first().reason.contains("databaseError")) << refused.first().reason.toStdString();
    EXPECT_EQ(column("select INSTANCE_UID from DICOM_OBJECT o join DICOM_SERIES s on o.SERIES_ID = s.ID where "
                     "s.SERIES_UID = '1.2.826.0.1.3680043.10.9.901' order by INSTANCE_UID"),
              (QStringList{StorageTest::ctSliceUid(2), StorageTest::ctSliceUid(3)}));
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_STUDY where STUDY_UID = '1.2.826.0.1.3680043.10.9.900'"),
              QStringList{"2"});
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES where SERIES_UID = '1.2.826.0.1.3680043.10.9.901'"),
              QStringList{"2"});
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 3);
    EXPECT_EQ(storedFiles().size(), 3) << storedFiles().join(' ').toStdString();

    // The stored series again, with the colliding object and a new one: the
    // objects of its rows are no part of what is refused or stored apart.
    DicomStudyList more(1);
    AddFileResult added;
    // new.dcm is the copy of slice 2 with a fresh SOP instance UID. 0.dcm still collides.
    const QString newer =
        modifiedCopy(sources + "/1.dcm", sources + "/new.dcm", {"-m", "(0008,0018)=1.2.826.0.1.3680043.10.9.904"});
    for (const QString &path : {sources + "/0.dcm", newer})
        ASSERT_TRUE(more.addFile(path, ObjectState(ObjectState::Imported), added, nullptr));
    ASSERT_TRUE(more.completeAll());
    refused.clear();
    // added holds the study and series of the last file added; both files share them.
    const Result extended = Writer::storeSeriesList(*added.study, {added.series}, nullptr, &refused);
    EXPECT_EQ(Writer::outcomeOf(extended), Writer::StoreOutcome::Stored) << extended.body.toStdString();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().sopInstanceUid, StorageTest::ctSliceUid(1));
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT where INSTANCE_UID = '1.2.826.0.1.3680043.10.9.904'"), 1);
    // Slice 1 is refused again, the series grows from two objects to three, and the files from
    // three to four.
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES where SERIES_UID = '1.2.826.0.1.3680043.10.9.901'"),
              QStringList{"3"});
    EXPECT_EQ(storedFiles().size(), 4);
}

// The text of a tag as a file holds it, without its padding.
QString fileText(const QString &path, quint16 group, quint16 element)
{
    // Returns an empty string when the file can't be opened or has no tag reader.
    std::unique_ptr<Tessal::Dicom::ObjectContainer> container = Tessal::Dicom::openObjectFile(path);
    if (!container || !container->open(0))
        return QString();
    const std::shared_ptr<Tessal::Dicom::DicomTagReader> reader = container->tagReader(QStringLiteral("default"));
    QString text = reader ? reader->find(Tessal::Dicom::TagKey(group, element)).value.toString() : QString();
    container->close();
    // DICOM pads odd-length text values with a trailing space; it is stripped here.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

// Stored apart, each object of the series would insert the study row with
// the first object's name, which PostgreSQL and MariaDB refuse: the series
// would be lost whole. The row takes the name cut; the file keeps it whole.
TEST_P(StorageWriter, ALongPatientNameOnTheFirstObjectIsCutAndTheSeriesIsStored)
{
    // 200 characters with umlauts and CJK, longer than the 128-character name column.
    const QString name = QString::fromUtf8("Müller^Jörg 山田").repeated(15).left(200);
    QTemporaryDir slices;
    QStringList paths = StorageTest::makeCtSlices(slices.path(), 5);
    // ISO_IR 192 marks the text as UTF-8, so the file can hold the name's characters.
    paths[0] = modifiedCopy(paths.at(0), sources + "/named.dcm",
                            {"-i", "(0008,0005)=ISO_IR 192", "-m", "(0010,0010)=" + name});
    const std::shared_ptr<DicomStudy> study = gather(paths);
    ASSERT_TRUE(study);
    log.clear();

    Writer::RefusedObjects refused;
    const Result result = Writer::storeSeriesList(*study, {study->dicomSeries(ctSeries)}, nullptr, &refused);
    EXPECT_EQ(Writer::outcomeOf(result), Writer::StoreOutcome::Stored) << result.body.toStdString();
    EXPECT_TRUE(refused.isEmpty());
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 5);
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_STUDY"), QStringList{"5"});
    // The row and its upper-case twin hold the first 128 characters. The single warning names
    // slice 1, while the file keeps all 200.
    EXPECT_EQ(column("select PATIENT_NAME from DICOM_STUDY"), QStringList{name.left(128)});
    EXPECT_EQ(column("select PATIENT_NAME_UPPER_CASE from DICOM_STUDY"), QStringList{name.left(128).toUpper()});
    EXPECT_EQ(log.messages(Tessal::Log::Warning).filter("PatientName"),
              QStringList{"value of PatientName cut to 128 characters for the database (SOP Instance UID "
                          + StorageTest::ctSliceUid(1) + ")"});
    const QString file =
        QStringList{root, "2004", "1", "19", "1", ctStudy, ctSeries, StorageTest::ctSliceUid(1)}.join('/');
    EXPECT_EQ(fileText(file, 0x0010, 0x0010), name);
}

// Each value over its column is stored cut to it at a character boundary,
// the same on every dialect, with one warning; a Frame of Reference UID is
// left out rather than cut into another UID.
TEST_P(StorageWriter, ValuesLongerThanTheirColumnsAreStoredCut)
{
    // One code point that takes two QString units, so character counts and QString sizes differ.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case
    {
        const char *tag;
        const char *keyword;
        const char *column; // table.column
        QString kept;       // exactly as wide as the column
        QString overflow;
    };
    // Each stored value is its kept part, exactly the column width, followed by the overflow.
    // PatientID is 63 p's and a smile: 65 QString units but 64 characters. Its overflow starts
    // with a smile, so the cut falls between two whole code points.
    const Case cases[] = {
        {"(0010,0010)", "PatientName", "DICOM_STUDY.PATIENT_NAME", QString::fromUtf8("é").repeated(128), "x"},
        {"(0010,0020)", "PatientID", "DICOM_STUDY.PATIENT_ID", QString(63, 'p') + smile, smile + "q"},
        {"(0010,0040)", "PatientSex", "DICOM_STUDY.PATIENT_SEX", QString(16, 'S'), "SS"},
        {"(0010,0030)", "PatientBirthDate", "DICOM_STUDY.PATIENT_DOB", "1970010219700102", "1"},
        {"(0010,1010)", "PatientAge", "DICOM_STUDY.PATIENT_AGE", QString(16, '0'), "Y"},
        {"(0008,0020)", "StudyDate", "DICOM_STUDY.STUDY_DATE", "2004011920040119", "2"},
        {"(0008,0030)", "StudyTime", "DICOM_STUDY.STUDY_TIME", "0727300727300727", "3"},
        {"(0008,1030)", "StudyDescription", "DICOM_STUDY.STUDY_DESCRIPTION", QString::fromUtf8("山").repeated(128),
         QString::fromUtf8("田")},
        {"(0008,0050)", "AccessionNumber", "DICOM_STUDY.STUDY_ACCESSION_NUMBER", QString(32, 'A'), "B"},
        {"(0008,0021)", "SeriesDate", "DICOM_SERIES.SERIES_DATE", "2004011920040119", "4"},
        {"(0008,0031)", "SeriesTime", "DICOM_SERIES.SERIES_TIME", "0727300727300727", "5"},
        {"(0008,0060)", "Modality", "DICOM_SERIES.SERIES_MODALITY", "CTCTCTCTCT", "MR"},
        {"(0018,0015)", "BodyPartExamined", "DICOM_SERIES.SERIES_REGION", QString(32, 'H'), "EAD"},
        {"(0008,103E)", "SeriesDescription", "DICOM_SERIES.SERIES_DESCRIPTION", QString::fromUtf8("ü").repeated(128),
         "!"},
    };
    // "1." followed by 68 twos makes a 70-character Frame of Reference UID, longer than the 64 the
    // warning allows.
    QStringList arguments = {"-i", "(0008,0005)=ISO_IR 192", "-i",
                             "(0020,0052)=1." + QString(68, '2')};
    for (const Case &c : cases)
        arguments += QStringList{"-i", QString("%1=%2").arg(c.tag, c.kept + c.overflow)};
    const QString source = modifiedCopy(ctSmallPath(), sources + "/long.dcm", arguments);
    const Stored stored = store({source});
    ASSERT_EQ(stored.result.kind, Result::Ok) << stored.result.body.toStdString();

    const QStringList warnings = log.messages(Tessal::Log::Warning);
    for (const Case &c : cases) {
        const QStringList place = QString(c.column).split('.');
        EXPECT_EQ(column(QString("select %1 from %2").arg(place.at(1), place.at(0))), QStringList{c.kept}) << c.keyword;
        // The width in the warning counts characters: the size minus one per smile. For PatientID
        // that is 65 - 1 = 64; for the é, 山 and ü values it is 128.
        EXPECT_EQ(warnings.filter(QString("value of %1 cut to ").arg(c.keyword)),
                  QStringList{QString("value of %1 cut to %2 characters for the database (SOP Instance UID %3)")
                                  .arg(c.keyword)
                                  .arg(c.kept.size() - c.kept.count(smile))
                                  .arg(ctObject)})
            << c.keyword;
    }
    // The search twins and the lists hold what the rows they follow hold.
    EXPECT_EQ(column("select PATIENT_ID_UPPER_CASE from DICOM_STUDY"), QStringList{cases[1].kept.toUpper()});
    // Chinese characters have no case, so the description's twin equals its row. The accession
    // number is all capital A's.
    EXPECT_EQ(column("select STUDY_DESCRIPTION_UPPER_CASE from DICOM_STUDY"), QStringList{cases[7].kept});
    EXPECT_EQ(column("select STUDY_ACCESSION_NUMBER_UPPER_CASE from DICOM_STUDY"), QStringList{cases[8].kept});
    // The study's modality and body part lists take the cut series values.
    EXPECT_EQ(column("select STUDY_MODALITIES from DICOM_STUDY"), QStringList{"CTCTCTCTCT"});
    EXPECT_EQ(column("select STUDY_REGIONS from DICOM_STUDY"), QStringList{QString(32, 'H')});
    EXPECT_EQ(count("select count(*) from DICOM_SERIES where FRAME_OF_REFERENCE_UID is null"), 1);
    EXPECT_EQ(warnings.filter("FrameOfReferenceUID"),
              QStringList{"value of FrameOfReferenceUID left out for the database: longer than 64 characters "
                          "(SOP Instance UID " + ctObject + ")"});
}

// A SOP Class UID is a key of the series' class rows and says how the file
// is read: one too long for its column is refused, alone, on every dialect.
TEST_P(StorageWriter, AnObjectWithASopClassUidLongerThanAUidIsRefusedAlone)
{
    QTemporaryDir slices;
    QStringList paths = StorageTest::makeCtSlices(slices.path(), 3);
    // "1.2.840.10008." followed by 60 fives makes a 74-character class UID.
    paths[1] = modifiedCopy(paths.at(1), sources + "/class.dcm",
                            {"-m", "(0008,0016)=1.2.840.10008." + QString(60, '5')});
    const std::shared_ptr<DicomStudy> study = gather(paths);
    ASSERT_TRUE(study);

    Writer::RefusedObjects refused;
    const Result result = Writer::storeSeriesList(*study, {study->dicomSeries(ctSeries)}, nullptr, &refused);
    EXPECT_EQ(Writer::outcomeOf(result), Writer::StoreOutcome::Stored) << result.body.toStdString();
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused.first().sopInstanceUid, StorageTest::ctSliceUid(2));
    // Slices 1 and 3 are stored and slice 2 is refused. The class row counts two, and two files
    // are placed.
    EXPECT_EQ(column("select INSTANCE_UID from DICOM_OBJECT order by INSTANCE_UID"),
              (QStringList{StorageTest::ctSliceUid(1), StorageTest::ctSliceUid(3)}));
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES_SOP_CLASS"), QStringList{"2"});
    EXPECT_EQ(storedFiles().size(), 2);
}

TEST_P(StorageWriter, StoredStudiesAreFoundByTheStudyList)
{
    ASSERT_EQ(store({copyOf(ctSmallPath(), "ct.dcm"), copyOf(mrSmallPath(), "mr.dcm")}).result.kind, Result::Ok);
    // Patient names of user 1's studies that match the filter.
    auto names = [](const TagQuery &filter) {
        QVector<StudyRecord> studies;
        EXPECT_FALSE(Database::filterStudies(1, filter, QTimeZone(), &studies).isError());
        QStringList list;
        for (const StudyRecord &study : studies)
            list.append(study.patient.name);
        return list;
    };
    TagQuery startsWith;
    // A lower-case prefix matches the stored mixed-case name.
    startsWith.addTextCondition(TagQuery::PatientNameField, "compressedsamples^c", TagQuery::StartsWith, false);
    EXPECT_EQ(names(startsWith), QStringList{"CompressedSamples^CT1"});
    TagQuery modality;
    modality.addListCondition(TagQuery::ModalitiesField, {"MR"}, TagQuery::ContainsAny);
    EXPECT_EQ(names(modality), QStringList{"CompressedSamples^MR1"});
    TagQuery percent;
    // "%" is matched as a plain character, not as a wildcard, so no name matches.
    percent.addTextCondition(TagQuery::PatientNameField, "%", TagQuery::Contains, false);
    EXPECT_TRUE(names(percent).isEmpty());
}

TEST_P(StorageWriter, FilesWithoutUsableUidsAreRefused)
{
    struct Case
    {
        const char *name;
        QString path;
    };
    TestSupport::writeFile(sources + "/text.dcm", "not a DICOM file");
    // The cases are a missing file, a non-DICOM file, a file with no SOP instance UID, a series
    // UID with "..", and an absolute SOP UID. Each is refused by addFile with the same error.
    const Case cases[] = {
        {"missing", sources + "/none.dcm"},
        {"not DICOM", sources + "/text.dcm"},
        {"no SOP Instance UID", modifiedCopy(ctSmallPath(), sources + "/nosop.dcm", {"-e", "(0008,0018)"})},
        {"UID leaving the folder", modifiedCopy(ctSmallPath(), sources + "/dots.dcm", {"-m", "(0020,000E)=../../etc"})},
        {"absolute UID", modifiedCopy(ctSmallPath(), sources + "/abs.dcm", {"-m", "(0008,0018)=/tmp/x"})},
    };
    DicomStudyList list(1);
    for (const Case &c : cases) {
        AddFileResult result;
        EXPECT_FALSE(list.addFile(c.path, ObjectState(ObjectState::Imported), result, nullptr)) << c.name;
        EXPECT_EQ(result.error, "invalid dicom file") << c.name;
    }
    EXPECT_TRUE(list.isEmpty());
    // An empty list is not stored, and the result body says so.
    EXPECT_EQ(Writer::storeStudyList(list, 1, nullptr, nullptr, nullptr).body, QByteArray("empty study list"));
}

// The store's first image row waits while a second transaction reads and
// writes what the store read and wrote, and commits: the database gives the
// store up (a serialization failure, or a deadlock whose victim is the store,
// having written less) after it placed its first file. The store runs again,
// finds that file in place and commits every row and file once.
TEST_P(StorageWriter, AStoreGivenUpForAConcurrentTransactionRunsAgainWithItsFilesInPlace)
{
    if (isSqlite())
        GTEST_SKIP_("SQLite writers take turns and never conflict");
    // A trigger sleeps 1.5 s, on the first image insert only, counted by a sequence. The store
    // thus waits with its first file placed while the other transaction runs. The else branch is
    // the same trigger in MariaDB form.
    if (isPostgreSql()) {
        ASSERT_TRUE(exec("create sequence FIRST_IMAGE_PAUSE"));
        ASSERT_TRUE(exec("create function PAUSE_FIRST_IMAGE() returns trigger language plpgsql as $$ begin "
                         "if nextval('FIRST_IMAGE_PAUSE') = 1 then perform pg_sleep(1.5); end if; "
                         "return new; end $$"));
        ASSERT_TRUE(exec("create trigger PAUSE_FIRST_IMAGE before insert on DICOM_IMAGE for each row "
                         "execute procedure PAUSE_FIRST_IMAGE()"));
    } else {
        ASSERT_TRUE(exec("create sequence FIRST_IMAGE_PAUSE"));
        ASSERT_TRUE(exec("create trigger PAUSE_FIRST_IMAGE before insert on DICOM_IMAGE for each row "
                         "set @paused = if(nextval(FIRST_IMAGE_PAUSE) = 1, sleep(1.5), 0)"));
    }
    ASSERT_TRUE(exec("create table SCRATCH (ID int not null)"));

    QTemporaryDir slices;
    const QStringList paths = StorageTest::makeCtSlices(slices.path(), 3);
    bool otherCommitted = false;
    // Starts 500 ms in, inside the store's pause. It writes 50 scratch rows, reads and writes the
    // tables the store uses, then commits.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        DatabaseConnection connection;
        QSqlDatabase db = connection.beginTransaction(false);
        QSqlQuery query(db);
        for (int i = 0; i < 50; ++i)
            query.exec(QStringLiteral("insert into SCRATCH (ID) values (%1)").arg(i));
        query.exec("select count(*) from DICOM_IMAGE");
        query.exec("select count(*) from DICOM_STUDY");
        // Read only after join(), so the main thread sees the final value.
        otherCommitted = query.exec("insert into DICOM_STUDY (STUDY_UID, USER_ID) values ('1.2.3.4', 1)")
            && connection.commit();
    });
    const Stored stored = store(paths);
    other.join();
    ASSERT_EQ(stored.result.kind, Result::Ok) << stored.result.body.toStdString();
    EXPECT_TRUE(otherCommitted);
    // The store ran a second attempt and logged no error.
    EXPECT_TRUE(log.messages(Tessal::Log::Info).join('\n').contains("transaction met a concurrent one, attempt 2 follows in"))
        << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join('\n').toStdString();

    EXPECT_EQ(count("select count(*) from DICOM_STUDY"), 2);
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 3);
    EXPECT_EQ(count("select count(*) from DICOM_IMAGE"), 3);
    EXPECT_EQ(column("select OBJECT_COUNT from DICOM_SERIES"), QStringList{"3"});
    const QStringList files = storedFiles();
    ASSERT_EQ(files.size(), 3);
    // Two links per source show the retry found its first file in place and made no extra copy.
    for (const QString &path : paths) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_nlink, 2u) << "each source has its one stored link: " << path.toStdString();
    }
}

INSTANTIATE_FOR_EVERY_DIALECT(StorageWriter);

} // namespace

/*
 * Tests the study-table functions: inserting a study and reading it back, search columns, one row
 * per user, and the largest series number. It also covers counter updates that rebuild the
 * modality and body-part lists from the series rows, list truncation, removal down to the frame
 * rows, and the helpers that split and join list columns. Study rows go through the shared
 * `insertStudy` helper and series rows through the raw insert of `addSeries`. The fixture's
 * `updateCounters` runs `updateStudyCounters` for user 1 in its own committed transaction, so
 * later queries see the change.
 */
#include "StorageDatabase/StorageTablesFixture.h"

#include "Database/DatabaseConnection.h"
#include "StorageDatabase/StudyTable.h"

#include <QDateTime>
#include <QSqlQuery>

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

class StudyTable : public StorageTablesTest
{
protected:
    // The counts are deltas added to the stored values, not the new totals.
    Result updateCounters(const QString &uid, int series, int objects, int images)
    {
        DatabaseConnection connection;
        QSqlDatabase db = connection.beginTransaction(false);
        const Result result = Database::updateStudyCounters(db, uid, 1, series, objects, images);
        EXPECT_TRUE(connection.commit());
        return result;
    }
};

TEST_P(StudyTable, StoredStudyReadsBackWithItsSearchColumns)
{
    const StudyRecord stored = sampleStudy("1.2.3");
    const int id = insertStudy(stored);
    // A positive id means the insert returned the new row's key.
    ASSERT_GT(id, 0);

    StudyRecord read;
    StudyLocation location;
    const Result result = Database::findUserStudy(1, "1.2.3", &read, &location);
    ASSERT_FALSE(result.isError());
    EXPECT_EQ(location.id, id);
    // The folder is the one that `insertStudy` built from the user and the UID.
    EXPECT_EQ(location.storageFolder, "2024/3/7/1/1.2.3");
    EXPECT_EQ(read.patient.name, stored.patient.name);
    EXPECT_EQ(read.patient.birthDate, "19700102");
    EXPECT_EQ(read.study.date, "20240307");
    EXPECT_EQ(read.study.patientAge, "054Y");
    // No series rows exist yet, so the modality list is empty.
    EXPECT_TRUE(read.modalities.isEmpty());
    EXPECT_EQ(read.seriesCount, 0);
    EXPECT_EQ(read.importDateTime, stored.importDateTime);

    // Non-ASCII letters are upper-cased too; the date columns are parsed.
    EXPECT_EQ(scalar("select PATIENT_NAME_UPPER_CASE from DICOM_STUDY").toString(), QString("MÜLLER^JÖRG"));
    EXPECT_EQ(scalar("select STUDY_DESCRIPTION_UPPER_CASE from DICOM_STUDY").toString(), "HEAD CT");
    EXPECT_EQ(scalar("select PATIENT_DOB_DATE from DICOM_STUDY").toDate(), QDate(1970, 1, 2));
    // `STUDY_DATETIME` is filled from the date and time texts, while the modality column stays
    // null without series.
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where STUDY_MODALITIES is null and STUDY_DATETIME is not null"), 1);
}

TEST_P(StudyTable, UnreadableDatesStoreNull)
{
    StudyRecord study = sampleStudy("1.2.4");
    // Dashed dates are not in the compact form of the sample, so no date can be parsed from them.
    study.patient.birthDate = QStringLiteral("1970-01-02");
    study.study.date = QStringLiteral("2024-03-07");
    insertStudy(study);
    // The raw birth-date text is kept even though its parsed twin is null.
    EXPECT_EQ(scalar("select PATIENT_DOB from DICOM_STUDY").toString(), "1970-01-02");
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where PATIENT_DOB_DATE is null and STUDY_DATETIME is null"), 1);
}

TEST_P(StudyTable, EachUserHasItsOwnRowOfAStudy)
{
    ASSERT_TRUE(exec("insert into STORAGE_USER (ID) values (2)"));
    const int first = insertStudy(sampleStudy("1.2.3"), 1);
    const int second = insertStudy(sampleStudy("1.2.3"), 2);
    // The same study UID stored for two users gives two distinct rows.
    EXPECT_NE(first, second);

    StudyLocation location;
    ASSERT_FALSE(Database::findUserStudy(2, "1.2.3", nullptr, &location).isError());
    EXPECT_EQ(location.id, second);
    // User 3 has no row, so the body carries the code "studyNotFound".
    const Result missing = Database::findUserStudy(3, "1.2.3", nullptr);
    EXPECT_EQ(missing.kind, Result::NotFound);
    EXPECT_TRUE(missing.body.contains("studyNotFound"));
}

TEST_P(StudyTable, LargestSeriesNumberNeedsASeriesRow)
{
    const int id = insertStudy(sampleStudy("1.2.3"));
    int largest = -1;
    // With no series row, asking for the largest series number gives `NotFound` even though the
    // study exists.
    EXPECT_EQ(Database::findUserStudy(1, "1.2.3", nullptr, nullptr, &largest).kind, Result::NotFound);

    addSeries(id, "1.2.3.1", QVariant(QVariant::Int), "CT", "");
    ASSERT_FALSE(Database::findUserStudy(1, "1.2.3", nullptr, nullptr, &largest).isError());
    // A single series with a null number yields 0.
    EXPECT_EQ(largest, 0);

    // The numbers 7 and then 3 give 7, so insertion order does not decide the result.
    addSeries(id, "1.2.3.2", 7, "CT", "");
    addSeries(id, "1.2.3.3", 3, "CT", "");
    StudyRecord read;
    ASSERT_FALSE(Database::findUserStudy(1, "1.2.3", &read, nullptr, &largest).isError());
    EXPECT_EQ(largest, 7);
    EXPECT_EQ(read.studyUid, "1.2.3");
}

TEST_P(StudyTable, CountersAddDeltasAndListsFollowTheSeriesRows)
{
    const int id = insertStudy(sampleStudy("1.2.3"));
    addSeries(id, "1.2.3.1", 1, "MR", "HEAD");
    addSeries(id, "1.2.3.2", 2, "CT", "");
    addSeries(id, "1.2.3.3", 3, "MR", "HEAD");
    // The series rows MR, CT, MR become the sorted, duplicate-free modality list "CT", "MR". The
    // body parts HEAD, empty, HEAD become "HEAD", with the empty one dropped. The counters start
    // at 0, so the deltas become the totals.
    ASSERT_FALSE(updateCounters("1.2.3", 3, 10, 40).isError());

    StudyRecord read;
    ASSERT_FALSE(Database::findUserStudy(1, "1.2.3", &read).isError());
    EXPECT_EQ(read.modalities, QStringList({"CT", "MR"}));
    EXPECT_EQ(read.regions, QStringList({"HEAD"}));
    EXPECT_EQ(scalar("select STUDY_MODALITIES from DICOM_STUDY").toString(), "CT\\MR");
    EXPECT_EQ(read.seriesCount, 3);
    EXPECT_EQ(read.imageCount, 40);

    // With the series rows gone and the deltas subtracted, the counts return to 0 and both list
    // columns become null again.
    ASSERT_TRUE(exec("delete from DICOM_SERIES"));
    ASSERT_FALSE(updateCounters("1.2.3", -3, -10, -40).isError());
    ASSERT_FALSE(Database::findUserStudy(1, "1.2.3", &read).isError());
    EXPECT_EQ(read.seriesCount, 0);
    EXPECT_EQ(read.objectCount, 0);
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where STUDY_MODALITIES is null and STUDY_REGIONS is null"), 1);

    // A study nobody stored: nothing to update, no error.
    EXPECT_FALSE(updateCounters("9.9.9", 1, 1, 1).isError());
}

// A study with many series of distinct body parts: its list keeps the
// whole items that fit, whether the row is inserted or rebuilt.
TEST_P(StudyTable, BodyPartListsKeepTheWholeItemsThatFitTheirColumn)
{
    // There are twelve 30-character items. Eight joined with backslashes take 8*30+7 = 247
    // characters and nine would take 279, so only eight fit the column.
    QStringList regions;
    for (char letter = 'A'; letter < 'A' + 12; ++letter)
        regions.append(QString(30, QLatin1Char(letter)));
    const QStringList kept = regions.mid(0, 8);

    StudyRecord study = sampleStudy("1.2.3");
    study.regions = regions;
    const int id = insertStudy(study);
    EXPECT_EQ(scalar("select STUDY_REGIONS from DICOM_STUDY").toString(), kept.join('\\'));

    for (int i = 0; i < regions.size(); ++i)
        addSeries(id, QString("1.2.3.%1").arg(i + 1), i + 1, "CT", regions.at(i));
    // Rebuilding the list from the twelve series rows hits the same limit, which is why two
    // warnings are expected in all.
    ASSERT_FALSE(updateCounters("1.2.3", 12, 12, 12).isError());
    StudyRecord read;
    ASSERT_FALSE(Database::findUserStudy(1, "1.2.3", &read).isError());
    EXPECT_EQ(read.regions, kept);
    const QStringList warnings = log.messages(Tessal::Log::Warning);
    EXPECT_EQ(warnings.filter("list of BodyPartExamined values cut to 8 of 12 items").size(), 2);
}

TEST_P(StudyTable, RemovingAStudyTakesItsRowsAlong)
{
    const int id = insertStudy(sampleStudy("1.2.3"));
    addSeries(id, "1.2.3.1", 1, "CT", "");
    const int seriesId = scalar("select ID from DICOM_SERIES").toInt();
    // One row is added in each child table under the series, so the checks show that removal
    // reaches all of them.
    ASSERT_TRUE(exec(QString("insert into DICOM_SERIES_SOP_CLASS (SERIES_ID, SOP_CLASS_UID, OBJECT_COUNT) values (%1, '1.2', 1)").arg(seriesId)));
    ASSERT_TRUE(exec(QString("insert into DICOM_SERIES_OBJECT_TYPE (SERIES_ID, OBJECT_TYPE, OBJECT_COUNT) values (%1, 'IMAGE', 1)").arg(seriesId)));
    ASSERT_TRUE(exec(QString("insert into DICOM_OBJECT (SERIES_ID, INSTANCE_UID, SOP_CLASS_UID, USER_ID) values (%1, '1.2.3.1.1', '1.2', 1)").arg(seriesId)));
    ASSERT_TRUE(exec(QString("insert into DICOM_IMAGE (OBJECT_ID, FRAME_NUMBER, DATA) values (%1, 0, '{}')")
                         .arg(scalar("select ID from DICOM_OBJECT").toInt())));

    DatabaseConnection connection;
    QSqlDatabase db = connection.beginTransaction(false);
    EXPECT_FALSE(Database::removeStudy(db, 1, "1.2.3").isError());
    // Removing a study the user does not have is not an error.
    EXPECT_FALSE(Database::removeStudy(db, 1, "9.9.9").isError());
    ASSERT_TRUE(connection.commit());
    connection.release();

    for (const char *table : {"DICOM_STUDY", "DICOM_SERIES", "DICOM_SERIES_SOP_CLASS", "DICOM_SERIES_OBJECT_TYPE",
                              "DICOM_OBJECT", "DICOM_IMAGE"})
        EXPECT_EQ(count(QString("select count(*) from %1").arg(table)), 0) << table;
}

TEST(StudyListColumns, EmptyItemsAreDroppedAndEmptyListsStoreNull)
{
    // The doubled backslash yields an empty item, which is dropped.
    EXPECT_EQ(splitListValue(QStringLiteral("CT\\\\MR")), QStringList({"CT", "MR"}));
    // A null string variant yields an empty list.
    EXPECT_TRUE(splitListValue(QVariant(QVariant::String)).isEmpty());
    // An empty list stores null rather than an empty string.
    EXPECT_TRUE(joinedListValue({}).isNull());
    EXPECT_EQ(joinedListValue({"CT", "MR"}).toString(), "CT\\MR");
}

} // namespace

INSTANTIATE_FOR_EVERY_DIALECT(StudyTable);

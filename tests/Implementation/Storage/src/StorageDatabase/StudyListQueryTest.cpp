/*
 * Tests `Database::filterStudies`, which turns a `TagQuery` into a study search scoped to one
 * user. The fixture stores three studies for user 1, each with one series row, plus a copy of the
 * CT study for user 2. If a query leaked across users, the CT name would show up twice. `names`
 * runs a filter for user 1 and returns the sorted patient names, so each case compares against a
 * fixed list. The cases cover text conditions with special characters, series-based list
 * conditions, date conditions and import days in a given time zone.
 */
#include "StorageDatabase/StorageTablesFixture.h"

#include "Dicom/Model/TagQuery.h"
#include "StorageDatabase/StudyListQuery.h"

#include <QTimeZone>

using namespace Nimbra;
using namespace Nimbra::Storage;
using Tessal::Dicom::TagQuery;

namespace {

// Three studies of user 1: the patients of pydicom's CT_small and MR_small
// and one whose texts hold LIKE's special characters; user 2 has a copy of
// the CT study.
class StudyList : public StorageTablesTest
{
protected:
    void SetUp() override
    {
        StorageTablesTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        StudyRecord ct = sampleStudy("1.3.6.1.4.1.5962.1.2.1.20040119072730.12322");
        ct.patient.name = "CompressedSamples^CT1";
        ct.study.date = "20040119";
        ct.study.time = "072730";
        // A '+' in the description checks that `StartsWith` does not treat the text as a pattern.
        ct.study.description = "e+1";
        // An import at 20:00 UTC falls on different days depending on the zone, which the last
        // test uses.
        ct.importDateTime = QDateTime(QDate(2026, 3, 2), QTime(20, 0), Qt::UTC);
        // The only series with a body part is this one, so a search for HEAD can match the CT
        // study alone.
        addSeries(insertStudy(ct), "1.1", 1, "CT", "HEAD");

        StudyRecord mr = sampleStudy("1.3.6.1.4.1.5962.1.2.4.20040826185059.5457");
        mr.patient.name = "CompressedSamples^MR1";
        mr.study.date = "20040826";
        // "AxyBc" matches the wildcard "A*B?": '*' takes "xy" and '?' takes "c".
        mr.study.description = "AxyBc";
        mr.importDateTime = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        addSeries(insertStudy(mr), "2.1", 1, "MR", "");

        StudyRecord special = sampleStudy("1.2.3");
        // The name holds '%', '_' and a backslash, which are special in SQL LIKE patterns.
        special.patient.name = "Contrast^50%_off\\x";
        // An empty study date keeps this study out of every study-date result.
        special.study.date = "";
        special.study.description = "AB";
        addSeries(insertStudy(special), "3.1", 1, "US", "");

        // User 2 must exist before a study row can belong to it.
        ASSERT_TRUE(exec("insert into STORAGE_USER (ID) values (2)"));
        insertStudy(ct, 2);
    }

    // The patient names of user 1's matching studies, sorted.
    QStringList names(const TagQuery &filter, const QTimeZone &zone = QTimeZone())
    {
        QVector<StudyRecord> studies;
        // The zone only matters for import-date conditions; the default `QTimeZone` is passed
        // otherwise.
        const Result result = Database::filterStudies(1, filter, zone, &studies);
        EXPECT_FALSE(result.isError()) << result.body.toStdString();
        QStringList list;
        for (const StudyRecord &study : studies)
            list.append(study.patient.name);
        // Sorting makes the result independent of the row order that each database returns.
        list.sort();
        return list;
    }
};

const QString ct = QStringLiteral("CompressedSamples^CT1");
const QString mr = QStringLiteral("CompressedSamples^MR1");
const QString special = QStringLiteral("Contrast^50%_off\\x");

TEST_P(StudyList, TextConditionsMatchLiterally)
{
    struct Case
    {
        int field;
        const char *text;
        int mode;
        bool caseSensitive;
        QStringList expected;
    };
    // A case-insensitive prefix matches only the CT name, and the case-sensitive run finds nothing
    // because the stored name differs in case. "%" and "50%_" find only the special name, so they
    // match as literal text. If '_' were a one-character wildcard, an `EndsWith` on it would match
    // every name; it matches none because no name ends in '_'.
    const Case cases[] = {
        {TagQuery::PatientNameField, "compressedsamples^c", TagQuery::StartsWith, false, {ct}},
        {TagQuery::PatientNameField, "compressedsamples^c", TagQuery::StartsWith, true, {}},
        {TagQuery::PatientNameField, "CompressedSamples^MR1", TagQuery::Equal, true, {mr}},
        {TagQuery::PatientNameField, "compressedsamples^mr1", TagQuery::Equal, true, {}},
        {TagQuery::PatientNameField, "%", TagQuery::Contains, false, {special}},
        {TagQuery::PatientNameField, "50%_", TagQuery::Contains, false, {special}},
        {TagQuery::PatientNameField, "\\", TagQuery::Contains, false, {special}},
        {TagQuery::PatientNameField, "_", TagQuery::EndsWith, false, {}},
        {TagQuery::DescriptionField, "A*B?", TagQuery::Wildcard, false, {mr}},
        {TagQuery::DescriptionField, "e+", TagQuery::StartsWith, false, {ct}},
        {TagQuery::StudyUidField, "1.2.3", TagQuery::Equal, false, {special}},
    };
    for (const Case &c : cases) {
        TagQuery filter;
        filter.addTextCondition(c.field, QString::fromUtf8(c.text), c.mode, c.caseSensitive);
        EXPECT_EQ(names(filter), c.expected) << c.text << " mode " << c.mode;
    }
    // An empty query returns all three studies of user 1, and not the copy of user 2.
    EXPECT_EQ(names(TagQuery()), QStringList({ct, mr, special}));
}

TEST_P(StudyList, ListConditionsLookAtTheSeries)
{
    struct Case
    {
        int field;
        QStringList values;
        QStringList expected;
    };
    // Modalities and body parts are matched against the series rows. "CT" or "MR" returns both
    // studies, while the lower-case "mr" returns none.
    const Case cases[] = {
        {TagQuery::ModalitiesField, {"MR"}, {mr}},
        {TagQuery::ModalitiesField, {"CT", "MR"}, {ct, mr}},
        {TagQuery::ModalitiesField, {"mr"}, {}},
        {TagQuery::BodyPartsField, {"HEAD"}, {ct}},
    };
    for (const Case &c : cases) {
        // The lower-case case is not checked on MySQL.
        if (isMySql() && c.values == QStringList({"mr"}))
            continue;
        TagQuery filter;
        filter.addListCondition(c.field, c.values, TagQuery::ContainsAny);
        EXPECT_EQ(names(filter), c.expected) << c.values.join(",").toStdString();
    }

    TagQuery unsupported;
    unsupported.addListCondition(TagQuery::ModalitiesField, {}, TagQuery::ContainsAny);
    QVector<StudyRecord> studies;
    // An empty value list is not accepted: the search fails with `InternalError` rather than
    // matching everything or nothing.
    EXPECT_EQ(Database::filterStudies(1, unsupported, QTimeZone(), &studies).kind, Result::InternalError);
}

TEST_P(StudyList, DateConditionsCoverWholeDays)
{
    struct Case
    {
        int field;
        QDate date;
        int mode;
        QStringList expected;
    };
    const QDate ctDay(2004, 1, 19);
    // On the CT study's own day, `Same` and `NotAfter` find CT and `Before` finds nothing. `After`
    // and `NotBefore` the next day find only MR, since the special study has no date. Every sample
    // patient has the same birth date, so `Same` on it returns all three.
    const Case cases[] = {
        // The CT study was made at 07:27:30 on its day.
        {TagQuery::StudyDateField, ctDay, TagQuery::Same, {ct}},
        {TagQuery::StudyDateField, ctDay, TagQuery::Before, {}},
        {TagQuery::StudyDateField, ctDay, TagQuery::NotAfter, {ct}},
        {TagQuery::StudyDateField, ctDay, TagQuery::After, {mr}},
        {TagQuery::StudyDateField, ctDay.addDays(1), TagQuery::NotBefore, {mr}},
        {TagQuery::BirthDateField, QDate(1970, 1, 2), TagQuery::Same, {ct, mr, special}},
        {TagQuery::BirthDateField, QDate(1970, 1, 2), TagQuery::Before, {}},
    };
    for (const Case &c : cases) {
        TagQuery filter;
        filter.addDateCondition(c.field, c.date, c.mode);
        EXPECT_EQ(names(filter), c.expected) << c.date.toString().toStdString() << " mode " << c.mode;
    }
}

TEST_P(StudyList, ImportDatesAreDaysOfTheGivenZone)
{
    // The CT study came in at 20:00 UTC on 2 March: 3 March in UTC+10,
    // still 2 March in UTC-5.
    const QTimeZone east(10 * 3600);
    // The offsets are in seconds from UTC.
    const QTimeZone west(-5 * 3600);
    TagQuery onOrBefore;
    onOrBefore.addDateCondition(TagQuery::StudyDateTimeField, QDate(2026, 3, 2), TagQuery::NotAfter);
    // In the eastern zone the CT import falls on the next day, so `NotAfter` drops it. MR and the
    // special study were imported earlier and are kept.
    EXPECT_EQ(names(onOrBefore, east), QStringList({mr, special}));
    EXPECT_EQ(names(onOrBefore, west), QStringList({ct, mr, special}));

    TagQuery sameDay;
    sameDay.addDateCondition(TagQuery::StudyDateTimeField, QDate(2026, 3, 3), TagQuery::Same);
    EXPECT_EQ(names(sameDay, east), QStringList({ct}));
    // In the western zone the CT import is still on the earlier day, so nothing falls on the later
    // one.
    EXPECT_EQ(names(sameDay, west), QStringList());
}

} // namespace

INSTANTIATE_FOR_EVERY_DIALECT(StudyList);

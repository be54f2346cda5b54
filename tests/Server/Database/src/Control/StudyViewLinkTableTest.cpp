/*
 * Tests study view links. First it checks the SQL fragments and bound values built from a
 * TagQuery, then it stores and searches links in each dialect. study() gives each record the same
 * dates and modalities, so the filters mostly tell records apart by patient name. add() stores a
 * link and then sleeps, so that each link gets a later generation time, which the newest-first
 * order depends on. patients() returns the patient names of the matching links and fails on errors
 * unless the caller asks for the result.
 */
#include "Control/StudyViewLinkTable.h"
#include "Database/StudyFilter.h"
#include "Dicom/Model/TagQuery.h"

#include "ControlFixture.h"

#include <QThread>

using namespace Nimbra;
using namespace Nimbra::Control;
using Tessal::Dicom::StudyListRecord;
using Tessal::Dicom::TagQuery;

namespace {

// The fixed birth date, study date and modalities let the date and modality filters below match
// every record made here.
StudyListRecord study(const QString &patientName, const QString &uid = QStringLiteral("1.2.3"))
{
    StudyListRecord record;
    record.studyInstanceUid = uid;
    record.patient.name = patientName;
    record.patient.patientId = QStringLiteral("id-") + patientName;
    record.patient.birthDate = QStringLiteral("19800102");
    record.study.date = QStringLiteral("20240301");
    // The time has a fractional part so that the read-back can show which dialects keep it.
    record.study.time = QStringLiteral("101500.250");
    record.modalities = QStringList{"CT", "MR"};
    return record;
}

TEST(StudyFilterClauses, ColumnsAreBoundUnprefixed)
{
    TagQuery query;
    query.addTextCondition(TagQuery::PatientNameField, QStringLiteral("smi"), TagQuery::StartsWith, false);
    query.addDateCondition(TagQuery::StudyDateTimeField, QDate(2024, 3, 1), TagQuery::NotBefore);
    const StudyFilterDateColumns columns{QStringLiteral("IMPORT_DATETIME"), QStringLiteral("PATIENT_DOB_DATE")};
    // The text clause compares the upper-case column with a named parameter and uses backslash as
    // the LIKE escape. The prefix goes on the column only and never on the bind name.
    EXPECT_EQ(studyFilterTextClauses(QStringLiteral("svl."), query),
              QStringLiteral(" and svl.PATIENT_NAME_UPPER_CASE like :PATIENT_NAME_UPPER_CASE escape '\\'"));
    // StudyDateTimeField maps to the first column given in columns, and NotBefore becomes >= with
    // an _AFTER bind.
    EXPECT_EQ(studyFilterDateClauses(QString(), query, columns),
              QStringLiteral(" and IMPORT_DATETIME >= :IMPORT_DATETIME_AFTER"));

    // Each row traces one bound value. StartsWith upper-cases smi and appends %, giving SMI%.
    // Contains wraps the text in % and escapes the literal % as \%. Wildcard turns * into % and ?
    // into _ and escapes the literal _. Equal on the uid leaves 1.2.abc unchanged even though it
    // is not case sensitive.
    const struct
    {
        int field;
        int mode;
        const char *text;
        bool caseSensitive;
        const char *value;
    } texts[] = {
        {TagQuery::PatientNameField, TagQuery::StartsWith, "smi", false, "SMI%"},
        {TagQuery::PatientIdField, TagQuery::Contains, "50%", true, "%50\\%%"},
        {TagQuery::DescriptionField, TagQuery::Wildcard, "a*b?_", true, "a%b_\\_"},
        {TagQuery::StudyUidField, TagQuery::Equal, "1.2.abc", false, "1.2.abc"},
    };
    for (const auto &item : texts)
        EXPECT_EQ(studyFilterTextValue(item.field, item.mode, QString::fromLatin1(item.text), item.caseSensitive),
                  QString::fromLatin1(item.value))
            << item.text;

    // NotAfter is <= for the birth date but < for the study date; After is >= for the study date
    // but > for the birth date. A mode outside the named ones gives an empty clause.
    const struct
    {
        int field;
        int mode;
        const char *clause;
    } dates[] = {
        {TagQuery::BirthDateField, TagQuery::NotAfter, "PATIENT_DOB_DATE <= :PATIENT_DOB_DATE_BEFORE"},
        {TagQuery::StudyDateField, TagQuery::NotAfter, "STUDY_DATETIME < :STUDY_DATETIME_BEFORE"},
        {TagQuery::StudyDateField, TagQuery::After, "STUDY_DATETIME >= :STUDY_DATETIME_AFTER"},
        {TagQuery::BirthDateField, TagQuery::After, "PATIENT_DOB_DATE > :PATIENT_DOB_DATE_AFTER"},
        {TagQuery::StudyDateField, 9, ""},
    };
    for (const auto &item : dates)
        EXPECT_EQ(studyFilterDateClause(QString(), item.field, item.mode, columns), QString::fromLatin1(item.clause));

    // Midnight in Berlin, as the instant it is.
    const QDateTime start =
        studyFilterDateValue(TagQuery::StudyDateTimeField, QDate(2024, 3, 1), QTimeZone("Europe/Berlin")).toDateTime();
    // Berlin is at UTC+1 on that date, so local midnight on 1 March is 23:00 UTC on 29 February.
    EXPECT_EQ(start.toUTC(), QDateTime(QDate(2024, 2, 29), QTime(23, 0), Qt::UTC));
    // List conditions bind one parameter per item, named from the column and the item's index.
    EXPECT_EQ(studyFilterListBindName(TagQuery::ModalitiesField, 1), QStringLiteral("SERIES_MODALITY1"));
}

class StudyViewLinkTable : public ControlTableTest
{
protected:
    // With a result pointer, an error is handed back instead of failing the test, so tests can
    // check errors they expect.
    QStringList patients(int userId, const TagQuery &filter, int offset = 0, int count = -1, Result *result = nullptr)
    {
        StudyViewLinks links;
        const Result answer = Database::findStudyViewLinks(userId, filter, QTimeZone(), offset, count, links);
        if (result)
            *result = answer;
        else
            EXPECT_FALSE(answer.isError()) << answer.body.toStdString();
        QStringList names;
        for (const StudyViewLink &link : links)
            names.append(link.study.patient.name);
        return names;
    }
    void add(const QString &uuid, const StudyListRecord &record, quint32 user = 1)
    {
        ASSERT_FALSE(Database::addStudyViewLink(user, uuid, QJsonObject{{"a", 1}}, record, QStringLiteral("c")).isError());
        // GENERATION_DATETIME orders the list; MySQL keeps whole seconds.
        QThread::msleep(isMySql() ? 1100 : 20);
    }
};

TEST_P(StudyViewLinkTable, ContainsSearchTakesPercentLiterally)
{
    add(QStringLiteral("uuid-1"), study(QStringLiteral("A50%B")));
    add(QStringLiteral("uuid-2"), study(QStringLiteral("A50XB")));
    // In both case modes the % in the search text is literal, so only A50%B matches.
    for (const bool caseSensitive : {true, false}) {
        TagQuery filter;
        filter.addTextCondition(TagQuery::PatientNameField, QStringLiteral("50%"), TagQuery::Contains, caseSensitive);
        EXPECT_EQ(patients(-1, filter), QStringList{"A50%B"}) << caseSensitive;
    }
    TagQuery underscore;
    underscore.addTextCondition(TagQuery::PatientNameField, QStringLiteral("a50_"), TagQuery::StartsWith, false);
    // The underscore is literal as well, and neither name has one after A50.
    EXPECT_TRUE(patients(-1, underscore).isEmpty());
    TagQuery wildcard;
    wildcard.addTextCondition(TagQuery::PatientNameField, QStringLiteral("a50?b"), TagQuery::Wildcard, false);
    // In Wildcard mode ? matches any one character, so both names match; newest first puts A50XB,
    // which was added later, ahead.
    EXPECT_EQ(patients(-1, wildcard), (QStringList{"A50XB", "A50%B"}));
}

TEST_P(StudyViewLinkTable, PagesRunNewestFirst)
{
    for (const char *name : {"p1", "p2", "p3"})
        add(QString::fromLatin1(name), study(QString::fromLatin1(name)));
    // This link belongs to user 0, so user 1's lists hold three links and the list for -1 holds
    // all four.
    add(QStringLiteral("other"), study(QStringLiteral("other")), 0);

    const TagQuery all;
    EXPECT_EQ(patients(1, all), (QStringList{"p3", "p2", "p1"}));
    EXPECT_EQ(patients(1, all, 0, 2), (QStringList{"p3", "p2"}));
    EXPECT_EQ(patients(1, all, 2), QStringList{"p1"});
    Result result;
    patients(1, all, 3, -1, &result);
    // With three links, offset 2 leaves one and offset 3 is rejected.
    EXPECT_EQ(result.body, QByteArray("invalid start offset"));
    EXPECT_EQ(patients(-1, all).size(), 4);

    TagQuery none;
    none.addTextCondition(TagQuery::PatientNameField, QStringLiteral("zzz"), TagQuery::Equal, false);
    EXPECT_TRUE(patients(1, none).isEmpty());
    patients(1, none, 5, -1, &result);
    // Even an empty match rejects an offset past its end, with BadRequest.
    EXPECT_EQ(result.kind, Result::BadRequest);

    TagQuery today;
    // Links are stamped when they are added, so a range of today on the datetime field matches all
    // three. The birth date and study date conditions match the fixed values from study().
    today.addDateCondition(TagQuery::StudyDateTimeField, QDate::currentDate(), TagQuery::NotBefore);
    today.addDateCondition(TagQuery::StudyDateTimeField, QDate::currentDate(), TagQuery::NotAfter);
    today.addDateCondition(TagQuery::BirthDateField, QDate(1980, 1, 2), TagQuery::Same);
    today.addDateCondition(TagQuery::StudyDateField, QDate(2024, 3, 1), TagQuery::NotAfter);
    EXPECT_EQ(patients(1, today).size(), 3);
    TagQuery yesterday;
    yesterday.addDateCondition(TagQuery::StudyDateTimeField, QDate::currentDate().addDays(-1), TagQuery::NotAfter);
    EXPECT_TRUE(patients(1, yesterday).isEmpty());

    TagQuery modalities;
    // Any one of the listed modalities is enough, but a partial code such as C matches nothing, so
    // each item is compared whole.
    modalities.addListCondition(TagQuery::ModalitiesField, QStringList{"MR", "CT"}, TagQuery::ContainsAny);
    EXPECT_EQ(patients(1, modalities).size(), 3);
    TagQuery partial;
    partial.addListCondition(TagQuery::ModalitiesField, QStringList{"C"}, TagQuery::ContainsAny);
    EXPECT_TRUE(patients(1, partial).isEmpty());

    // A link whose creator is gone stays, with user 0.
    ASSERT_TRUE(exec("delete from USERS where ID = 1"));
    StudyViewLinks links;
    ASSERT_FALSE(Database::findStudyViewLinks(-1, all, QTimeZone(), 0, -1, links).isError());
    ASSERT_EQ(links.size(), 4);
    EXPECT_EQ(links.first().userId, 0);
}

TEST_P(StudyViewLinkTable, StoredStudyReadsBack)
{
    // An empty uid, a seven-digit birth date and an empty modality list are each stored as null,
    // as the count below checks.
    StudyListRecord stored = study(QStringLiteral("Knee"), QString());
    stored.patient.birthDate = QStringLiteral("1980010");
    stored.modalities.clear();
    add(QStringLiteral("AbCdEfGhIjKlMnOpQrStUv"), stored);
    // The comment is also kept upper-cased in its own column.
    EXPECT_EQ(column("select LINK_COMMENT_UPPER_CASE from STUDY_VIEW_LINK"), QStringList{"C"});
    EXPECT_EQ(count("STUDY_VIEW_LINK where STUDY_UID is null and PATIENT_DOB is null and STUDY_MODALITIES is null"), 1);

    qint64 id = -1;
    int userId = -1;
    StudyListRecord read;
    QJsonObject parameters;
    ASSERT_FALSE(Database::findStudyViewLink(QStringLiteral("AbCdEfGhIjKlMnOpQrStUv"), id, userId, read, parameters)
                     .isError());
    EXPECT_GT(id, 0);
    EXPECT_EQ(userId, 1);
    EXPECT_EQ(parameters, (QJsonObject{{"a", 1}}));
    EXPECT_TRUE(read.studyInstanceUid.isEmpty());
    EXPECT_TRUE(read.patient.birthDate.isEmpty());
    EXPECT_TRUE(read.modalities.isEmpty());
    EXPECT_EQ(read.study.date, QStringLiteral("20240301"));
    // MariaDB's datetime keeps whole seconds.
    EXPECT_EQ(read.study.time, isMySql() ? QStringLiteral("101500") : QStringLiteral("101500.250"));

    add(QStringLiteral("second"), study(QStringLiteral("Hip")));
    ASSERT_FALSE(Database::findStudyViewLink(QStringLiteral("second"), id, userId, read, parameters).isError());
    EXPECT_EQ(read.modalities, (QStringList{"CT", "MR"}));
    EXPECT_EQ(read.patient.birthDate, QStringLiteral("19800102"));

    id = 77;
    // The uuid lookup is exact: a trailing space or a different case does not match, and a miss
    // leaves id untouched.
    for (const char *uuid : {"second ", "SECOND", "nothing"})
        EXPECT_EQ(Database::findStudyViewLink(QString::fromLatin1(uuid), id, userId, read, parameters).body,
                  QByteArray(R"({"error":"linkNotFound"})"))
            << uuid;
    EXPECT_EQ(id, 77);

    const Result duplicate =
        Database::addStudyViewLink(1, QStringLiteral("second"), QJsonObject(), study(QStringLiteral("x")), QString());
    // Reusing a uuid fails at the insert with InternalError, and the failed statement is logged.
    EXPECT_EQ(duplicate.kind, Result::InternalError);
    EXPECT_TRUE(logged(QStringLiteral("failed to execute sql query to insert study view link: ")));
}

INSTANTIATE_FOR_EVERY_DIALECT(StudyViewLinkTable);

} // namespace

/*
 * Tests the SQL text helpers that build column, bind and assignment lists and LIKE conditions, and
 * the conversion of a study's DICOM date and time into a local QDateTime. Also checks that
 * database API errors serialise to JSON with only their code word and an optional message.
 */
#include "Database/DatabaseErrors.h"
#include "Database/SqlText.h"
#include "Dicom/Model/StudyInfo.h"

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

TEST(SqlText, ListsOfColumnsBindsAndAssignments)
{
    const QStringList columns = {"A", "B"};
    EXPECT_EQ(sqlColumnList(columns), "A,B");
    EXPECT_EQ(sqlBindList(columns), ":A,:B");
    EXPECT_EQ(sqlAssignmentList(columns), "A=:A,B=:B");
    EXPECT_EQ(sqlPrefixedColumnList("svl", columns), "svl.A,svl.B");
    EXPECT_EQ(sqlColumnList({}), "");
    // An empty list still yields the bare bind prefix or table prefix, while the plain and
    // assignment lists become empty.
    EXPECT_EQ(sqlBindList({}), ":");
    EXPECT_EQ(sqlAssignmentList({}), "");
    EXPECT_EQ(sqlPrefixedColumnList("svl", {}), "svl.");
}

TEST(SqlText, LikeConditionCarriesTheDialectsEscape)
{
    EXPECT_EQ(sqlLikeCondition("PATIENT_ID", 1), "PATIENT_ID like :PATIENT_ID escape '\\'");
    EXPECT_EQ(sqlLikeCondition("PATIENT_ID", 3), "PATIENT_ID like :PATIENT_ID escape '\\'");
    // Type 2 doubles the backslash inside the escape literal, because MySQL string literals treat
    // the backslash as an escape.
    EXPECT_EQ(sqlLikeCondition("PATIENT_ID", 2), "PATIENT_ID like :PATIENT_ID escape '\\\\'");
    // Literal %, _ and backslash are escaped. With the flag true, * and ? are also turned into the
    // LIKE wildcards % and _.
    EXPECT_EQ(sqlLikeEscape("50%_a\\b*?", false), "50\\%\\_a\\\\b*?");
    EXPECT_EQ(sqlLikeEscape("50%_*?", true), "50\\%\\_%_");
    EXPECT_EQ(sqlLikeEscapeCharacter(), QChar('\\'));
}

TEST(SqlText, StudyDateTimeNeedsADateAndDefaultsToMidnight)
{
    Tessal::Dicom::StudyInfo study;
    study.date = "20240131";
    // "101502.5" is read as hh mm ss with a fraction, giving 10:15:02.500.
    study.time = "101502.5";
    EXPECT_EQ(studyDateTime(study), QDateTime(QDate(2024, 1, 31), QTime(10, 15, 2, 500), Qt::LocalTime));
    study.time.clear();
    EXPECT_EQ(studyDateTime(study), QDateTime(QDate(2024, 1, 31), QTime(0, 0), Qt::LocalTime));
    study.time = "garbage";
    // An unreadable time falls back to midnight, but a date not in YYYYMMDD form gives an invalid
    // result.
    EXPECT_EQ(studyDateTime(study).time(), QTime(0, 0));
    study.date = "2024-01-31";
    EXPECT_FALSE(studyDateTime(study).isValid());
}

TEST(DatabaseErrors, RecordsCarryTheirCodeWordOnly)
{
    const struct
    {
        Nimbra::ApiError error;
        const char *json;
    } cases[] = {
        {Errors::databaseError(), R"({"error":"databaseError"})"},
        {Errors::databaseIntegrityError("no node scu record"),
         R"({"error":"databaseIntegrityError","message":"no node scu record"})"},
        {Errors::transactionSerializationError(), R"({"error":"transactionSerializationError"})"},
        {Errors::pacsServerAlreadyExists(), R"({"error":"pacsServerAlreadyExists"})"},
        {Errors::pacsServerNotFound(), R"({"error":"pacsServerNotFound"})"},
        {Errors::invalidBody(), R"({"error":"invalidBody"})"},
        {Errors::sessionNotFound(), R"({"error":"sessionNotFound"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.error.toCompactJson(), QByteArray(c.json));
}

} // namespace

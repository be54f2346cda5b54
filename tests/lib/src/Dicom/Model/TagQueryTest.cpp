/*
 * Checks how a TagQuery decides whether a study matches. Date conditions on one field must all
 * hold. Text conditions compare the patient name by mode and case, and a later text condition on
 * the same field replaces the earlier one. List conditions are stored but left out of study
 * matching. Every study comes from studyWith, which sets only a patient name and a study date, so
 * each test varies just those two values.
 */
#include "Dicom/Model/TagQuery.h"

#include "ModelFixtures.h"

#include <gtest/gtest.h>

using namespace ModelFixtures;

namespace {

// Builds a study with a fixed UID whose patient name and study date are the only values set; dates
// are eight-digit year-month-day strings such as "20240131", and an empty string is passed through
// as it is.
std::shared_ptr<Study> studyWith(const QString &name, const QString &date)
{
    auto study = std::make_shared<Study>("1.2.3");
    PatientInfo patient;
    patient.name = name;
    StudyInfo info;
    info.date = date;
    // Both updates get an empty ObjectTags, so the info structs carry all the data the query sees.
    study->updatePatientInfo(patient, ObjectTags());
    study->updateStudyInfo(info, ObjectTags());
    return study;
}

} // namespace

TEST(TagQueryTest, DateRangeNeedsEveryConditionOnTheField)
{
    TagQuery query;
    // NotBefore and NotAfter on the same field form an inclusive range: 20240101 and 20240131
    // match, while 20231231 and 20240201, one day outside either end, fail.
    query.addDateCondition(TagQuery::StudyDateField, QDate(2024, 1, 1), TagQuery::NotBefore);
    query.addDateCondition(TagQuery::StudyDateField, QDate(2024, 1, 31), TagQuery::NotAfter);
    EXPECT_EQ(query.dateConditions().size(), 2);
    EXPECT_TRUE(query.matches(*studyWith("A", "20240101")));
    EXPECT_TRUE(query.matches(*studyWith("A", "20240131")));
    EXPECT_FALSE(query.matches(*studyWith("A", "20240201")));
    EXPECT_FALSE(query.matches(*studyWith("A", "20231231")));
    // A study without a date fails a date condition instead of passing it, while a query with no
    // conditions at all matches even a study with nothing set.
    EXPECT_FALSE(query.matches(*studyWith("A", "")));
    EXPECT_TRUE(TagQuery().matches(*studyWith("", "")));
}

TEST(TagQueryTest, TextModesAndCaseSensitivity)
{
    // mode is a plain int rather than the enum so the last row can pass 9, which is none of the
    // modes and is expected never to match.
    struct Case
    {
        QString text;
        int mode;
        bool caseSensitive;
        QString value;
        bool expected;
    };
    // Wildcard compares the whole value: "DOE*" fails on "JOHN^DOE" because that value does not
    // begin with DOE, "*DOE*" matches it, and "?" takes the place of one character, as in "J?HN*";
    // Equal without case sensitivity matches "doe^john" against "DOE^JOHN".
    const Case cases[] = {
        {"doe", TagQuery::StartsWith, false, "DOE^JOHN", true},
        {"doe", TagQuery::StartsWith, true, "DOE^JOHN", false},
        {"DOE", TagQuery::StartsWith, true, "DOE^JOHN", true},
        {"DOE*", TagQuery::Wildcard, true, "DOE^JOHN", true},
        {"DOE*", TagQuery::Wildcard, true, "JOHN^DOE", false},
        {"*DOE*", TagQuery::Wildcard, true, "JOHN^DOE", true},
        {"J?HN*", TagQuery::Wildcard, true, "JOHN^DOE", true},
        {"^JO", TagQuery::Contains, true, "DOE^JOHN", true},
        {"JOHN", TagQuery::EndsWith, true, "DOE^JOHN", true},
        {"DOE^JOHN", TagQuery::Equal, false, "doe^john", true},
        {"DOE", 9, true, "DOE", false},
    };
    for (const Case &c : cases) {
        TagQuery query;
        query.addTextCondition(TagQuery::PatientNameField, c.text, c.mode, c.caseSensitive);
        // The failure message names the pattern and mode so a failing row can be told apart.
        EXPECT_EQ(query.matches(*studyWith(c.value, "")), c.expected) << c.text.toStdString() << " " << c.mode;
    }
}

TEST(TagQueryTest, LaterTextConditionReplacesAndUnknownFieldsAreEmpty)
{
    TagQuery query;
    query.addTextCondition(TagQuery::PatientNameField, "X", TagQuery::Equal, true);
    // The second condition on PatientNameField replaces the first, leaving one condition; if both
    // were kept, "X" would make the DOE study fail.
    query.addTextCondition(TagQuery::PatientNameField, "DOE", TagQuery::Equal, true);
    EXPECT_EQ(query.textConditions().size(), 1);
    EXPECT_TRUE(query.matches(*studyWith("DOE", "")));

    TagQuery unknown;
    // Field 42 is not a known field and reads as empty: an empty Equal pattern matches it, and
    // after "x" replaces that pattern the same study no longer matches.
    unknown.addTextCondition(42, "", TagQuery::Equal, true);
    EXPECT_TRUE(unknown.matches(*studyWith("DOE", "")));
    unknown.addTextCondition(42, "x", TagQuery::Equal, true);
    EXPECT_FALSE(unknown.matches(*studyWith("DOE", "")));
}

TEST(TagQueryTest, ListConditionsAreNotPartOfStudyMatching)
{
    TagQuery query;
    // A list condition on field 0 with ContainsAny is stored and can be read back, but matches on
    // a study ignores it.
    query.addListCondition(0, {"MR"}, TagQuery::ContainsAny);
    EXPECT_TRUE(query.matches(*studyWith("A", "")));
    const TagQuery::ListCondition condition = query.listConditions().value(0);
    // ListCondition::matches alone: ContainsAny needs one shared value, ContainsAll needs each
    // listed value, ListEquals needs the same values in the same order, and the unknown mode 7
    // matches nothing.
    EXPECT_TRUE(condition.matches({"CT", "MR"}));
    EXPECT_FALSE((TagQuery::ListCondition{0, TagQuery::ContainsAll, {"CT", "PT"}}).matches({"CT", "MR"}));
    EXPECT_TRUE((TagQuery::ListCondition{0, TagQuery::ListEquals, {"CT", "MR"}}).matches({"CT", "MR"}));
    EXPECT_FALSE((TagQuery::ListCondition{0, TagQuery::ListEquals, {"MR", "CT"}}).matches({"CT", "MR"}));
    EXPECT_FALSE((TagQuery::ListCondition{0, 7, {"CT"}}).matches({"CT"}));
}

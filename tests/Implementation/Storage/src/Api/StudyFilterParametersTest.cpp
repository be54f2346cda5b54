/*
 * Unit tests for the readers that turn study filter parameters into a TagQuery:
 * readStudyFilterQuery reads URL query items, readStudyFilterJson reads a JSON body, and
 * studyFilterTimeZone picks the zone. Expected text conditions are built with addTextFilter and
 * the same policy, so the tests check which policy a reader chooses rather than restating that
 * policy's rules. LogRecorder captures the warnings and errors that unknown actions and zones must
 * produce. One test reads a query and then a body into the same filter to show how the two sources
 * combine.
 */
#include "Api/StudyFilterParameters.h"

#include "Dicom/Model/TagQuery.h"
#include "Query/TextFilterPolicy.h"
#include "RecordingLog.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace Nimbra::Storage {

namespace {

using Tessal::Dicom::TagQuery;

TagQuery fromQuery(const QString &query)
{
    // A fresh filter each time, so conditions from one case cannot leak into the next.
    TagQuery filter;
    readStudyFilterQuery(filter, QUrlQuery(query));
    return filter;
}

void readJson(TagQuery &filter, const char *json)
{
    // Adds to the filter it is given, which lets a test layer a body over conditions already read
    // from a query. Invalid JSON yields an empty object, so nothing is added.
    readStudyFilterJson(filter, QJsonDocument::fromJson(json).object());
}

// The condition the shared policy rules make of a text.
TagQuery::TextCondition policyCondition(int field, const QString &text, const TextFilterPolicy *policy)
{
    // Builds the condition on a scratch query and reads back what was stored under the field. A
    // null policy stands for the default policy.
    TagQuery expected;
    addTextFilter(expected, field, text, policy);
    return expected.textConditions().value(field);
}

// Compares only mode, text and case sensitivity, the three parts the readers set.
void expectCondition(const TagQuery::TextCondition &actual, const TagQuery::TextCondition &expected)
{
    EXPECT_EQ(actual.mode, expected.mode);
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_EQ(actual.caseSensitive, expected.caseSensitive);
}

TEST(StudyFilterParametersTest, QueryTextItemsWithTheirActions)
{
    // Records log output for the whole test so that the single warning can be checked at the end.
    TestSupport::LogRecorder log;
    struct Case
    {
        const char *query;
        int field;
        int mode; // -1: the default policy's condition
    };
    // Action names match in any case (STARTS-WITH, equal). P%2B1 must decode to P+1 with its plus
    // sign kept. An unknown action such as near, or no action at all, falls back to the default
    // policy's condition.
    const Case cases[] = {
        {"patient-name=Smi&patient-name-filter-action=STARTS-WITH", TagQuery::PatientNameField, TagQuery::StartsWith},
        {"patient-id=P%2B1&patient-id-filter-action=equal", TagQuery::PatientIdField, TagQuery::Equal},
        {"study-accession-number=A1&study-accession-number-filter-action=ends-with", TagQuery::AccessionNumberField,
         TagQuery::EndsWith},
        {"study-description=Head&study-description-filter-action=contains", TagQuery::DescriptionField,
         TagQuery::Contains},
        {"patient-name=Sm*&patient-name-filter-action=wildcard", TagQuery::PatientNameField, TagQuery::Wildcard},
        {"patient-name=Smi&patient-name-filter-action=near", TagQuery::PatientNameField, -1},
        {"patient-name=Smi", TagQuery::PatientNameField, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const TagQuery filter = fromQuery(c.query);
        // Each query names one field, so exactly one text condition must result; the action item
        // must not add one of its own.
        ASSERT_EQ(filter.textConditions().size(), 1);
        const TagQuery::TextCondition condition = filter.textConditions().value(c.field);
        // The field item comes first in every row, so its fully decoded value is the expected
        // text.
        const QString text = QUrlQuery(c.query).queryItems(QUrl::FullyDecoded).first().second;
        if (c.mode < 0) {
            expectCondition(condition, policyCondition(c.field, text, nullptr));
        } else {
            EXPECT_EQ(condition.mode, c.mode);
            EXPECT_EQ(condition.text, text);
        }
    }
    // Only the near row logs a warning; the row with no action item logs nothing.
    EXPECT_EQ(log.messages(Tessal::Log::Warning), QStringList{"unknown study filter action: near"});
}

TEST(StudyFilterParametersTest, QueryListsAndDates)
{
    // Modality splits on single bars and keeps the empty item between two bars, so CT||MR gives
    // CT, empty and MR. Body part is not split, so HEAD|NECK stays one value.
    const TagQuery lists = fromQuery("modality=CT||MR&body-part=HEAD|NECK");
    EXPECT_EQ(lists.listConditions().value(TagQuery::ModalitiesField).values, (QStringList{"CT", "", "MR"}));
    EXPECT_EQ(lists.listConditions().value(TagQuery::BodyPartsField).values, QStringList{"HEAD|NECK"});

    // study-date-after becomes NotBefore and study-date-before becomes NotAfter on the study date.
    // import-date-after is read into StudyDateTimeField, and patient-dob-before into
    // BirthDateField.
    const TagQuery dates = fromQuery("study-date-after=20230101&study-date-before=20231231&import-date-after=2023-01-15"
                                     "&patient-dob-before=19800230");
    const QList<TagQuery::DateCondition> study = dates.dateConditions().values(TagQuery::StudyDateField);
    ASSERT_EQ(study.size(), 2);
    // The two conditions are keyed by mode, so the check does not depend on the order values()
    // returns them in.
    QHash<int, QDate> byMode;
    for (const TagQuery::DateCondition &condition : study)
        byMode.insert(condition.mode, condition.date);
    EXPECT_EQ(byMode.value(TagQuery::NotBefore), QDate(2023, 1, 1));
    EXPECT_EQ(byMode.value(TagQuery::NotAfter), QDate(2023, 12, 31));
    // Written with dashes or naming no day: kept as an invalid date.
    ASSERT_EQ(dates.dateConditions().values(TagQuery::StudyDateTimeField).size(), 1);
    EXPECT_FALSE(dates.dateConditions().value(TagQuery::StudyDateTimeField).date.isValid());
    ASSERT_EQ(dates.dateConditions().values(TagQuery::BirthDateField).size(), 1);
    EXPECT_FALSE(dates.dateConditions().value(TagQuery::BirthDateField).date.isValid());
    // An invalid date still keeps the mode its key chose: before becomes NotAfter.
    EXPECT_EQ(dates.dateConditions().value(TagQuery::BirthDateField).mode, TagQuery::NotAfter);
}

TEST(StudyFilterParametersTest, BodyPoliciesAndKeys)
{
    TagQuery filter;
    // The top-level policy (equal, case-sensitive) applies to every text field without its own,
    // while patient.name brings its own contains policy. A value may be a plain string or an
    // object with a value key. dob, date and before are date keys, and before is given a number.
    readJson(filter, R"({"policy":{"text_pattern_mode":"equal","case_sensitive":true},
                         "patient":{"name":{"policy":{"text_pattern_mode":"contains"},"value":"mit"},"id":"P1","dob":"19700102"},
                         "uid":"1.2.3","description":"Head","accessionNumber":{"value":"A7"},"date":"20230115",
                         "before":17})");
    // With only the mode named, fromJson turns wildcards on and leaves case sensitivity off.
    const TextFilterPolicy contains = TextFilterPolicy::fromJson(QJsonObject{{"text_pattern_mode", "contains"}});
    EXPECT_EQ(contains.mode, TextFilterPolicy::Contains);
    EXPECT_TRUE(contains.wildcards);
    EXPECT_FALSE(contains.caseSensitive);
    // The body's top-level policy, rebuilt here to compute the conditions expected for id,
    // description and accession number.
    const TextFilterPolicy body = TextFilterPolicy::fromJson(QJsonObject{{"text_pattern_mode", "equal"}, {"case_sensitive", true}});

    // The name's expected condition comes from contains alone. Its own policy therefore replaces
    // the top-level one, and case sensitivity is not inherited.
    expectCondition(filter.textConditions().value(TagQuery::PatientNameField),
                    policyCondition(TagQuery::PatientNameField, "mit", &contains));
    expectCondition(filter.textConditions().value(TagQuery::PatientIdField),
                    policyCondition(TagQuery::PatientIdField, "P1", &body));
    expectCondition(filter.textConditions().value(TagQuery::DescriptionField),
                    policyCondition(TagQuery::DescriptionField, "Head", &body));
    expectCondition(filter.textConditions().value(TagQuery::AccessionNumberField),
                    policyCondition(TagQuery::AccessionNumberField, "A7", &body));
    // The study UID is always compared whole and without regard to case.
    const TagQuery::TextCondition uid = filter.textConditions().value(TagQuery::StudyUidField);
    EXPECT_EQ(uid.mode, TagQuery::Equal);
    EXPECT_EQ(uid.text, "1.2.3");
    EXPECT_FALSE(uid.caseSensitive);

    // dob is read into BirthDateField as 1970-01-02.
    EXPECT_EQ(filter.dateConditions().value(TagQuery::BirthDateField).date, QDate(1970, 1, 2));
    QHash<int, QDate> study;
    for (const TagQuery::DateCondition &condition : filter.dateConditions().values(TagQuery::StudyDateField))
        study.insert(condition.mode, condition.date);
    // date becomes a Same condition on the study date.
    EXPECT_EQ(study.value(TagQuery::Same), QDate(2023, 1, 15));
    // A number where a date text belongs is an invalid date, not a missing key.
    EXPECT_TRUE(study.contains(TagQuery::NotAfter));
    EXPECT_FALSE(study.value(TagQuery::NotAfter).isValid());
}

TEST(StudyFilterParametersTest, BodyReplacesQueryTextsAndAddsToItsDates)
{
    // The query gives a name, a study date and a modality. The body then replaces the name, gives
    // a numeric id and adds a second study date.
    TagQuery filter = fromQuery("patient-name=Query&study-date-after=20200101&modality=CT");
    readJson(filter, R"({"patient":{"name":"Body","id":5},"after":"20210101"})");
    expectCondition(filter.textConditions().value(TagQuery::PatientNameField),
                    policyCondition(TagQuery::PatientNameField, "Body", nullptr));
    // A number is no text value: nothing added.
    EXPECT_FALSE(filter.textConditions().contains(TagQuery::PatientIdField));
    // Dates add up instead of being replaced: the query's after and the body's after both remain.
    EXPECT_EQ(filter.dateConditions().values(TagQuery::StudyDateField).size(), 2);
    // The body names no modality, so the query's list condition survives untouched.
    EXPECT_EQ(filter.listConditions().value(TagQuery::ModalitiesField).values, QStringList{"CT"});
}

TEST(StudyFilterParametersTest, TimeZoneFallsBackToTheSystemZone)
{
    TestSupport::LogRecorder log;
    // A known zone id is used as given, and a missing item falls back to the system zone. Neither
    // of these logs anything.
    EXPECT_EQ(studyFilterTimeZone(QUrlQuery("time-zone=Europe%2FBerlin")).id(), QByteArray("Europe/Berlin"));
    EXPECT_EQ(studyFilterTimeZone(QUrlQuery()), QTimeZone::systemTimeZone());
    EXPECT_TRUE(log.messages().isEmpty());
    // An unknown zone also falls back to the system zone, but logs exactly one error naming it.
    EXPECT_EQ(studyFilterTimeZone(QUrlQuery("time-zone=Mars%2FOlympus")), QTimeZone::systemTimeZone());
    EXPECT_EQ(log.messages(Tessal::Log::Error), QStringList{"unknown time zone: Mars/Olympus"});
}

} // namespace

} // namespace Nimbra::Storage

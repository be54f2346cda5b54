/*
 * Tests how TextFilterPolicy turns a search text into a TagQuery condition: match mode, wildcard
 * pattern and case sensitivity. It also covers how the policy reads and writes JSON, logs unknown
 * modes, and serves as the process-wide default when no policy is passed. Equipment records are
 * checked to round trip through URL query items, including the single item written for an empty
 * record.
 */
#include "Dicom/Model/TagQuery.h"
#include "Query/EquipmentQuery.h"
#include "Query/QueryItems.h"
#include "Query/TextFilterPolicy.h"

#include "RecordingLog.h"

#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Nimbra;
using Tessal::Dicom::TagQuery;

namespace {

QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// Applies the policy to a patient-name filter and returns that field's condition.
TagQuery::TextCondition conditionFor(const TextFilterPolicy &policy, const QString &text)
{
    TagQuery filter;
    addTextFilter(filter, TagQuery::PatientNameField, text, &policy);
    return filter.textConditions().value(TagQuery::PatientNameField);
}

TEST(TextFilterPolicy, TurnsTextsIntoConditions)
{
    struct Case { int mode; bool wildcards; QString text; int matchMode; QString pattern; };
    // Modes 0, 1 and 2 give equal, starts-with and contains. With wildcards the text becomes a
    // wildcard pattern: '*' is appended for starts-with and placed at both ends for contains,
    // never doubled ("*DOE" becomes "*DOE*"). The unknown mode 7 falls back to equal.
    const Case cases[] = {
        {0, false, QStringLiteral("DOE"), TagQuery::Equal, QStringLiteral("DOE")},
        {0, true, QStringLiteral("DOE"), TagQuery::Wildcard, QStringLiteral("DOE")},
        {1, false, QStringLiteral("DOE"), TagQuery::StartsWith, QStringLiteral("DOE")},
        {1, true, QStringLiteral("DOE"), TagQuery::Wildcard, QStringLiteral("DOE*")},
        {1, true, QStringLiteral("DOE*"), TagQuery::Wildcard, QStringLiteral("DOE*")},
        {2, false, QStringLiteral("DOE"), TagQuery::Contains, QStringLiteral("DOE")},
        {2, true, QStringLiteral("*DOE"), TagQuery::Wildcard, QStringLiteral("*DOE*")},
        {2, true, QStringLiteral("DOE"), TagQuery::Wildcard, QStringLiteral("*DOE*")},
        {7, false, QStringLiteral("DOE"), TagQuery::Equal, QStringLiteral("DOE")},
    };
    for (const Case &c : cases) {
        TextFilterPolicy policy;
        policy.mode = c.mode;
        policy.wildcards = c.wildcards;
        // Case sensitivity is tied to mode 2 here only to check that the flag reaches the
        // condition either way.
        policy.caseSensitive = c.mode == 2;
        const TagQuery::TextCondition condition = conditionFor(policy, c.text);
        EXPECT_EQ(condition.mode, c.matchMode) << c.mode << c.wildcards;
        EXPECT_EQ(condition.text, c.pattern) << c.mode << c.wildcards;
        EXPECT_EQ(condition.caseSensitive, c.mode == 2);
    }
}

TEST(TextFilterPolicy, JsonFormAndDefault)
{
    // An empty object gives starts-with, with wildcards, ignoring case.
    const TextFilterPolicy empty = TextFilterPolicy::fromJson({});
    EXPECT_EQ(empty.mode, TextFilterPolicy::StartsWith);
    EXPECT_TRUE(empty.wildcards);
    EXPECT_FALSE(empty.caseSensitive);

    // "starts_with" is read but written back as "starts with". A wildcards value of 1 is not a
    // boolean, so it reads as false.
    const TextFilterPolicy read = TextFilterPolicy::fromJson(json(R"({"text_pattern_mode": "starts_with", "wildcards": 1})"));
    EXPECT_FALSE(read.wildcards); // not a boolean
    EXPECT_EQ(read.toJson(), json(R"({"text_pattern_mode": "starts with", "wildcards": false, "case_sensitive": false})"));

    TestSupport::LogRecorder log;
    // An unknown mode is logged as an error and keeps starts-with, while the other keys are still
    // read.
    const TextFilterPolicy unknown = TextFilterPolicy::fromJson(json(R"({"text_pattern_mode": "fuzzy", "case_sensitive": true})"));
    EXPECT_EQ(unknown.mode, TextFilterPolicy::StartsWith);
    EXPECT_TRUE(unknown.caseSensitive);
    EXPECT_TRUE(log.contains(Tessal::Log::Error, QStringLiteral("unknown study filter policy text mode: fuzzy")));

    TextFilterPolicy contains;
    contains.mode = TextFilterPolicy::Contains;
    contains.wildcards = false;
    // The default is process-wide and applies when no policy is passed, so it is restored at the
    // end for the tests that follow.
    TextFilterPolicy::setDefault(contains);
    TagQuery filter;
    addTextFilter(filter, TagQuery::DescriptionField, QStringLiteral("HEAD"));
    EXPECT_EQ(filter.textConditions().value(TagQuery::DescriptionField).mode, TagQuery::Contains);
    TextFilterPolicy::setDefault(TextFilterPolicy());
}

TEST(EquipmentQuery, RoundTripsThroughTheQuery)
{
    Tessal::Dicom::EquipmentRecord record;
    // Values with '&', '+' and non-ASCII characters exercise the encoding. The items come out in a
    // fixed order.
    record.manufacturer = QStringLiteral("Maker & Sons");
    record.manufacturerModelName = QStringLiteral("Model+1");
    record.softwareVersions = QStringList{QStringLiteral("2.11"), QStringLiteral("viewer 5")};
    record.institutionAddress = QStringLiteral("Straße 1");
    QUrlQuery query;
    addEquipmentRecordToQuery(query, record);
    QStringList names;
    for (const auto &item : query.queryItems())
        names.append(item.first);
    EXPECT_EQ(names, (QStringList{QStringLiteral("equipmentManufacturer"), QStringLiteral("equipmentModel"),
                                  QStringLiteral("equipmentSoftware"), QStringLiteral("equipmentAddress")}));

    QUrl url(QStringLiteral("/capture"));
    url.setQuery(query);
    const Tessal::Dicom::EquipmentRecord back = equipmentRecordFromQuery(QUrlQuery(QUrl::fromEncoded(url.toEncoded())));
    EXPECT_EQ(back.manufacturer, record.manufacturer);
    EXPECT_EQ(back.manufacturerModelName, record.manufacturerModelName);
    EXPECT_EQ(back.softwareVersions, record.softwareVersions);
    EXPECT_EQ(back.institutionAddress, record.institutionAddress);

    // An empty query yields a single empty software version. Writing that record produces only the
    // equipmentSoftware item, with an empty value.
    const Tessal::Dicom::EquipmentRecord none = equipmentRecordFromQuery(QUrlQuery());
    EXPECT_EQ(none.softwareVersions, QStringList{QString()});
    QUrlQuery written;
    addEquipmentRecordToQuery(written, none);
    EXPECT_EQ(written.queryItems().size(), 1);
    EXPECT_TRUE(written.hasQueryItem(QStringLiteral("equipmentSoftware")));
    EXPECT_TRUE(queryItemValue(written, QStringLiteral("equipmentSoftware")).isEmpty());
}

} // namespace

/*
 * Turns study search criteria from a URL query or a JSON body into conditions on a TagQuery. Query
 * items use fixed names, with optional "-filter-action" companions that pick a text match mode.
 * JSON filters nest patient fields and may carry a text filter policy for the whole body or per
 * field. Text goes through addTextFilter or addTextFilterWithMode, dates through parseDate, and
 * absent criteria add nothing.
 */
#include "Api/StudyFilterParameters.h"

#include "Dicom/Model/TagQuery.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Log/Log.h"
#include "Query/QueryItems.h"
#include "Query/TextFilterPolicy.h"

#include <QJsonValue>

#include <optional>

namespace Nimbra::Storage {

namespace {

using Tessal::Dicom::TagQuery;

// The caller lowercases the action first, so "Starts-With" arrives as "starts-with" and maps to
// StartsWith; an unknown name gives nullopt.
std::optional<int> filterActionMode(const QString &action)
{
    static const QHash<QString, int> modes{
        {QStringLiteral("equal"), TagQuery::Equal},       {QStringLiteral("starts-with"), TagQuery::StartsWith},
        {QStringLiteral("ends-with"), TagQuery::EndsWith}, {QStringLiteral("contains"), TagQuery::Contains},
        {QStringLiteral("wildcard"), TagQuery::Wildcard},
    };
    const auto found = modes.constFind(action);
    if (found == modes.cend())
        return std::nullopt;
    return *found;
}

void addQueryDate(TagQuery &filter, const QUrlQuery &query, const QString &item, int field, int comparison)
{
    bool found = false;
    // An item present with an empty value still counts as found, and its text is parsed as a date.
    const QString text = queryItemValue(query, item, &found);
    if (found)
        filter.addDateCondition(field, Tessal::Dicom::parseDate(text), comparison);
}

void addJsonDate(TagQuery &filter, const QJsonObject &json, const QString &key, int field, int comparison)
{
    // A missing key adds nothing; a non-string value is parsed as empty text through toString.
    if (json.contains(key))
        filter.addDateCondition(field, Tessal::Dicom::parseDate(json.value(key).toString()), comparison);
}

} // namespace

void addQueryTextFilter(TagQuery &filter, int field, const QUrlQuery &query, const QString &valueItem,
                        const QString &actionItem)
{
    bool found = false;
    const QString value = queryItemValue(query, valueItem, &found);
    // Without the value item there is no condition, whatever the action says.
    if (!found)
        return;
    bool hasAction = false;
    const QString action = queryItemValue(query, actionItem, &hasAction).toLower();
    if (hasAction) {
        // A known action sets the mode; an unknown one is logged and, like an absent action, falls
        // back to addTextFilter's own handling.
        if (const std::optional<int> mode = filterActionMode(action)) {
            addTextFilterWithMode(filter, field, value, *mode);
            return;
        }
        Tessal::Log::warning(QStringLiteral("unknown study filter action: %1").arg(action));
    }
    addTextFilter(filter, field, value);
}

void addJsonTextFilter(TagQuery &filter, const QJsonObject &json, const QString &key, int field,
                       const TextFilterPolicy *policy)
{
    const QJsonValue value = json.value(key);
    // A string uses the body-wide policy, possibly null; an object carries "value" and may bring
    // its own "policy"; any other JSON type, including a missing key, adds nothing.
    if (value.isString()) {
        addTextFilter(filter, field, value.toString(), policy);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        const QString text = object.value(QStringLiteral("value")).toString();
        const QJsonValue own = object.value(QStringLiteral("policy"));
        if (own.isObject()) {
            // ownPolicy lives until addTextFilter returns, as that call receives its address.
            const TextFilterPolicy ownPolicy = TextFilterPolicy::fromJson(own.toObject());
            addTextFilter(filter, field, text, &ownPolicy);
        } else {
            addTextFilter(filter, field, text, policy);
        }
    }
}

void readStudyFilterQuery(TagQuery &filter, const QUrlQuery &query)
{
    addQueryTextFilter(filter, TagQuery::PatientNameField, query, QStringLiteral("patient-name"),
                       QStringLiteral("patient-name-filter-action"));
    addQueryTextFilter(filter, TagQuery::PatientIdField, query, QStringLiteral("patient-id"),
                       QStringLiteral("patient-id-filter-action"));
    addQueryTextFilter(filter, TagQuery::AccessionNumberField, query, QStringLiteral("study-accession-number"),
                       QStringLiteral("study-accession-number-filter-action"));
    addQueryTextFilter(filter, TagQuery::DescriptionField, query, QStringLiteral("study-description"),
                       QStringLiteral("study-description-filter-action"));
    // "Before" and "after" include the day itself; date field 2 is the
    // import date of the stored study.
    addQueryDate(filter, query, QStringLiteral("study-date-after"), TagQuery::StudyDateField, TagQuery::NotBefore);
    addQueryDate(filter, query, QStringLiteral("study-date-before"), TagQuery::StudyDateField, TagQuery::NotAfter);
    addQueryDate(filter, query, QStringLiteral("import-date-after"), TagQuery::StudyDateTimeField, TagQuery::NotBefore);
    addQueryDate(filter, query, QStringLiteral("import-date-before"), TagQuery::StudyDateTimeField, TagQuery::NotAfter);
    addQueryDate(filter, query, QStringLiteral("patient-dob-after"), TagQuery::BirthDateField, TagQuery::NotBefore);
    addQueryDate(filter, query, QStringLiteral("patient-dob-before"), TagQuery::BirthDateField, TagQuery::NotAfter);

    // A study lists the modalities and body parts of all its series: the
    // search asks for any of the values, the one list mode the stored-study
    // query answers.
    bool found = false;
    const QString modalities = queryItemValue(query, QStringLiteral("modality"), &found);
    if (found)
        filter.addListCondition(TagQuery::ModalitiesField, modalities.split(QLatin1Char('|')), TagQuery::ContainsAny);
    const QString bodyPart = queryItemValue(query, QStringLiteral("body-part"), &found);
    if (found)
        filter.addListCondition(TagQuery::BodyPartsField, QStringList{bodyPart}, TagQuery::ContainsAny);
}

void readStudyFilterJson(TagQuery &filter, const QJsonObject &json)
{
    std::optional<TextFilterPolicy> bodyPolicy;
    const QJsonValue policyValue = json.value(QStringLiteral("policy"));
    if (policyValue.isObject())
        bodyPolicy = TextFilterPolicy::fromJson(policyValue.toObject());
    // Null when the body has no "policy" object; each text filter then uses addTextFilter's
    // default unless its field brings its own policy.
    const TextFilterPolicy *policy = bodyPolicy ? &*bodyPolicy : nullptr;

    if (json.contains(QStringLiteral("patient"))) {
        // A "patient" value that is not an object yields an empty object and so no conditions.
        const QJsonObject patient = json.value(QStringLiteral("patient")).toObject();
        addJsonTextFilter(filter, patient, QStringLiteral("name"), TagQuery::PatientNameField, policy);
        addJsonTextFilter(filter, patient, QStringLiteral("id"), TagQuery::PatientIdField, policy);
        addJsonDate(filter, patient, QStringLiteral("dob"), TagQuery::BirthDateField, TagQuery::Same);
    }
    if (json.contains(QStringLiteral("uid"))) {
        // The study UID is matched exactly, with no policy applied.
        filter.addTextCondition(TagQuery::StudyUidField, json.value(QStringLiteral("uid")).toString(), TagQuery::Equal,
                                false);
    }
    // "date" asks for the exact day; "before" and "after" are inclusive bounds, and all given keys
    // add their conditions together.
    addJsonDate(filter, json, QStringLiteral("date"), TagQuery::StudyDateField, TagQuery::Same);
    addJsonDate(filter, json, QStringLiteral("before"), TagQuery::StudyDateField, TagQuery::NotAfter);
    addJsonDate(filter, json, QStringLiteral("after"), TagQuery::StudyDateField, TagQuery::NotBefore);
    addJsonTextFilter(filter, json, QStringLiteral("description"), TagQuery::DescriptionField, policy);
    addJsonTextFilter(filter, json, QStringLiteral("accessionNumber"), TagQuery::AccessionNumberField, policy);
}

QTimeZone studyFilterTimeZone(const QUrlQuery &query)
{
    bool found = false;
    const QString name = queryItemValue(query, QStringLiteral("time-zone"), &found);
    if (found) {
        // The name is handed over in UTF-8 as a time zone id; an invalid one is logged and the
        // system zone is used, as when the item is absent.
        const QTimeZone zone(name.toUtf8());
        if (zone.isValid())
            return zone;
        Tessal::Log::error(QStringLiteral("unknown time zone: %1").arg(name));
    }
    return QTimeZone::systemTimeZone();
}

} // namespace Nimbra::Storage

#pragma once

#include <QJsonObject>
#include <QString>
#include <QTimeZone>
#include <QUrlQuery>

namespace Tessal::Dicom {
class TagQuery;
}

namespace Nimbra {
struct TextFilterPolicy;
}

namespace Nimbra::Storage {

// A study search as "/find/studies" gets it: query items, a JSON body, or
// both. Text and list conditions of the body replace those of the query on
// the same field; date conditions add to them.
void readStudyFilterQuery(Tessal::Dicom::TagQuery &filter, const QUrlQuery &query);
void readStudyFilterJson(Tessal::Dicom::TagQuery &filter, const QJsonObject &json);

// One text condition from a value item and its "...-filter-action" item;
// without a known action the default policy decides.
void addQueryTextFilter(Tessal::Dicom::TagQuery &filter, int field, const QUrlQuery &query, const QString &valueItem,
                        const QString &actionItem);
// One text condition from a JSON string (with the policy passed, or the
// default one when null) or from {"policy", "value"}.
void addJsonTextFilter(Tessal::Dicom::TagQuery &filter, const QJsonObject &json, const QString &key, int field,
                       const TextFilterPolicy *policy);

// The zone of "time-zone", or the system zone when the item is absent or
// names no zone (logged).
QTimeZone studyFilterTimeZone(const QUrlQuery &query);

} // namespace Nimbra::Storage

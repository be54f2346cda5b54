/*
 * Reads and writes the three anonymization levels as JSON objects keyed "study", "series" and
 * "tags", each {"required": true} when set, and combines the flags of several registrations of one
 * receiver.
 */
#include "Api/AnonymizationFlags.h"

#include <QJsonValue>

namespace Nimbra::Storage {

namespace {

const QString studyKey = QStringLiteral("study");
const QString seriesKey = QStringLiteral("series");
const QString tagsKey = QStringLiteral("tags");
const QString requiredKey = QStringLiteral("required");

bool readRequired(const QJsonObject &object, const QString &key)
{
    const QJsonValue level = object.value(key);
    // A missing level, or one that is not an object, reads as not required; "required" must be a
    // JSON bool, so the string "true" also reads as false.
    if (!level.isObject())
        return false;
    const QJsonValue required = level.toObject().value(requiredKey);
    return required.isBool() && required.toBool();
}

void writeRequired(QJsonObject &object, const QString &key, bool required)
{
    // Levels that are not required are left out, so all-false flags write {} and fromJson of that
    // result gives them back.
    if (required)
        object.insert(key, QJsonObject{{requiredKey, true}});
}

} // namespace

AnonymizationFlags AnonymizationFlags::fromJson(const QJsonObject &object)
{
    return AnonymizationFlags(readRequired(object, studyKey), readRequired(object, seriesKey),
                              readRequired(object, tagsKey));
}

QJsonObject AnonymizationFlags::toJson() const
{
    QJsonObject object;
    writeRequired(object, studyKey, study);
    writeRequired(object, seriesKey, series);
    writeRequired(object, tagsKey, tags);
    return object;
}

void AnonymizationFlags::merge(const AnonymizationFlags &other)
{
    study = study && other.study;
    series = series && other.series;
    tags = tags && other.tags;
}

int AnonymizationFlags::mask() const
{
    // One bit per level: study and tags give 1 + 4 = 5.
    return (study ? 1 : 0) + (series ? 2 : 0) + (tags ? 4 : 0);
}

bool AnonymizationFlags::operator==(const AnonymizationFlags &other) const
{
    return study == other.study && series == other.series && tags == other.tags;
}

} // namespace Nimbra::Storage

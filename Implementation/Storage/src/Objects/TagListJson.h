#pragma once

#include "Dicom/Tags/TagKey.h"
#include "Dicom/Tags/TagValue.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>

namespace Tessal::Dicom {
class TagSequence;
}

// The tag viewer's form of a dataset: one object per tag, sorted by tag,
// sequences nested in the same form.
namespace Nimbra {

QJsonArray tagListToJson(Tessal::Dicom::TagList entries);
QJsonObject tagEntryToJson(const Tessal::Dicom::TagEntry &entry);
// Null for a value type that has no JSON form.
QJsonValue tagValueToJson(const QVariant &value, Tessal::Dicom::TagValueType type);
QJsonObject tagSequenceToJson(const Tessal::Dicom::TagSequence &sequence);
QJsonArray tagKeyToJson(const Tessal::Dicom::TagKey &key);

} // namespace Nimbra

/*
 * Turns a dataset's tag list into JSON for the tag viewer. tagListToJson sorts the entries and
 * hands each to tagEntryToJson, which writes the name, tag, VR and length, then converts the value
 * through tagValueToJson. Sequence values go back into tagListToJson once per item, so nested
 * datasets take the same form. The value multiplicity is counted on its own, from the dictionary
 * and the byte length.
 */
#include "Objects/TagListJson.h"

#include "Dicom/TagDictionary.h"
#include "Dicom/Tags/TagSequence.h"
#include "Dicom/Tags/TypedValues.h"
#include "Dicom/Tags/Vr.h"

#include <algorithm>

namespace Nimbra {

using Tessal::Dicom::TagValueType;

namespace {

// Gives four lower-case hex digits with zero padding, so group 0x8 becomes "0008".
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

Tessal::Dicom::TagKey toTagKey(const QVariant &value)
{
    // A value of another type converts to (0000,0000).
    return value.value<Tessal::Dicom::TagKey>();
}

// Gives the bytes per value for fixed-size binary types, and 0 for types whose values have no
// fixed width.
int lengthDivisor(TagValueType type)
{
    switch (type) {
    case TagValueType::Int16:
    case TagValueType::UInt16:
        return 2;
    case TagValueType::Int32:
    case TagValueType::UInt32:
    case TagValueType::Float32:
    case TagValueType::AttributeTag:
        return 4;
    case TagValueType::Int64:
    case TagValueType::UInt64:
    case TagValueType::Float64:
        return 8;
    default:
        return 0;
    }
}

bool isText(TagValueType type)
{
    return type == TagValueType::AsciiText || type == TagValueType::CharsetText || type == TagValueType::PersonName;
}

// A list counts its elements. A tag unknown to the dictionary, or one allowed only one value,
// counts 1. Fixed-width binary divides the byte length, so a UInt32 tag of length 12 holds 3. Text
// counts backslash separators plus one, so A\B\C holds 3.
int valueMultiplicity(const Tessal::Dicom::TagEntry &entry, TagValueType type)
{
    if (entry.value.userType() == QMetaType::QVariantList)
        return entry.value.toList().size();
    const Tessal::Dicom::TagDictionaryEntry *known = Tessal::Dicom::TagDictionary::installed().find(entry.key);
    if (!known || known->vmMax == 1)
        return 1;
    const quint32 length = quint32(entry.length);
    if (const int divisor = lengthDivisor(type))
        return int(length / quint32(divisor));
    if (isText(type))
        return int(entry.value.toString().count(QLatin1Char('\\'))) + 1;
    return 1;
}

} // namespace

QJsonArray tagKeyToJson(const Tessal::Dicom::TagKey &key)
{
    return QJsonArray{hex4(key.group), hex4(key.element)};
}

QJsonValue tagValueToJson(const QVariant &value, TagValueType type)
{
    switch (type) {
    case TagValueType::Int16:
    case TagValueType::Int32:
    case TagValueType::UInt16:
        return value.toInt();
    // Sixty-four-bit integers are written as text, since a JSON number is a double and cannot hold
    // every such value exactly.
    case TagValueType::Int64:
    case TagValueType::UInt64:
        return value.toString();
    // A double holds every UInt32 exactly, where toInt could not cover the upper half of the
    // range.
    case TagValueType::UInt32:
    case TagValueType::Float32:
    case TagValueType::Float64:
        return value.toDouble();
    case TagValueType::AsciiText:
    case TagValueType::CharsetText:
    case TagValueType::PersonName:
        return value.toString();
    // Binary and unknown values are written as hex text of their bytes.
    case TagValueType::OtherByte:
    case TagValueType::OtherWord:
    case TagValueType::OtherLong:
    case TagValueType::OtherVeryLong:
    case TagValueType::OtherFloat:
    case TagValueType::OtherDouble:
    case TagValueType::Unknown:
        return QString::fromLatin1(Tessal::Dicom::toByteArray(value).toHex());
    case TagValueType::AttributeTag:
        return tagKeyToJson(toTagKey(value));
    case TagValueType::Sequence:
        return tagSequenceToJson(Tessal::Dicom::toTagSequence(value));
    }
    return QJsonValue();
}

QJsonObject tagSequenceToJson(const Tessal::Dicom::TagSequence &sequence)
{
    QJsonArray items;
    for (int i = 0; i < sequence.itemCount(); ++i)
        items.append(tagListToJson(sequence.itemTags(i)));
    return QJsonObject{{QStringLiteral("items"), items}};
}

QJsonObject tagEntryToJson(const Tessal::Dicom::TagEntry &entry)
{
    QJsonObject object;
    if (const Tessal::Dicom::TagDictionaryEntry *known = Tessal::Dicom::TagDictionary::installed().find(entry.key))
        object.insert(QStringLiteral("name"), known->name);
    object.insert(QStringLiteral("tag"), tagKeyToJson(entry.key));
    const char *vr = Tessal::Dicom::vrName(entry.vr);
    object.insert(QStringLiteral("vr"), QString::fromLatin1(vr ? vr : ""));
    object.insert(QStringLiteral("len"), QString::number(quint32(entry.length)));
    // A value not yet read from the file is flagged and carries no val or vm.
    if (Tessal::Dicom::isUnreadTagValue(entry.value)) {
        object.insert(QStringLiteral("unread"), true);
        return object;
    }
    if (entry.value.isNull() || !entry.value.isValid())
        return object;
    const TagValueType type = Tessal::Dicom::valueTypeOfVr(entry.vr);
    QJsonValue value;
    if (entry.value.userType() == QMetaType::QVariantList) {
        QJsonArray list;
        for (const QVariant &element : entry.value.toList())
            list.append(tagValueToJson(element, type));
        value = list;
    } else {
        value = tagValueToJson(entry.value, type);
    }
    object.insert(QStringLiteral("val"), value);
    // vm is left out for sequences and for values with no JSON form.
    if (!value.isNull() && entry.vr != Tessal::Dicom::SQ)
        object.insert(QStringLiteral("vm"), valueMultiplicity(entry, type));
    return object;
}

QJsonArray tagListToJson(Tessal::Dicom::TagList entries)
{
    // The copy taken by value is sorted, so the caller's list is untouched, and stable sorting
    // keeps entries with equal keys in their given order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Tessal::Dicom::TagEntry &a, const Tessal::Dicom::TagEntry &b) {
                         return a.key.combined() < b.key.combined();
                     });
    QJsonArray list;
    for (const Tessal::Dicom::TagEntry &entry : entries)
        list.append(tagEntryToJson(entry));
    return list;
}

} // namespace Nimbra

/*
 * Value types for tags: TagValue holds a variant with its VR and length, TagEntry adds the key for
 * ordered lists, TagLookupResult adds a found flag, and UnreadTagValue is the variant content for
 * skipped values.
 */
#pragma once

#include "Dicom/Tags/TagKey.h"
#include "Dicom/Tags/Vr.h"

#include <QMetaType>
#include <QVariant>
#include <QVector>

namespace Tessal {
namespace Dicom {

// Stands in for a value its reader was told to skip (bulk data).
struct UnreadTagValue
{
    static int metaTypeId();
    static QVariant variant();
};

// All markers compare equal, so two values that were both left unread compare equal.
inline bool operator==(const UnreadTagValue &, const UnreadTagValue &)
{
    return true;
}

bool isUnreadTagValue(const QVariant &value);

struct TagValue
{
    QVariant value;
    Vr vr = UN;
    // -1 when no length was given.
    int32_t length = -1;

    TagValue() = default;
    TagValue(const QVariant &v, Vr r = UN, int32_t len = -1)
        : value(v)
        , vr(r)
        , length(len)
    {
    }
};

bool operator==(const TagValue &a, const TagValue &b);
inline bool operator!=(const TagValue &a, const TagValue &b)
{
    return !(a == b);
}

struct TagEntry
{
    TagKey key;
    QVariant value;
    Vr vr = UN;
    int32_t length = -1;

    TagEntry() = default;
    TagEntry(const TagKey &k, const QVariant &v, Vr r = UN, int32_t len = -1)
        : key(k)
        , value(v)
        , vr(r)
        , length(len)
    {
    }
    TagEntry(const TagKey &k, const TagValue &v)
        : key(k)
        , value(v.value)
        , vr(v.vr)
        , length(v.length)
    {
    }

    // Drops the key; TagEntry(key, tagValue()) rebuilds the same entry.
    TagValue tagValue() const { return TagValue(value, vr, length); }
};

using TagList = QVector<TagEntry>;

struct TagLookupResult
{
    bool found = false;
    QVariant value;
    Vr vr = UN;
    int32_t length = -1;

    TagLookupResult() = default;
    // Implicit, so a TagValue converts to a result with found set.
    TagLookupResult(const TagValue &v)
        : found(true)
        , value(v.value)
        , vr(v.vr)
        , length(v.length)
    {
    }
};

} // namespace Dicom
} // namespace Tessal

// Lets QVariant hold the marker.
Q_DECLARE_METATYPE(Tessal::Dicom::UnreadTagValue)
Q_DECLARE_TYPEINFO(Tessal::Dicom::UnreadTagValue, Q_MOVABLE_TYPE);

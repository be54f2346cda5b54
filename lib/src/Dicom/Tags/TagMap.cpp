/*
 * Converts between TagList and the key-to-value hash and offers lookups on it. fromTags keeps the
 * last entry for a repeated key, since insert replaces, and toTags emits hash order, not the order
 * of the original list.
 */
#include "Dicom/Tags/TagMap.h"

#include "Dicom/Tags/TypedValues.h"

namespace Tessal {
namespace Dicom {

TagMap TagMap::fromTags(const TagList &tags)
{
    TagMap map;
    map.reserve(tags.size());
    for (const TagEntry &entry : tags)
        map.insert(entry.key, entry.tagValue());
    return map;
}

TagList TagMap::toTags() const
{
    TagList tags;
    tags.reserve(size());
    for (auto it = constBegin(); it != constEnd(); ++it)
        tags.append(TagEntry(it.key(), it.value()));
    return tags;
}

bool TagMap::tryValue(const TagKey &key, TagValue &out) const
{
    const auto it = constFind(key);
    if (it == constEnd())
        return false;
    out = it.value();
    return true;
}

QString TagMap::stringValue(const TagKey &key) const
{
    const auto it = constFind(key);
    // A missing key gives a null string; otherwise toText converts the value with an empty
    // fallback.
    return it == constEnd() ? QString() : toText(it.value().value, QString());
}

bool operator==(const TagMap &a, const TagMap &b)
{
    return static_cast<const QHash<TagKey, TagValue> &>(a) == static_cast<const QHash<TagKey, TagValue> &>(b);
}

} // namespace Dicom
} // namespace Tessal

/*
 * Keeps an object's tags in two lists, meta header and dataset, chosen by origin. For an unknown
 * origin, readers get a shared static empty list so they can iterate without checks, while tagsOf,
 * which hands out a writable list, returns null instead. Lookups scan the chosen list and stop at
 * the first matching key.
 */
#include "Dicom/Tags/ObjectTags.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagList &emptyList()
{
    static const TagList list;
    return list;
}

} // namespace

void ObjectTags::append(const ObjectTags &other)
{
    // Concatenates without merging; for a key repeated this way, lookups see the earlier entry.
    metaHeader += other.metaHeader;
    dataset += other.dataset;
}

const TagList &ObjectTags::tags(int origin) const
{
    switch (origin) {
    case Dataset:
        return dataset;
    case MetaHeader:
        return metaHeader;
    default:
        return emptyList();
    }
}

TagList *ObjectTags::tagsOf(int origin)
{
    switch (origin) {
    case Dataset:
        return &dataset;
    case MetaHeader:
        return &metaHeader;
    default:
        return nullptr;
    }
}

QVariant ObjectTags::value(int origin, const TagKey &key) const
{
    TagValue found;
    return tryValue(origin, key, found) ? found.value : QVariant();
}

bool ObjectTags::tryValue(int origin, const TagKey &key, TagValue &out) const
{
    for (const TagEntry &entry : tags(origin)) {
        if (entry.key == key) {
            out = entry.tagValue();
            return true;
        }
    }
    return false;
}

} // namespace Dicom
} // namespace Tessal

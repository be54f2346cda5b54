/*
 * Tags of one object split into meta-header and dataset lists; origin arguments take any int, and
 * values other than Dataset and MetaHeader read as empty.
 */
#pragma once

#include "Dicom/Tags/TagValue.h"

namespace Tessal {
namespace Dicom {

enum TagOrigin : int {
    Dataset = 0,
    MetaHeader = 1,
};

struct ObjectTags
{
    TagList metaHeader;
    TagList dataset;

    bool isEmpty() const { return metaHeader.isEmpty() && dataset.isEmpty(); }
    int size() const { return metaHeader.size() + dataset.size(); }
    void append(const ObjectTags &other);

    // An empty list for an unknown origin.
    const TagList &tags(int origin) const;
    TagList *tagsOf(int origin);

    QVariant value(int origin, const TagKey &key) const;
    // Writes out only when the key is found.
    bool tryValue(int origin, const TagKey &key, TagValue &out) const;
};

} // namespace Dicom
} // namespace Tessal

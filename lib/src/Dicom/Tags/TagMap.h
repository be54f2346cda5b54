/*
 * A hash from tag key to value with list conversion and lookups; the constructor from QHash lets
 * the results of inherited hash operations be used as a TagMap again.
 */
#pragma once

#include "Dicom/Tags/TagValue.h"

#include <QHash>
#include <QString>

namespace Tessal {
namespace Dicom {

class TagMap : public QHash<TagKey, TagValue>
{
public:
    using QHash<TagKey, TagValue>::QHash;
    TagMap() = default;
    TagMap(const QHash<TagKey, TagValue> &other)
        : QHash<TagKey, TagValue>(other)
    {
    }

    static TagMap fromTags(const TagList &tags);
    TagList toTags() const;

    bool tryValue(const TagKey &key, TagValue &out) const;
    QString stringValue(const TagKey &key) const;
};

bool operator==(const TagMap &a, const TagMap &b);
inline bool operator!=(const TagMap &a, const TagMap &b)
{
    return !(a == b);
}

} // namespace Dicom
} // namespace Tessal

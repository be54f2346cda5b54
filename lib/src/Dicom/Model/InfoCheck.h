#pragma once

#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Tags/ObjectTags.h"
#include "Dicom/Tags/TypedValues.h"

#include <QString>

#include <functional>
#include <initializer_list>

namespace Tessal {
namespace Dicom {

// The text of one tag, from loaded tags or straight from a dataset, so that
// the info records read both alike.
inline QString infoText(const TagsHierarchy &tags, const TagKey &key)
{
    return tags.stringValue(key);
}

inline QString infoText(const DicomTagReader &reader, const TagKey &key)
{
    return reader.readTagString(key);
}

struct InfoField
{
    const QString &stored;
    const QString &incoming;
    TagKey key;
    const char *words;
};

// Stored values are completed, never overwritten: the check passes only when
// no field contradicts and at least one stored field is still empty.
inline bool checkInfoFields(std::initializer_list<InfoField> fields, const ObjectTags &tags,
                            const std::function<void(const InfoField &, const QString &)> &report)
{
    bool anyEmpty = false;
    for (const InfoField &field : fields) {
        if (field.stored.isEmpty()) {
            anyEmpty = true;
            continue;
        }
        if (field.stored == field.incoming)
            continue;
        const QString shown = field.incoming.isEmpty() ? toText(tags.value(Dataset, field.key), QString()) : field.incoming;
        if (shown != field.stored && (!tags.isEmpty() || !field.incoming.isEmpty()))
            report(field, shown);
        return false;
    }
    return anyEmpty;
}

inline TagEntry textEntry(const TagKey &key, const QString &value)
{
    return TagEntry(key, value, UN, -1);
}

} // namespace Dicom
} // namespace Tessal

/*
 * Holds a series' descriptive text fields, read from a tag hierarchy or a tag reader, and compares
 * them or turns them back into tag entries.
 */
#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <QString>

namespace Tessal {
namespace Dicom {

class DicomTagReader;

struct SeriesInfo
{
    QString description;
    QString date;
    QString time;
    QString number;
    QString modality;
    QString bodyPart;

    static SeriesInfo read(const TagsHierarchy &tags);
    static SeriesInfo read(const DicomTagReader &reader);
    TagList toTagEntries() const;
    SeriesInfo difference(const SeriesInfo &other) const;
    bool check(const SeriesInfo &newInfo, const ObjectTags &tags) const;
};

} // namespace Dicom
} // namespace Tessal

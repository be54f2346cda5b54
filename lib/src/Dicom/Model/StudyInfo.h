/*
 * Holds the study-level text fields of an instance, along with helpers that read them from tags,
 * write them back as tag entries, and validate and compare them.
 */
#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <QString>

namespace Tessal {
namespace Dicom {

class DicomTagReader;

struct StudyInfo
{
    QString accessionNumber;
    QString description;
    QString date;
    QString time;
    QString patientAge;

    static StudyInfo read(const TagsHierarchy &tags);
    static StudyInfo read(const DicomTagReader &reader);
    TagList toTagEntries() const;
    bool isValid() const;
    bool check(const StudyInfo &newInfo, const ObjectTags &tags) const;
};

} // namespace Dicom
} // namespace Tessal

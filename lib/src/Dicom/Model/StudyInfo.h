#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <QString>

namespace Tessal {
namespace Dicom {

struct StudyInfo
{
    QString accessionNumber;
    QString description;
    QString date;
    QString time;
    QString patientAge;

    static StudyInfo read(const TagsHierarchy &tags);
    TagList toTagEntries() const;
    bool isValid() const;
    bool check(const StudyInfo &newInfo, const ObjectTags &tags) const;
};

} // namespace Dicom
} // namespace Tessal

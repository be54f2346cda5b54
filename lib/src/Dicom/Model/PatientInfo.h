#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <QString>

namespace Tessal {
namespace Dicom {

struct PatientInfo
{
    QString patientId;
    QString name;
    QString sex;
    QString birthDate;

    static PatientInfo read(const TagsHierarchy &tags);
    TagList toTagEntries() const;
    bool isValid() const;
    // Whether the new info completes this one; logs the first differing field.
    bool check(const PatientInfo &newInfo, const ObjectTags &tags) const;
};

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <QString>

namespace Tessal {
namespace Dicom {

class DicomTagReader;

struct PatientInfo
{
    QString patientId;
    QString name;
    QString sex;
    QString birthDate;

    static PatientInfo read(const TagsHierarchy &tags);
    static PatientInfo read(const DicomTagReader &reader);
    TagList toTagEntries() const;
    bool isValid() const;
    // Whether the new info completes this one; logs the first differing field.
    bool check(const PatientInfo &newInfo, const ObjectTags &tags) const;
};

} // namespace Dicom
} // namespace Tessal

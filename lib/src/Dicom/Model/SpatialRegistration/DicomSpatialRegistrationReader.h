#pragma once

#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Imaging/3D/Matrix4x4d.h"

#include <memory>

namespace Tessal {
namespace Dicom {

// Answers per registered coordinate system (one Registration Sequence item)
// from a dataset tag reader, the sequence value or an object's tags.
class SpatialRegistrationReader
{
public:
    static int registrationCount(const std::shared_ptr<DicomTagReader> &dataset);
    static int registrationCount(const TagSequence &registrations);
    static int registrationCount(const TagsHierarchy &tags);
    static QVector<ImageReference> referencedImages(const std::shared_ptr<DicomTagReader> &dataset, int index);
    static QVector<ImageReference> referencedImages(const TagSequence &registrations, int index);
    static QVector<ImageReference> referencedImages(const TagsHierarchy &tags, int index);
    static QVector<Matrix4x4d> matrices(const std::shared_ptr<DicomTagReader> &dataset, int index);
    static QVector<Matrix4x4d> matrices(const TagSequence &registrations, int index);
    static QVector<Matrix4x4d> matrices(const TagsHierarchy &tags, int index);
    // The product of the present matrices, the first applied first.
    static Matrix4x4d matrix(const std::shared_ptr<DicomTagReader> &dataset, int index);
    static Matrix4x4d matrix(const TagSequence &registrations, int index);
    static Matrix4x4d matrix(const TagsHierarchy &tags, int index);
};

} // namespace Dicom
} // namespace Tessal

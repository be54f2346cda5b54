/*
 * Declares the Spatial Registration object model. Static helpers identify the class by UID and
 * modality code, and index-based queries answer per Registration Sequence item from the sequence
 * cached when tags are read.
 */
#pragma once

#include "Dicom/Model/DicomObject.h"
#include "Dicom/Tags/TagSequence.h"
#include "Imaging/3D/Matrix4x4d.h"

namespace Tessal {
namespace Dicom {

// A Spatial Registration instance; everything comes from its tags.
class SpatialRegistrationObject : public Object
{
    Q_OBJECT

public:
    SpatialRegistrationObject(const QString &sopInstanceUid, const QString &sopClassUid);
    ~SpatialRegistrationObject() override;

    static QString sopClassUid();
    static bool isSpatialRegistration(const QString &sopClassUid);
    static QString modalityCode();

    // -1 while the object has no tags.
    int registrationCount() const;
    QString frameOfReferenceUid(int index) const;
    QVector<ImageReference> referencedImages(int index) const;
    QVector<Matrix4x4d> matrices(int index) const;
    Matrix4x4d matrix(int index) const;

    void copyTo(const std::shared_ptr<Object> &target) const override;
    std::unique_ptr<Object> createInstance() const override;
    bool updateFromTags() override;

private:
    // Filled by updateFromTags; every query reads this copy under the object's mutex.
    TagSequence m_registrationSequence;
};

} // namespace Dicom
} // namespace Tessal

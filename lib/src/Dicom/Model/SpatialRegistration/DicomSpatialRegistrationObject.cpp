/*
 * Exposes a Spatial Registration instance through the object model. updateFromTags takes the
 * Registration Sequence out of the tags once and keeps it in m_registrationSequence. Every query
 * then takes the object's mutex, checks that tags are present and hands that cached sequence to
 * SpatialRegistrationReader. Without tags, each query returns an empty or zero answer instead of
 * reading. copyTo and createInstance carry the cached sequence over to copies.
 */
#include "Dicom/Model/SpatialRegistration/DicomSpatialRegistrationObject.h"

#include "Dicom/Model/ModelLock.h"
#include "Dicom/Model/SpatialRegistration/DicomSpatialRegistrationReader.h"

namespace Tessal {
namespace Dicom {

SpatialRegistrationObject::SpatialRegistrationObject(const QString &sopInstanceUid, const QString &sopClassUid)
    : Object(sopInstanceUid, sopClassUid)
{
}

SpatialRegistrationObject::~SpatialRegistrationObject() = default;

QString SpatialRegistrationObject::sopClassUid()
{
    return QStringLiteral("1.2.840.10008.5.1.4.1.1.66.1");
}

bool SpatialRegistrationObject::isSpatialRegistration(const QString &sopClassUid)
{
    // The whole UID is compared exactly and case-sensitively.
    return sopClassUid == SpatialRegistrationObject::sopClassUid();
}

QString SpatialRegistrationObject::modalityCode()
{
    return QStringLiteral("REG");
}

int SpatialRegistrationObject::registrationCount() const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? m_registrationSequence.itemCount() : -1;
}

QString SpatialRegistrationObject::frameOfReferenceUid(int index) const
{
    auto locker = lockIfAny(mutex());
    QString text;
    // This reads, from item index, the same key the writer uses for frame of reference UIDs. A
    // missing item, a missing key or absent tags all give a null string.
    if (!hasTagsLocked() || !m_registrationSequence.itemText(index, TagKey(0x0020, 0x0052), text))
        return QString();
    return text;
}

QVector<ImageReference> SpatialRegistrationObject::referencedImages(int index) const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? SpatialRegistrationReader::referencedImages(m_registrationSequence, index)
                           : QVector<ImageReference>();
}

QVector<Matrix4x4d> SpatialRegistrationObject::matrices(int index) const
{
    auto locker = lockIfAny(mutex());
    return hasTagsLocked() ? SpatialRegistrationReader::matrices(m_registrationSequence, index)
                           : QVector<Matrix4x4d>();
}

Matrix4x4d SpatialRegistrationObject::matrix(int index) const
{
    auto locker = lockIfAny(mutex());
    // Without tags this returns a zero matrix, the same value the reader returns for a missing
    // item, so callers see a single failure value.
    if (hasTagsLocked())
        return SpatialRegistrationReader::matrix(m_registrationSequence, index);
    Matrix4x4d zero;
    zero.setZero();
    return zero;
}

void SpatialRegistrationObject::copyTo(const std::shared_ptr<Object> &target) const
{
    Object::copyTo(target);
    // Only a registration can take the sequence.
    auto *registration = qobject_cast<SpatialRegistrationObject *>(target.get());
    if (registration && hasTagsLocked())
        registration->m_registrationSequence = m_registrationSequence;
}

std::unique_ptr<Object> SpatialRegistrationObject::createInstance() const
{
    // Object::sopClassUid() must be qualified because the static sopClassUid() declared in this
    // class hides the base member. The qualified call passes the instance's stored class UID
    // rather than the fixed constant.
    return std::make_unique<SpatialRegistrationObject>(uid(), Object::sopClassUid());
}

bool SpatialRegistrationObject::updateFromTags()
{
    m_registrationSequence = tagsLocked().sequence(TagKey(0x0070, 0x0308));
    return true;
}

} // namespace Dicom
} // namespace Tessal

/*
 * A plain storage object: the core object with an atomic storage state that clones and copies
 * carry along.
 */
#include "StorageModel/DicomObject.h"

namespace Nimbra::Storage {

DicomObject::DicomObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state)
    : Tessal::Dicom::Object(sopInstanceUid, sopClassUid)
    , DicomObjectExtension(state)
{
}

DicomObject::~DicomObject() = default;

void DicomObject::copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const
{
    Tessal::Dicom::Object::copyTo(target);
    // The core copy runs first, then the target's state is replaced by this one.
    copyObjectState(*this, target);
}

std::unique_ptr<Tessal::Dicom::Object> DicomObject::createInstance() const
{
    return std::make_unique<DicomObject>(uid(), sopClassUid(), state());
}

} // namespace Nimbra::Storage

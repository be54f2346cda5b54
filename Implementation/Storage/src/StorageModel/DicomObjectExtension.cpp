/*
 * Free helpers that read, apply and copy the storage state of any core object, ignoring objects
 * without the extension.
 */
#include "StorageModel/DicomObjectExtension.h"

#include "Dicom/Model/DicomObject.h"

namespace Nimbra::Storage {

DicomObjectExtension::~DicomObjectExtension() = default;

ObjectState objectState(const Tessal::Dicom::Object &object)
{
    const auto *extension = dynamic_cast<const DicomObjectExtension *>(&object);
    return extension ? extension->state() : ObjectState();
}

void setObjectState(Tessal::Dicom::Object &object, const ObjectState &change)
{
    if (auto *extension = dynamic_cast<DicomObjectExtension *>(&object))
        extension->applyChange(change);
}

void mergeObjectState(Tessal::Dicom::Object &target, const Tessal::Dicom::Object &source)
{
    // The source's whole state is applied as a change, so the result follows its mask.
    setObjectState(target, objectState(source));
}

void copyObjectState(const Tessal::Dicom::Object &source, const std::shared_ptr<Tessal::Dicom::Object> &target)
{
    // Replaces the target's state outright; a null target casts to null and is skipped.
    if (auto *extension = dynamic_cast<DicomObjectExtension *>(target.get()))
        extension->setState(objectState(source));
}

} // namespace Nimbra::Storage

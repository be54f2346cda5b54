/*
 * A PDF storage object: the core PDF object plus a storage state that copies and clones carry.
 */
#include "StorageModel/DicomPdfObject.h"

namespace Nimbra::Storage {

DicomPdfObject::DicomPdfObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state)
    : Tessal::Dicom::PdfObject(sopInstanceUid, sopClassUid)
    , DicomObjectExtension(state)
{
}

DicomPdfObject::~DicomPdfObject() = default;

void DicomPdfObject::copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const
{
    Tessal::Dicom::PdfObject::copyTo(target);
    copyObjectState(*this, target);
}

std::unique_ptr<Tessal::Dicom::Object> DicomPdfObject::createInstance() const
{
    // A clone starts with the uid, the SOP class and the current state, read atomically.
    return std::make_unique<DicomPdfObject>(uid(), sopClassUid(), state());
}

} // namespace Nimbra::Storage

/*
 * Declares the PDF storage object, which joins the core PDF class with the storage state
 * extension.
 */
#pragma once

#include "Dicom/Model/DicomPdfObject.h"
#include "StorageModel/DicomObjectExtension.h"

namespace Nimbra::Storage {

// Encapsulated PDF instances get this class from createDicomObject.
class DicomPdfObject : public Tessal::Dicom::PdfObject, public DicomObjectExtension
{
public:
    DicomPdfObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state);
    ~DicomPdfObject() override;

    void copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const override;
    std::unique_ptr<Tessal::Dicom::Object> createInstance() const override;
};

} // namespace Nimbra::Storage

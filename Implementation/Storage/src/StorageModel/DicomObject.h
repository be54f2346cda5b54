#pragma once

#include "Dicom/Model/DicomObject.h"
#include "StorageModel/DicomObjectExtension.h"

namespace Nimbra::Storage {

// Every stored instance that is no image, PDF, report or waveform.
class DicomObject : public Tessal::Dicom::Object, public DicomObjectExtension
{
public:
    DicomObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state);
    ~DicomObject() override;

    void copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const override;
    std::unique_ptr<Tessal::Dicom::Object> createInstance() const override;
};

} // namespace Nimbra::Storage

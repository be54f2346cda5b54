#pragma once

#include "Dicom/Model/DicomStructuredReportObject.h"
#include "StorageModel/DicomObjectExtension.h"

#include <atomic>

namespace Nimbra::Storage {

// A structured report in storage; the program's own editable reports are a
// kind of their own.
class DicomStructuredReportObject : public Tessal::Dicom::StructuredReportObject, public DicomObjectExtension
{
public:
    DicomStructuredReportObject(const QString &sopInstanceUid, const QString &sopClassUid, const ObjectState &state,
                                bool editableReport);
    ~DicomStructuredReportObject() override;

    static std::shared_ptr<DicomStructuredReportObject> create(const QString &sopInstanceUid,
                                                               const QString &sopClassUid, const ObjectState &state,
                                                               bool editableReport);

    bool isEditableReport() const { return m_editableReport.load(); }

    void copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const override;
    std::unique_ptr<Tessal::Dicom::Object> createInstance() const override;
    // Only ever turns the editable flag on; the report's UID and number
    // checks of the plain object do not apply here.
    bool updateFromTags() override;

private:
    std::atomic<bool> m_editableReport;
};

} // namespace Nimbra::Storage

/*
 * Storage-side structured report object: the base report object joined with the storage object
 * state, plus an atomic flag telling whether this is one of the program's editable reports. The
 * flag is set at construction, carried by copyTo and createInstance, and can be switched on by
 * updateFromTags but never off.
 */
#include "StorageModel/DicomStructuredReportObject.h"

namespace Nimbra::Storage {

DicomStructuredReportObject::DicomStructuredReportObject(const QString &sopInstanceUid, const QString &sopClassUid,
                                                         const ObjectState &state, bool editableReport)
    : Tessal::Dicom::StructuredReportObject(sopInstanceUid, sopClassUid)
    , DicomObjectExtension(state)
    , m_editableReport(editableReport)
{
}

DicomStructuredReportObject::~DicomStructuredReportObject() = default;

std::shared_ptr<DicomStructuredReportObject> DicomStructuredReportObject::create(const QString &sopInstanceUid,
                                                                                 const QString &sopClassUid,
                                                                                 const ObjectState &state,
                                                                                 bool editableReport)
{
    return std::make_shared<DicomStructuredReportObject>(sopInstanceUid, sopClassUid, state, editableReport);
}

void DicomStructuredReportObject::copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const
{
    Tessal::Dicom::Object::copyTo(target);
    copyObjectState(*this, target);
    // Only a target of the same kind receives the flag; any other target gets the base copy and
    // the object state alone. exchange is used as a store and its old value is dropped.
    if (auto *report = dynamic_cast<DicomStructuredReportObject *>(target.get()))
        report->m_editableReport.exchange(isEditableReport());
}

std::unique_ptr<Tessal::Dicom::Object> DicomStructuredReportObject::createInstance() const
{
    // The new instance is built from UID, SOP class, state and flag only.
    return std::make_unique<DicomStructuredReportObject>(uid(), sopClassUid(), state(), isEditableReport());
}

// Runs under the object mutex, as every tag update does.
bool DicomStructuredReportObject::updateFromTags()
{
    // A flag that is already true stays true when later tags no longer match; the method returns
    // true in every case.
    if (Tessal::Dicom::isEditableReportTags(tagsLocked()))
        m_editableReport.exchange(true);
    return true;
}

} // namespace Nimbra::Storage

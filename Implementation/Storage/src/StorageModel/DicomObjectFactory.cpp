/*
 * Maps a SOP class to a storage class that carries an atomic storage state, optionally attaches an
 * opened object container, and maps an existing object back to its kind. Creation tests image, PDF
 * and report classes, then falls back to a plain object unless the class is a waveform. objectType
 * tests the storage classes in the same order, refining image and report by their video and
 * editable flags.
 */
#include "StorageModel/DicomObjectFactory.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/Tables/SopClasses.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomObject.h"
#include "StorageModel/DicomPdfObject.h"
#include "StorageModel/DicomStructuredReportObject.h"
#include "StorageModel/DicomWaveformObject.h"

namespace Nimbra::Storage {

std::shared_ptr<Tessal::Dicom::Object> createDicomObject(const ObjectRecord &record, const ObjectState &state,
                                                         const ObjectCreateOptions &options)
{
    const QString &uid = record.sopInstanceUid;
    const QString &sopClass = record.sopClassUid;
    // The larger of the record's and the options' frame counts is used, e.g. -1 and 5 give 5; with
    // both at -1 the image has no count.
    if (Tessal::Dicom::isImageSopClass(sopClass))
        return DicomImageObject::create(uid, sopClass, qMax(record.frameCount, options.frameCount), state);
    if (Tessal::Dicom::isEncapsulatedPdfSopClass(sopClass))
        return std::make_shared<DicomPdfObject>(uid, sopClass, state);
    if (Tessal::Dicom::isStructuredReportSopClass(sopClass))
        return DicomStructuredReportObject::create(uid, sopClass, state, options.editableReport);
    // Anything that is not a waveform class becomes a plain DicomObject, so unknown SOP classes
    // still get an object.
    if (!Tessal::Dicom::WaveformObject::isWaveformSopClass(sopClass))
        return std::make_shared<DicomObject>(uid, sopClass, state);
    return DicomWaveformObject::create(uid, sopClass, state);
}

std::shared_ptr<Tessal::Dicom::Object> createDicomObjectFromContainer(
    std::unique_ptr<Tessal::Dicom::ObjectContainer> container, const QString &sopInstanceUid,
    const QString &sopClassUid, const ObjectState &state, const ObjectCreateOptions &options)
{
    const std::shared_ptr<Tessal::Dicom::Object> object =
        createDicomObject(ObjectRecord{sopInstanceUid, sopClassUid, -1}, state, options);
    // A null container leaves the object without one.
    if (container)
        object->setContainer(std::move(container));
    return object;
}

std::shared_ptr<Tessal::Dicom::Object> createDicomObjectFromFile(const QString &path, const QString &sopInstanceUid,
                                                                 const QString &sopClassUid, const ObjectState &state,
                                                                 const ObjectCreateOptions &options)
{
    return createDicomObjectFromContainer(Tessal::Dicom::openObjectFile(path), sopInstanceUid, sopClassUid, state,
                                          options);
}

ObjectType objectType(const Tessal::Dicom::Object &object)
{
    if (const auto *image = dynamic_cast<const DicomImageObject *>(&object))
        return image->isVideo() ? ObjectType::Video : ObjectType::Image;
    if (dynamic_cast<const DicomPdfObject *>(&object))
        return ObjectType::Pdf;
    if (const auto *report = dynamic_cast<const DicomStructuredReportObject *>(&object))
        return report->isEditableReport() ? ObjectType::EditableReport : ObjectType::SrDocument;
    if (dynamic_cast<const DicomWaveformObject *>(&object))
        return ObjectType::Waveform;
    return ObjectType::Dicom;
}

} // namespace Nimbra::Storage

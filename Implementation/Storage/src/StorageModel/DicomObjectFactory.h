#pragma once

#include "StorageModel/ObjectState.h"
#include "StorageModel/ObjectType.h"

#include <QString>

#include <memory>

namespace Tessal::Dicom {
class Object;
class ObjectContainer;
} // namespace Tessal::Dicom

namespace Nimbra::Storage {

struct ObjectCreateOptions
{
    // -1: no count.
    int frameCount = -1;
    bool editableReport = false;
};

// The storage class for the record's SOP class; never null.
std::shared_ptr<Tessal::Dicom::Object> createDicomObject(const ObjectRecord &record, const ObjectState &state,
                                                         const ObjectCreateOptions &options = {});
std::shared_ptr<Tessal::Dicom::Object> createDicomObjectFromContainer(
    std::unique_ptr<Tessal::Dicom::ObjectContainer> container, const QString &sopInstanceUid,
    const QString &sopClassUid, const ObjectState &state, const ObjectCreateOptions &options = {});
// Without a container when the back end cannot open the file.
std::shared_ptr<Tessal::Dicom::Object> createDicomObjectFromFile(const QString &path, const QString &sopInstanceUid,
                                                                 const QString &sopClassUid, const ObjectState &state,
                                                                 const ObjectCreateOptions &options = {});

// The kind of an existing object, by its storage class.
ObjectType objectType(const Tessal::Dicom::Object &object);

} // namespace Nimbra::Storage

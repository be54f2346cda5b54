#pragma once

#include <QString>

namespace Nimbra::Storage {

// The kinds of stored objects; their texts are the OBJECT_TYPE column values.
enum class ObjectType : int {
    Image = 0,
    Pdf = 1,
    SrDocument = 2,
    EditableReport = 3,
    Waveform = 4,
    Video = 5,
    Dicom = 6,
};

QString objectTypeToString(ObjectType type);
// Unknown texts read as Dicom.
ObjectType objectTypeFromString(const QString &text);
// The kind before any tag is read: editable reports and videos are told
// apart only once the object's tags are known.
ObjectType objectTypeForSopClass(const QString &sopClassUid);

// One instance before or without its object.
struct ObjectRecord
{
    QString sopInstanceUid;
    QString sopClassUid;
    // -1 when not counted.
    int frameCount = -1;
};

} // namespace Nimbra::Storage

namespace Nimbra {

// The API's word for an object kind code; "invalid" for a code of no kind.
QString objectKindName(int code);

} // namespace Nimbra

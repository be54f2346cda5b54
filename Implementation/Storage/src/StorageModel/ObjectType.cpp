/*
 * Converts object kinds to and from their column texts and API words through one shared table, and
 * picks a kind from a SOP class.
 */
#include "StorageModel/ObjectType.h"

#include "Dicom/Model/Waveform/DicomWaveformObject.h"
#include "Dicom/Tables/SopClasses.h"

namespace Nimbra::Storage {

namespace {

struct TypeName
{
    ObjectType type;
    const char *text;
    // The word the API uses for the kind.
    const char *kindName;
};

// Each kind appears once; the three lookups scan this table in order.
const TypeName typeNames[] = {
    {ObjectType::Image, "IMAGE", "image"},
    {ObjectType::Pdf, "PDF", "pdf"},
    {ObjectType::SrDocument, "SR DOCUMENT", "structuredReport"},
    {ObjectType::EditableReport, "EDITABLE REPORT", "editableReport"},
    {ObjectType::Waveform, "WAVEFORM", "waveform"},
    {ObjectType::Video, "VIDEO", "video"},
    {ObjectType::Dicom, "DICOM", "other"},
};

} // namespace

QString objectTypeToString(ObjectType type)
{
    for (const TypeName &name : typeNames) {
        if (name.type == type)
            return QLatin1String(name.text);
    }
    // Only values outside the table reach here.
    return QStringLiteral("INVALID");
}

ObjectType objectTypeFromString(const QString &text)
{
    for (const TypeName &name : typeNames) {
        if (text == QLatin1String(name.text))
            return name.type;
    }
    // Unknown and empty texts, and "INVALID" itself, read as Dicom, so a text round trip is lossy
    // only for values outside the table.
    return ObjectType::Dicom;
}

ObjectType objectTypeForSopClass(const QString &sopClassUid)
{
    // The checks run in this order and the first match wins; EditableReport and Video are never
    // returned here.
    if (Tessal::Dicom::isImageSopClass(sopClassUid))
        return ObjectType::Image;
    if (Tessal::Dicom::isEncapsulatedPdfSopClass(sopClassUid))
        return ObjectType::Pdf;
    if (Tessal::Dicom::isStructuredReportSopClass(sopClassUid))
        return ObjectType::SrDocument;
    if (Tessal::Dicom::WaveformObject::isWaveformSopClass(sopClassUid))
        return ObjectType::Waveform;
    return ObjectType::Dicom;
}

} // namespace Nimbra::Storage

namespace Nimbra {

QString objectKindName(int code)
{
    for (const Storage::TypeName &name : Storage::typeNames) {
        // Compares by the enum's int value, so 4 gives "waveform" and 6 gives "other".
        if (int(name.type) == code)
            return QLatin1String(name.kindName);
    }
    return QStringLiteral("invalid");
}

} // namespace Nimbra

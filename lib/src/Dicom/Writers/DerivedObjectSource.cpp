/*
 * Builds new DICOM objects derived from a study (a secondary capture, an encapsulated PDF or a
 * text report) inside a writable container. Each builder checks for a SOP Instance UID and a study
 * and series, and gets a tag writer for the configured character set. It then writes the shared
 * modules through writeCommonModules, followed by its own attributes and content. The charset,
 * conversion type and source image fields are read by the builders, so they must be set before a
 * builder is called. Captures and PDFs also need the container's in-memory DCMTK file format.
 */
#include "Dicom/Writers/DerivedObjectSource.h"

#include "Dicom/Dcmtk/DcmtkImageWriter.h"
#include "Dicom/Dcmtk/DcmtkObjectContainer.h"
#include "Dicom/Dcmtk/DcmtkPdfWriter.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/DicomStructuredReportObject.h"
#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Dicom/Tags/TagSequence.h"
#include "Dicom/WriteableObjectContainer.h"
#include "Dicom/Writers/EquipmentWriting.h"
#include "Imaging/2D/PixData.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace Tessal {
namespace Dicom {

namespace {

// The Secondary Capture Image Storage SOP class UID. It is written as the SOP Class UID
// (0008,0016) and is also passed on to the image writer.
const QString secondaryCaptureSopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.7");

// The in-memory object of a writable container; null for a container that
// holds none.
DcmFileFormat *fileFormatOf(WriteableObjectContainer &container)
{
    // Only a DcmtkObjectContainer has a file format. Any other container gives null, so captures
    // and PDFs are refused there.
    auto *dcmtk = dynamic_cast<DcmtkObjectContainer *>(&container);
    return dcmtk ? dcmtk->fileFormat().get() : nullptr;
}

QString studyText(const std::shared_ptr<Study> &study, const TagKey &key)
{
    if (!study)
        return QString();
    const TagLookupResult found = study->tags().find(key);
    // A missing study or tag, a null value, a sequence, or a value that cannot become a string all
    // give an empty text.
    if (!found.found || found.value.isNull() || found.value.userType() == TagSequence::metaTypeId()
        || !found.value.canConvert<QString>())
        return QString();
    return found.value.toString();
}

} // namespace

// Only these two texts are read from the study here; assigning study later leaves them as they
// were read.
DerivedObjectSource::DerivedObjectSource(const std::shared_ptr<Study> &study, const std::shared_ptr<Series> &series,
                                         const EquipmentRecord &equipment)
    : study(study)
    , series(series)
    , equipment(equipment)
    , referringPhysicianName(studyText(study, TagKey(0x0008, 0x0090)))
    , studyId(studyText(study, TagKey(0x0020, 0x0010)))
{
}

void DerivedObjectSource::setCharset(int code)
{
    if (code != 0)
        charset = code;
}

void DerivedObjectSource::setSourceImage(const QString &seriesUid, const ImageReference &image)
{
    sourceSeriesUid = seriesUid;
    sourceImage = image;
}

QString DerivedObjectSource::conversionTypeText(int type)
{
    // The index is the conversion type. The default 3 gives "WSD", while 8 or -1 gives an empty
    // text, which is written as an empty Conversion Type.
    static const char *const texts[] = {"DV", "DI", "DF", "WSD", "SD", "SI", "DRW", "SYN"};
    return type >= 0 && type < int(sizeof(texts) / sizeof(texts[0])) ? QLatin1String(texts[type]) : QString();
}

bool DerivedObjectSource::writeCommonModules(DicomTagWriter &writer, const QString &sopInstanceUid,
                                             const QString &instanceNumber) const
{
    if (!isValid())
        return false;
    // Because of &&, the character set is not attempted once the UIDs fail. The remaining modules
    // are still written whatever mandatory holds.
    const bool mandatory = writer.writeInstanceUids(sopInstanceUid, series->uid(), study->uid())
        && writer.writeSpecificCharacterSet();
    // Missing optional attributes leave a usable object.
    writeEquipment(equipment, writer);
    writer.writeTags(study->patientInfo().toTagEntries(), true);
    writer.writeTags(study->studyInfo().toTagEntries(), true);
    // Type 2 in the General Study module: present even when empty.
    writer.writeTags({TagEntry(TagKey(0x0008, 0x0090), referringPhysicianName),
                      TagEntry(TagKey(0x0020, 0x0010), studyId)},
                     true);
    writer.writeTags(series->seriesInfo().toTagEntries(), true);
    writer.writeTags(Object::instanceNumberToTagEntries(instanceNumber), true);
    return mandatory;
}

bool DerivedObjectSource::createSecondaryCapture(WriteableObjectContainer &container, const QString &sopInstanceUid,
                                                 const QString &instanceNumber, const PixData &image,
                                                 const QDateTime &contentDateTime) const
{
    const bool withSourceImage = sourceImage.isValid();
    // Every refusal happens before the container is asked for a writer. A source image also needs
    // the series UID that its reference sequence carries.
    if (sopInstanceUid.isEmpty() || !isValid() || (withSourceImage && sourceSeriesUid.isEmpty()))
        return false;
    const std::shared_ptr<DicomTagWriter> writer = container.tagWriter(characterSetTerm());
    DcmFileFormat *fileFormat = fileFormatOf(container);
    if (!writer || !fileFormat)
        return false;
    // The SOP Class UID goes first. Once any tag is written, a later false return leaves those
    // tags in the container.
    if (!writer->writeTag(TagEntry(TagKey(0x0008, 0x0016), secondaryCaptureSopClass))
        || !writeCommonModules(*writer, sopInstanceUid, instanceNumber))
        return false;
    if (contentDateTime.isValid()) {
        writer->writeTags({TagEntry(TagKey(0x0008, 0x0023), formatDate(contentDateTime.date())),
                           TagEntry(TagKey(0x0008, 0x0033), formatTime(contentDateTime.time()))},
                          true);
    }
    // (0020,0020) is written empty. The conversion type comes from conversionTypeText, so an
    // out-of-range type also becomes empty.
    writer->writeTags({TagEntry(TagKey(0x0008, 0x0008), QStringLiteral("DERIVED\\SECONDARY")),
                       TagEntry(TagKey(0x0008, 0x0064), conversionTypeText(conversionType)),
                       TagEntry(TagKey(0x0020, 0x0020), QString())},
                      true);
    // The same reference item fills Source Image Sequence (0008,2112). Nested under the series UID
    // as Referenced Instance Sequence (0008,114A), it also fills Referenced Series Sequence
    // (0008,1115).
    if (withSourceImage) {
        const TagList reference = sourceImage.toTagEntries();
        TagSequence instances;
        instances.addItem(reference);
        TagSequence seriesItems;
        seriesItems.addItem({TagEntry(TagKey(0x0020, 0x000E), sourceSeriesUid),
                             TagEntry(TagKey(0x0008, 0x114A), QVariant::fromValue(instances), SQ)});
        TagSequence sourceItems;
        sourceItems.addItem(reference);
        writer->writeTags({TagEntry(TagKey(0x0008, 0x2112), QVariant::fromValue(sourceItems), SQ),
                           TagEntry(TagKey(0x0008, 0x1115), QVariant::fromValue(seriesItems), SQ)},
                          true);
    }
    // Pixels go into the dataset of the container's file format with photometric interpretation
    // RGB, with 0 so that the pixel type keeps its own bits stored, and with black behind any
    // transparency.
    DcmtkImageWriter imageWriter(fileFormat->getDataset());
    // An object without its pixels must not pass for a capture.
    return imageWriter.writeImage(image, secondaryCaptureSopClass, QStringLiteral("RGB"), 0, Qt::black);
}

bool DerivedObjectSource::createSecondaryCapture(WriteableObjectContainer &container, const QString &sopInstanceUid,
                                                 const QString &instanceNumber, const QImage &image,
                                                 const QDateTime &contentDateTime) const
{
    // Checked here as well, so that a refused call does not convert the image first.
    if (sopInstanceUid.isEmpty() || !isValid())
        return false;
    // QSizeF() gives no pixel spacing, and whether the image has an alpha channel is passed on to
    // the conversion.
    return createSecondaryCapture(container, sopInstanceUid, instanceNumber,
                                  PixData::fromImage(image, QSizeF(), image.hasAlphaChannel()), contentDateTime);
}

bool DerivedObjectSource::createEncapsulatedPdf(WriteableObjectContainer &container, const QString &sopInstanceUid,
                                                const QString &instanceNumber, const Document &document,
                                                const QDateTime &contentDateTime) const
{
    if (sopInstanceUid.isEmpty() || !isValid())
        return false;
    const std::shared_ptr<DicomTagWriter> writer = container.tagWriter(characterSetTerm());
    DcmFileFormat *fileFormat = fileFormatOf(container);
    if (!writer || !fileFormat || !writeCommonModules(*writer, sopInstanceUid, instanceNumber))
        return false;
    // Printed pages and posted documents may show patient data.
    if (!writer->writeTagList({TagEntry(TagKey(0x0008, 0x0064), conversionTypeText(conversionType)),
                               TagEntry(TagKey(0x0028, 0x0301), QStringLiteral("YES"))}))
        return false;
    // The PDF writer gets the whole file format and the same character set term. The content time
    // and the document's own time, title and bytes are passed separately.
    DcmtkPdfWriter pdfWriter(fileFormat, characterSetTerm());
    return pdfWriter.writePdf(contentDateTime, document.dateTime, document.title, document.bytes);
}

bool DerivedObjectSource::createTextReport(WriteableObjectContainer &container, const QString &sopInstanceUid,
                                           const QString &instanceNumber, const QString &text,
                                           const QDateTime &contentDateTime) const
{
    if (sopInstanceUid.isEmpty() || !isValid())
        return false;
    const std::shared_ptr<DicomTagWriter> writer = container.tagWriter(characterSetTerm());
    // No file format is needed, so any container that supplies a tag writer can hold a text
    // report.
    if (!writer || !writeCommonModules(*writer, sopInstanceUid, instanceNumber))
        return false;
    // Referenced Performed Procedure Step Sequence (0008,1111) is written as an empty sequence
    // before the report content.
    writer->writeTags({TagEntry(TagKey(0x0008, 0x1111), QVariant::fromValue(TagSequence()), SQ)}, true);
    return writeEditableReport(text, writer, contentDateTime);
}

} // namespace Dicom
} // namespace Tessal

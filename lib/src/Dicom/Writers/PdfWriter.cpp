/*
 * Builds an Encapsulated PDF object in two steps: the module tags go through the subclass's tag
 * writer, then the raw PDF bytes go to writeDocument. The bytes are written only when the tags
 * succeed, so a caller never gets document data without its header.
 */
#include "Dicom/Writers/PdfWriter.h"

#include "Dicom/DicomTagWriter.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Dicom/Tags/TagSequence.h"

namespace Tessal {
namespace Dicom {

PdfWriter::~PdfWriter() = default;

bool PdfWriter::writePdf(const QDateTime &contentDateTime, const QDateTime &acquisitionDateTime,
                         const QString &title, const QByteArray &document)
{
    DicomTagWriter *writer = tagWriter();
    // Without a tag writer nothing is written and the call fails.
    if (!writer)
        return false;
    // An invalid content time leaves both the content date and the content time empty, so neither
    // half of the pair is written alone.
    const bool contentValid = contentDateTime.isValid();
    const bool headerWritten = writer->writeTagList({
        TagEntry(TagKey(0x0008, 0x0016), QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1")),
        TagEntry(TagKey(0x0008, 0x0023), contentValid ? formatDate(contentDateTime.date()) : QString()),
        TagEntry(TagKey(0x0008, 0x0033), contentValid ? formatTime(contentDateTime.time()) : QString()),
        TagEntry(TagKey(0x0008, 0x002A),
                 acquisitionDateTime.isValid() ? formatDateTime(acquisitionDateTime) : QString()),
        TagEntry(TagKey(0x0040, 0xA043), QVariant::fromValue(TagSequence()), SQ),
        TagEntry(TagKey(0x0042, 0x0010), title),
        TagEntry(TagKey(0x0042, 0x0012), QStringLiteral("application/pdf")),
    });
    // A document without its module would not be a readable PDF object.
    if (!headerWritten)
        return false;
    return writeDocument(document.constData(), document.size());
}

} // namespace Dicom
} // namespace Tessal

/*
 * Stores a document's bytes as the encapsulated document element of a file format's dataset, with
 * a tag writer over that same dataset for the other attributes.
 */
#include "Dicom/Dcmtk/DcmtkPdfWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace Tessal {
namespace Dicom {

// Both pointers stay null when no file format is given, so tagWriter then returns null.
DcmtkPdfWriter::DcmtkPdfWriter(DcmFileFormat *fileFormat, const QString &characterSet)
    : m_fileFormat(fileFormat)
    , m_tagWriter(fileFormat ? std::make_unique<DcmtkDicomTagWriter>(fileFormat->getDataset(), characterSet)
                             : nullptr)
{
}

DcmtkPdfWriter::~DcmtkPdfWriter() = default;

bool DcmtkPdfWriter::writeDocument(const char *bytes, int byteCount)
{
    DcmDataset *dataset = m_fileFormat ? m_fileFormat->getDataset() : nullptr;
    // Negative counts and null bytes with a positive count are refused; null bytes with a zero
    // count write an empty value.
    if (!dataset || byteCount < 0 || (!bytes && byteCount > 0))
        return false;
    // OFTrue replaces any existing document element.
    return dataset
        ->putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8 *>(bytes), Uint32(byteCount),
                                 OFTrue)
        .good();
}

} // namespace Dicom
} // namespace Tessal

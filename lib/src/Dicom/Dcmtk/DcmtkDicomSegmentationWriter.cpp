/*
 * Stores segmentation tags through a tag writer built over the same dataset, and stores the pixel
 * bytes as a single Pixel Data element.
 */
#include "Dicom/Dcmtk/DcmtkDicomSegmentationWriter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace Tessal {
namespace Dicom {

DcmtkDicomSegmentationWriter::DcmtkDicomSegmentationWriter(DcmItem *dataset, const QString &characterSet)
    : m_dataset(dataset)
    , m_tagWriter(dataset ? std::make_unique<DcmtkDicomTagWriter>(dataset, characterSet) : nullptr)
{
}

DcmtkDicomSegmentationWriter::~DcmtkDicomSegmentationWriter() = default;

bool DcmtkDicomSegmentationWriter::writePixelData(const char *bytes, int byteCount)
{
    // Rejects negative counts and a null buffer that has bytes to copy. A null buffer with zero
    // bytes still writes an empty element.
    if (!m_dataset || byteCount < 0 || (!bytes && byteCount > 0))
        return false;
    // OFTrue replaces any Pixel Data already in the dataset.
    return m_dataset
        ->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8 *>(bytes), Uint32(byteCount), OFTrue)
        .good();
}

} // namespace Dicom
} // namespace Tessal

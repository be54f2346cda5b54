/*
 * Adapts a DCMTK file format held by its container into segmentation reads: tags come from a tag
 * reader over its dataset, and frames come from a temporary image reader.
 */
#include "Dicom/Dcmtk/DcmtkDicomSegmentationReader.h"

#include "Dicom/Dcmtk/DcmtkDicomImageReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace Tessal {
namespace Dicom {

std::shared_ptr<DicomTagReader> DcmtkDicomSegmentationReader::tagReader() const
{
    DcmDataset *dataset = m_fileFormat ? m_fileFormat->getDataset() : nullptr;
    if (!dataset)
        return nullptr;
    return std::make_shared<DcmtkDicomTagReader>(dataset, QStringLiteral("default"), QString());
}

bool DcmtkDicomSegmentationReader::readFrame(int frame, const ImagePixelFormat &format, void *destination)
{
    // Builds a fresh image reader for each call, so no prepared-frame state carries over between
    // frames. A null file format makes this return false.
    return m_fileFormat && DcmtkDicomImageReader(m_fileFormat).readFrame(frame, format, destination);
}

} // namespace Dicom
} // namespace Tessal

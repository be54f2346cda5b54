/*
 * Gives readers over a DCMTK file format held by a shared pointer. Each reader gets a plain
 * pointer into that object, so the container's m_fileFormat is what keeps the object alive while
 * readers use it.
 */
#include "Dicom/Dcmtk/DcmtkObjectContainer.h"

#include "Dicom/Dcmtk/DcmtkDicomImageReader.h"
#include "Dicom/Dcmtk/DcmtkDicomSegmentationReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkPdfReader.h"
#include "Dicom/Dcmtk/DcmtkWaveformReader.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

namespace Tessal {
namespace Dicom {

// Starts with no object and a good status; a subclass fills m_fileFormat when it loads.
DcmtkObjectContainer::DcmtkObjectContainer()
    : m_status(EC_Normal)
{
}

DcmtkObjectContainer::DcmtkObjectContainer(const std::shared_ptr<DcmFileFormat> &fileFormat)
    : m_fileFormat(fileFormat)
    , m_status(EC_Normal)
{
}

DcmtkObjectContainer::~DcmtkObjectContainer() = default;

std::shared_ptr<DicomTagReader> DcmtkObjectContainer::tagReader(const QString &characterSet) const
{
    // The tag, meta header and image readers are null while no object is loaded.
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkDicomTagReader>(m_fileFormat->getDataset(), characterSet, QString());
}

std::shared_ptr<DicomTagReader> DcmtkObjectContainer::metaHeaderTagReader(const QString &characterSet) const
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkDicomTagReader>(m_fileFormat->getMetaInfo(), characterSet, QString());
}

std::shared_ptr<DicomImageReader> DcmtkObjectContainer::imageReader() const
{
    if (!m_fileFormat)
        return nullptr;
    return std::make_shared<DcmtkDicomImageReader>(m_fileFormat.get());
}

std::shared_ptr<DicomSegmentationReader> DcmtkObjectContainer::segmentationReader() const
{
    // Built even with no object, in which case the reader receives a null pointer.
    return std::make_shared<DcmtkDicomSegmentationReader>(m_fileFormat.get());
}

std::shared_ptr<PdfReader> DcmtkObjectContainer::pdfReader() const
{
    return std::make_shared<DcmtkPdfReader>(m_fileFormat.get());
}

std::shared_ptr<WaveformReader> DcmtkObjectContainer::waveformReader() const
{
    return std::make_shared<DcmtkWaveformReader>(m_fileFormat.get());
}

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Dicom/ObjectContainer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <memory>

class DcmFileFormat;

namespace Tessal {
namespace Dicom {

// A container whose object is a DCMTK file format.
class DcmtkObjectContainer : public ObjectContainer
{
public:
    DcmtkObjectContainer();
    explicit DcmtkObjectContainer(const std::shared_ptr<DcmFileFormat> &fileFormat);
    ~DcmtkObjectContainer() override;

    std::shared_ptr<DicomTagReader> tagReader(const QString &characterSet) const override;
    std::shared_ptr<DicomTagReader> metaHeaderTagReader(const QString &characterSet) const override;
    std::shared_ptr<DicomImageReader> imageReader() const override;
    std::shared_ptr<DicomSegmentationReader> segmentationReader() const override;
    std::shared_ptr<PdfReader> pdfReader() const override;
    std::shared_ptr<WaveformReader> waveformReader() const override;

    // Empty until an object is loaded.
    std::shared_ptr<DcmFileFormat> fileFormat() const { return m_fileFormat; }
    // Why the last load failed.
    OFCondition status() const { return m_status; }

protected:
    std::shared_ptr<DcmFileFormat> m_fileFormat;
    mutable OFCondition m_status;
};

} // namespace Dicom
} // namespace Tessal

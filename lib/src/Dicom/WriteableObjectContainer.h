#pragma once

#include "Dicom/DicomTagWriter.h"

#include <QString>

#include <memory>

namespace Tessal {
namespace Dicom {

class DicomImageWriter;
class DicomSegmentationWriter;
class PdfWriter;
class RtStructureSetWriter;
class SpatialRegistrationWriter;
class WaveformWriter;

// The writers of a container that a new object is built in.
class WriteableObjectContainer
{
public:
    virtual ~WriteableObjectContainer();

    // Each is empty when the container holds no dataset. Texts are written
    // in the character set named by the term.
    virtual std::shared_ptr<DicomTagWriter> tagWriter(const QString &characterSet) = 0;
    virtual std::shared_ptr<DicomImageWriter> imageWriter() = 0;
    virtual std::shared_ptr<DicomSegmentationWriter> segmentationWriter(const QString &characterSet) = 0;
    virtual std::shared_ptr<PdfWriter> pdfWriter(const QString &characterSet) = 0;
    virtual std::shared_ptr<RtStructureSetWriter> rtStructureSetWriter(const QString &characterSet) = 0;
    virtual std::shared_ptr<SpatialRegistrationWriter> spatialRegistrationWriter(const QString &characterSet) = 0;
    virtual std::shared_ptr<WaveformWriter> waveformWriter(const QString &characterSet) = 0;
};

} // namespace Dicom
} // namespace Tessal

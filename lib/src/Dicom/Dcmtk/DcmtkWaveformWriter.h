#pragma once

#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Writers/WaveformWriter.h"

#include <memory>

class DcmFileFormat;

namespace Tessal {
namespace Dicom {

// Writes the samples of a new waveform object into a file format it does
// not own; the Waveform Sequence items come first, through the tag writer.
class DcmtkWaveformWriter : public WaveformWriter
{
public:
    DcmtkWaveformWriter(DcmFileFormat *fileFormat, const QString &characterSet);
    ~DcmtkWaveformWriter() override;

    bool writeWaveformData(int waveformIndex, const char *bytes, int byteCount) override;
    DicomTagWriter *tagWriter() const override { return m_tagWriter.get(); }

private:
    DcmFileFormat *m_fileFormat = nullptr;
    std::unique_ptr<DcmtkDicomTagWriter> m_tagWriter;
};

} // namespace Dicom
} // namespace Tessal

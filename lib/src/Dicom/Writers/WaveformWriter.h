#pragma once

namespace Tessal {
namespace Dicom {

class DicomTagWriter;

// Writes the samples of one multiplex group of a new waveform object.
class WaveformWriter
{
public:
    virtual ~WaveformWriter() = default;
    virtual bool writeWaveformData(int waveformIndex, const char *bytes, int byteCount) = 0;
    virtual DicomTagWriter *tagWriter() const = 0;
};

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Dicom/Readers/WaveformReader.h"

class DcmFileFormat;

namespace Tessal {
namespace Dicom {

class DcmtkWaveformReader : public WaveformReader
{
public:
    // The file format belongs to the container; it may be null.
    explicit DcmtkWaveformReader(DcmFileFormat *fileFormat)
        : m_fileFormat(fileFormat)
    {
    }

    bool readWaveform(int groupIndex, const WaveformMetaData &group, void *destination) const override;

private:
    DcmFileFormat *m_fileFormat = nullptr;
};

} // namespace Dicom
} // namespace Tessal

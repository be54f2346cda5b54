#pragma once

#include "Dicom/Model/Waveform/WaveformMetaData.h"

namespace Tessal {
namespace Dicom {

// The samples of one multiplex group; valid while its container is open.
class WaveformReader
{
public:
    virtual ~WaveformReader() = default;
    // destination holds at least group.byteSize() bytes, which it receives
    // interleaved in the machine's byte order.
    virtual bool readWaveform(int groupIndex, const WaveformMetaData &group, void *destination) const = 0;
};

} // namespace Dicom
} // namespace Tessal

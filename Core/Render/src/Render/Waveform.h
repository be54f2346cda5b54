#pragma once

#include "Dicom/Model/Waveform/WaveformMetaData.h"
#include "Dicom/Model/Waveform/WaveformSamples.h"

namespace Nimbra::Render {

// One announced waveform multiplex group of a data context.
class Waveform
{
public:
    virtual ~Waveform() = default;

    // Valid group description and samples present.
    virtual bool isLoaded() const = 0;
    virtual bool hasData() const = 0;
    virtual Tessal::WaveformMetaData groupInfo() const = 0;
    // Empty without samples.
    virtual Tessal::Dicom::WaveformSamples samples() const = 0;
};

} // namespace Nimbra::Render

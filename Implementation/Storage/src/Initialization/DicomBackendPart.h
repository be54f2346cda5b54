#pragma once

#include "Startup/ServerPart.h"

namespace Nimbra::Storage {

// The DICOM back end (DCMTK and its data dictionary) in the run sequence.
class DicomBackendPart final : public ServerPart
{
public:
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;
};

} // namespace Nimbra::Storage

#pragma once

#include "Startup/ServerPart.h"

#include <memory>

namespace Nimbra::Storage {

class DicomListener;

// The storage role in the run sequence: its schema scripts, settings, routes
// and context managers.
class StoragePart final : public ServerPart
{
public:
    StoragePart();
    ~StoragePart() override;

    bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder) override;
    bool isConfigurationComplete() const override;
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;

private:
    std::unique_ptr<DicomListener> m_dicomListener;
};

} // namespace Nimbra::Storage

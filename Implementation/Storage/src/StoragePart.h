#pragma once

#include "Startup/ServerPart.h"

namespace Nimbra::Storage {

// The storage role in the run sequence: its schema scripts, settings, routes
// and context managers.
class StoragePart final : public ServerPart
{
public:
    StoragePart();

    bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder) override;
    bool isConfigurationComplete() const override;
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;
};

} // namespace Nimbra::Storage

#pragma once

#include "Startup/ServerPart.h"

#include "Threading/MethodController.h"

#include <memory>
#include <thread>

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
    // Stops the store of what an earlier run left and waits for it.
    void endRecovery();

    std::unique_ptr<DicomListener> m_dicomListener;
    // Stores what the listener of an earlier run acknowledged while this run
    // already serves.
    std::thread m_recovery;
    Tessal::MethodController m_recoveryController;
};

} // namespace Nimbra::Storage

#pragma once

#include "Startup/ServerPart.h"

#include <QString>

#include <functional>
#include <memory>

namespace Nimbra {
namespace Control {

class TelemetryEventThread;

// The telemetry sender in the run sequence: started before the banner,
// stopped after "finished", sending only when the configuration names an
// https endpoint ("telemetry": {"url", "ca_file", "include_identifiers"}).
// The start events get the application description.
class TelemetryPart final : public ServerPart
{
public:
    explicit TelemetryPart(std::function<QString()> installationIdentifier);
    ~TelemetryPart() override;

    bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder) override;
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;

private:
    std::function<QString()> m_installationIdentifier;
    std::shared_ptr<TelemetryEventThread> m_sender;
};

} // namespace Control
} // namespace Nimbra

#pragma once

#include "Startup/ServerPart.h"

#include <memory>

namespace Nimbra::Control {

class RequestListener;

// The control role in the run sequence: its routes, the document rules of
// the web root, sessions and page contexts, the user journal and the HTTP
// listener.
class ControlPart final : public ServerPart
{
public:
    ControlPart();
    ~ControlPart() override;

    bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder) override;
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;

private:
    StartResult startHttpListener();

    // Lives on the main thread between the listeners' start and stop.
    std::unique_ptr<RequestListener> m_listener;
};

} // namespace Nimbra::Control

#pragma once

#include "Startup/ServerPart.h"

namespace Nimbra {

// The parts started in one stage of the run. Parts start in list order until
// one does not; leaving the stage, by any path, stops those that started, in
// list order.
class StartedStage
{
public:
    StartedStage(const ServerPartList &parts, StartStage stage, const StartContext &context);
    ~StartedStage();

    StartedStage(const StartedStage &) = delete;
    StartedStage &operator=(const StartedStage &) = delete;

    // Started, or what the part that did not start said.
    const StartResult &result() const { return m_result; }
    bool isStarted() const { return m_result.kind == StartResult::Kind::Started; }

    // Stops the started parts now rather than when the stage goes; once only.
    void stop();

private:
    const StartStage m_stage;
    ServerPartList m_started;
    StartResult m_result;
};

} // namespace Nimbra

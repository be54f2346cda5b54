#pragma once

#include "Startup/ServerPart.h"

#include <functional>

namespace Nimbra::Database {

// The database layer in the run sequence: its maintenance options, the
// version registry, and either one maintenance command or the open and check
// of both parts, whose connections stay for the run.
class DatabasePart final : public ServerPart
{
public:
    // beforeMaintenance runs before a maintenance command, which talks to
    // whoever started it.
    explicit DatabasePart(std::function<void()> beforeMaintenance);

    void addOptions(QCommandLineParser &parser) override;
    bool isConfigurationComplete() const override;
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;

private:
    std::function<void()> m_beforeMaintenance;
};

} // namespace Nimbra::Database

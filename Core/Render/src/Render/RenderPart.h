#pragma once

#include "Startup/ServerPart.h"

namespace Nimbra::Render {

// The render role in the run sequence: its options and settings, the render
// devices with the object cache, its routes, context managers and render
// tables.
class RenderPart final : public ServerPart
{
public:
    void addOptions(QCommandLineParser &parser) override;
    bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder) override;
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;
};

} // namespace Nimbra::Render

#pragma once

#include "Startup/ServerPart.h"

namespace Nimbra::Render {

// The render role in the run sequence: its options and settings, the object
// cache, its routes and the render tables.
class RenderPart final : public ServerPart
{
public:
    void addOptions(QCommandLineParser &parser) override;
    bool readConfiguration(const QJsonObject &configuration, const QDir &configurationFolder) override;
    StartResult start(StartStage stage, const StartContext &context) override;
    void stop(StartStage stage) override;
};

} // namespace Nimbra::Render

/*
 * Fits the render role into the server's staged start and stop: each start stage does one setup
 * step and the stop call for the same stage undoes it. start reports success for every stage,
 * including when the lookup table file cannot be read. At stop, the Devices stage frees only the
 * object cache; the device table and the engine stay until the Process stage.
 */
#include "Render/RenderPart.h"

#include "Render/LookupTables.h"
#include "Render/RenderDevices.h"
#include "Render/RenderSettings.h"
#include "Render/RequestProcessor.h"
#include "Settings/Configuration.h"

namespace Nimbra::Render {

void RenderPart::addOptions(QCommandLineParser &parser) { Render::addOptions(parser); }

bool RenderPart::readConfiguration(const QJsonObject &configuration, const QDir &)
{
    return Render::readConfiguration(configuration);
}

StartResult RenderPart::start(StartStage stage, const StartContext &context)
{
    switch (stage) {
    case StartStage::Devices:
        // Command-line settings are stored before the devices are set up; a missing --device gives
        // -1, which lets chooseDevice pick the best device.
        applyOptions(context.parser);
        initDevices(deviceOption(context.parser, -1));
        break;
    case StartStage::Routes:
        registerRoutes();
        break;
    case StartStage::ContextManagers:
        registerContextManagers();
        break;
    case StartStage::RenderTables:
        // A file that cannot be read leaves the built-in tables.
        loadLookupTables(Configuration::renderConfigFilePath());
        break;
    default:
        break;
    }
    // No stage reports failure, and stages this part does not handle also report started.
    return StartResult::started();
}

void RenderPart::stop(StartStage stage)
{
    switch (stage) {
    case StartStage::Process:
        // The engine's device table outlives the final log line.
        releaseDevices();
        break;
    case StartStage::Devices:
        // Only the cache goes here; the device table and the engine are released later, at the
        // Process stage.
        releaseObjectCache();
        break;
    case StartStage::Routes:
        clearRoutes();
        break;
    case StartStage::ContextManagers:
        unregisterContextManagers();
        break;
    case StartStage::RenderTables:
        releaseLookupTables();
        break;
    default:
        break;
    }
}

} // namespace Nimbra::Render

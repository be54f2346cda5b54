#include "Render/RenderPart.h"

#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "Render/LookupTables.h"
#include "Render/RenderSettings.h"
#include "Settings/Configuration.h"
#include "Render/RequestProcessor.h"

namespace Nimbra::Render {

void RenderPart::addOptions(QCommandLineParser &parser) { addRenderOptions(parser); }

bool RenderPart::readConfiguration(const QJsonObject &configuration, const QDir &)
{
    return readRenderImageSize(configuration);
}

StartResult RenderPart::start(StartStage stage, const StartContext &context)
{
    switch (stage) {
    case StartStage::Devices:
        applyRenderOptions(context.parser);
        Tessal::ObjectCache::initialize(Tessal::CacheMemoryLimits::fromSystemMemory());
        break;
    case StartStage::Routes:
        registerRoutes();
        break;
    case StartStage::RenderTables:
        // A file that cannot be read leaves the built-in tables.
        loadLookupTables(Configuration::renderConfigFilePath());
        break;
    default:
        break;
    }
    return StartResult::started();
}

void RenderPart::stop(StartStage stage)
{
    switch (stage) {
    case StartStage::Devices:
        Tessal::ObjectCache::destroy();
        break;
    case StartStage::Routes:
        clearRoutes();
        break;
    case StartStage::RenderTables:
        releaseLookupTables();
        break;
    default:
        break;
    }
}

} // namespace Nimbra::Render

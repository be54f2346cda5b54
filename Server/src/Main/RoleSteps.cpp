/*
 * Fills the hooks of StartupSeams that belong to the render and storage roles. It sets up and
 * destroys the object cache, registers and clears each role's routes, and starts and releases the
 * DICOM backend.
 */
#include "Main/RoleSteps.h"

#include "Api/StorageRequestProcessor.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/DcmtkBackendImplementation.h"
#include "Log/Log.h"
#include "Main/StartupSeams.h"
#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCache.h"
#include "Render/RequestProcessor.h"

namespace Nimbra {

void installRoleSteps(StartupSeams &seams)
{
    // The parser is not used; the cache limits come from the system memory alone.
    seams.setUpRenderDevices = [](const QCommandLineParser &) {
        Tessal::ObjectCache::initialize(Tessal::CacheMemoryLimits::fromSystemMemory());
    };
    seams.releaseObjectCache = [] { Tessal::ObjectCache::destroy(); };

    seams.render.registerRoutes = [] { Render::registerRoutes(); };
    seams.render.clearRoutes = [] { Render::clearRoutes(); };
    // The backend's start result is returned to the run sequence.
    seams.initializeDicomBackend = [] {
        Tessal::Log::info(QStringLiteral("initializing dicom backend..."));
        return Tessal::Dicom::startDcmtkBackend();
    };
    seams.releaseDicomBackend = [] { Tessal::Dicom::releaseBackend(); };

    seams.storage.registerRoutes = [] { Storage::registerRoutes(); };
    seams.storage.clearRoutes = [] { Storage::clearRoutes(); };
}

} // namespace Nimbra

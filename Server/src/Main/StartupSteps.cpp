/*
 * Builds the six server parts once, as function-local statics, and binds them by reference into
 * the one ServerParts whose inOrder fixes the start order.
 */
#include "Main/StartupSteps.h"

#include "ControlPart.h"
#include "Control/LocalSocketServer.h"
#include "Database/DatabasePart.h"
#include "Initialization/DicomBackendPart.h"
#include "Logging/Log.h"
#include "Render/RenderPart.h"
#include "StoragePart.h"
#include "Telemetry/TelemetryPart.h"

namespace Nimbra {

// Six reference members are taken to be the size of six pointers, so a seventh member changes the
// size and stops the build until this count and inOrder are updated.
static_assert(sizeof(ServerParts) == 6 * sizeof(ServerPart *), "ServerParts::inOrder must list every part");

const ServerParts &serverParts()
{
    // A maintenance command talks to whoever started it.
    static Database::DatabasePart database([] { Log::setLogToConsole(true); });
    static Control::ControlPart control;
    static Render::RenderPart render;
    static Storage::StoragePart storage;
    static Storage::DicomBackendPart dicomBackend;
    static Control::TelemetryPart telemetry(Control::installationIdentifier);
    static const ServerParts parts{database, control, render, storage, dicomBackend, telemetry};
    return parts;
}

} // namespace Nimbra

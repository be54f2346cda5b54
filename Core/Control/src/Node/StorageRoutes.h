#pragma once

#include "Http/Result.h"

#include <QString>

namespace Nimbra {
class HttpRequestParser;
}

namespace Nimbra::Control {

// The browser's routes under "/storage/sender" and "/storage/studies", the
// user's study data routes, and last the catch-all that answers every other
// path under "/storage" without asking the storage role.
void registerStorageRoutes();

// Imports, remote DICOM and captures, then the user's own routes on stored
// studies.
void registerStudyDataRoutes();

Result unknownStorageRequest(HttpRequestParser &request, const QString &path);

} // namespace Nimbra::Control

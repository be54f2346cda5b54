// The fuzz targets compile only the code under test; these stand in for the
// rest of the library.
#include "Http/HttpRequestController.h"
#include "Threading/MethodController.h"

namespace Nimbra {

bool HttpRequestController::isCanceled(const HttpRequestController *)
{
    return false;
}

} // namespace Nimbra

namespace Tessal {

bool MethodController::isStopped(const MethodController *)
{
    return false;
}

} // namespace Tessal

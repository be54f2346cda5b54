/*
 * Builds failed results that are logged and reported in the same step.
 */
#include "Dicom/Network/NetworkResult.h"

#include "Dicom/DicomLog.h"
#include "Threading/MethodController.h"

namespace Tessal {
namespace Dicom {

NetworkResult makeNetworkError(const char *source,
                               int line,
                               int kind,
                               const QString &message,
                               MethodController *controller)
{
    logError(source, line, message);
    MethodController::fail(controller, message);
    // dimseStatus and detail keep their defaults of -1 and 0; callers needing a status or
    // rejection detail set them on the returned copy.
    NetworkResult result;
    result.kind = kind;
    result.message = message;
    return result;
}

} // namespace Dicom
} // namespace Tessal

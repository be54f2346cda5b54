#include "Dicom/Network/NetworkResult.h"

#include "Log/Log.h"
#include "Threading/MethodController.h"

namespace Tessal {
namespace Dicom {

NetworkResult makeNetworkError(const char *sourceFile,
                               int line,
                               int kind,
                               const QString &message,
                               MethodController *controller)
{
    Log::error(QString("%1:%2 %3").arg(QString::fromUtf8(sourceFile)).arg(line).arg(message));
    MethodController::fail(controller, message);
    NetworkResult result;
    result.kind = kind;
    result.message = message;
    return result;
}

} // namespace Dicom
} // namespace Tessal

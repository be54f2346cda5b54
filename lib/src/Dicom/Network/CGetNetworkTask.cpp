/*
 * Holds the C-GET task's fixed parts: the kept transfer syntax, the SOP class UID and a refusal of
 * the plain connect; retrieval is left to subclasses.
 */
#include "Dicom/Network/CGetNetworkTask.h"

namespace Tessal {
namespace Dicom {

namespace {
const char *const implicitLittleEndian = "1.2.840.10008.1.2";
} // namespace

CGetNetworkTask::CGetNetworkTask(std::shared_ptr<ScuConnection> connection)
    : CGetNetworkTask(std::move(connection), implicitLittleEndian)
{
}

CGetNetworkTask::CGetNetworkTask(std::shared_ptr<ScuConnection> connection, const char *transferSyntax)
    : NetworkTask(std::move(connection))
    , m_transferSyntax(transferSyntax && *transferSyntax ? transferSyntax : implicitLittleEndian)
{
}

const char *CGetNetworkTask::sopClassUid()
{
    return "1.2.840.10008.5.1.4.1.2.2.3";
}

NetworkResult CGetNetworkTask::connect(MethodController *controller)
{
    // Always fails with kind Failure, without touching the connection.
    return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure, QStringLiteral("not supported"),
                            controller);
}

} // namespace Dicom
} // namespace Tessal

#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTcpConnection.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketWait.h"

namespace DcmtkOverride {

ControlledTcpConnection::ControlledTcpConnection(DcmNativeSocketType openSocket)
    : DcmTCPConnection(openSocket)
{
}

OFBool ControlledTcpConnection::networkDataAvailable(int timeout)
{
    RequestScope *scope = RequestScope::current();
    if (!scope || !scope->controller())
        return DcmTCPConnection::networkDataAvailable(timeout);

    const int timeoutMs = timeout < 0 ? -1 : timeout * 1000;
    switch (waitForReadable(getSocket(), timeoutMs, scope->controller())) {
    case SocketWaitResult::Readable:
        return OFTrue;
    case SocketWaitResult::Stopped:
        scope->markStopped();
        return OFFalse;
    case SocketWaitResult::TimedOut:
        break;
    }
    return OFFalse;
}

} // namespace DcmtkOverride

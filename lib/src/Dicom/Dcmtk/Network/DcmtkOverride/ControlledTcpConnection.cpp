/*
 * Replaces DCMTK's wait for data and its send with versions a stop can end, but only while a
 * RequestScope with a controller is current on the calling thread. Otherwise both fall through to
 * DCMTK's own code. A stop is recorded on the scope through markStopped, so the association
 * request can report it.
 */
#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTcpConnection.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketWait.h"

#include <cerrno>

#include <sys/socket.h>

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

    // DCMTK gives the timeout in seconds, negative for no limit: 3 becomes 3000 ms, and -1 stays
    // -1.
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

ssize_t ControlledTcpConnection::write(void *buffer, size_t length)
{
    RequestScope *scope = RequestScope::current();
    if (!scope || !scope->controller())
        return DcmTCPConnection::write(buffer, length);

    const char *data = static_cast<const char *>(buffer);
    size_t sent = 0;
    while (sent < length) {
        // A non-blocking send makes a full buffer return EAGAIN instead of blocking past a stop.
        // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
        const ssize_t result = ::send(getSocket(), data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (result > 0) {
            sent += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        // Only a full send buffer leads to waiting for room. Any other error ends the write with
        // -1 and leaves the scope unmarked.
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForWritable(getSocket(), scope->controller())) {
                scope->markStopped();
                return -1;
            }
            continue;
        }
        return -1;
    }
    return static_cast<ssize_t>(sent);
}

} // namespace DcmtkOverride

/*
 * Opens the TCP connection for an association request outside DCMTK, so that the connect can be
 * bounded in time and ended by a stop. requestAssociationTCP parses "host:port", resolves the
 * host, makes a non-blocking socket and starts the connect. A connect still in progress is waited
 * out by pollInSlices, which looks at the controller between slices, and its outcome is read from
 * SO_ERROR. Once the socket exists, every failure goes through giveUp, which shuts the socket
 * down, closes it and reports a TCP initialization error built by tcpInitError. On success the
 * socket is switched back to blocking and handed to the caller.
 */
#include "Dicom/Dcmtk/Network/DcmtkOverride/dulfsm.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketWait.h"
#include "Threading/MethodController.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofsockad.h>
#include <dcmtk/ofstd/ofstd.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DcmtkOverride {

namespace {

// Wraps the text in the local 8-bit encoding that DCMTK's condition strings take.
OFCondition dcmnetError(unsigned short code, const QString &text)
{
    return makeDcmnetCondition(code, OF_error, text.toLocal8Bit().constData());
}

// Closes a socket whose connect was given up; the peer sees our end go first.
OFCondition giveUp(int socket, int error)
{
    shutdown(socket, SHUT_WR);
    close(socket);
    // The error number comes in as a parameter because shutdown and close may overwrite errno;
    // callers pass errno before either runs.
    return tcpInitError(error);
}

// Sets or clears only O_NONBLOCK and keeps the socket's other status flags. Returns false when
// either fcntl call fails, leaving errno as that call set it.
bool setBlocking(int socket, bool blocking)
{
    const int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

} // namespace

OFCondition tcpInitError(int error)
{
    // strerror may write into this buffer, so the text is copied into the QString before the
    // buffer goes out of scope.
    char buffer[256];
    return dcmnetError(DULC_TCPINITERROR,
                       QString("TCP Initialization Error: %1")
                           .arg(QString::fromLocal8Bit(OFStandard::strerror(error, buffer, sizeof(buffer)))));
}

OFCondition requestAssociationTCP(const char *calledPresentationAddress,
                                  int connectTimeout,
                                  int pollInterval,
                                  const Tessal::MethodController *controller,
                                  int &connectedSocket)
{
    // Stays -1 until the very end, so any early return leaves the caller without a socket.
    connectedSocket = -1;
    char node[128];
    int port = 0;
    // %127[^:] stops the host at the first colon or after 127 characters, which leaves room for
    // the terminator; "pacs:104" gives node "pacs" and port 104. Input without both parts, or with
    // a port that does not read as a number, is an illegal service parameter.
    if (std::sscanf(calledPresentationAddress, "%127[^:]:%d", node, &port) != 2)
        return dcmnetError(DULC_ILLEGALSERVICEPARAMETER,
                           QString("Illegal service parameter: %1").arg(QString::fromLocal8Bit(calledPresentationAddress)));

    OFSockAddr server;
    OFStandard::getAddressByHostname(node, server);
    // A family of 0 means the lookup filled in no address.
    if (server.getFamily() == 0)
        return dcmnetError(DULC_UNKNOWNHOST,
                           QString("Attempt to connect to unknown host: %1").arg(QString::fromLocal8Bit(node)));
    server.setPort(htons(static_cast<unsigned short>(port)));

    // SOCK_CLOEXEC keeps the socket out of processes started with exec.
    const int s = socket(server.getFamily(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return tcpInitError(errno);
    // Always non-blocking, so that the wait below is ours to slice and end.
    if (!setBlocking(s, false))
        return giveUp(s, errno);
    int result = 0;
    // The connect is retried when a signal interrupts it.
    do {
        result = connect(s, server.getSockaddr(), server.size());
    } while (result < 0 && errno == EINTR);

    // EINPROGRESS is the usual answer of a non-blocking connect. The socket turns writable once
    // the handshake succeeds or fails. pollInterval is raised to at least 1 ms so that no slice is
    // zero.
    if (result < 0 && errno == EINPROGRESS) {
        // A stop ends the wait as the limit does.
        result = pollInSlices(s, POLLOUT, connectTimeout, std::max(pollInterval, 1), controller);
        // errno is saved at once, before the logging can change it.
        const int waitError = errno;
        if (DCM_dcmnetLogger.isEnabledFor(OFLogger::DEBUG_LOG_LEVEL))
            DU_logSelectResult(result);
        // 0 means no readiness came before the limit or a stop, and it is reported as ETIMEDOUT.
        if (result == 0)
            return giveUp(s, ETIMEDOUT);
        if (result < 0)
            return giveUp(s, waitError);
        int socketError = 0;
        socklen_t length = sizeof(socketError);
        // Writability alone does not mean success; SO_ERROR holds the connect's outcome, for
        // example ECONNREFUSED when nothing listens on the port.
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &socketError, &length) < 0)
            socketError = errno;
        if (socketError)
            return giveUp(s, socketError);
    } else if (result < 0) {
        return giveUp(s, errno);
    }
    // A stop that came as the connection was made ends the request before
    // anything is sent, in the words of a stop while connecting.
    if (Tessal::MethodController::isStopped(controller))
        return giveUp(s, ETIMEDOUT);
    // The socket is handed over in blocking mode, as the header promises.
    if (!setBlocking(s, true))
        return giveUp(s, errno);
    connectedSocket = s;
    return EC_Normal;
}

} // namespace DcmtkOverride

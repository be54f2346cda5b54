#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dntypes.h>
#include <dcmtk/ofstd/ofcond.h>

namespace DcmtkOverride {

// Hands a socket that we connected ourselves to DCMTK's association request.
// DCMTK only requests associations over connections it opens itself, so it is
// pointed at a loopback listener of ours that exists for this one request; the
// connection DCMTK opens there is never used: when the transport layer is
// asked to wrap it, its descriptor is replaced by our socket, which DCMTK then
// tunes and speaks on as its own. Nothing of the loopback detour reaches the
// peer, and the listener goes with this object.
class SocketHandover
{
public:
    SocketHandover() = default;
    ~SocketHandover();

    SocketHandover(const SocketHandover &) = delete;
    SocketHandover &operator=(const SocketHandover &) = delete;

    // Opens the loopback listener; address() names it afterwards. Done before
    // the peer is connected, so that a request that cannot hand over never
    // opens a connection it then drops.
    OFCondition open();
    // "127.0.0.1:port" of the listener, for DCMTK's called presentation address.
    const char *address() const { return m_address; }

    // Takes ownership of the connected socket to hand over.
    void adopt(int connectedSocket);

    // Puts our socket in place of the descriptor DCMTK opened; false (errno
    // set) when that failed or was done already.
    bool moveInto(DcmNativeSocketType dcmtkSocket);

    // Test seam: while non-zero, open() fails with this error number, as when
    // loopback is down or no port or descriptor is left.
    static void setListenerFailure(int error);

private:
    int m_socket = -1;
    int m_listener = -1;
    char m_address[32] = {};
};

// A listening socket on 127.0.0.1, on a port the system picks; -1 (errno
// set) when it could not be opened.
int listenOnLoopback(int backlog, unsigned short &port);

} // namespace DcmtkOverride

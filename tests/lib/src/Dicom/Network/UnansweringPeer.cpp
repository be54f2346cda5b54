/*
 * Makes a loopback port whose handshake stalls. The constructor opens a listener and then connects
 * non-blocking sockets to it one at a time, up to 16, until a connect is still pending after 200
 * ms, which marks the peer valid. The destructor closes every filler socket and then the listener.
 */
#include "UnansweringPeer.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketHandover.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

UnansweringPeer::UnansweringPeer()
{
    m_listener = DcmtkOverride::listenOnLoopback(0, m_port);
    // No listener means no port to fill; m_valid stays false.
    if (m_listener < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    // Connect until one does not complete: from then on SYNs are dropped.
    for (int i = 0; i < 16 && !m_valid; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (filler < 0)
            return;
        m_fillers.push_back(filler);
        // An immediate connect means the queue still had room, so another filler is tried.
        if (connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0)
            continue;
        // Any error other than a pending connect leaves the peer invalid.
        if (errno != EINPROGRESS)
            return;
        pollfd descriptor{filler, POLLOUT, 0};
        // poll returning 0 means the handshake did not finish in 200 ms. A completed or failed
        // connect returns nonzero and the loop tries the next socket.
        m_valid = poll(&descriptor, 1, 200) == 0;
    }
}

UnansweringPeer::~UnansweringPeer()
{
    for (const int filler : m_fillers)
        close(filler);
    if (m_listener >= 0)
        close(m_listener);
}

#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketHandover.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/dulfsm.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace DcmtkOverride {

namespace {
std::atomic<int> listenerFailure{0};
}

SocketHandover::~SocketHandover()
{
    if (m_socket >= 0) {
        shutdown(m_socket, SHUT_WR);
        close(m_socket);
    }
    // Whatever still waits in the listener's queue is dropped with it.
    if (m_listener >= 0)
        close(m_listener);
}

OFCondition SocketHandover::open()
{
    unsigned short port = 0;
    if (const int error = listenerFailure.load(std::memory_order_relaxed))
        return tcpInitError(error);
    m_listener = listenOnLoopback(4, port);
    if (m_listener < 0)
        return tcpInitError(errno);
    std::snprintf(m_address, sizeof(m_address), "127.0.0.1:%u", static_cast<unsigned>(port));
    return EC_Normal;
}

void SocketHandover::adopt(int connectedSocket)
{
    if (m_socket >= 0)
        close(m_socket);
    m_socket = connectedSocket;
}

bool SocketHandover::moveInto(DcmNativeSocketType dcmtkSocket)
{
    if (m_socket < 0) {
        errno = EBADF;
        return false;
    }
    // dup3 closes DCMTK's loopback connection and gives its number to ours in
    // one step, so no other thread can be handed that number in between; and,
    // unlike dup2, it keeps our socket closed on exec.
    if (dup3(m_socket, dcmtkSocket, O_CLOEXEC) < 0)
        return false;
    close(m_socket);
    m_socket = -1;
    close(m_listener);
    m_listener = -1;
    return true;
}

void SocketHandover::setListenerFailure(int error)
{
    listenerFailure.store(error, std::memory_order_relaxed);
}

int listenOnLoopback(int backlog, unsigned short &port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    if (bind(listener, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0 || listen(listener, backlog) < 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&local), &length) < 0) {
        const int error = errno;
        close(listener);
        errno = error;
        return -1;
    }
    port = ntohs(local.sin_port);
    return listener;
}

} // namespace DcmtkOverride

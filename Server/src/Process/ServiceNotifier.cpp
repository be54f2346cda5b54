/*
 * Implements systemd's notification protocol. Service detection reads the environment, and each
 * state is one datagram sent, on a socket opened for that call, to the address named by
 * NOTIFY_SOCKET.
 */
#include "ServiceNotifier.h"

#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace Nimbra::Process {

bool ServiceNotifier::isService()
{
    return qEnvironmentVariableIsSet("NOTIFY_SOCKET") || qEnvironmentVariableIsSet("INVOCATION_ID");
}

bool ServiceNotifier::notify(const QByteArray &state)
{
    const QByteArray path = qgetenv("NOTIFY_SOCKET");
    if (path.isEmpty() || (path[0] != '/' && path[0] != '@'))
        return false;

    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed address supplies.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (path[0] == '@')
        address.sun_path[0] = '\0'; // abstract namespace
    // The length counts only the path bytes, because an abstract name is not zero-terminated and
    // trailing zeros would become part of it.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // MSG_NOSIGNAL keeps a vanished receiver from raising SIGPIPE.
    const ssize_t sent = ::sendto(fd, state.constData(), size_t(state.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr *>(&address), length);
    ::close(fd);
    return sent == state.size();
}

} // namespace Nimbra::Process

#pragma once

#include <QByteArray>

namespace Nimbra::Process {

// The service manager of this platform is systemd: a service learns that it
// runs as one from its environment and reports its state as datagrams on
// $NOTIFY_SOCKET.
class ServiceNotifier
{
public:
    static bool isService();
    // Sends one state text such as "READY=1"; false when nothing was sent.
    static bool notify(const QByteArray &state);
};

} // namespace Nimbra::Process

#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmtrans.h>

namespace DcmtkOverride {

// A plain TCP transport connection whose waits for data look at the stop
// flag while an association request with a controller runs on the calling
// thread, so that a stop ends the wait for the peer's answer. Its socket is
// open to the program's own waits for data.
class ControlledTcpConnection : public DcmTCPConnection
{
public:
    explicit ControlledTcpConnection(DcmNativeSocketType openSocket);

    OFBool networkDataAvailable(int timeout) override;
    // Under a request scope with a controller, a send to a peer that stopped
    // reading waits for room in slices, and a stop ends it with a failure.
    ssize_t write(void *buffer, size_t length) override;

    DcmNativeSocketType socket() { return getSocket(); }
};

} // namespace DcmtkOverride

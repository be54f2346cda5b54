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

    DcmNativeSocketType socket() { return getSocket(); }
};

} // namespace DcmtkOverride

#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/ofstd/ofcond.h>

struct T_ASC_Network;

namespace DcmtkOverride {

// The transport layer of the program's networks: it hands out controlled
// connections. The socket options of TCP_BUFFER_LENGTH and TCP_NODELAY are
// left to DCMTK: it applies them to every socket it connects or accepts, on a
// request after this layer has put the handed-over socket in place, so that
// each socket gets them once. Secure connections are not offered.
class ControlledTransportLayer : public DcmTransportLayer
{
public:
    DcmTransportConnection *createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

    // Makes the network use this layer unless it does already.
    static OFCondition install(T_ASC_Network *network);
};

} // namespace DcmtkOverride

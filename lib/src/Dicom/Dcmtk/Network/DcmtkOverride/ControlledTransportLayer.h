#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/ofstd/ofcond.h>

struct T_ASC_Network;

namespace DcmtkOverride {

// The transport layer of the program's requestor networks: it hands out
// controlled connections and applies the socket options the environment asks
// for. Secure connections are not offered.
class ControlledTransportLayer : public DcmTransportLayer
{
public:
    DcmTransportConnection *createConnection(DcmNativeSocketType openSocket, OFBool useSecureLayer) override;

    // Makes the network use this layer unless it does already.
    static OFCondition install(T_ASC_Network *network);
};

// Socket buffer sizes from TCP_BUFFER_LENGTH, when it is set.
void setTCPBufferLength(DcmNativeSocketType socket);

// The Nagle algorithm is switched off when TCP_NODELAY holds a non-zero number.
bool applyTcpNoDelay(DcmNativeSocketType socket);

} // namespace DcmtkOverride

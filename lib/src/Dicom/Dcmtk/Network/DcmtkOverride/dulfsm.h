#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

namespace Tessal {
class MethodController;
}

namespace DcmtkOverride {

// Opens the TCP connection to the peer named by a called presentation address
// ("host:port"). The connect waits at most connectTimeout milliseconds
// (negative: no limit); with a controller it waits in slices of pollInterval
// milliseconds and a stop ends it like the limit does ("TCP Initialization
// Error: Connection timed out"). On success connectedSocket holds a blocking,
// connected socket that the caller owns.
OFCondition requestAssociationTCP(const char *calledPresentationAddress,
                                  int connectTimeout,
                                  int pollInterval,
                                  const Tessal::MethodController *controller,
                                  int &connectedSocket);

// "TCP Initialization Error: " and the system's text of the error.
OFCondition tcpInitError(int error);

} // namespace DcmtkOverride

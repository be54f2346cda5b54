#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

namespace Tessal {
class MethodController;
}

namespace DcmtkOverride {

// DCMTK's association request, bounded and interruptible. The TCP connection
// is made here (requestAssociationTCP): at most connectTimeout milliseconds
// (negative: no limit), in slices of pollInterval milliseconds while a
// controller is given; a stop or the limit ends it with "Failed to establish
// association" around "TCP Initialization Error: Connection timed out". DCMTK
// then runs the association over that connection, and its wait for the peer's
// answer reads the stop flag every 100 ms, well within dataWaitSlice seconds;
// a stop there gives DIMSE_NODATAAVAILABLE. No process-wide DCMTK setting is
// read or changed, so concurrent requests keep their own limits. When the
// loopback listener that hands the connection over cannot be opened, the
// request logs an error and lets DCMTK connect by itself, as DCMTK's own
// request would: that connect is bounded by DCMTK's settings only and does
// not see the stop flag.
OFCondition ASC_requestAssociation(T_ASC_Network *network,
                                   T_ASC_Parameters *params,
                                   T_ASC_Association **association,
                                   void **associatePdu,
                                   unsigned long *associatePduLength,
                                   DUL_BLOCKOPTIONS block,
                                   int dulTimeout,
                                   int connectTimeout,
                                   int pollInterval,
                                   int dataWaitSlice,
                                   const Tessal::MethodController *controller);

} // namespace DcmtkOverride

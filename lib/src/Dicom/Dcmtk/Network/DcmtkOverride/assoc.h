#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

namespace Tessal {
class MethodController;
}

namespace DcmtkOverride {

// DCMTK's association request, bounded and interruptible: the TCP connect is
// limited to connectTimeout milliseconds (negative: no limit; the first
// request of the process sets the limit for all), and the wait for the
// peer's answer reads the controller's stop flag every 100 ms. A stop while
// waiting for the answer gives DIMSE_NODATAAVAILABLE; a stop noticed when the
// connect completes fails the transport connection ("Failed to establish
// association"). pollInterval and dataWaitSlice are accepted for callers that
// pass them and have no effect.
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

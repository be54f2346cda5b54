#include "Dicom/Dcmtk/Network/DcmtkOverride/assoc.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTransportLayer.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dul.h>

#include <mutex>

namespace DcmtkOverride {

namespace {

// Failures of the transport connect, before anything was sent to the peer.
bool isConnectFailure(const OFCondition &condition)
{
    if (condition.module() != OFM_dcmnet)
        return false;
    switch (condition.code()) {
    case DULC_ILLEGALSERVICEPARAMETER:
    case DULC_TCPINITERROR:
    case DULC_TLSERROR:
    case DULC_UNKNOWNHOST:
        return true;
    default:
        return false;
    }
}

} // namespace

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
                                   const Tessal::MethodController *controller)
{
    // DCMTK connects in one wait of its own, and the wait for the answer is
    // a poll on the socket that reads the stop flag far more often than once
    // per data slice; neither length is needed here.
    (void)pollInterval;
    (void)dataWaitSlice;
    if (!network || !params)
        return ASC_NULLKEY;
    OFCondition installed = ControlledTransportLayer::install(network);
    if (installed.bad())
        return installed;

    // DCMTK bounds its connect only by this process-wide limit, so it is set
    // once; every requestor of the program asks for the same one.
    static std::once_flag connectLimitSet;
    std::call_once(connectLimitSet, [connectTimeout]() {
        if (connectTimeout >= 0)
            dcmConnectionTimeout.set((connectTimeout + 999) / 1000);
    });

    RequestScope scope(controller);
    OFCondition result = ::ASC_requestAssociation(network, params, association, associatePdu,
                                                  associatePduLength, block, dulTimeout);
    if (result.good())
        return result;
    if (isConnectFailure(result))
        return makeDcmnetSubCondition(DULC_REQUESTASSOCIATIONFAILED, OF_error, "Failed to establish association",
                                      result);
    if (scope.stopped() && result.code() != DULC_REQUESTASSOCIATIONFAILED)
        return DIMSE_NODATAAVAILABLE;
    return result;
}

} // namespace DcmtkOverride

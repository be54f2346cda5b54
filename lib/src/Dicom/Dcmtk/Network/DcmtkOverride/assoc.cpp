#include "Dicom/Dcmtk/Network/DcmtkOverride/assoc.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTransportLayer.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketHandover.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/dulfsm.h"
#include "Dicom/DicomLog.h"

#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dul.h>

#include <QString>

#include <cstring>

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

OFCondition establishFailed(const OFCondition &cause)
{
    return makeDcmnetSubCondition(DULC_REQUESTASSOCIATIONFAILED, OF_error, "Failed to establish association", cause);
}

// Sets the called presentation address DCMTK connects to, and puts the
// caller's back when the request is over.
class CalledAddressSwap
{
public:
    CalledAddressSwap(T_ASC_Parameters *params, const char *address)
        : m_params(params)
    {
        char *called = m_params->DULparams.calledPresentationAddress;
        std::memcpy(m_saved, called, sizeof(m_saved));
        std::strncpy(called, address, sizeof(m_saved) - 1);
        called[sizeof(m_saved) - 1] = '\0';
    }
    ~CalledAddressSwap() { std::memcpy(m_params->DULparams.calledPresentationAddress, m_saved, sizeof(m_saved)); }

    CalledAddressSwap(const CalledAddressSwap &) = delete;
    CalledAddressSwap &operator=(const CalledAddressSwap &) = delete;

private:
    T_ASC_Parameters *m_params;
    char m_saved[sizeof(DUL_ASSOCIATESERVICEPARAMETERS::calledPresentationAddress)];
};

// DCMTK's result in the words of this request: connect failures as failures
// to establish the association, a stop while waiting for the answer as "no data".
OFCondition finished(const OFCondition &result, const RequestScope &scope)
{
    if (result.good())
        return result;
    if (isConnectFailure(result))
        return establishFailed(result);
    if (scope.stopped() && result.code() != DULC_REQUESTASSOCIATIONFAILED)
        return DIMSE_NODATAAVAILABLE;
    return result;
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
    // The wait for the answer reads the stop flag every 100 ms, within the
    // slice the caller allows.
    (void)dataWaitSlice;
    if (!network || !params)
        return ASC_NULLKEY;
    // Refused before any connection is made, as DCMTK would refuse it after.
    if (ASC_countPresentationContexts(params) == 0)
        return makeDcmnetCondition(ASCC_CODINGERROR, OF_error,
                                   "ASC Coding error in ASC_requestAssociation: missing presentation contexts");
    OFCondition installed = ControlledTransportLayer::install(network);
    if (installed.bad())
        return installed;
    auto dcmtkRequest = [&]() {
        return ::ASC_requestAssociation(network, params, association, associatePdu, associatePduLength, block,
                                        dulTimeout);
    };

    SocketHandover handover;
    OFCondition opened = handover.open();
    if (opened.bad()) {
        // The peer is still reachable: DCMTK connects to it by itself, only
        // without the stop flag until the connection stands.
        Tessal::Dicom::logError(
            __FILE__, __LINE__,
            QString("Association request to %1: the loopback listener that hands the connection to DCMTK could "
                    "not be opened (%2); DCMTK's own connect is used for this request, which cannot be cancelled "
                    "within %3 ms")
                .arg(QString::fromLocal8Bit(params->DULparams.calledPresentationAddress),
                     QString::fromLocal8Bit(opened.text()))
                .arg(pollInterval));
        RequestScope scope(controller);
        return finished(dcmtkRequest(), scope);
    }

    int connected = -1;
    OFCondition connect = requestAssociationTCP(params->DULparams.calledPresentationAddress, connectTimeout,
                                                pollInterval, controller, connected);
    if (connect.bad())
        return establishFailed(connect);
    handover.adopt(connected);

    RequestScope scope(controller);
    scope.setHandover(&handover);
    OFCondition result;
    {
        CalledAddressSwap called(params, handover.address());
        result = dcmtkRequest();
    }
    return finished(result, scope);
}

} // namespace DcmtkOverride

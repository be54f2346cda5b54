#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTransportLayer.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTcpConnection.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketHandover.h"
#include "Threading/MethodController.h"

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dulstruc.h>

#include <cerrno>
#include <memory>
#include <mutex>

namespace DcmtkOverride {

namespace {

std::mutex installMutex;

} // namespace

DcmTransportConnection *ControlledTransportLayer::createConnection(DcmNativeSocketType openSocket,
                                                                   OFBool useSecureLayer)
{
    if (useSecureLayer)
        return nullptr;
    // A stop that came while the connect was under way ends the request here,
    // before anything is sent.
    RequestScope *scope = RequestScope::current();
    if (scope && Tessal::MethodController::isStopped(scope->controller())) {
        scope->markStopped();
        // DCMTK words the failure after errno: this one reads as a stop
        // while connecting.
        if (scope->handover())
            errno = ETIMEDOUT;
        return nullptr;
    }
    if (scope && scope->handover() && !scope->handover()->moveInto(openSocket))
        return nullptr;
    return new ControlledTcpConnection(openSocket);
}

OFCondition ControlledTransportLayer::install(T_ASC_Network *network)
{
    if (!network || !network->network)
        return ASC_NULLKEY;
    std::lock_guard<std::mutex> lock(installMutex);
    auto *key = static_cast<PRIVATE_NETWORKKEY *>(network->network);
    if (dynamic_cast<ControlledTransportLayer *>(key->networkSpecific.TCP.tLayer))
        return EC_Normal;
    auto layer = std::make_unique<ControlledTransportLayer>();
    OFCondition result = ASC_setTransportLayer(network, layer.get(), 1);
    if (result.good())
        layer.release(); // the network owns it now
    return result;
}

} // namespace DcmtkOverride

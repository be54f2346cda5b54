#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTransportLayer.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTcpConnection.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/SocketHandover.h"
#include "Threading/MethodController.h"

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/dulstruc.h>

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace DcmtkOverride {

namespace {

std::mutex installMutex;

// The value of an environment variable as a decimal integer; false when it
// is unset or does not read as one (the text is handed back for the log).
bool environmentInteger(const char *name, int &value, const char *&text)
{
    text = std::getenv(name);
    if (!text)
        return false;
    return std::sscanf(text, "%d", &value) == 1;
}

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
    setTCPBufferLength(openSocket);
    if (!applyTcpNoDelay(openSocket))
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

void setTCPBufferLength(DcmNativeSocketType socket)
{
    DCMNET_TRACE("checking whether environment variable TCP_BUFFER_LENGTH is set");
    int length = 0;
    const char *text = nullptr;
    if (environmentInteger("TCP_BUFFER_LENGTH", length, text)) {
        DCMNET_DEBUG(QString("DULFSM: setting TCP buffer length to %1 bytes").arg(length).toStdString());
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &length, sizeof(length));
        setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &length, sizeof(length));
    } else if (text) {
        DCMNET_WARN(QString("DULFSM: cannot parse environment variable TCP_BUFFER_LENGTH=%1")
                        .arg(QString::fromLocal8Bit(text))
                        .toStdString());
    } else {
        DCMNET_TRACE("  environment variable TCP_BUFFER_LENGTH not set, using the system defaults");
    }
}

bool applyTcpNoDelay(DcmNativeSocketType socket)
{
    DCMNET_TRACE("checking whether environment variable TCP_NODELAY is set");
    int noDelay = 0;
    const char *text = nullptr;
    if (environmentInteger("TCP_NODELAY", noDelay, text)) {
        if (noDelay != 0) {
            DCMNET_DEBUG(QString("DULFSM: disabling Nagle algorithm as requested at runtime (TCP_NODELAY=%1)")
                             .arg(noDelay)
                             .toStdString());
            if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay)) < 0)
                return false;
        }
    } else if (text) {
        DCMNET_WARN(QString("DULFSM: cannot parse environment variable TCP_NODELAY=%1")
                        .arg(QString::fromLocal8Bit(text))
                        .toStdString());
    } else {
        DCMNET_TRACE("  environment variable TCP_NODELAY not set, using the default value (0)");
    }
    return true;
}

} // namespace DcmtkOverride

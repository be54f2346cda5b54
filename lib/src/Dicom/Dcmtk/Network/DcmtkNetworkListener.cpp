#include "Dicom/Dcmtk/Network/DcmtkNetworkListener.h"

#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTransportLayer.h"
#include "Dicom/Dcmtk/Network/DcmtkScpConnection.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Log/Log.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dul.h>

namespace Tessal {
namespace Dicom {

namespace {

const int acseTimeoutSeconds = 120;
const int acceptTimeoutSeconds = 5;
const int wakeUpConnectTimeoutMs = 30000;

bool failStart(int port, const QString &reason)
{
    Log::error(QString("failed to start dicom listener on port %1: %2").arg(port).arg(reason));
    return false;
}

} // namespace

DcmtkNetworkListener::DcmtkNetworkListener(int port, bool useSecureLayer, ConnectionCallback connectionCallback)
    : NetworkListener(port, useSecureLayer, std::move(connectionCallback))
{
}

DcmtkNetworkListener::~DcmtkNetworkListener()
{
    stopListening();
}

T_ASC_Network *DcmtkNetworkListener::network() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_network;
}

bool DcmtkNetworkListener::startListening()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_network || isRunning())
        return false;
    if (port() <= 0 || port() > 65535)
        return failStart(port(), "invalid port");

    // DCMTK's own bind error says little; the probe names the cause.
    {
        QTcpServer probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        if (!probe.listen(QHostAddress::Any, static_cast<quint16>(port())))
            return failStart(port(), probe.errorString());
        probe.close();
    }

    T_ASC_Network *network = nullptr;
    OFCondition result = ASC_initializeNetwork(NET_ACCEPTOR, port(), acseTimeoutSeconds, &network);
    if (result.good())
        result = DcmtkOverride::ControlledTransportLayer::install(network);
    if (result.bad()) {
        if (network)
            ASC_dropNetwork(&network);
        return failStart(port(), conditionText(result));
    }
    // Peers are known by their numeric address; no reverse lookup delays an accept.
    dcmDisableGethostbyaddr.set(OFTrue);

    m_network = network;
    m_stopRequested = 0;
    m_acceptController.resumeMethod();
    start(QThread::InheritPriority);
    return true;
}

void DcmtkNetworkListener::run()
{
    std::lock_guard<std::mutex> running(m_runMutex);
    Log::info(QString("dicom listener started on port %1").arg(port()));
    // Set before the thread started and dropped only after it ended.
    T_ASC_Network *network = m_network;
    while (!m_stopRequested) {
        std::unique_ptr<DcmtkScpConnection> received =
            DcmtkScpConnection::receive(network, useSecureLayer() ? 1 : 0, acceptTimeoutSeconds, &m_acceptController);
        if (!received)
            continue;
        if (m_stopRequested)
            break;
        Log::info(QString("new dicom connection #%1 from %2")
                      .arg(received->connectionNumber())
                      .arg(received->peerAddress()));
        std::unique_ptr<ScpConnection> connection = std::move(received);
        if (connectionCallback())
            connectionCallback()(std::move(connection));
    }
    Log::info("dicom listener stopped");
}

void DcmtkNetworkListener::stopListening()
{
    // From a connection callback the thread cannot wait for itself: it only
    // leaves its loop, and the owner's stop or the destructor drops the network.
    if (QThread::currentThread() == this) {
        m_stopRequested = 1;
        m_acceptController.stopMethod();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_network)
            return;
        m_stopRequested = 1;
        m_acceptController.stopMethod();
    }

    // DCMTK waits for a connection without looking at any flag; a connection
    // of our own ends that wait before the accept timeout does.
    {
        QTcpSocket wakeUp;
        wakeUp.setProxy(QNetworkProxy::NoProxy);
        wakeUp.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port()));
        if (wakeUp.waitForConnected(wakeUpConnectTimeoutMs)) {
            wakeUp.write("\n");
            wakeUp.flush();
            wakeUp.close();
        }
    }
    wait();
    std::lock_guard<std::mutex> ended(m_runMutex);

    // Not held across the wait, so a connection callback may still ask for
    // the network or try a start, which fails while the network exists.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_network)
        ASC_dropNetwork(&m_network);
    m_network = nullptr;
}

} // namespace Dicom
} // namespace Tessal

/*
 * Holds the requestor side of DICOM networking towards one peer. The constructor sets up DCMTK's
 * network object with the controlled transport layer installed. createAssociation requests
 * associations on that network and keeps each successful one in a mutex-guarded map keyed by its
 * raw pointer, so concurrent tasks can share the connection. releaseAssociation releases an
 * association and drops it from the map. The destructor clears the map before dropping the
 * network, so associations that only the map keeps alive go before the network they run on.
 */
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"

#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTransportLayer.h"
#include "Dicom/DicomLog.h"

namespace Tessal {
namespace Dicom {

namespace {
// Seconds given to DCMTK's network object as its ACSE timeout.
const int acseTimeoutSeconds = 30;
}

DcmtkScuConnection::DcmtkScuConnection(const ConnectionParameters &parameters)
    : ScuConnection(parameters)
{
    // A requestor opens no listening port, so the port is 0.
    OFCondition result = ASC_initializeNetwork(NET_REQUESTOR, 0, acseTimeoutSeconds, &m_network);
    if (result.good())
        result = DcmtkOverride::ControlledTransportLayer::install(m_network);
    // A failure in either step leaves m_network null, which isValid reports.
    if (result.bad()) {
        logError(__FILE__, __LINE__, QStringLiteral("network initialization failed"));
        if (m_network)
            ASC_dropNetwork(&m_network);
        m_network = nullptr;
    }
}

DcmtkScuConnection::~DcmtkScuConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_associations.clear();
    }
    if (m_network)
        ASC_dropNetwork(&m_network);
}

std::shared_ptr<DcmtkAssociation> DcmtkScuConnection::createAssociation(const QByteArray &transferSyntax,
                                                                        const QStringList &abstractSyntaxes,
                                                                        NetworkTask::Role role,
                                                                        MethodController *controller,
                                                                        NetworkResult &result)
{
    // The association keeps a weak pointer back to this connection; weak_from_this is empty unless
    // this connection is owned by a shared_ptr.
    auto association = std::make_shared<DcmtkAssociation>(weak_from_this(), transferSyntax);
    result = association->request(abstractSyntaxes, role, controller);
    if (result.kind != NetworkResult::Success)
        return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only successful requests are stored. The map's reference keeps the association alive until
    // releaseAssociation.
    m_associations.insert(association.get(), association);
    return association;
}

void DcmtkScuConnection::releaseAssociation(DcmtkAssociation *association)
{
    if (!association)
        return;
    // The release runs outside the lock, so other tasks are not held up while the peer answers.
    association->release();
    // The removed reference is moved into dropped, so a last reference is destroyed after the lock
    // has been released rather than while it is held.
    std::shared_ptr<DcmtkAssociation> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = m_associations.take(association);
    }
}

int DcmtkScuConnection::associationCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_associations.size();
}

} // namespace Dicom
} // namespace Tessal

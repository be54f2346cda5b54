/*
 * Keeps the port, the secure-layer flag and the connection callback for subclasses, which do the
 * listening in startListening and stopListening.
 */
#include "Dicom/Network/NetworkListener.h"

#include "Dicom/Network/ScpConnection.h"

namespace Tessal {
namespace Dicom {

NetworkListener::NetworkListener(int port, bool useSecureLayer, ConnectionCallback connectionCallback)
    : m_port(port)
    , m_useSecureLayer(useSecureLayer)
    , m_connectionCallback(std::move(connectionCallback))
{
}

NetworkListener::~NetworkListener() = default;

} // namespace Dicom
} // namespace Tessal

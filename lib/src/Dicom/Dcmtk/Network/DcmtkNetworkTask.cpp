/*
 * Holds the single association a task works on. createAssociation asks the given SCU connection
 * for one and keeps it only when one comes back. The destructor hands it back to the connection it
 * came from, if that connection still exists. The short overload proposes implicit VR little
 * endian.
 */
#include "Dicom/Dcmtk/Network/DcmtkNetworkTask.h"

#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"

namespace Tessal {
namespace Dicom {

namespace {
const char *const implicitLittleEndian = "1.2.840.10008.1.2";
} // namespace

DcmtkNetworkTask::DcmtkNetworkTask() = default;

DcmtkNetworkTask::~DcmtkNetworkTask()
{
    if (!m_association)
        return;
    // When the association no longer has its SCU connection, scuConnection() yields null and
    // nothing is released.
    if (std::shared_ptr<DcmtkScuConnection> connection = m_association->scuConnection())
        connection->releaseAssociation(m_association.get());
}

NetworkResult DcmtkNetworkTask::createAssociation(const QByteArray &transferSyntax,
                                                  DcmtkScuConnection *connection,
                                                  const QStringList &abstractSyntaxes,
                                                  NetworkTask::Role role,
                                                  MethodController *controller)
{
    // A second call fails rather than replacing the stored association, so the first one still
    // reaches the destructor's release.
    if (m_association)
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                "Internal error: invalid task state - association already created.", controller);
    if (!connection)
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                "Internal error: invalid task state - no connection.", controller);
    NetworkResult result;
    std::shared_ptr<DcmtkAssociation> association =
        connection->createAssociation(transferSyntax, abstractSyntaxes, role, controller, result);
    // When no association comes back, m_association stays empty, so a later call may try again,
    // and result is returned as the connection filled it.
    if (association)
        m_association = std::move(association);
    return result;
}

NetworkResult DcmtkNetworkTask::createAssociation(DcmtkScuConnection *connection,
                                                  const QStringList &abstractSyntaxes,
                                                  NetworkTask::Role role,
                                                  MethodController *controller)
{
    return createAssociation(implicitLittleEndian, connection, abstractSyntaxes, role, controller);
}

} // namespace Dicom
} // namespace Tessal

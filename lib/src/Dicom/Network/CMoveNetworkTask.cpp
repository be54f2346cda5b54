/*
 * Stores the move destination for subclasses and gives the SOP class UID; the string literal has
 * static storage, so the pointer stays valid.
 */
#include "Dicom/Network/CMoveNetworkTask.h"

namespace Tessal {
namespace Dicom {

CMoveNetworkTask::CMoveNetworkTask(std::shared_ptr<ScuConnection> connection, const QString &moveDestination)
    : NetworkTask(std::move(connection))
    , m_moveDestination(moveDestination)
{
}

const char *CMoveNetworkTask::sopClassUid()
{
    return "1.2.840.10008.5.1.4.1.2.2.2";
}

} // namespace Dicom
} // namespace Tessal

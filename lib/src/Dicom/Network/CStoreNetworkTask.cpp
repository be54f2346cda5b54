/*
 * Copies the SOP classes and transfer syntax into const members read by subclasses; the cancel
 * flag starts false and only setCancelReceived raises it.
 */
#include "Dicom/Network/CStoreNetworkTask.h"

namespace Tessal {
namespace Dicom {

CStoreNetworkTask::CStoreNetworkTask(std::shared_ptr<ScuConnection> connection,
                                     const QStringList &sopClassUids,
                                     const QByteArray &transferSyntaxUid)
    : NetworkTask(std::move(connection))
    , m_sopClassUids(sopClassUids)
    , m_transferSyntaxUid(transferSyntaxUid)
{
}

} // namespace Dicom
} // namespace Tessal

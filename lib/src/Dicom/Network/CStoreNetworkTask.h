#pragma once

#include "Dicom/DicomReference/InstanceReference.h"
#include "Dicom/Network/NetworkTask.h"

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <memory>

namespace Tessal {
namespace Dicom {

class ObjectContainer;

// Sends objects to a peer with C-STORE: one association proposing one set
// of SOP classes with one transfer syntax, any number of objects stored on
// it one after the other.
class CStoreNetworkTask : public NetworkTask
{
public:
    CStoreNetworkTask(std::shared_ptr<ScuConnection> connection,
                      const QStringList &sopClassUids,
                      const QByteArray &transferSyntaxUid);

    // Stores one object; waits for the peer's response. The container is
    // opened for the call and closed again, so one opened by the caller stays
    // open.
    virtual NetworkResult store(const InstanceReference &reference,
                                ObjectContainer *container,
                                MethodController *controller) = 0;

    const QStringList &sopClassUids() const { return m_sopClassUids; }
    const QByteArray &transferSyntaxUid() const { return m_transferSyntaxUid; }
    // Whether the peer sent a C-CANCEL-RQ for a store of this task.
    bool cancelReceived() const { return m_cancelReceived; }

protected:
    void setCancelReceived() { m_cancelReceived = true; }

private:
    const QStringList m_sopClassUids;
    const QByteArray m_transferSyntaxUid;
    std::atomic<bool> m_cancelReceived{false};
};

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Dicom/Dcmtk/Network/DcmtkNetworkTask.h"
#include "Dicom/Network/CStoreNetworkTask.h"

#include <memory>

namespace Tessal {
namespace Dicom {

// C-STORE over one DCMTK association. The container to send must be a
// DCMTK container.
class DcmtkCStoreTask : public CStoreNetworkTask, public DcmtkNetworkTask
{
public:
    DcmtkCStoreTask(std::shared_ptr<ScuConnection> connection,
                    const QStringList &sopClassUids,
                    const QByteArray &transferSyntaxUid);

    NetworkResult connect(MethodController *controller) override;
    NetworkResult store(const InstanceReference &reference,
                        ObjectContainer *container,
                        MethodController *controller) override;

private:
    class Exchange;
};

} // namespace Dicom
} // namespace Tessal

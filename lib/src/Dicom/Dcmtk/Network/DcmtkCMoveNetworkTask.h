#pragma once

#include "Dicom/Dcmtk/Network/DcmtkNetworkTask.h"
#include "Dicom/Network/CMoveNetworkTask.h"
#include "Dicom/Network/ConnectionParameters.h"

namespace Tessal {
namespace Dicom {

struct RetrieveKeys;

// C-MOVE over DCMTK: asks the peer to send instances to the move
// destination and follows the progress until the final response.
class DcmtkCMoveTask : public CMoveNetworkTask, public DcmtkNetworkTask
{
public:
    DcmtkCMoveTask(std::shared_ptr<ScuConnection> connection, const QString &moveDestination);
    // Works on a connection of its own; the instances go to the program's
    // own AE title, the parameters' calling AE title.
    explicit DcmtkCMoveTask(const ConnectionParameters &parameters);
    ~DcmtkCMoveTask() override;

    NetworkResult connect(MethodController *controller) override;
    NetworkResult moveSeries(const QString &studyInstanceUid,
                             const QString &seriesInstanceUid,
                             const ProgressCallback &progressCallback,
                             MethodController *controller) override;
    NetworkResult moveImages(const QString &studyInstanceUid,
                             const QString &seriesInstanceUid,
                             const QStringList &sopInstanceUids,
                             const ProgressCallback &progressCallback,
                             MethodController *controller) override;

private:
    class Exchange;

    NetworkResult retrieve(const RetrieveKeys &keys,
                           const ProgressCallback &progressCallback,
                           MethodController *controller);
};

} // namespace Dicom
} // namespace Tessal

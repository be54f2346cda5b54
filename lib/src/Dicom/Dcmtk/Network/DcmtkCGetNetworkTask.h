#pragma once

#include "Dicom/Dcmtk/Network/DcmtkNetworkTask.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/ConnectionParameters.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

class DcmDataset;

namespace Tessal {
namespace Dicom {

// C-GET over DCMTK: receives each instance of the retrieval straight into
// the file the path callback names.
class DcmtkCGetTask : public CGetNetworkTask, public DcmtkNetworkTask
{
public:
    explicit DcmtkCGetTask(std::shared_ptr<ScuConnection> connection);
    DcmtkCGetTask(std::shared_ptr<ScuConnection> connection, const char *transferSyntax);
    // Works on a connection of its own.
    explicit DcmtkCGetTask(const ConnectionParameters &parameters);
    ~DcmtkCGetTask() override;

    using CGetNetworkTask::connect;
    NetworkResult connect(const QStringList &storageSopClassUids, MethodController *controller) override;
    NetworkResult getSeries(const QString &studyInstanceUid,
                            const QString &seriesInstanceUid,
                            const PathCallback &pathCallback,
                            const ReceivedCallback &receivedCallback,
                            const FailureCallback &failureCallback,
                            MethodController *controller) override;
    NetworkResult getImages(const QString &studyInstanceUid,
                            const QString &seriesInstanceUid,
                            const QStringList &sopInstanceUids,
                            const PathCallback &pathCallback,
                            const ReceivedCallback &receivedCallback,
                            const FailureCallback &failureCallback,
                            MethodController *controller) override;

private:
    struct Exchange;

    NetworkResult retrieve(const QString &level,
                           const QString &studyInstanceUid,
                           const QString &seriesInstanceUid,
                           const QStringList &sopInstanceUids,
                           const PathCallback &pathCallback,
                           const ReceivedCallback &receivedCallback,
                           const FailureCallback &failureCallback,
                           MethodController *controller);
    OFCondition receiveSubOperation(Exchange &exchange,
                                    T_DIMSE_C_StoreRQ &request,
                                    T_ASC_PresentationContextID presentationContextId);
    OFCondition stopSubOperations(Exchange &exchange,
                                  T_DIMSE_C_StoreRQ &request,
                                  T_ASC_PresentationContextID presentationContextId);
};

} // namespace Dicom
} // namespace Tessal

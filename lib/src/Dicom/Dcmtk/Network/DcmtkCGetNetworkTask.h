/*
 * Declares the DCMTK C-GET task. connect proposes the C-GET SOP class together with the storage
 * SOP classes to be received. getSeries and getImages each run one retrieval whose instances
 * arrive as C-STORE sub-operations on that association. Each instance is written to the file the
 * path callback returns and then offered to the received callback. The failure callback sees
 * instances that could not be kept, and either callback can stop the retrieval by returning false.
 */
#pragma once

#include "Dicom/Dcmtk/Network/DcmtkNetworkTask.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/ConnectionParameters.h"

namespace Tessal {
namespace Dicom {

// Only named in retrieve's signature, so a forward declaration is enough.
struct RetrieveKeys;

// C-GET over DCMTK: receives each instance of the retrieval straight into
// the file the path callback names.
class DcmtkCGetTask : public CGetNetworkTask, public DcmtkNetworkTask
{
public:
    explicit DcmtkCGetTask(std::shared_ptr<ScuConnection> connection);
    // The transfer syntax is passed to the base and proposed by connect.
    DcmtkCGetTask(std::shared_ptr<ScuConnection> connection, const char *transferSyntax);
    // Works on a connection of its own.
    explicit DcmtkCGetTask(const ConnectionParameters &parameters);
    ~DcmtkCGetTask() override;

    using CGetNetworkTask::connect;
    // The using declaration above keeps the base's other connect overloads visible next to this
    // override.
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
    class Exchange;

    // Shared by getSeries and getImages, which differ only in the keys.
    NetworkResult retrieve(const RetrieveKeys &keys,
                           const PathCallback &pathCallback,
                           const ReceivedCallback &receivedCallback,
                           const FailureCallback &failureCallback,
                           MethodController *controller);
};

} // namespace Dicom
} // namespace Tessal

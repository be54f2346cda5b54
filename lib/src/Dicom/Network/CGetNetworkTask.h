#pragma once

#include "Dicom/DicomReference/InstanceReference.h"
#include "Dicom/Network/NetworkTask.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Tessal {
namespace Dicom {

class ObjectContainer;

// Retrieves a series, or chosen instances of it, with C-GET: the peer sends
// every instance back as a C-STORE sub-operation on the same association.
class CGetNetworkTask : public NetworkTask
{
public:
    // Where the instance is to be written; must be set.
    using PathCallback = std::function<QString(const InstanceReference &)>;
    // Takes over the received file; false stops the retrieval. May be empty.
    using ReceivedCallback = std::function<bool(const InstanceReference &, std::unique_ptr<ObjectContainer> &&)>;
    // The file at the path could not be written; false stops the retrieval.
    // May be empty.
    using FailureCallback = std::function<bool(const InstanceReference &, const QString &path)>;

    // Proposes implicit VR little endian.
    explicit CGetNetworkTask(std::shared_ptr<ScuConnection> connection);
    CGetNetworkTask(std::shared_ptr<ScuConnection> connection, const char *transferSyntax);

    // Study Root Query/Retrieve Information Model - GET.
    static const char *sopClassUid();

    // C-GET needs the storage SOP classes the instances come in: use the
    // other connect.
    NetworkResult connect(MethodController *controller) override;
    Role role() const override { return ScuScpRole; }

    virtual NetworkResult connect(const QStringList &storageSopClassUids, MethodController *controller) = 0;
    virtual NetworkResult getSeries(const QString &studyInstanceUid,
                                    const QString &seriesInstanceUid,
                                    const PathCallback &pathCallback,
                                    const ReceivedCallback &receivedCallback,
                                    const FailureCallback &failureCallback,
                                    MethodController *controller) = 0;
    virtual NetworkResult getImages(const QString &studyInstanceUid,
                                    const QString &seriesInstanceUid,
                                    const QStringList &sopInstanceUids,
                                    const PathCallback &pathCallback,
                                    const ReceivedCallback &receivedCallback,
                                    const FailureCallback &failureCallback,
                                    MethodController *controller) = 0;

    const QByteArray &transferSyntax() const { return m_transferSyntax; }

private:
    // A copy, so that the caller's text need not outlive the task.
    const QByteArray m_transferSyntax;
};

} // namespace Dicom
} // namespace Tessal

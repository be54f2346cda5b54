#pragma once

#include "Dicom/Network/NetworkTask.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Tessal {
namespace Dicom {

// Retrieves a series, or chosen instances of it, with C-MOVE: the peer sends
// the instances to the move destination over an association of its own, and
// the task follows the progress.
class CMoveNetworkTask : public NetworkTask
{
public:
    // Completed, remaining, warning and failed sub-operations; -1 for a count
    // the response does not carry. May be empty.
    using ProgressCallback = std::function<void(int completed, int remaining, int warning, int failed)>;

    CMoveNetworkTask(std::shared_ptr<ScuConnection> connection, const QString &moveDestination);

    // Study Root Query/Retrieve Information Model - MOVE.
    static const char *sopClassUid();

    virtual NetworkResult moveSeries(const QString &studyInstanceUid,
                                     const QString &seriesInstanceUid,
                                     const ProgressCallback &progressCallback,
                                     MethodController *controller) = 0;
    virtual NetworkResult moveImages(const QString &studyInstanceUid,
                                     const QString &seriesInstanceUid,
                                     const QStringList &sopInstanceUids,
                                     const ProgressCallback &progressCallback,
                                     MethodController *controller) = 0;

    const QString &moveDestination() const { return m_moveDestination; }

private:
    const QString m_moveDestination;
};

} // namespace Dicom
} // namespace Tessal

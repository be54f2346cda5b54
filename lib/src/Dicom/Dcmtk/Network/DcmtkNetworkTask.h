#pragma once

#include "Dicom/Network/NetworkResult.h"
#include "Dicom/Network/NetworkTask.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace Tessal {
class MethodController;

namespace Dicom {

class DcmtkAssociation;
class DcmtkScuConnection;

// The DCMTK part of every task: the one association it works on, released
// through its connection when the task ends.
class DcmtkNetworkTask
{
public:
    DcmtkNetworkTask();
    virtual ~DcmtkNetworkTask();

    DcmtkNetworkTask(const DcmtkNetworkTask &) = delete;
    DcmtkNetworkTask &operator=(const DcmtkNetworkTask &) = delete;

    NetworkResult createAssociation(const QByteArray &transferSyntax,
                                    DcmtkScuConnection *connection,
                                    const QStringList &abstractSyntaxes,
                                    NetworkTask::Role role,
                                    MethodController *controller);
    // Proposes implicit VR little endian.
    NetworkResult createAssociation(DcmtkScuConnection *connection,
                                    const QStringList &abstractSyntaxes,
                                    NetworkTask::Role role,
                                    MethodController *controller);

    const std::shared_ptr<DcmtkAssociation> &association() const { return m_association; }

private:
    std::shared_ptr<DcmtkAssociation> m_association;
};

} // namespace Dicom
} // namespace Tessal

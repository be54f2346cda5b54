#pragma once

#include "Dicom/Network/NetworkResult.h"
#include "Dicom/Network/NetworkTask.h"
#include "Dicom/Network/ScuConnection.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>

#include <memory>
#include <mutex>

namespace Tessal {
class MethodController;

namespace Dicom {

class DcmtkAssociation;

// The requestor side towards one peer: owns DCMTK's network object and keeps
// the associations of the tasks that are running on it.
class DcmtkScuConnection : public ScuConnection, public std::enable_shared_from_this<DcmtkScuConnection>
{
public:
    explicit DcmtkScuConnection(const ConnectionParameters &parameters);
    ~DcmtkScuConnection() override;

    bool isValid() const { return m_network != nullptr; }
    T_ASC_Network *network() const { return m_network; }

    // Requests an association; it is kept only when the request succeeded.
    std::shared_ptr<DcmtkAssociation> createAssociation(const QByteArray &transferSyntax,
                                                        const QStringList &abstractSyntaxes,
                                                        NetworkTask::Role role,
                                                        MethodController *controller,
                                                        NetworkResult &result);
    void releaseAssociation(DcmtkAssociation *association);
    int associationCount() const;

private:
    T_ASC_Network *m_network = nullptr;
    // Several tasks may run on one connection from different threads.
    mutable std::mutex m_mutex;
    QHash<DcmtkAssociation *, std::shared_ptr<DcmtkAssociation>> m_associations;
};

} // namespace Dicom
} // namespace Tessal

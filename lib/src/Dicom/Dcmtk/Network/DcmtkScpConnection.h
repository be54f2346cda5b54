#pragma once

#include "Dicom/Network/ScpConnection.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>

namespace Tessal {
namespace Dicom {

// A storage SCP over one association DCMTK accepted: answers C-ECHO, writes
// each C-STORE data set straight into the file a callback names, and ends
// the association on any other command.
class DcmtkScpConnection : public ScpConnection
{
public:
    DcmtkScpConnection(qint64 connectionNumber, T_ASC_Association *association);
    ~DcmtkScpConnection() override;

    // The next association request on the network, or null when none came
    // within the timeout or receiving it failed.
    // While it waits for the request's first PDU, the controller's stop flag
    // ends the wait; a receive that failed because of a stop is not logged.
    static std::unique_ptr<DcmtkScpConnection> receive(T_ASC_Network *network,
                                                       int useSecureLayer,
                                                       int timeoutSeconds,
                                                       const MethodController *controller = nullptr);

    qint64 connectionNumber() const { return m_connectionNumber; }

    QString peerAddress() const override;
    QString callingAeTitle() const override;
    QString calledAeTitle() const override;
    int presentationContextCount() const override;
    QString abstractSyntax(int position) const override;
    QStringList transferSyntaxes(int position) const override;
    bool acceptPresentationContext(int position) override;
    bool refusePresentationContext(int position) override;
    bool processCommands() override;
    void rejectAssociation() override;
    void rejectAssociationLocalLimitExceeded() override;
    void rejectAssociationTransient() override;

private:
    bool handleStoreCommand(T_DIMSE_C_StoreRQ &request, T_ASC_PresentationContextID presentationContextId);
    bool refuseWithReason(int position, T_ASC_P_ResultReason reason);
    void reject(T_ASC_RejectParametersResult result, T_ASC_RejectParametersSource source,
                T_ASC_RejectParametersReason reason);
    void dropAssociation();
    QString prefix() const;

    const qint64 m_connectionNumber;
    T_ASC_Association *m_association;
};

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Dicom/Network/NetworkResult.h"

#include <QByteArray>
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/dimse.h>

#include <memory>

class DcmDataset;

namespace Tessal {
class MethodController;

namespace Dicom {

class DcmtkAssociation;
class ScuConnection;

// One DIMSE request on a task's association and the commands it draws from
// the peer. The exchange checks that the association is still in step,
// finds the request's presentation context, sends, and receives until an
// operation's hook ends it; responses to another command or message are
// refused and the data sets they announce are read or drained. Each
// operation fills in its request and says what its responses mean through
// the hooks.
class DimseExchange
{
public:
    // How an operation words its exchange in the trace and in its errors.
    struct Wording
    {
        QString sending;    // trace title of the request
        QString received;   // trace title of each command received
        QString noContext;  // the peer accepted no context for the request
        QString sendFailed; // %1: the condition
        QString failed;     // %1: the condition of a receive or a response out of step
    };

    // The association and connection may be null; the exchange then fails as
    // an invalid task state.
    DimseExchange(std::shared_ptr<DcmtkAssociation> association,
                  const std::shared_ptr<ScuConnection> &connection,
                  const QByteArray &abstractSyntax,
                  T_DIMSE_Command responseCommand,
                  Wording wording,
                  MethodController *controller);
    virtual ~DimseExchange();

    DimseExchange(const DimseExchange &) = delete;
    DimseExchange &operator=(const DimseExchange &) = delete;

    NetworkResult run();

protected:
    // What a hook tells the exchange to do next.
    struct Next
    {
        enum Kind { Wait, Finish, Fail };

        static Next wait() { return Next{Wait, NetworkResult(), EC_Normal}; }
        static Next finish(const NetworkResult &result) { return Next{Finish, result, EC_Normal}; }
        // A stop ends the exchange as stopped, any other condition with the
        // operation's failure text.
        static Next fail(const OFCondition &condition) { return Next{Fail, NetworkResult(), condition}; }

        Kind kind;
        NetworkResult result;
        OFCondition condition;
    };

    // The operation's own checks once the association is known to be usable;
    // a failure ends the exchange before anything is sent.
    virtual NetworkResult prepare() { return NetworkResult(); }
    // The request's command, under messageId(); it comes with the data set.
    virtual void fillRequest(T_DIMSE_Message &request) = 0;
    virtual DcmDataset *requestDataset() = 0;
    // Reads the data set a response to the request brings; by default an
    // announced one is drained unread.
    virtual OFCondition receiveResponseDataset(const T_DIMSE_Message &response,
                                               std::unique_ptr<DcmDataset> &dataset);
    // A response to the request, after its data set (null unless read).
    virtual Next handleResponse(const T_DIMSE_Message &response, DcmDataset *dataset) = 0;
    // Any other command; by default the peer is out of step.
    virtual Next handleOtherCommand(T_DIMSE_Message &command, T_ASC_PresentationContextID contextId);
    // A response of the request's kind to another message.
    virtual Next handleOtherMessageId(DIC_US respondedTo);

    OFCondition readDataset(std::unique_ptr<DcmDataset> &dataset);
    OFCondition discardDataset();
    // Asks the peer to end the request early; its final response still follows.
    void sendCancel();

    DcmtkAssociation &association() const { return *m_association; }
    const ScuConnection &connection() const { return *m_connection; }
    MethodController *controller() const { return m_controller; }
    bool isTraced() const { return m_trace; }
    DIC_US messageId() const { return m_messageId; }
    T_ASC_PresentationContextID contextId() const { return m_contextId; }

private:
    OFCondition send(T_DIMSE_Message &request, DcmDataset *dataset);
    Next receiveNext();
    void traceReceived(T_DIMSE_Message &command, DcmDataset *dataset, T_ASC_PresentationContextID contextId);
    NetworkResult failure(const QString &text, const OFCondition &condition);

    const std::shared_ptr<DcmtkAssociation> m_association;
    const std::shared_ptr<ScuConnection> m_connection;
    const QByteArray m_abstractSyntax;
    const T_DIMSE_Command m_responseCommand;
    const Wording m_wording;
    MethodController *const m_controller;
    bool m_trace = false;
    DIC_US m_messageId = 0;
    T_ASC_PresentationContextID m_contextId = 0;
};

} // namespace Dicom
} // namespace Tessal

/*
 * Runs one DIMSE request on an association, then receives commands until a subclass hook finishes
 * or fails the exchange. run checks the association and lets the operation prepare. It then takes
 * the next message ID and the accepted presentation context, sends the filled request with its
 * data set, and loops on receiveNext. receiveNext checks each command's field and the message ID
 * it answers, sends mismatches to overridable hooks, reads or drains the response data set, and
 * passes the rest to handleResponse. A stop while sending or receiving ends the exchange as
 * stopped; any other bad condition becomes a failure in the operation's own wording.
 */
#include "Dicom/Dcmtk/Network/DimseExchange.h"

#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Dicom/Network/ScuConnection.h"
#include "Log/Log.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/cond.h>

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

// The result of a stop carries no error text, so it can be told apart from a failure.
NetworkResult stopped()
{
    return NetworkResult{NetworkResult::Stopped, QString(), -1, 0};
}

// The responses of the requests the tasks send.
DIC_US messageIdRespondedTo(const T_DIMSE_Message &response)
{
    // Called only after the command field has matched the exchange's response command; any other
    // field gives 0.
    switch (response.CommandField) {
    case DIMSE_C_FIND_RSP:
        return response.msg.CFindRSP.MessageIDBeingRespondedTo;
    case DIMSE_C_GET_RSP:
        return response.msg.CGetRSP.MessageIDBeingRespondedTo;
    case DIMSE_C_MOVE_RSP:
        return response.msg.CMoveRSP.MessageIDBeingRespondedTo;
    case DIMSE_C_STORE_RSP:
        return response.msg.CStoreRSP.MessageIDBeingRespondedTo;
    default:
        return 0;
    }
}

bool announcesDataset(const T_DIMSE_Message &response)
{
    // Tells whether a data set follows the response, so that it can be drained even when the
    // operation ignores it; commands outside these four responses count as carrying none.
    switch (response.CommandField) {
    case DIMSE_C_FIND_RSP:
        return response.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_C_GET_RSP:
        return response.msg.CGetRSP.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_C_MOVE_RSP:
        return response.msg.CMoveRSP.DataSetType != DIMSE_DATASET_NULL;
    case DIMSE_C_STORE_RSP:
        return response.msg.CStoreRSP.DataSetType != DIMSE_DATASET_NULL;
    default:
        return false;
    }
}

} // namespace

DimseExchange::DimseExchange(std::shared_ptr<DcmtkAssociation> association,
                             const std::shared_ptr<ScuConnection> &connection,
                             const QByteArray &abstractSyntax,
                             T_DIMSE_Command responseCommand,
                             Wording wording,
                             MethodController *controller)
    : m_association(std::move(association))
    , m_connection(connection)
    , m_abstractSyntax(abstractSyntax)
    , m_responseCommand(responseCommand)
    , m_wording(std::move(wording))
    , m_controller(controller)
{
}

DimseExchange::~DimseExchange() = default;

NetworkResult DimseExchange::run()
{
    // An association that was stopped, aborted or released is out of step
    // with its peer.
    if (!m_association || !m_association->isUsable() || !m_connection)
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                QStringLiteral("Internal error: invalid task state."), m_controller);
    const NetworkResult prepared = prepare();
    if (!prepared.isSuccess())
        return prepared;

    // The trace switch is taken from the connection when run starts, not at construction.
    m_trace = m_connection->parameters.trace;
    T_ASC_Association *dcmtkAssociation = m_association->association();
    // Each exchange takes the association's next message ID and advances it, so responses to
    // earlier requests on the same association no longer match this one.
    m_messageId = dcmtkAssociation->nextMsgID++;
    m_contextId = ASC_findAcceptedPresentationContextID(dcmtkAssociation, m_abstractSyntax.constData());
    // An ID of 0 means the peer accepted no presentation context for the abstract syntax.
    if (m_contextId == 0)
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::NoAcceptablePresentationContext,
                                m_wording.noContext, m_controller);

    T_DIMSE_Message request;
    // Zeroed so that the fields and option bits fillRequest leaves alone go out as zero rather
    // than as whatever was on the stack.
    std::memset(static_cast<void *>(&request), 0, sizeof(request));
    fillRequest(request);
    DcmDataset *dataset = requestDataset();
    if (m_trace)
        Log::debug(m_wording.sending + dumpMessage(request, DIMSE_OUTGOING, dataset, m_contextId));
    const OFCondition sent = send(request, dataset);
    // A stop shows up as no data available and is reported as stopped, not as a send failure.
    if (isNoDataAvailable(sent))
        return stopped();
    if (sent.bad())
        return failure(m_wording.sendFailed, sent);

    // A Wait from a hook goes round to receive the next command; only Finish or Fail leave the
    // loop.
    for (;;) {
        const Next next = receiveNext();
        if (next.kind == Next::Finish)
            return next.result;
        if (next.kind == Next::Fail)
            return isNoDataAvailable(next.condition) ? stopped() : failure(m_wording.failed, next.condition);
    }
}

// Leaves the data set pointer empty, so handleResponse receives null.
OFCondition DimseExchange::receiveResponseDataset(const T_DIMSE_Message &response, std::unique_ptr<DcmDataset> &)
{
    // A failure or warning may come with the list of failed instances.
    return announcesDataset(response) ? discardDataset() : EC_Normal;
}

DimseExchange::Next DimseExchange::handleOtherCommand(T_DIMSE_Message &command, T_ASC_PresentationContextID)
{
    // The text goes into the condition and reaches the log through the %1 of the failed wording.
    return Next::fail(unexpectedResponse(QString::asprintf("DIMSE: Unexpected Response Command Field: 0x%x",
                                                           static_cast<unsigned>(command.CommandField))));
}

DimseExchange::Next DimseExchange::handleOtherMessageId(DIC_US respondedTo)
{
    return Next::fail(unexpectedResponse(
        QString::asprintf("DIMSE: Unexpected Response MsgId: %d (expected: %d)", respondedTo, m_messageId)));
}

OFCondition DimseExchange::readDataset(std::unique_ptr<DcmDataset> &dataset)
{
    DcmDataset *received = nullptr;
    const OFCondition condition = m_association->noteCondition(DcmtkAssociation::receiveDataset(
        m_association->association(), DcmtkAssociation::dataWaitSlice, &received, nullptr, m_controller));
    // The caller's pointer takes whatever data set was produced, even when the condition is bad.
    dataset.reset(received);
    return condition;
}

OFCondition DimseExchange::discardDataset()
{
    return m_association->noteCondition(
        Dicom::discardDataset(m_association->association(), DcmtkAssociation::dataWaitSlice, m_controller));
}

void DimseExchange::sendCancel()
{
    // The result is not checked; the final response still has to arrive through the receive loop.
    DIMSE_sendCancelRequest(m_association->association(), m_contextId, m_messageId);
}

OFCondition DimseExchange::send(T_DIMSE_Message &request, DcmDataset *dataset)
{
    // A peer that stops reading must not hold the send past a stop.
    DcmtkOverride::RequestScope scope(m_controller);
    const OFCondition condition = DIMSE_sendMessageUsingMemoryData(m_association->association(), m_contextId,
                                                                   &request, nullptr, dataset, nullptr, nullptr);
    // Part of a message may have gone out: the association can only be dropped.
    if (scope.stopped())
        return m_association->noteCondition(DIMSE_NODATAAVAILABLE);
    return condition;
}

DimseExchange::Next DimseExchange::receiveNext()
{
    // Receives the context the command arrived on, which may differ from the request's.
    T_ASC_PresentationContextID contextId = 0;
    T_DIMSE_Message command;
    std::memset(static_cast<void *>(&command), 0, sizeof(command));
    const OFCondition received = m_association->receiveCommand(contextId, command, m_controller);
    if (received.bad())
        return Next::fail(received);
    // A command of another kind is traced without a data set, since none has been read yet, before
    // its hook decides.
    if (command.CommandField != m_responseCommand) {
        traceReceived(command, nullptr, contextId);
        return handleOtherCommand(command, contextId);
    }
    const DIC_US respondedTo = messageIdRespondedTo(command);
    if (respondedTo != m_messageId) {
        traceReceived(command, nullptr, contextId);
        return handleOtherMessageId(respondedTo);
    }
    std::unique_ptr<DcmDataset> dataset;
    // The data set is read before tracing so that the trace can show it alongside the command.
    const OFCondition read = receiveResponseDataset(command, dataset);
    if (read.bad())
        return Next::fail(read);
    traceReceived(command, dataset.get(), contextId);
    return handleResponse(command, dataset.get());
}

void DimseExchange::traceReceived(T_DIMSE_Message &command,
                                  DcmDataset *dataset,
                                  T_ASC_PresentationContextID contextId)
{
    if (m_trace)
        Log::debug(m_wording.received + dumpMessage(command, DIMSE_INCOMING, dataset, contextId));
}

NetworkResult DimseExchange::failure(const QString &text, const OFCondition &condition)
{
    // The condition's text fills %1 in the operation's wording, for example sendFailed or failed.
    return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure, text.arg(conditionText(condition)),
                            m_controller);
}

} // namespace Dicom
} // namespace Tessal

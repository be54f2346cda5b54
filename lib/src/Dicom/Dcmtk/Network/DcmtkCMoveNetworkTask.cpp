/*
 * Runs a DICOM C-MOVE as SCU. moveSeries and moveImages build retrieve keys; retrieve checks the
 * move destination AE title and runs one Exchange, which sends the C-MOVE-RQ with the identifier
 * and the destination. The peer sends the instances to that destination itself, so this
 * association carries only C-MOVE-RSP messages. Each pending or success response passes its
 * sub-operation counts to the progress callback, and any other status finishes with the result
 * from moveResponseResult. Any other command, or a response to another message ID, ends the
 * exchange with a failure.
 */
#include "Dicom/Dcmtk/Network/DcmtkCMoveNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Dcmtk/Network/DimseExchange.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

// Covers the 0xAxxx and 0xCxxx groups plus the 0x01xx and 0x02xx ranges, except 0x0107 and 0x0116,
// which isWarningStatus counts. For example, 0x0122 and 0x0211 are failures and 0x0107 is not.
bool isFailureStatus(Uint16 status)
{
    const Uint16 group = status & 0xF000;
    const Uint16 high = status & 0xFF00;
    return group == 0xA000 || group == 0xC000 || (high == 0x0100 && status != 0x0107 && status != 0x0116)
        || high == 0x0200;
}

// Consulted only after the failure, cancel and failed-sub-operations cases in moveResponseResult.
bool isWarningStatus(Uint16 status)
{
    return (status & 0xF000) == 0xB000 || status == 0x0001 || status == 0x0107 || status == 0x0116;
}

DimseExchange::Wording moveWording()
{
    return {QStringLiteral("sending C-MOVE command:\n"), QStringLiteral("C-MOVE response:\n"),
            QStringLiteral("C-MOVE: no acceptable presentation context found."),
            QStringLiteral("failed to send C-MOVE request: %1"), QStringLiteral("C-MOVE response receiving error: %1")};
}

// The result of a final response other than success.
NetworkResult moveResponseResult(Uint16 status, MethodController *controller)
{
    NetworkResult result;
    if (isFailureStatus(status)) {
        // makeNetworkError builds the failure result itself, and dimseStatus is added afterwards.
        result = makeNetworkError(__FILE__, __LINE__, NetworkResult::CMoveFailureStatus,
                                  QString("C-MOVE: failed, DIMSE status: 0x%1").arg(hexStatus(status)), controller);
        result.dimseStatus = status;
    } else if (status == STATUS_MOVE_Cancel_SubOperationsTerminatedDueToCancelIndication) {
        Log::info("C-MOVE: canceled");
        result.kind = NetworkResult::CanceledByPeer;
        result.dimseStatus = status;
    } else if (status == STATUS_MOVE_Warning_SubOperationsCompleteOneOrMoreFailures) {
        Log::warning("C-MOVE: completed with one or more failures");
        result.dimseStatus = status;
    } else if (isWarningStatus(status)) {
        Log::warning(QString("C-MOVE: warning, DIMSE status: 0x%1").arg(hexStatus(status)));
        result.dimseStatus = status;
    }
    return result;
}

} // namespace

// One C-MOVE: the peer sends the instances to the move destination and
// reports its progress until the final response.
class DcmtkCMoveTask::Exchange : public DimseExchange
{
public:
    // The destination is copied as Latin-1. The keys and the progress callback are kept by
    // reference, which stays valid because retrieve runs the temporary Exchange to completion.
    Exchange(DcmtkCMoveTask &task,
             const RetrieveKeys &keys,
             const ProgressCallback &progressCallback,
             MethodController *controller)
        : DimseExchange(task.association(), task.connection(), sopClassUid(), DIMSE_C_MOVE_RSP, moveWording(),
                        controller)
        , m_destination(task.moveDestination().toLatin1())
        , m_keys(keys)
        , m_progressCallback(progressCallback)
    {
    }

protected:
    NetworkResult prepare() override
    {
        // The identifier is encoded in the connection's character set; requestDataset hands its
        // data set to the request.
        m_identifier = retrieveIdentifier(connection().parameters.characterSet(), m_keys);
        return NetworkResult();
    }

    void fillRequest(T_DIMSE_Message &request) override
    {
        request.CommandField = DIMSE_C_MOVE_RQ;
        T_DIMSE_C_MoveRQ &move = request.msg.CMoveRQ;
        move.MessageID = messageId();
        OFStandard::strlcpy(move.AffectedSOPClassUID, sopClassUid(), sizeof(move.AffectedSOPClassUID));
        move.Priority = DIMSE_PRIORITY_MEDIUM;
        move.DataSetType = DIMSE_DATASET_PRESENT;
        // strlcpy bounds the copy to the field size and always terminates it.
        OFStandard::strlcpy(move.MoveDestination, m_destination.constData(), sizeof(move.MoveDestination));
    }

    DcmDataset *requestDataset() override { return m_identifier->fileFormat()->getDataset(); }

    // Pending and success responses both report progress; only success then finishes, with a plain
    // result.
    Next handleResponse(const T_DIMSE_Message &message, DcmDataset *) override
    {
        const T_DIMSE_C_MoveRSP &response = message.msg.CMoveRSP;
        const Uint16 status = response.DimseStatus;
        if (status != STATUS_MOVE_Pending_SubOperationsAreContinuing && status != STATUS_Success)
            return Next::finish(moveResponseResult(status, controller()));
        if (m_progressCallback) {
            // A count the peer left out is passed as -1, so the callback can tell an absent count
            // from zero. For example, a response without the remaining count passes -1 in that
            // slot.
            auto count = [&response](unsigned flag, DIC_US value) {
                return (response.opts & flag) ? static_cast<int>(value) : -1;
            };
            // Argument order: completed, remaining, warning, failed.
            m_progressCallback(
                count(O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS, response.NumberOfCompletedSubOperations),
                count(O_MOVE_NUMBEROFREMAININGSUBOPERATIONS, response.NumberOfRemainingSubOperations),
                count(O_MOVE_NUMBEROFWARNINGSUBOPERATIONS, response.NumberOfWarningSubOperations),
                count(O_MOVE_NUMBEROFFAILEDSUBOPERATIONS, response.NumberOfFailedSubOperations));
        }
        if (status == STATUS_MOVE_Pending_SubOperationsAreContinuing)
            return Next::wait();
        return Next::finish(NetworkResult());
    }

    // No sub-operations travel on this association, so any command other than the response ends
    // the exchange; the field is shown as four zero-padded hex digits.
    Next handleOtherCommand(T_DIMSE_Message &command, T_ASC_PresentationContextID) override
    {
        return Next::finish(makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                             QString("C-MOVE: unexpected Response Command Field: 0x%1")
                                                 .arg(static_cast<int>(command.CommandField), 4, 16, QLatin1Char('0')),
                                             controller()));
    }

    // A response to a different request ends the exchange instead of being skipped.
    Next handleOtherMessageId(DIC_US respondedTo) override
    {
        return Next::finish(makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                             QString("C-MOVE: unexpected response message ID: %1 (expected %2)")
                                                 .arg(respondedTo)
                                                 .arg(messageId()),
                                             controller()));
    }

private:
    const QByteArray m_destination;
    // Refer to retrieve's arguments; the Exchange must not outlive that call.
    const RetrieveKeys &m_keys;
    const ProgressCallback &m_progressCallback;
    std::unique_ptr<DcmtkFileFormatContainer> m_identifier;
};

DcmtkCMoveTask::DcmtkCMoveTask(std::shared_ptr<ScuConnection> connection, const QString &moveDestination)
    : CMoveNetworkTask(std::move(connection), moveDestination)
{
}

DcmtkCMoveTask::DcmtkCMoveTask(const ConnectionParameters &parameters)
    : CMoveNetworkTask(std::make_shared<DcmtkScuConnection>(parameters), parameters.callingAeTitle)
{
}

DcmtkCMoveTask::~DcmtkCMoveTask() = default;

// Only the C-MOVE SOP class is proposed, because no instances come back on this association.
NetworkResult DcmtkCMoveTask::connect(MethodController *controller)
{
    return createAssociation(dynamic_cast<DcmtkScuConnection *>(connection().get()), {sopClassUid()}, role(),
                             controller);
}

NetworkResult DcmtkCMoveTask::moveSeries(const QString &studyInstanceUid,
                                         const QString &seriesInstanceUid,
                                         const ProgressCallback &progressCallback,
                                         MethodController *controller)
{
    return retrieve({QStringLiteral("SERIES"), studyInstanceUid, seriesInstanceUid, QStringList()}, progressCallback,
                    controller);
}

NetworkResult DcmtkCMoveTask::moveImages(const QString &studyInstanceUid,
                                         const QString &seriesInstanceUid,
                                         const QStringList &sopInstanceUids,
                                         const ProgressCallback &progressCallback,
                                         MethodController *controller)
{
    return retrieve({QStringLiteral("IMAGE"), studyInstanceUid, seriesInstanceUid, sopInstanceUids}, progressCallback,
                    controller);
}

NetworkResult DcmtkCMoveTask::retrieve(const RetrieveKeys &keys,
                                       const ProgressCallback &progressCallback,
                                       MethodController *controller)
{
    // Checked before anything is sent, so an invalid destination never reaches the peer.
    if (!isValidAeTitle(moveDestination()))
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                QString("C-MOVE: invalid move destination AE title: '%1'").arg(moveDestination()),
                                controller);
    return Exchange(*this, keys, progressCallback, controller).run();
}

} // namespace Dicom
} // namespace Tessal

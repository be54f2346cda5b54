#include "Dicom/Dcmtk/Network/DcmtkCMoveNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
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

const char *const sourceFile = "lib/src/Dicom/Dcmtk/Network/DcmtkCMoveNetworkTask";
const char *const implicitLittleEndian = "1.2.840.10008.1.2";

bool isFailureStatus(Uint16 status)
{
    const Uint16 group = status & 0xF000;
    const Uint16 high = status & 0xFF00;
    return group == 0xA000 || group == 0xC000 || (high == 0x0100 && status != 0x0107 && status != 0x0116)
        || high == 0x0200;
}

bool isWarningStatus(Uint16 status)
{
    return (status & 0xF000) == 0xB000 || status == 0x0001 || status == 0x0107 || status == 0x0116;
}

} // namespace

DcmtkCMoveTask::DcmtkCMoveTask(std::shared_ptr<ScuConnection> connection, const QString &moveDestination)
    : CMoveNetworkTask(std::move(connection), moveDestination)
{
}

DcmtkCMoveTask::DcmtkCMoveTask(const ConnectionParameters &parameters)
    : CMoveNetworkTask(std::make_shared<DcmtkScuConnection>(parameters), parameters.callingAeTitle)
{
}

DcmtkCMoveTask::~DcmtkCMoveTask() = default;

NetworkResult DcmtkCMoveTask::connect(MethodController *controller)
{
    return createAssociation(implicitLittleEndian, dynamic_cast<DcmtkScuConnection *>(connection().get()),
                             {sopClassUid()}, role(), controller);
}

NetworkResult DcmtkCMoveTask::moveSeries(const QString &studyInstanceUid,
                                         const QString &seriesInstanceUid,
                                         const ProgressCallback &progressCallback,
                                         MethodController *controller)
{
    return retrieve(QStringLiteral("SERIES"), studyInstanceUid, seriesInstanceUid, QStringList(), progressCallback,
                    controller);
}

NetworkResult DcmtkCMoveTask::moveImages(const QString &studyInstanceUid,
                                         const QString &seriesInstanceUid,
                                         const QStringList &sopInstanceUids,
                                         const ProgressCallback &progressCallback,
                                         MethodController *controller)
{
    return retrieve(QStringLiteral("IMAGE"), studyInstanceUid, seriesInstanceUid, sopInstanceUids, progressCallback,
                    controller);
}

NetworkResult DcmtkCMoveTask::retrieve(const QString &level,
                                       const QString &studyInstanceUid,
                                       const QString &seriesInstanceUid,
                                       const QStringList &sopInstanceUids,
                                       const ProgressCallback &progressCallback,
                                       MethodController *controller)
{
    if (!isValidAeTitle(moveDestination()))
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QString("C-MOVE: invalid move destination AE title: '%1'").arg(moveDestination()),
                                controller);
    const std::shared_ptr<DcmtkAssociation> held = association();
    // An association that was stopped or aborted is out of step with its peer.
    if (!held || !held->isUsable())
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QStringLiteral("Internal error: invalid task state."), controller);
    T_ASC_Association *dcmtkAssociation = held->association();
    const bool trace = connection()->parameters.trace;

    const std::unique_ptr<DcmtkFileFormatContainer> identifier = retrieveIdentifier(
        connection()->parameters.characterSet(), level, studyInstanceUid, seriesInstanceUid, sopInstanceUids);
    DcmDataset *identifierDataset = identifier->fileFormat()->getDataset();

    const DIC_US messageId = dcmtkAssociation->nextMsgID++;
    const QByteArray moveModel(sopClassUid());
    T_DIMSE_Message request;
    std::memset(static_cast<void *>(&request), 0, sizeof(request));
    request.CommandField = DIMSE_C_MOVE_RQ;
    T_DIMSE_C_MoveRQ &moveRequest = request.msg.CMoveRQ;
    moveRequest.MessageID = messageId;
    OFStandard::strlcpy(moveRequest.AffectedSOPClassUID, moveModel.constData(),
                        sizeof(moveRequest.AffectedSOPClassUID));
    moveRequest.Priority = DIMSE_PRIORITY_MEDIUM;
    moveRequest.DataSetType = DIMSE_DATASET_PRESENT;
    OFStandard::strlcpy(moveRequest.MoveDestination, moveDestination().toLatin1().constData(),
                        sizeof(moveRequest.MoveDestination));

    const T_ASC_PresentationContextID contextId =
        ASC_findAcceptedPresentationContextID(dcmtkAssociation, moveModel.constData());
    if (contextId == 0)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::NoAcceptablePresentationContext,
                                QStringLiteral("C-MOVE: no acceptable presentation context found."), controller);
    if (trace)
        Log::debug(QStringLiteral("sending C-MOVE command:\n")
                   + dumpMessage(request, DIMSE_OUTGOING, identifierDataset, contextId));

    const OFCondition sent = DIMSE_sendMessageUsingMemoryData(dcmtkAssociation, contextId, &request, nullptr,
                                                              identifierDataset, nullptr, nullptr);
    if (sent.bad())
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QString("failed to send C-MOVE request: %1").arg(conditionText(sent)), controller);

    for (;;) {
        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message;
        std::memset(static_cast<void *>(&message), 0, sizeof(message));
        OFCondition condition = held->receiveCommand(presentationContextId, message, controller);
        if (isNoDataAvailable(condition))
            return NetworkResult{NetworkResult::Stopped, QString(), -1, 0};
        if (condition.bad())
            return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                    QString("C-MOVE response receiving error: %1").arg(conditionText(condition)),
                                    controller);
        if (trace)
            Log::debug(QStringLiteral("C-MOVE response:\n")
                       + dumpMessage(message, DIMSE_INCOMING, nullptr, presentationContextId));
        if (message.CommandField != DIMSE_C_MOVE_RSP)
            return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                    QString("C-MOVE: unexpected Response Command Field: 0x%1")
                                        .arg(static_cast<int>(message.CommandField), 4, 16, QLatin1Char('0')),
                                    controller);
        const T_DIMSE_C_MoveRSP &response = message.msg.CMoveRSP;
        if (response.MessageIDBeingRespondedTo != messageId)
            return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                    QString("C-MOVE: unexpected response message ID: %1 (expected %2)")
                                        .arg(response.MessageIDBeingRespondedTo)
                                        .arg(messageId),
                                    controller);
        // A failure or warning may come with the list of failed instances.
        if (response.DataSetType != DIMSE_DATASET_NULL) {
            condition =
                held->noteCondition(discardDataset(dcmtkAssociation, DcmtkAssociation::dataWaitSlice, controller));
            if (isNoDataAvailable(condition))
                return NetworkResult{NetworkResult::Stopped, QString(), -1, 0};
            if (condition.bad())
                return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                        QString("C-MOVE response receiving error: %1").arg(conditionText(condition)),
                                        controller);
        }

        const Uint16 status = response.DimseStatus;
        if (status == STATUS_MOVE_Pending_SubOperationsAreContinuing || status == STATUS_Success) {
            if (progressCallback) {
                auto count = [&response](unsigned flag, DIC_US value) {
                    return (response.opts & flag) ? static_cast<int>(value) : -1;
                };
                progressCallback(count(O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS, response.NumberOfCompletedSubOperations),
                                 count(O_MOVE_NUMBEROFREMAININGSUBOPERATIONS, response.NumberOfRemainingSubOperations),
                                 count(O_MOVE_NUMBEROFWARNINGSUBOPERATIONS, response.NumberOfWarningSubOperations),
                                 count(O_MOVE_NUMBEROFFAILEDSUBOPERATIONS, response.NumberOfFailedSubOperations));
            }
            if (status == STATUS_MOVE_Pending_SubOperationsAreContinuing)
                continue;
            return NetworkResult();
        }

        NetworkResult result;
        if (isFailureStatus(status)) {
            result = makeNetworkError(sourceFile, __LINE__, NetworkResult::CMoveFailureStatus,
                                      QString("C-MOVE: failed, DIMSE status: 0x%1").arg(hexStatus(status)),
                                      controller);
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
}

} // namespace Dicom
} // namespace Tessal

#include "Dicom/Dcmtk/Network/DcmtkCGetNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

const char *const sourceFile = "lib/src/Dicom/Dcmtk/Network/DcmtkCGetNetworkTask";

// Maps a C-GET-RSP status onto the retrieval's result.
NetworkResult getResponseResult(Uint16 status, bool &pending)
{
    NetworkResult result;
    pending = false;
    if (status == STATUS_Success)
        return result;
    if (status == STATUS_GET_Pending_SubOperationsAreContinuing || status == 0xFF01) {
        pending = true;
        return result;
    }
    if (status == STATUS_GET_Warning_SubOperationsCompleteOneOrMoreFailures) {
        Log::warning("C-GET: suboperations of C-GET completed with one or more failures");
        result.dimseStatus = status;
        return result;
    }
    if (status == STATUS_GET_Cancel_SubOperationsTerminatedDueToCancelIndication) {
        Log::info("C-GET: canceled");
        result.kind = NetworkResult::CanceledByPeer;
        result.dimseStatus = status;
        return result;
    }
    result.dimseStatus = status;
    if ((status & 0xF000) == 0xA000 || (status & 0xF000) == 0xC000) {
        Log::error(QString("C-GET: failed, DIMSE status: 0x%1").arg(hexStatus(status)));
        result.kind = NetworkResult::CGetFailureStatus;
    } else {
        Log::error(QString("C-GET: unknown DIMSE status: 0x%1").arg(hexStatus(status)));
        result.kind = NetworkResult::Failure;
    }
    return result;
}

} // namespace

// One C-GET: the request's context and message ID, the caller's callbacks,
// and whether the retrieval was ended on our side.
struct DcmtkCGetTask::Exchange
{
    DcmtkAssociation &association;
    const PathCallback &pathCallback;
    const ReceivedCallback &receivedCallback;
    const FailureCallback &failureCallback;
    MethodController *controller;
    bool trace;
    T_ASC_PresentationContextID getContextId;
    DIC_US messageId;
    bool stopped = false;
};

DcmtkCGetTask::DcmtkCGetTask(std::shared_ptr<ScuConnection> connection)
    : CGetNetworkTask(std::move(connection))
{
}

DcmtkCGetTask::DcmtkCGetTask(std::shared_ptr<ScuConnection> connection, const char *transferSyntax)
    : CGetNetworkTask(std::move(connection), transferSyntax)
{
}

DcmtkCGetTask::DcmtkCGetTask(const ConnectionParameters &parameters)
    : CGetNetworkTask(std::make_shared<DcmtkScuConnection>(parameters))
{
}

DcmtkCGetTask::~DcmtkCGetTask() = default;

NetworkResult DcmtkCGetTask::connect(const QStringList &storageSopClassUids, MethodController *controller)
{
    QStringList abstractSyntaxes{sopClassUid()};
    abstractSyntaxes.append(storageSopClassUids);
    return createAssociation(transferSyntax(), dynamic_cast<DcmtkScuConnection *>(connection().get()),
                             abstractSyntaxes, role(), controller);
}

NetworkResult DcmtkCGetTask::getSeries(const QString &studyInstanceUid,
                                       const QString &seriesInstanceUid,
                                       const PathCallback &pathCallback,
                                       const ReceivedCallback &receivedCallback,
                                       const FailureCallback &failureCallback,
                                       MethodController *controller)
{
    return retrieve(QStringLiteral("SERIES"), studyInstanceUid, seriesInstanceUid, QStringList(), pathCallback,
                    receivedCallback, failureCallback, controller);
}

NetworkResult DcmtkCGetTask::getImages(const QString &studyInstanceUid,
                                       const QString &seriesInstanceUid,
                                       const QStringList &sopInstanceUids,
                                       const PathCallback &pathCallback,
                                       const ReceivedCallback &receivedCallback,
                                       const FailureCallback &failureCallback,
                                       MethodController *controller)
{
    return retrieve(QStringLiteral("IMAGE"), studyInstanceUid, seriesInstanceUid, sopInstanceUids, pathCallback,
                    receivedCallback, failureCallback, controller);
}

NetworkResult DcmtkCGetTask::retrieve(const QString &level,
                                      const QString &studyInstanceUid,
                                      const QString &seriesInstanceUid,
                                      const QStringList &sopInstanceUids,
                                      const PathCallback &pathCallback,
                                      const ReceivedCallback &receivedCallback,
                                      const FailureCallback &failureCallback,
                                      MethodController *controller)
{
    const std::shared_ptr<DcmtkAssociation> held = association();
    // An association that was stopped or aborted is out of step with its peer.
    if (!held || !held->isUsable())
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QStringLiteral("Internal error: invalid task state."), controller);
    if (!pathCallback)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QStringLiteral("Internal error: no storage path callback."), controller);
    T_ASC_Association *dcmtkAssociation = held->association();

    const std::unique_ptr<DcmtkFileFormatContainer> identifier = retrieveIdentifier(
        connection()->parameters.characterSet(), level, studyInstanceUid, seriesInstanceUid, sopInstanceUids);
    DcmDataset *identifierDataset = identifier->fileFormat()->getDataset();

    Exchange exchange{*held, pathCallback, receivedCallback, failureCallback, controller,
                      connection()->parameters.trace, 0, dcmtkAssociation->nextMsgID++};
    const QByteArray getModel(sopClassUid());
    exchange.getContextId = ASC_findAcceptedPresentationContextID(dcmtkAssociation, getModel.constData());
    if (exchange.getContextId == 0)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::NoAcceptablePresentationContext,
                                QStringLiteral("C-GET: no acceptable presentation context found."), controller);

    T_DIMSE_Message request;
    std::memset(static_cast<void *>(&request), 0, sizeof(request));
    request.CommandField = DIMSE_C_GET_RQ;
    T_DIMSE_C_GetRQ &getRequest = request.msg.CGetRQ;
    getRequest.MessageID = exchange.messageId;
    OFStandard::strlcpy(getRequest.AffectedSOPClassUID, getModel.constData(), sizeof(getRequest.AffectedSOPClassUID));
    getRequest.Priority = DIMSE_PRIORITY_LOW;
    getRequest.DataSetType = DIMSE_DATASET_PRESENT;
    if (exchange.trace)
        Log::debug(QStringLiteral("Sending C-GET command:\n")
                   + dumpMessage(request, DIMSE_OUTGOING, identifierDataset, exchange.getContextId));

    OFCondition condition = DIMSE_sendMessageUsingMemoryData(dcmtkAssociation, exchange.getContextId, &request,
                                                             nullptr, identifierDataset, nullptr, nullptr);
    if (condition.good()) {
        T_ASC_PresentationContext context;
        condition = ASC_findAcceptedPresentationContext(dcmtkAssociation->params, exchange.getContextId, &context);
    }

    while (condition.good()) {
        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message;
        std::memset(static_cast<void *>(&message), 0, sizeof(message));
        condition = held->receiveCommand(presentationContextId, message, controller);
        if (condition.bad())
            break;
        if (exchange.trace)
            Log::debug(QStringLiteral("C-Get response:\n")
                       + dumpMessage(message, DIMSE_INCOMING, nullptr, presentationContextId));
        if (message.CommandField == DIMSE_C_GET_RSP) {
            // A failure or warning may come with the list of failed instances.
            if (message.msg.CGetRSP.DataSetType != DIMSE_DATASET_NULL) {
                condition = held->noteCondition(
                    discardDataset(dcmtkAssociation, DcmtkAssociation::dataWaitSlice, controller));
                if (condition.bad())
                    break;
            }
            bool pending = false;
            const NetworkResult result = getResponseResult(message.msg.CGetRSP.DimseStatus, pending);
            if (result.kind != NetworkResult::Success || !pending)
                return result;
        } else if (message.CommandField == DIMSE_C_STORE_RQ) {
            condition = receiveSubOperation(exchange, message.msg.CStoreRQ, presentationContextId);
            if (exchange.stopped)
                return NetworkResult{NetworkResult::Stopped, QString(), -1, 0};
        } else {
            condition = DIMSE_BADCOMMANDTYPE;
        }
    }
    if (isNoDataAvailable(condition))
        return NetworkResult{NetworkResult::Stopped, QString(), -1, 0};
    return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                            QString("Failed to send C-GET request or receive response: %1").arg(conditionText(condition)),
                            controller);
}

OFCondition DcmtkCGetTask::receiveSubOperation(Exchange &exchange,
                                               T_DIMSE_C_StoreRQ &request,
                                               T_ASC_PresentationContextID presentationContextId)
{
    T_ASC_Association *dcmtkAssociation = exchange.association.association();
    const InstanceReference reference(QString::fromLatin1(request.AffectedSOPInstanceUID),
                                      QString::fromLatin1(request.AffectedSOPClassUID));

    // The UIDs become file names on the storage side.
    if (!isDicomUid(reference.sopInstanceUid) || !isDicomUid(reference.sopClassUid)) {
        Log::error(QString("C-GET: invalid SOP instance or class UID: '%1', '%2'")
                       .arg(reference.sopInstanceUid, reference.sopClassUid));
        const OFCondition discarded = exchange.association.noteCondition(
            discardDataset(dcmtkAssociation, DcmtkAssociation::dataWaitSlice, exchange.controller));
        if (discarded.bad())
            return discarded;
        return sendStoreResponse(exchange.association.association(), presentationContextId, request, STATUS_STORE_Error_CannotUnderstand);
    }

    if (exchange.trace)
        Log::debug("starting receiving dataset...");
    const QString path = exchange.pathCallback(reference);
    const OFCondition received =
        exchange.association.receiveDatasetToFile(path, reference, presentationContextId, exchange.controller);
    if (received.bad()) {
        if (isNoDataAvailable(received))
            return received;
        Log::error(QString("C-GET: dicom object receiving error: %1").arg(conditionText(received)));
        if (received.module() == OFM_dcmnet && received.code() == DIMSEC_OUTOFRESOURCES) {
            // The data set was read to its end, so the association is still in step.
            if (exchange.failureCallback && !exchange.failureCallback(reference, path))
                return stopSubOperations(exchange, request, presentationContextId);
            return sendStoreResponse(exchange.association.association(), presentationContextId, request, STATUS_STORE_Refused_OutOfResources);
        }
        sendStoreResponse(exchange.association.association(), presentationContextId, request, STATUS_STORE_Error_CannotUnderstand);
        return received;
    }

    if (!storedObjectMatches(path, reference)) {
        Log::error(QString("C-GET: received object does not match its C-STORE request: %1").arg(path));
        if (!QFile::remove(path))
            Log::error(QString("C-GET: failed to remove received file: %1").arg(path));
        if (exchange.failureCallback && !exchange.failureCallback(reference, path))
            return stopSubOperations(exchange, request, presentationContextId);
        return sendStoreResponse(exchange.association.association(), presentationContextId, request, STATUS_STORE_Error_DataSetDoesNotMatchSOPClass);
    }

    std::unique_ptr<ObjectContainer> file = std::make_unique<DcmtkObjectFile>(path);
    if (exchange.trace)
        Log::debug("dataset received");
    if (exchange.receivedCallback && !exchange.receivedCallback(reference, std::move(file)))
        return stopSubOperations(exchange, request, presentationContextId);
    return sendStoreResponse(exchange.association.association(), presentationContextId, request, STATUS_Success);
}

OFCondition DcmtkCGetTask::stopSubOperations(Exchange &exchange,
                                             T_DIMSE_C_StoreRQ &request,
                                             T_ASC_PresentationContextID presentationContextId)
{
    exchange.stopped = true;
    // The peer gets its answer and the cancel; the abort then spares waiting
    // for the sub-operations it may still send.
    sendStoreResponse(exchange.association.association(), presentationContextId, request, STATUS_STORE_Refused_OutOfResources);
    DIMSE_sendCancelRequest(exchange.association.association(), exchange.getContextId, exchange.messageId);
    exchange.association.abort();
    return EC_Normal;
}

} // namespace Dicom
} // namespace Tessal

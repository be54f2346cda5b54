#include "Dicom/Dcmtk/Network/DcmtkCFindNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/ofstd/ofstd.h>

#include <memory>

namespace Tessal {
namespace Dicom {

namespace {

const char *const sourceFile = "lib/src/Dicom/Dcmtk/Network/DcmtkCFindNetworkTask";

bool isPending(Uint16 status)
{
    return status == STATUS_FIND_Pending_MatchesAreContinuing
        || status == STATUS_FIND_Pending_WarningUnsupportedOptionalKeys;
}

NetworkResult stopped()
{
    NetworkResult result;
    result.kind = NetworkResult::Stopped;
    return result;
}

} // namespace

DcmtkCFindTask::DcmtkCFindTask(std::shared_ptr<ScuConnection> connection)
    : CFindNetworkTask(std::move(connection))
{
}

DcmtkCFindTask::DcmtkCFindTask(const ConnectionParameters &parameters)
    : CFindNetworkTask(std::make_shared<DcmtkScuConnection>(parameters))
{
}

NetworkResult DcmtkCFindTask::connect(MethodController *controller)
{
    return createAssociation(dynamic_cast<DcmtkScuConnection *>(connection().get()), {sopClassUid()}, role(),
                             controller);
}

NetworkResult DcmtkCFindTask::findStudies(const TagQuery &query, const StudyFilter &filter,
                                          MethodController *controller)
{
    Log::debug(QStringLiteral("Sending C-FIND request for studies"));
    int responses = 0;
    NetworkResult result = exchange(
        [this, &query](const std::shared_ptr<DicomTagWriter> &writer) { studyIdentifier(writer, query); },
        [&responses, &filter](const DicomTagReader &reader) {
            ++responses;
            return readStudyRecord(reader, filter);
        },
        controller);
    if (result.isSuccess())
        Log::debug(QStringLiteral("C-FIND command complete (%1 studies found)").arg(responses));
    return result;
}

NetworkResult DcmtkCFindTask::findSeries(const QString &studyInstanceUid, const SeriesFilter &filter,
                                         MethodController *controller)
{
    Log::debug(QStringLiteral("Sending C-FIND request for series (study UID=%1)").arg(studyInstanceUid));
    NetworkResult result = exchange(
        [&studyInstanceUid](const std::shared_ptr<DicomTagWriter> &writer) {
            seriesIdentifier(writer, studyInstanceUid);
        },
        [&filter](const DicomTagReader &reader) { return readSeriesRecord(reader, filter); }, controller);
    if (result.isSuccess())
        Log::debug(QStringLiteral("C-FIND (series) command complete"));
    return result;
}

NetworkResult DcmtkCFindTask::findImages(const QString &studyInstanceUid, const QString &seriesInstanceUid,
                                         const ObjectFilter &filter, MethodController *controller)
{
    Log::debug(QStringLiteral("Sending C-FIND request for images (series UID=%1)").arg(seriesInstanceUid));
    NetworkResult result = exchange(
        [&studyInstanceUid, &seriesInstanceUid](const std::shared_ptr<DicomTagWriter> &writer) {
            imageIdentifier(writer, studyInstanceUid, seriesInstanceUid);
        },
        [&filter](const DicomTagReader &reader) { return readObjectRecord(reader, filter); }, controller);
    if (result.isSuccess())
        Log::debug(QStringLiteral("C-FIND (images) command complete"));
    return result;
}

NetworkResult DcmtkCFindTask::exchange(const IdentifierBuilder &builder, const ResponseHandler &handler,
                                       MethodController *controller)
{
    const std::shared_ptr<DcmtkAssociation> held = association();
    T_ASC_Association *dcmtkAssociation = held && held->isUsable() ? held->association() : nullptr;
    if (!dcmtkAssociation || !connection())
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QStringLiteral("Internal error: invalid task state."), controller);

    const DIC_US messageId = dcmtkAssociation->nextMsgID++;
    const T_ASC_PresentationContextID presentationContextId =
        ASC_findAcceptedPresentationContextID(dcmtkAssociation, sopClassUid());
    if (presentationContextId == 0)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::NoAcceptablePresentationContext,
                                QStringLiteral("C-FIND: no acceptable presentation context found."), controller);

    const ConnectionParameters &peer = connection()->parameters;
    const QString characterSet = peer.characterSet();
    auto requestObject = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer requestContainer(requestObject);
    builder(requestContainer.tagWriter(characterSet));
    DcmDataset *identifier = requestObject->getDataset();

    T_DIMSE_Message request{};
    request.CommandField = DIMSE_C_FIND_RQ;
    T_DIMSE_C_FindRQ &findRequest = request.msg.CFindRQ;
    findRequest.MessageID = messageId;
    OFStandard::strlcpy(findRequest.AffectedSOPClassUID, sopClassUid(), sizeof(findRequest.AffectedSOPClassUID));
    findRequest.Priority = DIMSE_PRIORITY_LOW;
    findRequest.DataSetType = DIMSE_DATASET_PRESENT;
    if (peer.trace)
        Log::debug(QStringLiteral("Sending C-FIND command:\n")
                   + dumpMessage(request, DIMSE_OUTGOING, identifier, presentationContextId));

    OFCondition condition = DIMSE_sendMessageUsingMemoryData(dcmtkAssociation, presentationContextId, &request,
                                                             nullptr, identifier, nullptr, nullptr);

    T_DIMSE_Message response{};
    Uint16 status = STATUS_FIND_Pending_MatchesAreContinuing;
    bool searchStopped = false;
    while (condition.good() && isPending(status)) {
        T_ASC_PresentationContextID responseContextId = 0;
        response = T_DIMSE_Message{};
        condition = held->receiveCommand(responseContextId, response, controller);
        if (isNoDataAvailable(condition))
            return stopped();
        if (condition.bad())
            break;
        if (response.CommandField != DIMSE_C_FIND_RSP) {
            condition = unexpectedResponse(QString::asprintf("DIMSE: Unexpected Response Command Field: 0x%x",
                                                             static_cast<unsigned>(response.CommandField)));
            break;
        }
        const T_DIMSE_C_FindRSP &findResponse = response.msg.CFindRSP;
        if (findResponse.MessageIDBeingRespondedTo != messageId) {
            condition = unexpectedResponse(QString::asprintf("DIMSE: Unexpected Response MsgId: %d (expected: %d)",
                                                             findResponse.MessageIDBeingRespondedTo, messageId));
            break;
        }
        status = findResponse.DimseStatus;
        const bool announcesDataSet = findResponse.DataSetType != DIMSE_DATASET_NULL;
        if (status == STATUS_Success) {
            if (announcesDataSet)
                logWarning(__FILE__, __LINE__, QStringLiteral("C-FIND: Status Success, but DataSetType != NULL (Assuming no "
                                                    "response identifiers are present)"));
        } else if (isPending(status)) {
            if (!announcesDataSet)
                logWarning(__FILE__, __LINE__, QStringLiteral("C-FIND: Status Pending, but DataSetType == NULL (Assuming "
                                                    "response identifiers are present)"));
            DcmDataset *received = nullptr;
            condition = held->noteCondition(DcmtkAssociation::receiveDataset(
                dcmtkAssociation, DcmtkAssociation::dataWaitSlice, &received, nullptr, controller));
            const std::unique_ptr<DcmDataset> dataset(received);
            if (isNoDataAvailable(condition))
                return stopped();
            if (condition.good()) {
                if (peer.trace)
                    Log::debug(QStringLiteral("C-FIND response:\n%1")
                                   .arg(dumpMessage(response, DIMSE_INCOMING, dataset.get(), responseContextId)));
                if (!searchStopped) {
                    const DcmtkDicomTagReader reader(dataset.get(), QStringLiteral("default"), characterSet);
                    if (!handler(reader)) {
                        DIMSE_sendCancelRequest(dcmtkAssociation, presentationContextId, messageId);
                        MethodController::fail(controller, QStringLiteral("C-FIND request canceled."));
                        searchStopped = true;
                    }
                }
            }
        } else if (announcesDataSet) {
            logWarning(__FILE__, __LINE__, QStringLiteral("C-FIND: Status %1, but DataSetType != NULL (Assuming no response "
                                                "identifiers are present)")
                                     .arg(QString::fromLatin1(DU_cfindStatusString(status))));
        }
    }

    std::unique_ptr<DcmDataset> lastDataset;
    if (condition.good() && response.msg.CFindRSP.DataSetType != DIMSE_DATASET_NULL) {
        DcmDataset *received = nullptr;
        condition = held->noteCondition(DcmtkAssociation::receiveDataset(
            dcmtkAssociation, DcmtkAssociation::dataWaitSlice, &received, nullptr, controller));
        lastDataset.reset(received);
        if (isNoDataAvailable(condition))
            return stopped();
        if (condition.bad())
            Log::error(QStringLiteral("C-FIND: dataset receiving error: %1")
                           .arg(conditionText(condition)));
        else
            Log::debug(QStringLiteral("C-FIND: dataset received successfully"));
    }
    if (peer.trace && response.CommandField == DIMSE_C_FIND_RSP)
        Log::debug(QStringLiteral("C-FIND response:\n")
                   + dumpMessage(response, DIMSE_INCOMING, lastDataset.get(), presentationContextId));

    if (condition.bad())
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QStringLiteral("Failed to send C-FIND request or receive response: %1.")
                                    .arg(conditionText(condition)),
                                controller);
    if (status != STATUS_Success)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QStringLiteral("C-FIND failed with status 0x%1.").arg(status, 0, 16), controller);
    return NetworkResult();
}

} // namespace Dicom
} // namespace Tessal

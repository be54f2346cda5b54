#include "Dicom/Dcmtk/Network/DcmtkCStoreNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkObjectContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/RequestScope.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Dcmtk/Network/DimseSupport.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Log/Log.h"
#include "Threading/MethodController.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/cond.h>
#include <dcmtk/dcmnet/dimse.h>

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

const char *const sourceFile = "lib/src/Dicom/Dcmtk/Network/DcmtkCStoreNetworkTask";
const int maxUidLength = 64;

// Warning statuses mean the peer stored the object (with coercion, or
// with elements it did not check).
bool isWarningStatus(int status)
{
    return (status & 0xF000) == 0xB000;
}

// Balances the task's own open of the container on every way out.
class OpenedContainer
{
public:
    explicit OpenedContainer(ObjectContainer &container)
        : m_container(container)
        , m_opened(container.open(0))
    {
    }
    ~OpenedContainer()
    {
        if (m_opened)
            m_container.close();
    }
    OpenedContainer(const OpenedContainer &) = delete;
    OpenedContainer &operator=(const OpenedContainer &) = delete;

    bool isOpened() const { return m_opened; }

private:
    ObjectContainer &m_container;
    const bool m_opened;
};

} // namespace

DcmtkCStoreTask::DcmtkCStoreTask(std::shared_ptr<ScuConnection> connection,
                                 const QStringList &sopClassUids,
                                 const QByteArray &transferSyntaxUid)
    : CStoreNetworkTask(std::move(connection), sopClassUids, transferSyntaxUid)
{
}

NetworkResult DcmtkCStoreTask::connect(MethodController *controller)
{
    auto *dcmtkConnection = dynamic_cast<DcmtkScuConnection *>(connection().get());
    // Titles outside the AE repertoire would reach the wire garbled or cut.
    if (dcmtkConnection) {
        for (const QString &title : {dcmtkConnection->parameters.callingAeTitle,
                                     dcmtkConnection->parameters.calledAeTitle}) {
            if (!isValidAeTitle(title))
                return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                        QString("invalid AE title: \"%1\"").arg(title), controller);
        }
    }
    return createAssociation(transferSyntaxUid(), dcmtkConnection, sopClassUids(), role(), controller);
}

NetworkResult DcmtkCStoreTask::store(const InstanceReference &reference,
                                     ObjectContainer *container,
                                     MethodController *controller)
{
    auto *dcmtkContainer = dynamic_cast<DcmtkObjectContainer *>(container);
    if (!dcmtkContainer)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                "Internal error: invalid dicom object container type", controller);
    const OpenedContainer opened(*dcmtkContainer);
    if (!opened.isOpened() || !dcmtkContainer->fileFormat())
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QString("Unable to open dicom object container: %1").arg(dcmtkContainer->name()),
                                controller);
    DcmDataset *dataset = dcmtkContainer->fileFormat()->getDataset();
    const std::shared_ptr<DcmtkAssociation> &dcmtkAssociation = association();
    if (!dcmtkAssociation || !dcmtkAssociation->isUsable())
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure, "Internal error: invalid task state.",
                                controller);
    T_ASC_Association *ascAssociation = dcmtkAssociation->association();

    const QByteArray sopClassUid = reference.sopClassUid.toLatin1();
    const QByteArray sopInstanceUid = reference.sopInstanceUid.toLatin1();
    // A cut UID would name another object.
    if (sopClassUid.isEmpty() || sopClassUid.size() > maxUidLength || sopInstanceUid.isEmpty()
        || sopInstanceUid.size() > maxUidLength)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                                QString("invalid instance reference: \"%1\", \"%2\"")
                                    .arg(reference.sopInstanceUid, reference.sopClassUid),
                                controller);

    const DIC_US messageId = ascAssociation->nextMsgID++;
    const T_ASC_PresentationContextID presentationContextId =
        ASC_findAcceptedPresentationContextID(ascAssociation, sopClassUid.constData());
    if (presentationContextId == 0)
        return makeNetworkError(sourceFile, __LINE__, NetworkResult::NoAcceptablePresentationContext,
                                QString("No accepted pressentation context found for abstract syntax \"%1\" using "
                                        "transfer syntax \"%2\"")
                                    .arg(QString::fromLatin1(sopClassUid), QString::fromLatin1(transferSyntaxUid())),
                                controller);

    T_DIMSE_Message request;
    std::memset(static_cast<void *>(&request), 0, sizeof(request));
    request.CommandField = DIMSE_C_STORE_RQ;
    T_DIMSE_C_StoreRQ &storeRequest = request.msg.CStoreRQ;
    storeRequest.MessageID = messageId;
    std::memcpy(storeRequest.AffectedSOPClassUID, sopClassUid.constData(), sopClassUid.size() + 1);
    std::memcpy(storeRequest.AffectedSOPInstanceUID, sopInstanceUid.constData(), sopInstanceUid.size() + 1);
    storeRequest.Priority = DIMSE_PRIORITY_LOW;
    storeRequest.DataSetType = DIMSE_DATASET_PRESENT;

    const bool trace = connection()->parameters.trace;
    if (trace)
        Log::debug("Sending C-STORE command:\n"
                   + dumpMessage(request, DIMSE_OUTGOING, dataset, presentationContextId));

    OFCondition condition;
    bool sendStopped = false;
    {
        // A peer that stops reading must not hold the send past a stop.
        DcmtkOverride::RequestScope scope(controller);
        condition = DIMSE_sendMessageUsingMemoryData(ascAssociation, presentationContextId, &request, nullptr,
                                                     dataset, nullptr, nullptr);
        sendStopped = scope.stopped();
    }
    if (sendStopped) {
        // Part of a message went out: the association can only be dropped.
        dcmtkAssociation->noteCondition(DIMSE_NODATAAVAILABLE);
        return NetworkResult{NetworkResult::Stopped, QString(), -1, 0};
    }

    NetworkResult result;
    bool statusResult = false;
    T_DIMSE_Message response;
    std::memset(static_cast<void *>(&response), 0, sizeof(response));
    T_ASC_PresentationContextID responseContextId = 0;
    while (condition.good()) {
        responseContextId = 0;
        condition = dcmtkAssociation->receiveCommand(responseContextId, response, controller);
        if (condition.bad())
            break;
        if (response.CommandField == DIMSE_C_CANCEL_RQ && responseContextId == presentationContextId) {
            // The response still follows.
            setCancelReceived();
            continue;
        }
        if (response.CommandField == DIMSE_C_STORE_RSP) {
            const T_DIMSE_C_StoreRSP &storeResponse = response.msg.CStoreRSP;
            if (storeResponse.MessageIDBeingRespondedTo != messageId) {
                condition = unexpectedResponse(QString::asprintf("DIMSE: Unexpected Response MsgId: %d (expected: %d)",
                                                                 storeResponse.MessageIDBeingRespondedTo, messageId));
                break;
            }
            const int status = storeResponse.DimseStatus;
            if (isWarningStatus(status)) {
                Log::warning(QString("C-STORE: stored with warning, DIMSE status: 0x%1").arg(hexStatus(status)));
                result.dimseStatus = status;
            } else if (status != STATUS_Success) {
                Log::error(QString("C-STORE: failed, DIMSE status: 0x%1").arg(hexStatus(status)));
                result.kind = NetworkResult::CStoreFailureStatus;
                result.dimseStatus = status;
            }
            statusResult = true;
            break;
        }
        condition = unexpectedResponse(
            QString::asprintf("DIMSE: Unexpected Response Command Field: 0x%x", unsigned(response.CommandField)));
    }

    if (trace && response.CommandField != DIMSE_NOTHING)
        Log::debug("C-STORE response:\n" + dumpMessage(response, DIMSE_INCOMING, nullptr, responseContextId));

    if (statusResult)
        return result;
    if (isNoDataAvailable(condition))
        return NetworkResult{NetworkResult::Stopped, QString(), -1, 0};
    return makeNetworkError(sourceFile, __LINE__, NetworkResult::Failure,
                            QString("Failed to send C-STORE SCU request or receive response: %1")
                                .arg(conditionText(condition)),
                            controller);
}

} // namespace Dicom
} // namespace Tessal

/*
 * Runs a DICOM C-GET as SCU on a DCMTK association. getSeries and getImages build series- or
 * image-level retrieve keys and run one Exchange, which sends the C-GET-RQ with the retrieve
 * identifier and leaves the DimseExchange base to drive the exchange. C-GET-RSP messages go to
 * handleResponse, which keeps waiting while the status is pending. C-STORE-RQ sub-operations that
 * arrive on the same association go to handleOtherCommand, which writes each data set to the file
 * the path callback names, checks it and answers with a C-STORE-RSP. The received and failure
 * callbacks can stop the retrieval. Stopping refuses the current sub-operation, sends C-CANCEL and
 * aborts the association.
 */
#include "Dicom/Dcmtk/Network/DcmtkCGetNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Dcmtk/Network/DimseExchange.h"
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

// Texts the DimseExchange base logs with: the command and response trace headers, the
// no-presentation-context message, and the send and receive failure formats.
DimseExchange::Wording getWording()
{
    // One format with a %1 placeholder serves both the send failure and the receive failure.
    const QString failed = QStringLiteral("Failed to send C-GET request or receive response: %1");
    return {QStringLiteral("Sending C-GET command:\n"), QStringLiteral("C-Get response:\n"),
            QStringLiteral("C-GET: no acceptable presentation context found."), failed, failed};
}

// Maps a C-GET-RSP status onto the retrieval's result.
NetworkResult getResponseResult(Uint16 status, bool &pending)
{
    // handleResponse treats the default result as success; the branches below only change its
    // fields.
    NetworkResult result;
    pending = false;
    if (status == STATUS_Success)
        return result;
    // 0xFF01 is handled as pending alongside the named pending status; both keep the exchange
    // waiting for more responses.
    if (status == STATUS_GET_Pending_SubOperationsAreContinuing || status == 0xFF01) {
        pending = true;
        return result;
    }
    // The kind stays Success but dimseStatus carries the warning, so the caller sees a completed
    // retrieval that had failed sub-operations.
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
    // The top four bits pick the class: 0xA702 masks to 0xA000 and 0xC123 to 0xC000, so both give
    // CGetFailureStatus; 0x0122 masks to 0x0000 and is logged as unknown, giving Failure.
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

// One C-GET: the identifier of the retrieval, and each instance the peer
// sends as a C-STORE sub-operation on the same association written to the
// path the caller names.
class DcmtkCGetTask::Exchange : public DimseExchange
{
public:
    // Holds references only, so the keys and callbacks must outlive the Exchange; retrieve ensures
    // this by building and running it within one expression.
    struct Retrieval
    {
        const RetrieveKeys &keys;
        const PathCallback &pathCallback;
        const ReceivedCallback &receivedCallback;
        const FailureCallback &failureCallback;
    };

    // The base is told to wait for DIMSE_C_GET_RSP as the final response command and to log with
    // the C-GET wording.
    Exchange(DcmtkCGetTask &task, const Retrieval &retrieval, MethodController *controller)
        : DimseExchange(task.association(), task.connection(), sopClassUid(), DIMSE_C_GET_RSP, getWording(),
                        controller)
        , m_retrieval(retrieval)
    {
    }

protected:
    // Fails before anything is sent if there is no path callback, because every incoming
    // sub-operation needs it to choose its file.
    NetworkResult prepare() override
    {
        if (!m_retrieval.pathCallback)
            return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                    QStringLiteral("Internal error: no storage path callback."), controller());
        // Builds the identifier in the connection's character set; requestDataset later hands its
        // data set to the request.
        m_identifier = retrieveIdentifier(connection().parameters.characterSet(), m_retrieval.keys);
        return NetworkResult();
    }

    void fillRequest(T_DIMSE_Message &request) override
    {
        request.CommandField = DIMSE_C_GET_RQ;
        T_DIMSE_C_GetRQ &get = request.msg.CGetRQ;
        get.MessageID = messageId();
        OFStandard::strlcpy(get.AffectedSOPClassUID, sopClassUid(), sizeof(get.AffectedSOPClassUID));
        get.Priority = DIMSE_PRIORITY_LOW;
        get.DataSetType = DIMSE_DATASET_PRESENT;
    }

    // Valid only after prepare has succeeded; m_identifier is null before that.
    DcmDataset *requestDataset() override { return m_identifier->fileFormat()->getDataset(); }

    // Warning, cancel, failure and success statuses all finish the exchange; only a pending
    // status, whose result kind is Success, waits for the next C-GET-RSP.
    Next handleResponse(const T_DIMSE_Message &response, DcmDataset *) override
    {
        bool pending = false;
        const NetworkResult result = getResponseResult(response.msg.CGetRSP.DimseStatus, pending);
        if (result.kind != NetworkResult::Success || !pending)
            return Next::finish(result);
        return Next::wait();
    }

    // Every command other than the awaited response arrives here; C-STORE-RQ is the only one
    // accepted, and any other command fails with DIMSE_BADCOMMANDTYPE.
    Next handleOtherCommand(T_DIMSE_Message &command, T_ASC_PresentationContextID contextId) override
    {
        if (command.CommandField != DIMSE_C_STORE_RQ)
            return Next::fail(DIMSE_BADCOMMANDTYPE);
        const OFCondition condition = receiveSubOperation(command.msg.CStoreRQ, contextId);
        // Tested before the condition because stopSubOperations returns EC_Normal after aborting;
        // without this test the exchange would wait on an aborted association.
        if (m_stopped)
            return Next::finish(NetworkResult{NetworkResult::Stopped, QString(), -1, 0});
        return condition.good() ? Next::wait() : Next::fail(condition);
    }

private:
    OFCondition receiveSubOperation(T_DIMSE_C_StoreRQ &request, T_ASC_PresentationContextID contextId);
    OFCondition stopSubOperations(T_DIMSE_C_StoreRQ &request, T_ASC_PresentationContextID contextId);

    const Retrieval m_retrieval;
    // Filled by prepare; owns the identifier whose data set goes with the request.
    std::unique_ptr<DcmtkFileFormatContainer> m_identifier;
    // The retrieval was ended on our side.
    bool m_stopped = false;
};

DcmtkCGetTask::DcmtkCGetTask(std::shared_ptr<ScuConnection> connection)
    : CGetNetworkTask(std::move(connection))
{
}

// The transfer syntax goes to the base, and connect proposes it.
DcmtkCGetTask::DcmtkCGetTask(std::shared_ptr<ScuConnection> connection, const char *transferSyntax)
    : CGetNetworkTask(std::move(connection), transferSyntax)
{
}

DcmtkCGetTask::DcmtkCGetTask(const ConnectionParameters &parameters)
    : CGetNetworkTask(std::make_shared<DcmtkScuConnection>(parameters))
{
}

DcmtkCGetTask::~DcmtkCGetTask() = default;

// Proposes the C-GET SOP class and every storage SOP class the peer may send back, because
// sub-operations come in on this same association. A connection that is not a DcmtkScuConnection
// reaches createAssociation as null.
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
    // Series-level keys carry an empty SOP instance list.
    return retrieve({QStringLiteral("SERIES"), studyInstanceUid, seriesInstanceUid, QStringList()}, pathCallback,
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
    // Image-level keys carry the listed SOP instance UIDs.
    return retrieve({QStringLiteral("IMAGE"), studyInstanceUid, seriesInstanceUid, sopInstanceUids}, pathCallback,
                    receivedCallback, failureCallback, controller);
}

NetworkResult DcmtkCGetTask::retrieve(const RetrieveKeys &keys,
                                      const PathCallback &pathCallback,
                                      const ReceivedCallback &receivedCallback,
                                      const FailureCallback &failureCallback,
                                      MethodController *controller)
{
    return Exchange(*this, {keys, pathCallback, receivedCallback, failureCallback}, controller).run();
}

// Returns a bad condition only when the whole exchange should fail. Refusing a single instance
// returns the result of sending its C-STORE-RSP, so the retrieval goes on.
OFCondition DcmtkCGetTask::Exchange::receiveSubOperation(T_DIMSE_C_StoreRQ &request,
                                                         T_ASC_PresentationContextID contextId)
{
    T_ASC_Association *dcmtkAssociation = association().association();
    // Both UIDs are taken from the C-STORE-RQ as Latin-1.
    const InstanceReference reference(QString::fromLatin1(request.AffectedSOPInstanceUID),
                                      QString::fromLatin1(request.AffectedSOPClassUID));

    // The UIDs become file names on the storage side.
    if (!isDicomUid(reference.sopInstanceUid) || !isDicomUid(reference.sopClassUid)) {
        Log::error(QString("C-GET: invalid SOP instance or class UID: '%1', '%2'")
                       .arg(reference.sopInstanceUid, reference.sopClassUid));
        // The rejected data set must still be read off the association so the next message lines
        // up; a failure to read it ends the exchange.
        const OFCondition discarded = discardDataset();
        if (discarded.bad())
            return discarded;
        return sendStoreResponse(dcmtkAssociation, contextId, request, STATUS_STORE_Error_CannotUnderstand);
    }

    if (isTraced())
        Log::debug("starting receiving dataset...");
    // The caller chooses the destination file for each instance.
    const QString path = m_retrieval.pathCallback(reference);
    const OFCondition received = association().receiveDatasetToFile(path, reference, contextId, controller());
    if (received.bad()) {
        // This condition is passed up as it is, and no C-STORE-RSP is sent.
        if (isNoDataAvailable(received))
            return received;
        Log::error(QString("C-GET: dicom object receiving error: %1").arg(conditionText(received)));
        if (received.module() == OFM_dcmnet && received.code() == DIMSEC_OUTOFRESOURCES) {
            // The data set was read to its end, so the association is still in step.
            if (m_retrieval.failureCallback && !m_retrieval.failureCallback(reference, path))
                return stopSubOperations(request, contextId);
            // Out of resources is reported to the peer, and the retrieval goes on unless the
            // failure callback returned false.
            return sendStoreResponse(dcmtkAssociation, contextId, request, STATUS_STORE_Refused_OutOfResources);
        }
        // The result of sending is ignored; the receive error is what ends the exchange, since the
        // state of the data set is unknown.
        sendStoreResponse(dcmtkAssociation, contextId, request, STATUS_STORE_Error_CannotUnderstand);
        return received;
    }

    // A written file that fails storedObjectMatches against the request's reference is removed and
    // the instance refused; the failure callback may also stop the retrieval.
    if (!storedObjectMatches(path, reference)) {
        Log::error(QString("C-GET: received object does not match its C-STORE request: %1").arg(path));
        if (!QFile::remove(path))
            Log::error(QString("C-GET: failed to remove received file: %1").arg(path));
        if (m_retrieval.failureCallback && !m_retrieval.failureCallback(reference, path))
            return stopSubOperations(request, contextId);
        return sendStoreResponse(dcmtkAssociation, contextId, request, STATUS_STORE_Error_DataSetDoesNotMatchSOPClass);
    }

    // The file wrapper is moved into the received callback below.
    std::unique_ptr<ObjectContainer> file = std::make_unique<DcmtkObjectFile>(path);
    if (isTraced())
        Log::debug("dataset received");
    // A false return stops the retrieval. This instance is then answered with
    // Refused_OutOfResources, even though its file was written.
    if (m_retrieval.receivedCallback && !m_retrieval.receivedCallback(reference, std::move(file)))
        return stopSubOperations(request, contextId);
    return sendStoreResponse(dcmtkAssociation, contextId, request, STATUS_Success);
}

OFCondition DcmtkCGetTask::Exchange::stopSubOperations(T_DIMSE_C_StoreRQ &request,
                                                       T_ASC_PresentationContextID contextId)
{
    // Set first so that handleOtherCommand reports Stopped even though this method returns
    // EC_Normal.
    m_stopped = true;
    // The peer gets its answer and the cancel; the abort then spares waiting
    // for the sub-operations it may still send.
    sendStoreResponse(association().association(), contextId, request, STATUS_STORE_Refused_OutOfResources);
    sendCancel();
    association().abort();
    return EC_Normal;
}

} // namespace Dicom
} // namespace Tessal

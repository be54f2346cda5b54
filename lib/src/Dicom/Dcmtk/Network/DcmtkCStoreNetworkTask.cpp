/*
 * Sends one data set to a peer as a DICOM C-STORE SCU over a DCMTK association. connect checks
 * both AE titles and proposes the task's SOP classes with its transfer syntax. store opens the
 * caller's DCMTK container for the length of the call, then runs one Exchange. The Exchange
 * validates the reference's UIDs, sends the C-STORE-RQ with the container's data set and maps the
 * C-STORE-RSP status onto the result. A C-CANCEL-RQ on the request's presentation context that
 * arrives before the response is recorded on the task, and the exchange keeps waiting.
 */
#include "Dicom/Dcmtk/Network/DcmtkCStoreNetworkTask.h"

#include "Dicom/Dcmtk/DcmtkObjectContainer.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Dcmtk/Network/DimseExchange.h"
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

// The DICOM limit on UID length in bytes; prepare rejects anything longer.
const int maxUidLength = 64;

// Warning statuses mean the peer stored the object (with coercion, or
// with elements it did not check).
bool isWarningStatus(int status)
{
    // The top four bits decide: 0xB000 and 0xB007 are warnings, 0xA700 is not.
    return (status & 0xF000) == 0xB000;
}

// Balances the task's own open of the container on every way out.
class OpenedContainer
{
public:
    // open is called exactly once at construction; its result decides whether the destructor
    // closes, so a failed open is never followed by a close.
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
    // Not copyable, so only one object can close the container.
    OpenedContainer(const OpenedContainer &) = delete;
    OpenedContainer &operator=(const OpenedContainer &) = delete;

    bool isOpened() const { return m_opened; }

private:
    ObjectContainer &m_container;
    const bool m_opened;
};

} // namespace

// One C-STORE of a data set under the reference's UIDs; the peer may ask to
// cancel before it answers.
class DcmtkCStoreTask::Exchange : public DimseExchange
{
public:
    // The SOP class comes from the reference for both the exchange and the request. The dataset is
    // not owned; it belongs to the container, which store keeps open while the exchange runs.
    Exchange(DcmtkCStoreTask &task,
             const InstanceReference &reference,
             DcmDataset *dataset,
             MethodController *controller)
        : DimseExchange(task.association(), task.connection(), reference.sopClassUid.toLatin1(), DIMSE_C_STORE_RSP,
                        storeWording(reference, task.transferSyntaxUid()), controller)
        , m_task(task)
        , m_reference(reference)
        , m_sopClassUid(reference.sopClassUid.toLatin1())
        , m_sopInstanceUid(reference.sopInstanceUid.toLatin1())
        , m_dataset(dataset)
    {
    }

protected:
    NetworkResult prepare() override
    {
        // A cut UID would name another object.
        if (m_sopClassUid.isEmpty() || m_sopClassUid.size() > maxUidLength || m_sopInstanceUid.isEmpty()
            || m_sopInstanceUid.size() > maxUidLength)
            return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                    QString("invalid instance reference: \"%1\", \"%2\"")
                                        .arg(m_reference.sopInstanceUid, m_reference.sopClassUid),
                                    controller());
        // This length check is what fillRequest relies on when it memcpy's each UID and its
        // terminating null.
        return NetworkResult();
    }

    void fillRequest(T_DIMSE_Message &request) override
    {
        request.CommandField = DIMSE_C_STORE_RQ;
        T_DIMSE_C_StoreRQ &store = request.msg.CStoreRQ;
        store.MessageID = messageId();
        // toLatin1 gives a null-terminated buffer, so size() + 1 bytes copy the terminator as
        // well; at most 65 bytes after prepare's check.
        std::memcpy(store.AffectedSOPClassUID, m_sopClassUid.constData(), m_sopClassUid.size() + 1);
        std::memcpy(store.AffectedSOPInstanceUID, m_sopInstanceUid.constData(), m_sopInstanceUid.size() + 1);
        store.Priority = DIMSE_PRIORITY_LOW;
        store.DataSetType = DIMSE_DATASET_PRESENT;
    }

    DcmDataset *requestDataset() override { return m_dataset; }

    // Success and 0xBxxx warnings keep the Success kind, and a warning also records its status;
    // any other status becomes CStoreFailureStatus. For example, 0xA700 fails and 0xB007 warns.
    Next handleResponse(const T_DIMSE_Message &response, DcmDataset *) override
    {
        NetworkResult result;
        const int status = response.msg.CStoreRSP.DimseStatus;
        if (isWarningStatus(status)) {
            Log::warning(QString("C-STORE: stored with warning, DIMSE status: 0x%1").arg(hexStatus(status)));
            result.dimseStatus = status;
        } else if (status != STATUS_Success) {
            Log::error(QString("C-STORE: failed, DIMSE status: 0x%1").arg(hexStatus(status)));
            result.kind = NetworkResult::CStoreFailureStatus;
            result.dimseStatus = status;
        }
        return Next::finish(result);
    }

    Next handleOtherCommand(T_DIMSE_Message &command, T_ASC_PresentationContextID commandContextId) override
    {
        // Any other command, or a cancel on a different presentation context, gets the base
        // handling.
        if (command.CommandField != DIMSE_C_CANCEL_RQ || commandContextId != contextId())
            return DimseExchange::handleOtherCommand(command, commandContextId);
        // The response still follows.
        m_task.setCancelReceived();
        return Next::wait();
    }

private:
    static DimseExchange::Wording storeWording(const InstanceReference &reference, const QByteArray &transferSyntaxUid)
    {
        const QString failed = QStringLiteral("Failed to send C-STORE SCU request or receive response: %1");
        return {QStringLiteral("Sending C-STORE command:\n"), QStringLiteral("C-STORE response:\n"),
                QString("No accepted pressentation context found for abstract syntax \"%1\" using "
                        "transfer syntax \"%2\"")
                    .arg(QString::fromLatin1(reference.sopClassUid.toLatin1()), QString::fromLatin1(transferSyntaxUid)),
                failed, failed};
    }

    // m_reference refers to store's argument, which lives until run returns.
    DcmtkCStoreTask &m_task;
    const InstanceReference &m_reference;
    const QByteArray m_sopClassUid;
    const QByteArray m_sopInstanceUid;
    DcmDataset *const m_dataset;
};

DcmtkCStoreTask::DcmtkCStoreTask(std::shared_ptr<ScuConnection> connection,
                                 const QStringList &sopClassUids,
                                 const QByteArray &transferSyntaxUid)
    : CStoreNetworkTask(std::move(connection), sopClassUids, transferSyntaxUid)
{
}

// A connection that is not a DcmtkScuConnection skips the title check and reaches
// createAssociation as null.
NetworkResult DcmtkCStoreTask::connect(MethodController *controller)
{
    auto *dcmtkConnection = dynamic_cast<DcmtkScuConnection *>(connection().get());
    // Titles outside the AE repertoire would reach the wire garbled or cut.
    if (dcmtkConnection) {
        for (const QString &title : {dcmtkConnection->parameters.callingAeTitle,
                                     dcmtkConnection->parameters.calledAeTitle}) {
            if (!isValidAeTitle(title))
                return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                        QString("invalid AE title: \"%1\"").arg(title), controller);
        }
    }
    return createAssociation(transferSyntaxUid(), dcmtkConnection, sopClassUids(), role(), controller);
}

NetworkResult DcmtkCStoreTask::store(const InstanceReference &reference,
                                     ObjectContainer *container,
                                     MethodController *controller)
{
    // Only a DCMTK container provides a DcmDataset to send.
    auto *dcmtkContainer = dynamic_cast<DcmtkObjectContainer *>(container);
    if (!dcmtkContainer)
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                "Internal error: invalid dicom object container type", controller);
    // Stays open until store returns, covering the whole exchange, and is closed on every return
    // path.
    const OpenedContainer opened(*dcmtkContainer);
    // A container that opens but has no file format is refused as well; the guard still closes it.
    if (!opened.isOpened() || !dcmtkContainer->fileFormat())
        return makeNetworkError(__FILE__, __LINE__, NetworkResult::Failure,
                                QString("Unable to open dicom object container: %1").arg(dcmtkContainer->name()),
                                controller);
    return Exchange(*this, reference, dcmtkContainer->fileFormat()->getDataset(), controller).run();
}

} // namespace Dicom
} // namespace Tessal

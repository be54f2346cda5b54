/*
 * Runs a scripted retrieve peer on its own thread. The constructor picks a free loopback port,
 * opens a DCMTK acceptor network and starts run(). run() accepts one association and reads one
 * C-GET or C-MOVE request with its identifier, then plays the steps in order: store steps send the
 * loaded sample and read commands until a C-STORE-RSP, and response steps send a C-GET-RSP or
 * C-MOVE-RSP. readOne appends everything the program sends back to log. The public fields are
 * written on the peer thread, so tests read them after join(), which the destructor also calls
 * before the network is dropped.
 */
#include "ScriptedRetrievePeer.h"

#include "TestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstring>
#include <memory>

namespace {

const char *const sampleFile = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
// Seconds each DIMSE receive waits; silence this long is logged as "timeout" and ends the
// exchange.
const int waitSeconds = 5;

// Gives the whole value of key as Latin-1 text. The lookup's condition is ignored and value starts
// empty, so an absent element yields an empty entry and keeps the identifier's four positions in
// place.
QString identifierValue(DcmDataset *dataset, const DcmTagKey &key)
{
    OFString value;
    dataset->findAndGetOFStringArray(key, value);
    return QString::fromLatin1(value.c_str());
}

} // namespace

// Sets only isStore and the two UIDs; status, counts and the two flags keep their defaults, which
// the store branch of run() does not read.
ScriptedRetrievePeer::Step ScriptedRetrievePeer::Step::store(const char *instanceUid, const char *classUid)
{
    Step step;
    step.isStore = true;
    step.instanceUid = instanceUid;
    step.classUid = classUid;
    return step;
}

// Counts are kept in the order completed, remaining, warning, failed, the same order run() pairs
// with the C-MOVE-RSP option flags and fields.
ScriptedRetrievePeer::Step
ScriptedRetrievePeer::Step::response(Uint16 status, int completed, int remaining, int warning, int failed)
{
    Step step;
    step.status = status;
    step.counts[0] = completed;
    step.counts[1] = remaining;
    step.counts[2] = warning;
    step.counts[3] = failed;
    return step;
}

// port is chosen before the network exists so a test can read it right after construction. If
// ASC_initializeNetwork fails, no thread starts, join() returns at once and the program finds no
// listener.
ScriptedRetrievePeer::ScriptedRetrievePeer(std::vector<Step> steps)
    : m_steps(std::move(steps))
{
    port = TestSupport::freeTcpPort();
    if (ASC_initializeNetwork(NET_ACCEPTOR, port, 30, &m_network).bad())
        return;
    // The thread captures this, so the destructor joins it before anything it uses is released.
    m_thread = std::thread([this]() { run(); });
}

ScriptedRetrievePeer::~ScriptedRetrievePeer()
{
    // Joining first keeps run() from touching m_network after ASC_dropNetwork.
    join();
    if (m_network)
        ASC_dropNetwork(&m_network);
}

void ScriptedRetrievePeer::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Every path appends exactly one log entry. A release request is acknowledged and logged
// "release", an abort is logged "abort", silence is logged "timeout" and any other failure is
// logged "closed", and all four return false. A received command is logged by kind and returns
// true.
bool ScriptedRetrievePeer::readOne(T_ASC_Association *association)
{
    T_ASC_PresentationContextID presentationContextId = 0;
    T_DIMSE_Message message;
    std::memset(static_cast<void *>(&message), 0, sizeof(message));
    const OFCondition result =
        DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, waitSeconds, &presentationContextId, &message, nullptr);
    if (result == DUL_PEERREQUESTEDRELEASE) {
        log << "release";
        ASC_acknowledgeRelease(association);
        return false;
    }
    if (result == DUL_PEERABORTEDASSOCIATION) {
        log << "abort";
        return false;
    }
    if (result == DIMSE_NODATAAVAILABLE) {
        log << "timeout";
        return false;
    }
    if (result.bad()) {
        log << "closed";
        return false;
    }
    switch (message.CommandField) {
    case DIMSE_C_STORE_RSP:
        // Four lowercase hex digits with zero fill, e.g. status 0xA700 gives "store-rsp a700".
        log << QString("store-rsp %1").arg(message.msg.CStoreRSP.DimseStatus, 4, 16, QLatin1Char('0'));
        break;
    case DIMSE_C_CANCEL_RQ:
        log << QString("cancel %1").arg(message.msg.CCancelRQ.MessageIDBeingRespondedTo);
        break;
    default:
        // Unknown commands are logged with their command field in hex and do not end the exchange.
        log << QString("command %1").arg(static_cast<int>(message.CommandField), 4, 16, QLatin1Char('0'));
        break;
    }
    return true;
}

void ScriptedRetrievePeer::run()
{
    T_ASC_Association *association = nullptr;
    // DUL_NOBLOCK with a timeout of 10 s: if no association arrives, any half-built association is
    // destroyed and "no association" tells the test the program never connected.
    if (ASC_receiveAssociation(m_network, &association, 16384, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 10).bad()) {
        if (association)
            ASC_destroyAssociation(&association);
        log << "no association";
        return;
    }
    // Only implicit VR little endian is offered. Accepting both study root models lets the same
    // peer serve either a C-GET or a C-MOVE request.
    const char *syntaxes[] = {UID_LittleEndianImplicitTransferSyntax};
    const char *models[] = {UID_GETStudyRootQueryRetrieveInformationModel,
                            UID_MOVEStudyRootQueryRetrieveInformationModel};
    ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, models, 2, syntaxes, 1);
    // The requestor plays the storage SCP for the C-GET sub-operations.
    const char *storage[] = {UID_CTImageStorage, UID_MRImageStorage};
    // Store steps always go out on this association, so for a C-MOVE request the scripted stores
    // reach the requestor too, not the move destination.
    ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, storage, 2, syntaxes, 1, ASC_SC_ROLE_SCUSCP);
    ASC_acknowledgeAssociation(association);

    // Every store step sends this same dataset; only the command's affected UIDs change per step,
    // so the UIDs in the command and in the data can differ.
    DcmFileFormat sample;
    sample.loadFile(sampleFile);

    T_ASC_PresentationContextID requestContextId = 0;
    T_DIMSE_Message request;
    // Zeroed so that a failed receive leaves CommandField at zero, which matches neither request
    // and falls to the else chain.
    std::memset(static_cast<void *>(&request), 0, sizeof(request));
    OFCondition result =
        DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, waitSeconds, &requestContextId, &request, nullptr);
    const bool isGet = request.CommandField == DIMSE_C_GET_RQ;
    if (result.good() && (isGet || request.CommandField == DIMSE_C_MOVE_RQ)) {
        log << (isGet ? "C-GET-RQ" : "C-MOVE-RQ");
        // Kept so that responses can name it; steps with wrongMessageId answer this value plus 7.
        requestMessageId = isGet ? request.msg.CGetRQ.MessageID : request.msg.CMoveRQ.MessageID;
        if (!isGet)
            moveDestination = QString::fromLatin1(request.msg.CMoveRQ.MoveDestination);
        DcmDataset *received = nullptr;
        T_ASC_PresentationContextID datasetContextId = 0;
        // If the identifier cannot be read, identifier stays empty but the script still runs.
        if (DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, waitSeconds, &datasetContextId, &received,
                                         nullptr, nullptr)
                .good()) {
            std::unique_ptr<DcmDataset> dataset(received);
            identifier << identifierValue(received, DCM_QueryRetrieveLevel)
                       << identifierValue(received, DCM_StudyInstanceUID)
                       << identifierValue(received, DCM_SeriesInstanceUID)
                       << identifierValue(received, DCM_SOPInstanceUID);
        }
        // Set after the fields above. As an atomic store, it lets a test thread that sees true
        // also see identifier, moveDestination and requestMessageId.
        requestReceived = true;

        // Sub-operation message IDs count up from 100, one per store step; e.g. the third store
        // step uses 102.
        DIC_US subOperationId = 100;
        bool going = true;
        // going turns false once the association has ended or a response could not be sent, which
        // skips the remaining steps and the trailing read.
        for (const Step &step : m_steps) {
            if (!going)
                break;
            T_DIMSE_Message message;
            std::memset(static_cast<void *>(&message), 0, sizeof(message));
            if (step.isStore) {
                const QByteArray instanceUid = step.instanceUid.toLatin1();
                const QByteArray classUid = step.classUid.toLatin1();
                message.CommandField = DIMSE_C_STORE_RQ;
                T_DIMSE_C_StoreRQ &store = message.msg.CStoreRQ;
                store.MessageID = subOperationId++;
                OFStandard::strlcpy(store.AffectedSOPClassUID, classUid.constData(), sizeof(store.AffectedSOPClassUID));
                OFStandard::strlcpy(store.AffectedSOPInstanceUID, instanceUid.constData(),
                                    sizeof(store.AffectedSOPInstanceUID));
                store.Priority = DIMSE_PRIORITY_MEDIUM;
                store.DataSetType = DIMSE_DATASET_PRESENT;
                const T_ASC_PresentationContextID storageContextId =
                    ASC_findAcceptedPresentationContextID(association, UID_CTImageStorage);
                if (DIMSE_sendMessageUsingMemoryData(association, storageContextId, &message, nullptr,
                                                     sample.getDataset(), nullptr, nullptr)
                        .bad()) {
                    log << "send failed";
                    // The break leaves the steps with going still true, so the trailing read below
                    // still records how the program reacts.
                    break;
                }
                // The answer to this sub-operation, or whatever the program does instead.
                for (;;) {
                    going = readOne(association);
                    // log.last() always exists here, because readOne appends on every path.
                    // Commands such as a C-CANCEL-RQ are logged and reading goes on until the
                    // store response arrives.
                    if (!going || log.last().startsWith("store-rsp"))
                        break;
                }
                continue;
            }
            // E.g. a request with message ID 1 is answered as 8 when wrongMessageId is set; the
            // cast wraps at 65535.
            const DIC_US respondedTo = static_cast<DIC_US>(requestMessageId + (step.wrongMessageId ? 7 : 0));
            // A GET request gets a C-GET-RSP and a MOVE request a C-MOVE-RSP, unless otherService
            // swaps them; e.g. a MOVE request with otherService gets a C-GET-RSP.
            if (isGet != step.otherService) {
                message.CommandField = DIMSE_C_GET_RSP;
                T_DIMSE_C_GetRSP &response = message.msg.CGetRSP;
                response.MessageIDBeingRespondedTo = respondedTo;
                response.DimseStatus = step.status;
                response.DataSetType = DIMSE_DATASET_NULL;
            } else {
                message.CommandField = DIMSE_C_MOVE_RSP;
                T_DIMSE_C_MoveRSP &response = message.msg.CMoveRSP;
                response.MessageIDBeingRespondedTo = respondedTo;
                response.DimseStatus = step.status;
                response.DataSetType = DIMSE_DATASET_NULL;
                const unsigned flags[] = {O_MOVE_NUMBEROFCOMPLETEDSUBOPERATIONS, O_MOVE_NUMBEROFREMAININGSUBOPERATIONS,
                                          O_MOVE_NUMBEROFWARNINGSUBOPERATIONS, O_MOVE_NUMBEROFFAILEDSUBOPERATIONS};
                DIC_US *values[] = {&response.NumberOfCompletedSubOperations,
                                    &response.NumberOfRemainingSubOperations,
                                    &response.NumberOfWarningSubOperations, &response.NumberOfFailedSubOperations};
                // A negative count leaves its option bit unset, so the field is absent from the
                // message; e.g. response(status, 1, 2) sends completed 1 and remaining 2 and omits
                // warning and failed.
                for (int i = 0; i < 4; ++i) {
                    if (step.counts[i] >= 0) {
                        response.opts |= flags[i];
                        *values[i] = static_cast<DIC_US>(step.counts[i]);
                    }
                }
            }
            // Responses travel on the request's presentation context, not on a storage one.
            if (DIMSE_sendMessageUsingMemoryData(association, requestContextId, &message, nullptr, nullptr, nullptr,
                                                 nullptr)
                    .bad()) {
                log << "send failed";
                going = false;
            }
        }
        // After the script, the peer keeps reading until the program releases, aborts or closes,
        // or stays silent for waitSeconds, so the log ends with how the exchange finished.
        while (going && readOne(association)) {
        }
    } else if (result == DUL_PEERREQUESTEDRELEASE) {
        // The same words as readOne, so tests read one vocabulary whether or not a request came.
        log << "release";
        ASC_acknowledgeRelease(association);
    } else if (result == DUL_PEERABORTEDASSOCIATION) {
        log << "abort";
    } else {
        log << (result == DIMSE_NODATAAVAILABLE ? "timeout" : "closed");
    }
    // Reached on every path once an association was received, so it is always dropped and freed.
    ASC_dropSCPAssociation(association, 1);
    ASC_destroyAssociation(&association);
}

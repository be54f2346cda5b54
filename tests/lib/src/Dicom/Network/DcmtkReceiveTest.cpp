/*
 * Tests the receiving side of the DCMTK association code in three ways. A command wait that only a
 * MethodController stop can end must report no data and leave the association unable to be
 * released or aborted. A DCMTK acceptor built by hand takes one C-STORE from a storescu process,
 * reading the command with receiveDimseCommand and the data set with
 * DcmtkAssociation::receiveDataset, then replies and acknowledges the release. A table of
 * hand-made messages checks which command and data-set pairs validateDimseMessage accepts.
 */
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Threading/MethodController.h"

#include "DicomPeerProcess.h"
#include "TestSupport.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

const char *const sampleFile = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
const char *const sampleSopInstanceUid = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";

} // namespace

TEST(DcmtkAssociation, StoppedCommandWaitEndsWithNoDataAndRefusesFurtherEnding)
{
    QTemporaryDir folder;
    const quint16 port = TestSupport::freeTcpPort();
    DicomPeerProcess storescp;
    ASSERT_TRUE(storescp.startListener("storescp", port, {"--output-directory", folder.path(), QString::number(port)}));
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = "STORESCP";
    parameters.host = "127.0.0.1";
    parameters.port = port;
    auto connection = std::make_shared<DcmtkScuConnection>(parameters);
    NetworkResult result;
    // These are the same UIDs the listener test names implicitLittleEndian and verification: one
    // Verification context with that transfer syntax.
    auto association = connection->createAssociation("1.2.840.10008.1.2", {"1.2.840.10008.1.1"},
                                                     NetworkTask::ScuRole, nullptr, result);
    ASSERT_EQ(result.kind, NetworkResult::Success);

    // The peer never sends a command of its own.
    MethodController controller;
    // storescp never sends a command, so after 300 ms only this stop can end the receive below.
    std::thread stopper([&controller]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        controller.stopMethod();
    });
    T_ASC_PresentationContextID presentationContextId = 0;
    T_DIMSE_Message message;
    const OFCondition received = association->receiveCommand(presentationContextId, message, &controller);
    stopper.join();
    // A stopped wait reports no data and marks the association, after which release and abort are
    // both refused with EC_IllegalCall.
    EXPECT_TRUE(isNoDataAvailable(received)) << received.text();
    EXPECT_TRUE(association->isNoData());
    EXPECT_TRUE(association->release() == EC_IllegalCall);
    EXPECT_TRUE(association->abort() == EC_IllegalCall);
}

TEST(DcmtkAssociation, StoreCommandAndDataSetAreReceivedIntoMemory)
{
    const quint16 port = TestSupport::freeTcpPort();
    T_ASC_Network *network = nullptr;
    // The acceptor exists before storescu starts, so the client's connection waits to be received.
    ASSERT_TRUE(ASC_initializeNetwork(NET_ACCEPTOR, port, 30, &network).good());

    std::string receivedUid;
    T_DIMSE_Command command = DIMSE_NOTHING;
    OFCondition commandResult = EC_IllegalCall;
    OFCondition datasetResult = EC_IllegalCall;
    std::thread acceptor([&]() {
        T_ASC_Association *association = nullptr;
        // Makes up to 20 non-blocking receive attempts, each with a 1-second timeout. A failed
        // attempt that still produced an association is destroyed before the next try.
        for (int attempt = 0; attempt < 20 && !association; ++attempt) {
            if (ASC_receiveAssociation(network, &association, 131072, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 1).bad()
                && association)
                ASC_destroyAssociation(&association);
        }
        // Without an association the results stay EC_IllegalCall and the expectations below fail.
        if (!association)
            return;
        // Accepts every storage SOP class, preferring explicit and then implicit little endian.
        const char *syntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
        ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, dcmAllStorageSOPClassUIDs,
                                                        numberOfDcmAllStorageSOPClassUIDs, syntaxes, 2);
        ASC_acknowledgeAssociation(association);

        T_ASC_PresentationContextID presentationContextId = 0;
        T_DIMSE_Message message;
        commandResult = receiveDimseCommand(association, 1, &presentationContextId, &message, nullptr, nullptr);
        command = message.CommandField;
        if (commandResult.good()) {
            DcmDataset *dataset = nullptr;
            T_ASC_PresentationContextID datasetContext = 0;
            datasetResult =
                DcmtkAssociation::receiveDataset(association, 1, &dataset, &datasetContext, nullptr);
            if (datasetResult.good()) {
                OFString uid;
                dataset->findAndGetOFString(DCM_SOPInstanceUID, uid);
                receivedUid = uid.c_str();
                T_DIMSE_C_StoreRSP response{};
                // The reply echoes the request's message ID, carries no data set and reports
                // success, which lets storescu exit with 0.
                response.MessageIDBeingRespondedTo = message.msg.CStoreRQ.MessageID;
                response.DataSetType = DIMSE_DATASET_NULL;
                response.DimseStatus = STATUS_Success;
                DIMSE_sendStoreResponse(association, presentationContextId, &message.msg.CStoreRQ, &response,
                                        nullptr);
            }
            // Runs whether or not the data set arrived; deleting a null pointer does nothing.
            delete dataset;
            // The release request ends the exchange.
            T_DIMSE_Message release;
            // The release is acknowledged only if the next command turns out to be the peer's
            // release request.
            if (receiveDimseCommand(association, 1, &presentationContextId, &release, nullptr, nullptr)
                == DUL_PEERREQUESTEDRELEASE)
                ASC_acknowledgeRelease(association);
        }
        ASC_dropSCPAssociation(association, 5);
        ASC_destroyAssociation(&association);
    });

    DicomPeerProcess storescu;
    ASSERT_TRUE(storescu.runClient("storescu", {"-aet", "PEER", "-aec", "TESSAL", "127.0.0.1", QString::number(port),
                                                sampleFile}));
    // The thread must finish with the network before the network is dropped.
    acceptor.join();
    ASC_dropNetwork(&network);

    EXPECT_TRUE(commandResult.good()) << commandResult.text();
    EXPECT_EQ(command, DIMSE_C_STORE_RQ);
    EXPECT_TRUE(datasetResult.good()) << datasetResult.text();
    EXPECT_EQ(receivedUid, sampleSopInstanceUid);
    EXPECT_EQ(storescu.exitCode(), 0) << storescu.output().toStdString();
}

TEST(DcmtkAssociation, MessageChecksFlagMalformedCommands)
{
    struct Case
    {
        const char *name;
        T_DIMSE_Command command;
        T_DIMSE_DataSetType dataSetType;
        const char *uid;
        bool good;
    };
    // The expected pairs are a store that needs a data set and a non-empty UID, an echo that needs
    // none, and a find request that needs one. The find response with a data set passes.
    const Case cases[] = {
        {"store without data set", DIMSE_C_STORE_RQ, DIMSE_DATASET_NULL, "1.2.3", false},
        {"store with empty uid", DIMSE_C_STORE_RQ, DIMSE_DATASET_PRESENT, "", false},
        {"store", DIMSE_C_STORE_RQ, DIMSE_DATASET_PRESENT, "1.2.3", true},
        {"echo with data set", DIMSE_C_ECHO_RQ, DIMSE_DATASET_PRESENT, "", false},
        {"echo", DIMSE_C_ECHO_RQ, DIMSE_DATASET_NULL, "", true},
        {"find without data set", DIMSE_C_FIND_RQ, DIMSE_DATASET_NULL, "", false},
        {"find response", DIMSE_C_FIND_RSP, DIMSE_DATASET_PRESENT, "", true},
    };
    for (const Case &test : cases) {
        T_DIMSE_Message message{};
        message.CommandField = test.command;
        // Each command keeps DataSetType in its own union member, so the field is set on the
        // member that matches the command; the last branch covers the find response.
        if (test.command == DIMSE_C_STORE_RQ) {
            message.msg.CStoreRQ.DataSetType = test.dataSetType;
            std::strcpy(message.msg.CStoreRQ.AffectedSOPInstanceUID, test.uid);
        } else if (test.command == DIMSE_C_ECHO_RQ) {
            message.msg.CEchoRQ.DataSetType = test.dataSetType;
        } else if (test.command == DIMSE_C_FIND_RQ) {
            message.msg.CFindRQ.DataSetType = test.dataSetType;
        } else {
            message.msg.CFindRSP.DataSetType = test.dataSetType;
        }
        EXPECT_EQ(validateDimseMessage(&message).good(), test.good) << test.name;
    }
    T_DIMSE_Message unknown{};
    unknown.CommandField = static_cast<T_DIMSE_Command>(0x0042);
    // A command value the checks do not handle is refused with DIMSE_BADCOMMANDTYPE.
    EXPECT_TRUE(validateDimseMessage(&unknown) == DIMSE_BADCOMMANDTYPE);
}

/*
 * Exercises DcmtkCGetTask against three kinds of peer: none at all, for connect and state errors;
 * the peer given by the pacs macro, which is expected to hold the CT and MR instances named below;
 * and a ScriptedRetrievePeer that plays back a list of steps and logs what the task sends. Each
 * retrieval goes through the Retrieval helper, whose three callbacks pick a file path per
 * instance, accept or refuse a received object, and decide whether a failed write ends the
 * retrieval. Scripted cases connect, retrieve inside a block so the task is destroyed, then join
 * the peer, so the release or abort that ends the association is in the log before it is checked.
 */
#include "Dicom/Dcmtk/Network/DcmtkCGetNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/ObjectContainer.h"
#include "Threading/MethodController.h"

#include "PacsPeer.h"
#include "ScriptedRetrievePeer.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <thread>

using namespace Tessal;
using namespace Tessal::Dicom;
using Step = ScriptedRetrievePeer::Step;

namespace {

// SOP class and instance UIDs used with the pacs peer; the scripted tests also send ctInstance as
// the UID of stored data sets.
const char *const ctImageStorage = "1.2.840.10008.5.1.4.1.1.2";
const char *const mrImageStorage = "1.2.840.10008.5.1.4.1.1.4";
const char *const ctStudy = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
const char *const ctSeries = "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322";
const char *const ctInstance = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";
const char *const mrStudy = "1.3.6.1.4.1.5962.1.2.4.20040826185059.5457";
const char *const mrSeries = "1.3.6.1.4.1.5962.1.3.4.1.20040826185059.5457";
const char *const mrInstance = "1.3.6.1.4.1.5962.1.1.4.1.1.20040826185059.5457";

// Every task here calls with the same calling AE title; only host, port and called title vary
// between tests.
ConnectionParameters peerAt(const QString &host, int port, const QString &calledAeTitle)
{
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = calledAeTitle;
    parameters.host = host;
    parameters.port = port;
    return parameters;
}

// Reads the SOP Instance UID back from a written file, so a test can tell that a path holds the
// right instance; a file that cannot be loaded gives an empty string, which never equals the UIDs
// compared against.
QString sopInstanceUidOf(const QString &path)
{
    DcmFileFormat file;
    if (file.loadFile(path.toLocal8Bit().constData()).bad())
        return QString();
    OFString uid;
    file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    return QString::fromLatin1(uid.c_str());
}

// Runs retrievals with callbacks that write each instance into a folder
// under its SOP Instance UID and count what they are asked.
struct Retrieval
{
    // QTemporaryDir removes the folder and its files when the Retrieval goes out of scope, so each
    // loop iteration starts with an empty folder.
    QTemporaryDir folder;
    QStringList paths;
    QList<InstanceReference> received;
    QStringList failedPaths;
    // The received callback answers false for this instance (1-based).
    int refuseReceivedAt = 0;
    // What the failure callback returns; false ends the retrieval, which the unwritable path case
    // expects as Stopped.
    bool failureAnswer = true;
    // When set, paths point into a subfolder that is never created, so writing the instance there
    // fails.
    bool unwritablePaths = false;

    CGetNetworkTask::PathCallback pathCallback()
    {
        return [this](const InstanceReference &instance) {
            const QString path = unwritablePaths ? folder.filePath("missing/" + instance.sopInstanceUid)
                                                 : folder.filePath(instance.sopInstanceUid);
            // Every path asked for is recorded, whether or not a file later arrives there.
            paths << path;
            return path;
        };
    }

    CGetNetworkTask::ReceivedCallback receivedCallback()
    {
        return [this](const InstanceReference &instance, std::unique_ptr<ObjectContainer> &&file) {
            received << instance;
            EXPECT_TRUE(file);
            // The count is taken after the append: with refuseReceivedAt at 2 the first call
            // answers true and the second false; at 0 no size after an append can match, so every
            // instance is accepted.
            return received.size() != refuseReceivedAt;
        };
    }

    CGetNetworkTask::FailureCallback failureCallback()
    {
        return [this](const InstanceReference &, const QString &path) {
            failedPaths << path;
            return failureAnswer;
        };
    }

    // Each call builds fresh callbacks bound to this Retrieval, so paths and counts accumulate
    // across several retrievals on the same object.
    NetworkResult getSeries(CGetNetworkTask &task, const char *study, const char *series,
                            MethodController *controller = nullptr)
    {
        return task.getSeries(study, series, pathCallback(), receivedCallback(), failureCallback(), controller);
    }

    QStringList filesInFolder() const
    {
        // Counts files rather than paths: three stores of the same UID are written to one file, so
        // that case expects one file.
        return QDir(folder.path()).entryList(QDir::Files);
    }
};

} // namespace

// connect with only a controller fails with "not supported", reports the same text to the
// controller and leaves no association; the default transfer syntax and the SOP class UID are
// fixed values.
TEST(CGetNetworkTask, PlainConnectIsNotSupportedAndTheTransferSyntaxIsKept)
{
    auto connection = std::make_shared<DcmtkScuConnection>(peerAt("127.0.0.1", 104, "PACS"));
    DcmtkCGetTask task(connection);
    MethodController controller;
    const NetworkResult result = task.connect(&controller);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_EQ(result.message.toStdString(), "not supported");
    EXPECT_EQ(controller.lastMessage().toStdString(), "not supported");
    EXPECT_FALSE(task.association());
    EXPECT_EQ(task.role(), NetworkTask::ScuScpRole);
    EXPECT_EQ(task.transferSyntax().toStdString(), "1.2.840.10008.1.2");
    EXPECT_STREQ(CGetNetworkTask::sopClassUid(), "1.2.840.10008.5.1.4.1.2.2.3");

    // The task keeps its own copy of the syntax it was given.
    char syntax[32];
    std::strcpy(syntax, "1.2.840.10008.1.2.1");
    DcmtkCGetTask explicitTask(connection, syntax);
    // Overwriting the buffer after construction shows the task does not keep the caller's pointer.
    std::strcpy(syntax, "garbage");
    EXPECT_EQ(explicitTask.transferSyntax().toStdString(), "1.2.840.10008.1.2.1");
}

TEST(CGetNetworkTask, ConnectionThatIsNoDcmtkConnectionCannotConnect)
{
    // A base ScuConnection and a null pointer both fail with the same message.
    const std::shared_ptr<ScuConnection> connections[] = {
        std::make_shared<ScuConnection>(peerAt("127.0.0.1", 104, "PACS")), nullptr};
    for (const std::shared_ptr<ScuConnection> &connection : connections) {
        DcmtkCGetTask task(connection);
        const NetworkResult result = task.connect({ctImageStorage}, nullptr);
        EXPECT_EQ(result.kind, NetworkResult::Failure);
        EXPECT_EQ(result.message.toStdString(), "Internal error: invalid task state - no connection.");
    }
}

TEST(CGetNetworkTask, RetrievalWithoutAssociationFailsAsInvalidState)
{
    // No connect is made, so there is no association and getSeries fails at once, passing its
    // message to the controller as well.
    DcmtkCGetTask task(peerAt("127.0.0.1", 104, "PACS"));
    Retrieval retrieval;
    MethodController controller;
    const NetworkResult result = retrieval.getSeries(task, ctStudy, ctSeries, &controller);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_EQ(result.message.toStdString(), "Internal error: invalid task state.");
    EXPECT_EQ(controller.lastMessage(), result.message);
}

TEST(CGetNetworkTask, SeriesFromThePacsArrivesAtTheCallbackPaths)
{
    VISTREL_REQUIRE_PACS(pacs);
    DcmtkCGetTask task(peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle));
    // Both storage classes are proposed so the task can accept the CT and MR instances it
    // retrieves.
    ASSERT_EQ(task.connect({ctImageStorage, mrImageStorage}, nullptr).kind, NetworkResult::Success);

    Retrieval retrieval;
    const NetworkResult result = retrieval.getSeries(task, ctStudy, ctSeries);
    EXPECT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    // A plain success status is reported as -1 rather than 0.
    EXPECT_EQ(result.dimseStatus, -1);
    ASSERT_EQ(retrieval.paths.size(), 1);
    EXPECT_EQ(retrieval.paths.first(), retrieval.folder.filePath(ctInstance));
    ASSERT_EQ(retrieval.received.size(), 1);
    EXPECT_EQ(retrieval.received.first(), InstanceReference(ctInstance, ctImageStorage));
    EXPECT_EQ(sopInstanceUidOf(retrieval.paths.first()).toStdString(), ctInstance);
    EXPECT_TRUE(retrieval.failedPaths.isEmpty());
}

// Two getImages calls run on one connect; the received list keeps their order, CT then MR, and
// both files sit in the same folder.
TEST(CGetNetworkTask, ChosenInstancesArriveOneRetrievalAfterAnotherOnOneAssociation)
{
    VISTREL_REQUIRE_PACS(pacs);
    DcmtkCGetTask task(peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle));
    ASSERT_EQ(task.connect({ctImageStorage, mrImageStorage}, nullptr).kind, NetworkResult::Success);

    Retrieval retrieval;
    NetworkResult result = task.getImages(ctStudy, ctSeries, {ctInstance}, retrieval.pathCallback(),
                                          retrieval.receivedCallback(), retrieval.failureCallback(), nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    result = task.getImages(mrStudy, mrSeries, {mrInstance}, retrieval.pathCallback(), retrieval.receivedCallback(),
                            retrieval.failureCallback(), nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();

    ASSERT_EQ(retrieval.received.size(), 2);
    EXPECT_EQ(retrieval.received.at(0), InstanceReference(ctInstance, ctImageStorage));
    EXPECT_EQ(retrieval.received.at(1), InstanceReference(mrInstance, mrImageStorage));
    EXPECT_EQ(sopInstanceUidOf(retrieval.folder.filePath(mrInstance)).toStdString(), mrInstance);
}

TEST(CGetNetworkTask, IdentifiersNameTheLevelAndTheUids)
{
    struct Case
    {
        const char *name;
        QStringList instances;
        QStringList identifier;
    };
    // With no instances the identifier has level SERIES and an empty instance field; with
    // instances they are joined by a backslash at level IMAGE.
    const Case cases[] = {
        {"series", {}, {"SERIES", "1.2.3", "1.2.3.4", ""}},
        {"images", {"1.2.3.4.5", "1.2.3.4.6"}, {"IMAGE", "1.2.3", "1.2.3.4", "1.2.3.4.5\\1.2.3.4.6"}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The peer answers with one final status, so its log holds only the request and the
        // release.
        ScriptedRetrievePeer peer({Step::response(0x0000)});
        {
            DcmtkCGetTask task(peerAt("127.0.0.1", peer.port, "PEER"));
            ASSERT_EQ(task.connect({ctImageStorage}, nullptr).kind, NetworkResult::Success);
            Retrieval retrieval;
            const NetworkResult result =
                test.instances.isEmpty()
                    ? retrieval.getSeries(task, "1.2.3", "1.2.3.4")
                    : task.getImages("1.2.3", "1.2.3.4", test.instances, retrieval.pathCallback(),
                                     retrieval.receivedCallback(), retrieval.failureCallback(), nullptr);
            EXPECT_EQ(result.kind, NetworkResult::Success);
        }
        // Joined after the task block ends, so the peer has recorded the release.
        peer.join();
        EXPECT_EQ(peer.identifier, test.identifier);
        EXPECT_EQ(peer.log, QStringList({"C-GET-RQ", "release"}));
    }
}

TEST(CGetNetworkTask, FinalStatusesMapOntoResults)
{
    struct Case
    {
        Uint16 status;
        int kind;
        int dimseStatus;
    };
    // Only a 0x0000 final status gives dimseStatus -1; every other status is kept as sent,
    // whatever kind it maps to.
    const Case cases[] = {
        {0x0000, NetworkResult::Success, -1},
        {0xB000, NetworkResult::Success, 0xB000},
        {0xA702, NetworkResult::CGetFailureStatus, 0xA702},
        {0xC001, NetworkResult::CGetFailureStatus, 0xC001},
        {0xFE00, NetworkResult::CanceledByPeer, 0xFE00},
        {0x0122, NetworkResult::Failure, 0x0122},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.status);
        // The first response carries 0xFF00 and does not end the retrieval; the second status
        // decides the result.
        ScriptedRetrievePeer peer({Step::response(0xFF00), Step::response(test.status)});
        {
            DcmtkCGetTask task(peerAt("127.0.0.1", peer.port, "PEER"));
            ASSERT_EQ(task.connect({ctImageStorage}, nullptr).kind, NetworkResult::Success);
            Retrieval retrieval;
            MethodController controller;
            const NetworkResult result = retrieval.getSeries(task, "1.2.3", "1.2.3.4", &controller);
            EXPECT_EQ(result.kind, test.kind);
            EXPECT_EQ(result.dimseStatus, test.dimseStatus);
            EXPECT_TRUE(result.message.isEmpty());
            // Statuses are results, not failures of the task.
            EXPECT_TRUE(controller.messages().isEmpty());
        }
        peer.join();
        EXPECT_EQ(peer.log, QStringList({"C-GET-RQ", "release"}));
    }
}

TEST(CGetNetworkTask, UnexpectedResponsesFailTheRetrieval)
{
    // wrongMessageId and otherService each change one reply so it no longer answers this C-GET
    // request.
    Step wrongId = Step::response(0x0000);
    wrongId.wrongMessageId = true;
    Step moveResponse = Step::response(0x0000);
    moveResponse.otherService = true;
    struct Case
    {
        const char *name;
        Step step;
        const char *reason;
    };
    const Case cases[] = {
        {"response to another request", wrongId, "DIMSE: Unexpected Response MsgId: 8 (expected: 1)"},
        {"C-MOVE response", moveResponse, "DIMSE Bad command type"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedRetrievePeer peer({test.step});
        {
            DcmtkCGetTask task(peerAt("127.0.0.1", peer.port, "PEER"));
            ASSERT_EQ(task.connect({ctImageStorage}, nullptr).kind, NetworkResult::Success);
            Retrieval retrieval;
            MethodController controller;
            const NetworkResult result = retrieval.getSeries(task, "1.2.3", "1.2.3.4", &controller);
            // Both cases fail with the send-or-receive prefix plus the reason, and the message
            // also reaches the controller.
            EXPECT_EQ(result.kind, NetworkResult::Failure);
            EXPECT_EQ(result.message.toStdString(),
                      std::string("Failed to send C-GET request or receive response: ") + test.reason);
            EXPECT_EQ(controller.lastMessage(), result.message);
        }
        peer.join();
    }
}

TEST(CGetNetworkTask, SubOperationsAreAnsweredAndCallbacksCanEndTheRetrieval)
{
    // A UID that differs from the one the path was asked for, used as a data set that does not
    // match its instance.
    const char *const other = "1.2.3.4.5.6";
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
        int refuseReceivedAt;
        bool unwritablePaths;
        bool failureAnswer;
        int kind;
        int paths;
        int received;
        int failures;
        QStringList peerLog;
    };
    // paths, received and failures count the callback calls. A UID that cannot be a file name is
    // answered with c000 before any path is asked for; a data set of another instance gets a path,
    // then a900 and the failure callback; an unwritable path gets a700.
    const Case cases[] = {
        {"three instances",
         {Step::store(ctInstance), Step::store(ctInstance), Step::store(ctInstance), Step::response(0x0000)},
         0, false, true, NetworkResult::Success, 3, 3, 0,
         {"C-GET-RQ", "store-rsp 0000", "store-rsp 0000", "store-rsp 0000", "release"}},
        // The refused instance is answered, the retrieval cancelled and the
        // association aborted rather than released.
        {"received callback refuses the second",
         {Step::store(ctInstance), Step::store(ctInstance)},
         2, false, true, NetworkResult::Stopped, 2, 2, 0,
         {"C-GET-RQ", "store-rsp 0000", "store-rsp a700", "cancel 1", "abort"}},
        {"uid that is no file name",
         {Step::store("../1.2.3"), Step::store(ctInstance), Step::response(0x0000)},
         0, false, true, NetworkResult::Success, 1, 1, 0,
         {"C-GET-RQ", "store-rsp c000", "store-rsp 0000", "release"}},
        {"uid with an empty component",
         {Step::store("1..2"), Step::response(0x0000)},
         0, false, true, NetworkResult::Success, 0, 0, 0,
         {"C-GET-RQ", "store-rsp c000", "release"}},
        {"data set of another instance",
         {Step::store(other), Step::store(ctInstance), Step::response(0x0000)},
         0, false, true, NetworkResult::Success, 2, 1, 1,
         {"C-GET-RQ", "store-rsp a900", "store-rsp 0000", "release"}},
        {"unwritable path goes on",
         {Step::store(ctInstance), Step::response(0x0000)},
         0, true, true, NetworkResult::Success, 1, 0, 1,
         {"C-GET-RQ", "store-rsp a700", "release"}},
        {"unwritable path ends the retrieval",
         {Step::store(ctInstance)},
         0, true, false, NetworkResult::Stopped, 1, 0, 1,
         {"C-GET-RQ", "store-rsp a700", "cancel 1", "abort"}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedRetrievePeer peer(test.steps);
        Retrieval retrieval;
        retrieval.refuseReceivedAt = test.refuseReceivedAt;
        retrieval.unwritablePaths = test.unwritablePaths;
        retrieval.failureAnswer = test.failureAnswer;
        {
            DcmtkCGetTask task(peerAt("127.0.0.1", peer.port, "PEER"));
            // Only the CT storage class is proposed, the class the scripted stores are expected to
            // carry.
            ASSERT_EQ(task.connect({ctImageStorage}, nullptr).kind, NetworkResult::Success);
            const NetworkResult result = retrieval.getSeries(task, ctStudy, ctSeries);
            EXPECT_EQ(result.kind, test.kind) << result.message.toStdString();
            EXPECT_TRUE(result.message.isEmpty());
            // A Stopped result means the association was aborted, and a second getSeries on it
            // must fail rather than send.
            if (test.kind == NetworkResult::Stopped) {
                EXPECT_TRUE(task.association()->isAborted());
                // The association is of no further use.
                EXPECT_EQ(retrieval.getSeries(task, ctStudy, ctSeries).kind, NetworkResult::Failure);
            }
        }
        peer.join();
        EXPECT_EQ(retrieval.paths.size(), test.paths);
        EXPECT_EQ(retrieval.received.size(), test.received);
        EXPECT_EQ(retrieval.failedPaths.size(), test.failures);
        EXPECT_EQ(peer.log, test.peerLog);
        // Only received instances stay on disk, each where its path said.
        EXPECT_EQ(retrieval.filesInFolder().size(), test.received > 0 ? 1 : 0);
    }
}

TEST(CGetNetworkTask, StopFromAnotherThreadEndsTheWait)
{
    // The peer takes the request and never answers it.
    ScriptedRetrievePeer peer({});
    MethodController controller;
    {
        DcmtkCGetTask task(peerAt("127.0.0.1", peer.port, "PEER"));
        ASSERT_EQ(task.connect({ctImageStorage}, nullptr).kind, NetworkResult::Success);
        // The stopper waits at most 500 × 10 ms = 5 s for the peer to see the request, then stops
        // anyway, so the test cannot hang if the request is lost.
        std::thread stopper([&]() {
            for (int i = 0; i < 500 && !peer.requestReceived; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            controller.stopMethod();
        });
        Retrieval retrieval;
        const NetworkResult result = retrieval.getSeries(task, ctStudy, ctSeries, &controller);
        // Joined before checking, so the stop has certainly been issued when the result is read.
        stopper.join();
        EXPECT_EQ(result.kind, NetworkResult::Stopped);
        EXPECT_TRUE(result.message.isEmpty());
        // A controller stop leaves the association in the no-data state, which this test checks
        // instead of the aborted state a callback stop gives.
        EXPECT_TRUE(task.association()->isNoData());
    }
    peer.join();
    EXPECT_EQ(peer.log.value(0).toStdString(), "C-GET-RQ");
    // The log must start with the request and must not end in release; what it ends with instead
    // is not fixed here.
    EXPECT_NE(peer.log.last(), "release");
}

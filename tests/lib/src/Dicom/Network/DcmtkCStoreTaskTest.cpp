/*
 * Tests DcmtkCStoreTask against three peers: a live PACS, the program's own DcmtkNetworkListener
 * (OwnStorageScp), and ScriptedStorageScp, a single-association SCP written on raw DCMTK calls.
 * The scripted peer can answer with any status, send a cancel first, answer a wrong message ID,
 * stay silent or stop reading. Each test connects a task over a DcmtkScuConnection and calls store
 * with an InstanceReference and an ObjectContainer. It checks the result kind, DIMSE status and
 * message, cancelReceived, the log and whether the container is left open. Failure paths before an
 * association exists, and invalid AE titles refused at connect, are covered at the end.
 */
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Dcmtk/Network/DcmtkCStoreNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkNetworkListener.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Network/ScpConnection.h"
#include "Threading/MethodController.h"

#include "PacsPeer.h"
#include "RecordingLog.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

// Fixed path to a small CT file whose SOP Instance UID is sampleSopInstanceUid; tests that load it
// depend on this file being installed.
const char *const sampleFile = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
const char *const sampleSopInstanceUid = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";
const char *const ctImageStorage = "1.2.840.10008.5.1.4.1.1.2";
const char *const mrImageStorage = "1.2.840.10008.5.1.4.1.1.4";
const char *const verification = "1.2.840.10008.1.1";
const char *const implicitLittleEndian = "1.2.840.10008.1.2";

// The reference sent with every store unless a test swaps the class; it pairs the sample UID with
// CT Image Storage, the only class the scripted peer accepts.
const InstanceReference sample(sampleSopInstanceUid, ctImageStorage);

// trace turns on the debug logging of commands and responses that the own-listener test counts.
std::shared_ptr<DcmtkScuConnection> connectionTo(const QString &host, int port, const QString &calledAeTitle,
                                                 bool trace = false)
{
    ConnectionParameters parameters;
    parameters.trace = trace;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = calledAeTitle;
    parameters.host = host;
    parameters.port = port;
    return std::make_shared<DcmtkScuConnection>(parameters);
}

// A storage SCP written against DCMTK's public API that answers one C-STORE
// the way a test asks, including what real peers do not do.
class ScriptedStorageScp
{
public:
    // The defaults give a plain success response with no extra behaviour; each test case sets at
    // most one field.
    struct Script
    {
        Uint16 status = STATUS_Success;
        bool cancelFirst = false;
        // Answers for another request than the one received.
        bool wrongMessageId = false;
        // Sends no response; waits for the requestor to go away.
        bool silent = false;
        // Reads nothing after the association was set up, until let go.
        bool stall = false;
    };

    // The network is opened as acceptor on a free port with a 30 s timeout before the thread
    // starts; the lambda copies script, so serve reads that copy rather than the caller's object.
    explicit ScriptedStorageScp(const Script &script)
        : port(TestSupport::freeTcpPort())
    {
        EXPECT_TRUE(ASC_initializeNetwork(NET_ACCEPTOR, port, 30, &m_network).good());
        m_thread = std::thread([this, script]() { serve(script); });
    }

    // Joins before dropping the network, so serve never uses a dropped network; this relies on
    // serve ending through a release, an error or its 20 s timeouts.
    ~ScriptedStorageScp()
    {
        m_thread.join();
        if (m_network)
            ASC_dropNetwork(&m_network);
    }

    const quint16 port;
    // Set only after the whole dataset has been read; the stop test waits on it. letGo is what
    // ends a stall.
    std::atomic<bool> requestReceived{false};
    std::atomic<bool> letGo{false};

private:
    // Serves exactly one association and handles C-STORE requests on it until release, error,
    // another command or a silent script.
    void serve(const Script &script)
    {
        T_ASC_Association *association = nullptr;
        if (ASC_receiveAssociation(m_network, &association, 16384, nullptr, nullptr, OFFalse, DUL_NOBLOCK, 20).bad()) {
            ADD_FAILURE() << "no association arrived";
            if (association)
                ASC_destroyAssociation(&association);
            return;
        }
        // Only CT Image Storage with implicit or explicit little endian is accepted; every other
        // proposed context stays unaccepted.
        const char *syntaxes[] = {UID_LittleEndianImplicitTransferSyntax, UID_LittleEndianExplicitTransferSyntax};
        const char *classes[] = {ctImageStorage};
        ASC_acceptContextsWithPreferredTransferSyntaxes(association->params, classes, 1, syntaxes, 2);
        ASC_acknowledgeAssociation(association);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A stall neither reads nor answers until letGo or 20 s have passed; the loop then breaks
        // at once and the association is dropped unread.
        while (script.stall && !letGo && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (;;) {
            if (script.stall)
                break;
            T_ASC_PresentationContextID contextId = 0;
            T_DIMSE_Message message;
            OFCondition condition =
                DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 20, &contextId, &message, nullptr);
            // A release request is acknowledged and ends serving; this is the normal end after the
            // task is destroyed.
            if (condition == DUL_PEERREQUESTEDRELEASE) {
                ASC_acknowledgeRelease(association);
                break;
            }
            if (condition.bad() || message.CommandField != DIMSE_C_STORE_RQ)
                break;
            // The dataset is read in full and discarded; only the command fields are needed to
            // build the answer.
            DcmDataset *dataset = nullptr;
            condition = DIMSE_receiveDataSetInMemory(association, DIMSE_NONBLOCKING, 20, &contextId, &dataset,
                                                     nullptr, nullptr);
            delete dataset;
            requestReceived = true;
            // A silent script leaves without answering, and the association is then dropped.
            if (condition.bad() || script.silent)
                break;
            T_DIMSE_C_StoreRQ &request = message.msg.CStoreRQ;
            // The cancel carries the request's own message ID and goes out before the response, so
            // the task sees it while waiting.
            if (script.cancelFirst)
                DIMSE_sendCancelRequest(association, contextId, request.MessageID);
            // Built by hand: DCMTK's response helper fixes the message ID.
            T_DIMSE_Message response;
            // Zeroing leaves every field and option not set below empty, so only what is set here
            // is sent.
            std::memset(static_cast<void *>(&response), 0, sizeof(response));
            response.CommandField = DIMSE_C_STORE_RSP;
            T_DIMSE_C_StoreRSP &storeResponse = response.msg.CStoreRSP;
            // With wrongMessageId, the answer names the next ID; request 1 is answered as 2.
            storeResponse.MessageIDBeingRespondedTo = request.MessageID + (script.wrongMessageId ? 1 : 0);
            storeResponse.DimseStatus = script.status;
            storeResponse.DataSetType = DIMSE_DATASET_NULL;
            std::strcpy(storeResponse.AffectedSOPClassUID, request.AffectedSOPClassUID);
            std::strcpy(storeResponse.AffectedSOPInstanceUID, request.AffectedSOPInstanceUID);
            // Marks both affected UIDs as present so that they are encoded in the response.
            storeResponse.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
            DIMSE_sendMessageUsingMemoryData(association, contextId, &response, nullptr, nullptr, nullptr, nullptr);
        }
        ASC_dropSCPAssociation(association, 20);
        ASC_destroyAssociation(&association);
    }

    T_ASC_Network *m_network = nullptr;
    std::thread m_thread;
};

// The program's own listener as the peer, storing what it receives under a
// folder, or refusing to say where when told to.
class OwnStorageScp
{
public:
    explicit OwnStorageScp(bool withPath = true)
        : port(TestSupport::freeTcpPort())
        , listener(port, false, [this, withPath](std::unique_ptr<ScpConnection> &&connection) {
            connection->acceptAbstractSyntax(verification);
            connection->acceptStorageContexts();
            connection->refuseRemainingContexts();
            // The first store callback names the target file as folder/SOP Instance UID. With
            // withPath false it returns an empty path, which the failure test expects to become
            // status 0xA700. The other two callbacks accept everything.
            const QString folderPath = folder.path();
            connection->setStoreCallbacks(
                [folderPath, withPath](const InstanceReference &reference) {
                    return withPath ? folderPath + "/" + reference.sopInstanceUid : QString();
                },
                [](const QString &, const InstanceReference &, std::unique_ptr<ObjectContainer> &&) { return true; },
                [](const InstanceReference &, const QString &, const QString &) { return true; });
            // Shared so that both the list and the processing thread hold the connection. The
            // mutex guards both vectors, because this callback runs on the listener's side while
            // the destructor also reads them.
            std::shared_ptr<ScpConnection> shared(std::move(connection));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(shared);
            m_threads.emplace_back([shared]() { shared->processCommands(); });
        })
    {
        EXPECT_TRUE(listener.startListening());
    }

    ~OwnStorageScp()
    {
        // Listening stops first so that no connection is added while the existing ones are stopped
        // and their threads joined.
        listener.stopListening();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &connection : m_connections)
            connection->stop();
        for (std::thread &thread : m_threads)
            thread.join();
    }

    QTemporaryDir folder;
    const quint16 port;
    DcmtkNetworkListener listener;

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<ScpConnection>> m_connections;
    std::vector<std::thread> m_threads;
};

// A container that is no DCMTK container; it counts its opens.
class ForeignContainer : public ObjectContainer
{
public:
    int64_t size() const override { return 0; }
    std::unique_ptr<ObjectContainer> clone() const override { return std::make_unique<ForeignContainer>(); }
    std::shared_ptr<DicomTagReader> tagReader(const QString &) const override { return nullptr; }
    std::shared_ptr<DicomTagReader> metaHeaderTagReader(const QString &) const override { return nullptr; }
    std::shared_ptr<DicomImageReader> imageReader() const override { return nullptr; }
    std::shared_ptr<DicomSegmentationReader> segmentationReader() const override { return nullptr; }
    std::shared_ptr<PdfReader> pdfReader() const override { return nullptr; }
    std::shared_ptr<WaveformReader> waveformReader() const override { return nullptr; }
    bool writeTo(QIODevice *) const override { return false; }
    QString name() const override { return "foreign"; }

    std::atomic<int> opens{0};

protected:
    bool openImplementation(int) override
    {
        ++opens;
        return true;
    }
    void closeImplementation() override {}
};

} // namespace

TEST(DcmtkCStoreTask, StoresCtSmallOnThePacs)
{
    VISTREL_REQUIRE_PACS(pacs);
    // Proposes only CT Image Storage with implicit little endian; a plain success is expected with
    // dimseStatus -1 and no cancel.
    DcmtkCStoreTask task(connectionTo(pacs.host, pacs.dicomPort, pacs.aeTitle), {ctImageStorage},
                         implicitLittleEndian);
    const NetworkResult connected = task.connect(nullptr);
    ASSERT_EQ(connected.kind, NetworkResult::Success) << connected.message.toStdString();
    DcmtkObjectFile file(sampleFile);
    const NetworkResult stored = task.store(sample, &file, nullptr);
    EXPECT_EQ(stored.kind, NetworkResult::Success) << stored.message.toStdString();
    EXPECT_EQ(stored.dimseStatus, -1);
    EXPECT_FALSE(task.cancelReceived());
}

TEST(DcmtkCStoreTask, StoresOnTheProgramsOwnListenerAndLeavesTheContainerAsItFoundIt)
{
    TestSupport::LogRecorder log;
    OwnStorageScp scp;
    // Two classes and a different transfer syntax are proposed. trace is on, so commands and
    // responses reach the debug log checked below.
    DcmtkCStoreTask task(connectionTo("127.0.0.1", scp.port, "TESSAL", true), {ctImageStorage, mrImageStorage},
                         "1.2.840.10008.1.2.1");
    ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);

    DcmtkObjectFile file(sampleFile);
    NetworkResult stored = task.store(sample, &file, nullptr);
    EXPECT_EQ(stored.kind, NetworkResult::Success) << stored.message.toStdString();
    EXPECT_EQ(stored.dimseStatus, -1);
    // store opened the closed file itself and closes it again afterwards.
    EXPECT_FALSE(file.isOpen());

    // A container its owner opened stays open for the owner.
    ASSERT_TRUE(file.open(0));
    stored = task.store(sample, &file, nullptr);
    EXPECT_EQ(stored.kind, NetworkResult::Success) << stored.message.toStdString();
    EXPECT_TRUE(file.isOpen());
    file.close();
    EXPECT_FALSE(file.isOpen());

    // Traced: both messages are in the debug log.
    int requests = 0;
    int responses = 0;
    for (const QString &line : log.messages(Log::Debug)) {
        // Each bool adds 0 or 1; both stores must have logged a request naming the sample UID and
        // a response.
        requests += line.startsWith("Sending C-STORE command:\n") && line.contains(sampleSopInstanceUid);
        responses += line.startsWith("C-STORE response:\n");
    }
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(responses, 2);

    DcmFileFormat received;
    // The listener wrote the object under folder/UID, and its SOP Instance UID must survive the
    // transfer.
    ASSERT_TRUE(received.loadFile(QFile::encodeName(scp.folder.filePath(sampleSopInstanceUid)).constData()).good());
    OFString uid;
    received.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid);
    EXPECT_STREQ(uid.c_str(), sampleSopInstanceUid);
}

TEST(DcmtkCStoreTask, ClassTheAssociationDidNotAcceptIsRefusedBeforeSending)
{
    OwnStorageScp scp;
    MethodController controller;
    // Only CT Image Storage is proposed, so an MR reference has no accepted context.
    DcmtkCStoreTask task(connectionTo("127.0.0.1", scp.port, "TESSAL"), {ctImageStorage}, implicitLittleEndian);
    ASSERT_EQ(task.connect(&controller).kind, NetworkResult::Success);
    DcmtkObjectFile file(sampleFile);
    const NetworkResult refused = task.store(InstanceReference(sampleSopInstanceUid, mrImageStorage), &file,
                                             &controller);
    EXPECT_EQ(refused.kind, NetworkResult::NoAcceptablePresentationContext);
    const QString expected = "No accepted pressentation context found for abstract syntax "
                             "\"1.2.840.10008.5.1.4.1.1.4\" using transfer syntax \"1.2.840.10008.1.2\"";
    EXPECT_EQ(refused.message, expected);
    EXPECT_EQ(controller.lastMessage(), expected);
    // The refusal comes before the file is opened, and the message names both the abstract and the
    // transfer syntax.
    EXPECT_FALSE(file.isOpen());

    // The association is still good for the classes it accepted.
    EXPECT_EQ(task.store(sample, &file, nullptr).kind, NetworkResult::Success);
}

TEST(DcmtkCStoreTask, FailureStatusOfTheProgramsOwnListenerIsReported)
{
    TestSupport::LogRecorder log;
    // Without a storage path the own listener answers 0xA700. The result carries the status but no
    // message; the error goes to the log in lowercase hex.
    OwnStorageScp scp(false);
    DcmtkCStoreTask task(connectionTo("127.0.0.1", scp.port, "TESSAL"), {ctImageStorage}, implicitLittleEndian);
    ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
    DcmtkObjectFile file(sampleFile);
    const NetworkResult stored = task.store(sample, &file, nullptr);
    EXPECT_EQ(stored.kind, NetworkResult::CStoreFailureStatus);
    EXPECT_EQ(stored.dimseStatus, 0xA700);
    EXPECT_TRUE(stored.message.isEmpty());
    EXPECT_TRUE(log.contains(Log::Error, "C-STORE: failed, DIMSE status: 0xa700"));
}

TEST(DcmtkCStoreTask, ResponsesOfThePeerBecomeResults)
{
    struct Case
    {
        const char *name;
        ScriptedStorageScp::Script script;
        int kind;
        int dimseStatus;
        bool cancelReceived;
        const char *logged;
    };
    ScriptedStorageScp::Script warning;
    warning.status = 0xB000;
    ScriptedStorageScp::Script elementsDiscarded;
    elementsDiscarded.status = 0xB006;
    ScriptedStorageScp::Script failure;
    failure.status = 0xC000;
    ScriptedStorageScp::Script cancel;
    cancel.cancelFirst = true;
    ScriptedStorageScp::Script wrongId;
    wrongId.wrongMessageId = true;
    // Warnings (0xB000, 0xB006) remain Success but keep their status and log a warning; 0xC000
    // becomes CStoreFailureStatus. A cancel before the response still ends in Success and sets
    // cancelReceived. A wrongly numbered response is a Failure whose message starts with the
    // send/receive prefix.
    const Case cases[] = {
        {"success", {}, NetworkResult::Success, -1, false, nullptr},
        {"warning: coercion", warning, NetworkResult::Success, 0xB000, false,
         "C-STORE: stored with warning, DIMSE status: 0xb000"},
        {"warning: elements discarded", elementsDiscarded, NetworkResult::Success, 0xB006, false,
         "C-STORE: stored with warning, DIMSE status: 0xb006"},
        {"failure", failure, NetworkResult::CStoreFailureStatus, 0xC000, false,
         "C-STORE: failed, DIMSE status: 0xc000"},
        {"cancel before the response", cancel, NetworkResult::Success, -1, true, nullptr},
        {"response to another request", wrongId, NetworkResult::Failure, -1, false, nullptr},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        TestSupport::LogRecorder log;
        ScriptedStorageScp scp(test.script);
        DcmtkCStoreTask task(connectionTo("127.0.0.1", scp.port, "SCRIPTED"), {ctImageStorage}, implicitLittleEndian);
        ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
        DcmtkObjectFile file(sampleFile);
        const NetworkResult stored = task.store(sample, &file, nullptr);
        EXPECT_EQ(stored.kind, test.kind) << stored.message.toStdString();
        EXPECT_EQ(stored.dimseStatus, test.dimseStatus);
        EXPECT_EQ(task.cancelReceived(), test.cancelReceived);
        if (test.kind == NetworkResult::Failure) {
            EXPECT_TRUE(stored.message.startsWith("Failed to send C-STORE SCU request or receive response: "))
                << stored.message.toStdString();
        } else {
            EXPECT_TRUE(stored.message.isEmpty());
        }
        if (test.logged) {
            EXPECT_TRUE(log.contains(test.logged)) << log.messages().join('\n').toStdString();
        }
    }
}

TEST(DcmtkCStoreTask, StopWhileWaitingForTheResponseEndsTheStore)
{
    ScriptedStorageScp::Script silent;
    silent.silent = true;
    // The silent peer reads the request and never answers, so store waits until stopped.
    ScriptedStorageScp scp(silent);
    MethodController controller;
    auto task = std::make_unique<DcmtkCStoreTask>(connectionTo("127.0.0.1", scp.port, "SCRIPTED"),
                                                  QStringList{ctImageStorage}, implicitLittleEndian);
    ASSERT_EQ(task->connect(&controller).kind, NetworkResult::Success);
    std::thread stopper([&]() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Stops only once the request has fully arrived, or after 20 s, so the stop hits the wait
        // for the response rather than the send.
        while (!scp.requestReceived && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        controller.stopMethod();
    });
    DcmtkObjectFile file(sampleFile);
    const NetworkResult stored = task->store(sample, &file, &controller);
    stopper.join();
    EXPECT_EQ(stored.kind, NetworkResult::Stopped);
    EXPECT_TRUE(stored.message.isEmpty());
    EXPECT_TRUE(controller.messages().isEmpty());
    // The response is still owed: the association takes no further store.
    MethodController again;
    // An answer is still owed on the association, so the task refuses a further store with the
    // invalid-state message.
    const NetworkResult second = task->store(sample, &file, &again);
    EXPECT_EQ(second.kind, NetworkResult::Failure);
    EXPECT_EQ(second.message.toStdString(), "Internal error: invalid task state.");
    task.reset(); // drops the association, which ends the scripted peer
}

TEST(DcmtkCStoreTask, StopEndsASendToAPeerThatStoppedReading)
{
    ScriptedStorageScp::Script stall;
    stall.stall = true;
    ScriptedStorageScp scp(stall);
    MethodController controller;
    auto task = std::make_unique<DcmtkCStoreTask>(connectionTo("127.0.0.1", scp.port, "SCRIPTED"),
                                                  QStringList{ctImageStorage}, implicitLittleEndian);
    ASSERT_EQ(task->connect(&controller).kind, NetworkResult::Success);

    // Far more than the socket buffers of both ends hold.
    auto object = std::make_shared<DcmFileFormat>();
    ASSERT_TRUE(object->loadFile(sampleFile).good());
    std::vector<Uint16> pixels(32 * 1024 * 1024);
    ASSERT_TRUE(object->getDataset()->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size()).good());
    DcmtkFileFormatContainer container(object);

    std::thread stopper([&controller]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        controller.stopMethod();
    });
    const NetworkResult stored = task->store(sample, &container, &controller);
    stopper.join();
    // Set after store returns so that the peer thread leaves its stall and can be joined in the
    // destructor.
    scp.letGo = true;
    EXPECT_EQ(stored.kind, NetworkResult::Stopped) << stored.message.toStdString();
    // The half-sent association is dropped, not released.
    task.reset();
}

TEST(DcmtkCStoreTask, RefusesWhatItCannotSend)
{
    OwnStorageScp scp;
    // No connect is called, so every store here runs before any association exists.
    DcmtkCStoreTask task(connectionTo("127.0.0.1", scp.port, "TESSAL"), {ctImageStorage}, implicitLittleEndian);

    // Before any association: the container is not opened for nothing.
    ForeignContainer foreign;
    // The container type is checked first: a foreign container fails without being opened.
    NetworkResult result = task.store(sample, &foreign, nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_EQ(result.message, "Internal error: invalid dicom object container type");
    EXPECT_EQ(foreign.opens, 0);

    // A file that does not exist fails with the open message.
    DcmtkObjectFile missing(scp.folder.filePath("missing.dcm"));
    result = task.store(sample, &missing, nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_TRUE(result.message.startsWith("Unable to open dicom object container: ")) << result.message.toStdString();

    DcmtkObjectFile file(sampleFile);
    // A valid file reaches the task-state check and is refused; it is left closed afterwards.
    result = task.store(sample, &file, nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_EQ(result.message, "Internal error: invalid task state.");
    EXPECT_FALSE(file.isOpen());
}

TEST(DcmtkCStoreTask, AeTitlesOutsideTheRepertoireAreNotSent)
{
    OwnStorageScp scp;
    // Backslash, 17 characters, all blanks and non-ASCII: each called AE title makes connect fail
    // with a message starting "invalid AE title".
    for (const QString &title : {QString("BACK\\SLASH"), QString("SEVENTEEN_LETTERS"), QString("   "),
                                 QString::fromUtf8("ÄRZTE")}) {
        SCOPED_TRACE(title.toStdString());
        DcmtkCStoreTask task(connectionTo("127.0.0.1", scp.port, title), {ctImageStorage}, implicitLittleEndian);
        const NetworkResult result = task.connect(nullptr);
        EXPECT_EQ(result.kind, NetworkResult::Failure);
        EXPECT_TRUE(result.message.startsWith("invalid AE title")) << result.message.toStdString();
    }
}

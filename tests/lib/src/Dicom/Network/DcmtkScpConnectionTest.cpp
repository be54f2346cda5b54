/*
 * Exercises the program's DICOM acceptor connection against real peers: the DCMTK command-line
 * tools run through DicomPeerProcess, hand-built DCMTK requestors, and the program's own SCU
 * connection. Each test builds a ScpHarness, whose constructor opens a listening network on a free
 * port. start() then runs a thread that waits for one association, hands it to a setup lambda that
 * accepts or refuses contexts and installs Callbacks, and runs the command loop. The test drives
 * the peer side, joins the thread, and checks the loop's result, the callback counters and texts,
 * the log lines and any written file.
 */
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTcpConnection.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTransportLayer.h"
#include "Dicom/Dcmtk/Network/DcmtkScpConnection.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/ObjectContainer.h"

#include "DcmnetLogCapture.h"
#include "DicomPeerProcess.h"
#include "RecordingLog.h"
#include "TestSupport.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

// Every store test sends this object; the store callback in Callbacks expects its SOP Instance UID
// to equal sampleSopInstanceUid.
const char *const sampleFile = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
const char *const sampleSopInstanceUid = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";
// acceptStorage accepts verification and every requestor here proposes it; studyRootFind is only
// accepted by the find test.
const char *const verification = "1.2.840.10008.1.1";
const char *const studyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";

// The program's SCP side on a port of its own: receives one association on
// a thread, lets the test decide on it and runs the command loop.
class ScpHarness
{
public:
    using Setup = std::function<bool(DcmtkScpConnection &)>; // false: do not run the loop

    ScpHarness()
    {
        // The tools and the requestors all connect to this port on 127.0.0.1.
        port = TestSupport::freeTcpPort();
        // The 30 passed to DCMTK is the network timeout; a failure is only an EXPECT, so the test
        // goes on.
        OFCondition result = ASC_initializeNetwork(NET_ACCEPTOR, port, 30, &m_network);
        EXPECT_TRUE(result.good()) << result.text();
        // As the listener does, so that waits for commands are on the socket.
        result = DcmtkOverride::ControlledTransportLayer::install(m_network);
        EXPECT_TRUE(result.good()) << result.text();
    }

    // Joining comes first because the thread still passes m_network to receive; dropping the
    // network before the join would free it under the thread.
    ~ScpHarness()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_network)
            ASC_dropNetwork(&m_network);
    }

    void start(Setup setup)
    {
        // The thread uses this and a copy of setup, so the harness must outlive it, which the
        // destructor's join ensures.
        m_thread = std::thread([this, setup]() {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            std::unique_ptr<DcmtkScpConnection> connection;
            // receive is polled and retried for as long as it returns null, for up to 20 seconds.
            while (!connection && std::chrono::steady_clock::now() < deadline)
                connection = DcmtkScpConnection::receive(m_network, 0, 1);
            // When no association arrived, neither received nor finished is set, so a test waiting
            // on finished runs out its own deadline.
            if (!connection)
                return;
            received = true;
            // A setup that returns false, as the rejecting tests do, skips the loop: result stays
            // false and m_running is never set, so stopWhenRunning would return false.
            if (setup(*connection)) {
                {
                    // m_running is published and later cleared under m_mutex, and cleared before
                    // connection is destroyed at the end of the lambda, so stopWhenRunning never
                    // calls stop() on a freed object.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_running = connection.get();
                }
                // processCommands blocks until release, abort, error or stop; its value is what
                // the tests read as result.
                result = connection->processCommands();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_running = nullptr;
            }
            // Set whether or not the loop ran, so a test can see that the thread ended without
            // joining it.
            finished = true;
        });
    }

    // Waits (bounded) until the command loop runs, then stops it.
    bool stopWhenRunning()
    {
        // Checks every 20 ms for up to 20 seconds and returns false if the loop never started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_running) {
                    // stop() runs with the lock held, which keeps the thread from clearing
                    // m_running and destroying the connection in the meantime.
                    m_running->stop();
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Tests join explicitly so they can read result and the callback fields, which the SCP thread
    // writes, only after it ended.
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    // Filled in by the constructor from TestSupport::freeTcpPort.
    quint16 port = 0;
    // Set once an association arrived, before setup runs.
    std::atomic<bool> received{false};
    std::atomic<bool> finished{false};
    // The return of processCommands; stays false when the loop did not run.
    std::atomic<bool> result{false};

private:
    T_ASC_Network *m_network = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    // Non-null only while processCommands runs; guarded by m_mutex.
    DcmtkScpConnection *m_running = nullptr;
};

// What the storage side would do: verification and storage only.
bool acceptStorage(DcmtkScpConnection &connection)
{
    // The specific accepts come first, so that refuseRemainingContexts only refuses the contexts
    // they left open.
    connection.acceptAbstractSyntax(verification);
    connection.acceptStorageContexts();
    connection.refuseRemainingContexts();
    // True lets the harness run the command loop.
    return true;
}

QStringList clientArguments(quint16 port)
{
    // -aet sets the calling title and -aec the called title, then host and port; callers append
    // their own options and files.
    return {"-aet", "PEERSCU", "-aec", "TESSAL", "127.0.0.1", QString::number(port)};
}

// Collects what the SCP thread reports through the connection's callbacks; counters are atomic and
// the two texts are written under mutex, and tests read them after joining.
struct Callbacks
{
    std::atomic<int> received{0};
    std::atomic<int> failed{0};
    std::atomic<int> released{0};
    std::mutex mutex;
    QString failureText;
    QString errorText;

    void install(DcmtkScpConnection &connection, const QString &path)
    {
        // Every instance gets the same path; the tests that store nothing pass an empty QString.
        install(connection, [path](const InstanceReference &) { return path; });
    }

    void install(DcmtkScpConnection &connection, ScpConnection::PathCallback pathCallback)
    {
        // The first callback names the file for an instance, the second receives the stored
        // object, the third receives a store failure with its text.
        connection.setStoreCallbacks(
            std::move(pathCallback),
            [this](const QString &, const InstanceReference &reference, std::unique_ptr<ObjectContainer> &&file) {
                // The only object any test stores is the sample, so any other UID means the wrong
                // instance reached the callback.
                EXPECT_EQ(reference.sopInstanceUid.toStdString(), sampleSopInstanceUid);
                EXPECT_TRUE(file != nullptr);
                ++received;
                return true;
            },
            [this](const InstanceReference &, const QString &, const QString &text) {
                std::lock_guard<std::mutex> lock(mutex);
                failureText = text;
                ++failed;
                return true;
            });
        // Counts normal releases; a loop that ends by abort or stop leaves this at zero.
        connection.setReleasedCallback([this]() {
            ++released;
            return true;
        });
        // Keeps only the last error text; tests compare it in full or expect it empty.
        connection.setErrorCallback([this](const QString &text) {
            std::lock_guard<std::mutex> lock(mutex);
            errorText = text;
        });
    }
};

} // namespace

// echoscu proposes verification; the setup checks that the AE titles arrive as clientArguments
// sent them and that the connection got a positive number.
TEST(DcmtkScpConnection, EchoscuGetsItsEchoAnsweredAndReleases)
{
    DcmnetLogCapture dcmnet;
    ScpHarness scp;
    Callbacks callbacks;
    scp.start([&callbacks](DcmtkScpConnection &connection) {
        EXPECT_EQ(connection.callingAeTitle().toStdString(), "PEERSCU");
        EXPECT_EQ(connection.calledAeTitle().toStdString(), "TESSAL");
        EXPECT_GT(connection.connectionNumber(), 0);
        acceptStorage(connection);
        callbacks.install(connection, QString());
        return true;
    });
    DicomPeerProcess echoscu;
    // runClient waits for the tool to exit, so by the join the peer has released.
    ASSERT_TRUE(echoscu.runClient("echoscu", clientArguments(scp.port))) << echoscu.output().toStdString();
    EXPECT_EQ(echoscu.exitCode(), 0) << echoscu.output().toStdString();
    // The callbacks and result are written on the SCP thread, so they are read only after this
    // join.
    scp.join();
    EXPECT_TRUE(scp.result);
    // Exactly one release means the peer's release, not an abort, ended the loop with true.
    EXPECT_EQ(callbacks.released, 1);
    // The accepted socket gets the options of the environment once, from DCMTK.
    EXPECT_EQ(dcmnet.count("checking whether environment variable TCP_NODELAY is set"), 1);
    EXPECT_EQ(dcmnet.count("checking whether environment variable TCP_BUFFER_LENGTH is set"), 1);
}

// The file is reloaded to check the meta header: the media storage UIDs must match the object, the
// source AE title must be the calling title from clientArguments, and the implementation entries
// must equal fixed values.
TEST(DcmtkScpConnection, StorescuObjectIsWrittenWithMetaHeaderAtTheCallbackPath)
{
    QTemporaryDir folder;
    // The path callback returns this one path for the single stored object.
    const QString path = folder.filePath("received");
    ScpHarness scp;
    Callbacks callbacks;
    scp.start([&](DcmtkScpConnection &connection) {
        acceptStorage(connection);
        callbacks.install(connection, path);
        return true;
    });
    DicomPeerProcess storescu;
    ASSERT_TRUE(storescu.runClient("storescu", clientArguments(scp.port) << sampleFile))
        << storescu.output().toStdString();
    EXPECT_EQ(storescu.exitCode(), 0) << storescu.output().toStdString();
    scp.join();
    EXPECT_TRUE(scp.result);
    EXPECT_EQ(callbacks.received, 1);
    EXPECT_EQ(callbacks.failed, 0);

    DcmFileFormat file;
    // The file must exist at the callback's path and load as a file with meta header.
    ASSERT_TRUE(file.loadFile(path.toLocal8Bit().constData()).good());
    DcmMetaInfo *meta = file.getMetaInfo();
    OFString value;
    const std::pair<DcmTagKey, const char *> expected[] = {
        {DCM_MediaStorageSOPInstanceUID, sampleSopInstanceUid},
        {DCM_MediaStorageSOPClassUID, "1.2.840.10008.5.1.4.1.1.2"},
        {DCM_ImplementationClassUID, "1.2.276.0.7230010.3.0.3.6.6"},
        {DCM_ImplementationVersionName, "OFFIS_DCMBP_366"},
        {DCM_SourceApplicationEntityTitle, "PEERSCU"},
    };
    for (const auto &entry : expected) {
        ASSERT_TRUE(meta->findAndGetOFString(entry.first, value).good()) << entry.first.toString();
        EXPECT_EQ(std::string(value.c_str()), entry.second);
    }
    // The data set itself must also carry the sample's instance UID.
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, value).good());
    EXPECT_EQ(std::string(value.c_str()), sampleSopInstanceUid);
}

TEST(DcmtkScpConnection, StoreFailuresAreAnsweredAndLeaveNoFile)
{
    struct Case
    {
        const char *name;
        bool emptyPath;
        const char *failure;
    };
    // An empty path and a path whose parent folder does not exist; each must fail with the given
    // text in the failure callback.
    const Case cases[] = {
        {"empty path", true, "unknown storage file storage path"},
        {"missing folder", false, "can not create file"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        // folder itself exists, but its subfolder missing does not, so creating the file there
        // fails.
        const QString path = test.emptyPath ? QString() : folder.filePath("missing/received");
        ScpHarness scp;
        Callbacks callbacks;
        scp.start([&](DcmtkScpConnection &connection) {
            acceptStorage(connection);
            callbacks.install(connection, path);
            return true;
        });
        DicomPeerProcess storescu;
        // -v makes storescu print the store response, which the check on its output below reads.
        ASSERT_TRUE(storescu.runClient("storescu", QStringList{"-v"} << clientArguments(scp.port) << sampleFile));
        scp.join();
        // The peer got its (failure) response and released normally.
        EXPECT_TRUE(scp.result);
        EXPECT_EQ(callbacks.released, 1);
        EXPECT_EQ(callbacks.received, 0);
        EXPECT_EQ(callbacks.failed, 1);
        EXPECT_TRUE(callbacks.failureText.contains(test.failure)) << callbacks.failureText.toStdString();
        EXPECT_TRUE(storescu.output().contains("Store Response (Refused: OutOfResources)")) << storescu.output().toStdString();
        // The folder must stay empty: no partial file and, for the missing folder, no folder
        // created.
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

// A hand-built requestor sends the sample under a command whose affected instance UID differs from
// the data set, which the tools do not allow.
TEST(DcmtkScpConnection, StoreRequestsWithUntrustworthyUidsAreRefused)
{
    struct Case
    {
        const char *name;
        const char *affectedInstanceUid;
        Uint16 status;
        const char *failure;
        int pathRequests;
    };
    // A UID with a path part must be refused before any path is asked for; a valid UID that does
    // not match the data set is refused after one path request. Each status is compared as given.
    const Case cases[] = {
        {"uid that is no file name", "../1.2.3", 0xC000, "invalid SOP instance or class UID", 0},
        {"data set of another instance", "1.2.3.4", 0xA900, "does not match", 1},
    };
    DcmFileFormat sample;
    ASSERT_TRUE(sample.loadFile(sampleFile).good());
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        QTemporaryDir folder;
        ScpHarness scp;
        Callbacks callbacks;
        // Counts how often the connection asks for a file path.
        std::atomic<int> pathRequests{0};
        scp.start([&](DcmtkScpConnection &connection) {
            acceptStorage(connection);
            // The lambda captures folder and pathRequests by reference; both outlive the thread
            // because the join below comes before the end of the iteration.
            callbacks.install(connection, [&](const InstanceReference &) {
                ++pathRequests;
                return folder.filePath("received");
            });
            return true;
        });

        T_ASC_Network *network = nullptr;
        ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network).good());
        T_ASC_Parameters *params = nullptr;
        ASC_createAssociationParameters(&params, 16384);
        ASC_setAPTitles(params, "PEERSCU", "TESSAL", nullptr);
        const QByteArray address = QString("127.0.0.1:%1").arg(scp.port).toLatin1();
        ASC_setPresentationAddresses(params, "", address.constData());
        const char *syntaxes[] = {"1.2.840.10008.1.2.1"};
        // Context 1 proposes the sample's SOP class with a single transfer syntax, and the store
        // below uses that context.
        ASC_addPresentationContext(params, 1, "1.2.840.10008.5.1.4.1.1.2", syntaxes, 1);
        T_ASC_Association *association = nullptr;
        ASSERT_TRUE(ASC_requestAssociation(network, params, &association).good());

        // Value-initialized so all unset fields and the UID buffers start zeroed before the strcpy
        // calls.
        T_DIMSE_C_StoreRQ request{};
        request.MessageID = 1;
        std::strcpy(request.AffectedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
        std::strcpy(request.AffectedSOPInstanceUID, test.affectedInstanceUid);
        request.DataSetType = DIMSE_DATASET_PRESENT;
        request.Priority = DIMSE_PRIORITY_LOW;
        T_DIMSE_C_StoreRSP response{};
        DcmDataset *detail = nullptr;
        // Sends the sample's data set with the crafted command and blocks for the response; detail
        // receives a status detail data set that the caller deletes.
        const OFCondition stored = DIMSE_storeUser(association, 1, &request, nullptr, sample.getDataset(), nullptr,
                                                   nullptr, DIMSE_BLOCKING, 0, &response, &detail);
        delete detail;
        // The exchange itself works; the refusal shows only in the status.
        EXPECT_TRUE(stored.good()) << stored.text();
        EXPECT_EQ(response.DimseStatus, test.status);
        // Release first, so the SCP loop sees a normal release before the join.
        ASC_releaseAssociation(association);
        ASC_destroyAssociation(&association);
        ASC_dropNetwork(&network);
        scp.join();

        EXPECT_EQ(pathRequests, test.pathRequests);
        EXPECT_EQ(callbacks.received, 0);
        EXPECT_EQ(callbacks.failed, 1);
        EXPECT_TRUE(callbacks.failureText.contains(test.failure)) << callbacks.failureText.toStdString();
        EXPECT_TRUE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

// Only the study-root find context is accepted and no find handling is installed, so the loop
// refuses the C-FIND, reports an error and aborts: result false, no release.
TEST(DcmtkScpConnection, FindRequestIsRefusedAndTheAssociationAborted)
{
    TestSupport::LogRecorder log;
    ScpHarness scp;
    std::atomic<qint64> number{0};
    Callbacks callbacks;
    scp.start([&](DcmtkScpConnection &connection) {
        // Stored from the SCP thread so the test can build the log prefix after the join.
        number = connection.connectionNumber();
        connection.acceptAbstractSyntax(studyRootFind);
        connection.refuseRemainingContexts();
        callbacks.install(connection, QString());
        return true;
    });
    DicomPeerProcess findscu;
    // -S selects the study-root model, matching the only accepted context, and -k adds the query
    // key.
    ASSERT_TRUE(findscu.runClient("findscu", clientArguments(scp.port) << "-S"
                                                                       << "-k"
                                                                       << "QueryRetrieveLevel=STUDY"));
    scp.join();
    EXPECT_FALSE(scp.result);
    EXPECT_EQ(callbacks.released, 0);
    EXPECT_EQ(callbacks.errorText.toStdString(), "DIMSE Bad command type");

    // Only log lines of this connection count, and they must be exactly these four in this order.
    const QString prefix = QString("dicom connection #%1: ").arg(number.load());
    QStringList expected;
    for (const char *line : {"waiting for new command...", "C-FIND command received", "command refused",
                             "aborting association..."})
        expected.append(prefix + line);
    QStringList lines;
    for (const QString &message : log.messages()) {
        if (message.startsWith(prefix))
            lines.append(message);
    }
    EXPECT_EQ(lines, expected);
}

// Each context proposes two transfer syntaxes: for context 1 both are supported and the first must
// win; for context 3 the first is unknown, so the second must be accepted.
TEST(DcmtkScpConnection, PeersFirstSupportedTransferSyntaxIsAccepted)
{
    ScpHarness scp;
    scp.start([](DcmtkScpConnection &connection) {
        acceptStorage(connection);
        return true;
    });
    // A requestor that proposes several transfer syntaxes per context.
    T_ASC_Network *network = nullptr;
    ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network).good());
    T_ASC_Parameters *params = nullptr;
    ASSERT_TRUE(ASC_createAssociationParameters(&params, 16384).good());
    ASC_setAPTitles(params, "PEERSCU", "TESSAL", nullptr);
    const QByteArray address = QString("127.0.0.1:%1").arg(scp.port).toLatin1();
    ASC_setPresentationAddresses(params, "", address.constData());
    const char *jpegFirst[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.1"};
    const char *unknownFirst[] = {"1.2.3.4.5", "1.2.840.10008.1.2.1"};
    ASC_addPresentationContext(params, 1, "1.2.840.10008.5.1.4.1.1.2", jpegFirst, 2);
    ASC_addPresentationContext(params, 3, "1.2.840.10008.5.1.4.1.1.4", unknownFirst, 2);
    T_ASC_Association *association = nullptr;
    const OFCondition requested = ASC_requestAssociation(network, params, &association);
    EXPECT_TRUE(requested.good()) << requested.text();
    const std::pair<T_ASC_PresentationContextID, const char *> expected[] = {{1, "1.2.840.10008.1.2.4.50"},
                                                                            {3, "1.2.840.10008.1.2.1"}};
    for (const auto &test : expected) {
        T_ASC_PresentationContext context;
        // Fails when the context was not accepted, which ends the test.
        ASSERT_TRUE(ASC_findAcceptedPresentationContext(association->params, test.first, &context).good());
        EXPECT_STREQ(context.acceptedTransferSyntax, test.second);
    }
    // Release only when the association was established; destroying and dropping happen either
    // way.
    if (requested.good())
        ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
    ASC_dropNetwork(&network);
    scp.join();
    EXPECT_TRUE(scp.result);
}

// The setup rejects and returns false, so no command loop runs and result stays false.
TEST(DcmtkScpConnection, RejectedAssociationReachesTheRequestorWithItsReason)
{
    ScpHarness scp;
    scp.start([](DcmtkScpConnection &connection) {
        connection.rejectAssociation();
        return false;
    });
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = "UNKNOWN";
    parameters.host = "127.0.0.1";
    parameters.port = scp.port;
    auto connection = std::make_shared<DcmtkScuConnection>(parameters);
    NetworkResult result;
    // The SCU side must report the rejection rather than return an association.
    auto association = connection->createAssociation("1.2.840.10008.1.2", {verification},
                                                     NetworkTask::ScuRole, nullptr, result);
    scp.join();
    EXPECT_FALSE(association);
    EXPECT_EQ(result.kind, NetworkResult::Rejected);
    // detail packs the result in bits 0 to 7, the source in bits 8 to 15 and the reason in bits 16
    // to 31, so each part is masked out after its shift.
    EXPECT_EQ(result.detail & 0xff, ASC_RESULT_REJECTEDPERMANENT);
    EXPECT_EQ((result.detail >> 8) & 0xff, ASC_SOURCE_SERVICEUSER);
    EXPECT_EQ((result.detail >> 16) & 0xffff, ASC_REASON_SU_CALLEDAETITLENOTRECOGNIZED);
}

// The program's SCU echoes on the association, then the test stops the loop while it waits for the
// next command.
TEST(DcmtkScpConnection, ProgramsOwnSidesEchoAndTheStopEndsTheWaitingLoop)
{
    TestSupport::LogRecorder log;
    ScpHarness scp;
    Callbacks callbacks;
    scp.start([&](DcmtkScpConnection &connection) {
        acceptStorage(connection);
        callbacks.install(connection, QString());
        return true;
    });
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = "TESSAL";
    parameters.host = "127.0.0.1";
    parameters.port = scp.port;
    auto connection = std::make_shared<DcmtkScuConnection>(parameters);
    NetworkResult result;
    auto association = connection->createAssociation("1.2.840.10008.1.2", {verification},
                                                     NetworkTask::ScuRole, nullptr, result);
    ASSERT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    // Starts at a value that is not success, so a call that leaves it unwritten cannot pass.
    DIC_US status = 0xffff;
    DcmDataset *detail = nullptr;
    EXPECT_TRUE(DIMSE_echoUser(association->association(), 1, DIMSE_BLOCKING, 0, &status, &detail).good());
    delete detail;
    EXPECT_EQ(status, STATUS_Success);

    ASSERT_TRUE(scp.stopWhenRunning());
    // The stopped side sends nothing; it waits for the peer to close.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Scans the whole log each time; the loop below polls it every 20 ms for up to 10 seconds.
    auto canceled = [&log]() {
        for (const QString &line : log.messages()) {
            if (line.endsWith("command processing canceled"))
                return true;
        }
        return false;
    };
    while (!canceled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(canceled());
    // Dropping the SCU side closes the connection the stopped side waits on, so the join returns.
    association.reset();
    connection.reset();
    scp.join();
    // A stopped loop reports false without calling the release or error callbacks.
    EXPECT_FALSE(scp.result);
    EXPECT_EQ(callbacks.released, 0);
    EXPECT_TRUE(callbacks.errorText.isEmpty());
}

// The SCU proposes only a transfer syntax the acceptor does not support, so accepting context 0
// fails and the association has no usable context.
TEST(DcmtkScpConnection, UnsupportedTransferSyntaxIsRefusedWithItsReason)
{
    ScpHarness scp;
    std::atomic<bool> refused{false};
    scp.start([&](DcmtkScpConnection &connection) {
        EXPECT_FALSE(connection.acceptPresentationContext(0));
        // Recorded on the SCP thread and read only after the join.
        refused = connection.refused().contains(0);
        connection.refuseRemainingContexts();
        return true;
    });
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = "TESSAL";
    parameters.host = "127.0.0.1";
    parameters.port = scp.port;
    auto connection = std::make_shared<DcmtkScuConnection>(parameters);
    NetworkResult result;
    auto association = connection->createAssociation("1.2.3.4.5", {verification},
                                                     NetworkTask::ScuRole, nullptr, result);
    EXPECT_EQ(result.kind, NetworkResult::NoAcceptablePresentationContext);
    association.reset();
    connection.reset();
    scp.join();
    EXPECT_TRUE(refused);
}

// The peer releases but keeps its TCP connection open, so the acceptor's wait for the peer to
// close can only end through stop.
TEST(DcmtkScpConnection, StopEndsTheWaitForAPeerThatKeepsItsConnectionAfterRelease)
{
    TestSupport::LogRecorder log;
    ScpHarness scp;
    Callbacks callbacks;
    scp.start([&](DcmtkScpConnection &connection) {
        acceptStorage(connection);
        callbacks.install(connection, QString());
        return true;
    });

    T_ASC_Network *network = nullptr;
    ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network).good());
    // Its connections show their socket.
    ASSERT_TRUE(DcmtkOverride::ControlledTransportLayer::install(network).good());
    T_ASC_Parameters *params = nullptr;
    ASSERT_TRUE(ASC_createAssociationParameters(&params, 16384).good());
    ASC_setAPTitles(params, "PEERSCU", "TESSAL", nullptr);
    const QByteArray address = QString("127.0.0.1:%1").arg(scp.port).toLatin1();
    ASC_setPresentationAddresses(params, "", address.constData());
    // One context with a single transfer syntax for verification.
    const char *syntaxes[] = {"1.2.840.10008.1.2"};
    ASC_addPresentationContext(params, 1, verification, syntaxes, 1);
    T_ASC_Association *association = nullptr;
    ASSERT_TRUE(ASC_requestAssociation(network, params, &association).good());
    // A second descriptor keeps the connection open after DCMTK closed its own.
    auto *transport =
        dynamic_cast<DcmtkOverride::ControlledTcpConnection *>(DUL_getTransportConnection(association->DULassociation));
    ASSERT_NE(transport, nullptr);
    // The duplicate descriptor stays open until the close below, after the check on finished.
    const int keptOpen = ::dup(transport->socket());
    ASSERT_GE(keptOpen, 0);
    EXPECT_TRUE(ASC_releaseAssociation(association).good());
    ASC_destroyAssociation(&association);
    ASC_dropNetwork(&network);

    // The released side now waits for the peer to close; the stop ends that.
    const QString closing = "closing connection...";
    auto released = [&log, &closing]() {
        for (const QString &line : log.messages()) {
            if (line.endsWith(closing))
                return true;
        }
        return false;
    };
    // Even when the closing line never shows within 10 seconds, the stop is still tried.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!released() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(scp.stopWhenRunning());
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!scp.finished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Read before closing the duplicate, so a finished thread can only be due to the stop, not to
    // the peer closing.
    const bool endedWhilePeerHeldOn = scp.finished;
    ::close(keptOpen);
    scp.join();
    EXPECT_TRUE(endedWhilePeerHeldOn);
    // The release came before the stop, so the loop still reports true and one release.
    EXPECT_TRUE(scp.result);
    EXPECT_EQ(callbacks.released, 1);
}

// Titles with inner spaces are read as sent; titles with a backslash, a tab or a byte outside
// ASCII read as empty.
TEST(DcmtkScpConnection, PeerAeTitlesOutsideTheRepertoireReadAsNone)
{
    const std::pair<const char *, const char *> cases[] = {
        {"PEERSCU", "PEERSCU"},
        {"PEER SCU", "PEER SCU"},
        {"PEER\\SCU", ""},
        {"PEER\tSCU", ""},
        {"\xC4RZTE", ""},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.first);
        ScpHarness scp;
        std::mutex mutex;
        QString calling;
        // calling is written on the SCP thread under mutex and read under it after the join.
        scp.start([&](DcmtkScpConnection &connection) {
            std::lock_guard<std::mutex> lock(mutex);
            calling = connection.callingAeTitle();
            connection.rejectAssociation();
            return false;
        });
        T_ASC_Network *network = nullptr;
        ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network).good());
        T_ASC_Parameters *params = nullptr;
        ASSERT_TRUE(ASC_createAssociationParameters(&params, 16384).good());
        ASC_setAPTitles(params, test.first, "TESSAL", nullptr);
        const QByteArray address = QString("127.0.0.1:%1").arg(scp.port).toLatin1();
        ASC_setPresentationAddresses(params, "", address.constData());
        const char *syntaxes[] = {"1.2.840.10008.1.2"};
        ASC_addPresentationContext(params, 1, verification, syntaxes, 1);
        T_ASC_Association *association = nullptr;
        // The setup always rejects, so the request must fail with exactly this condition.
        EXPECT_TRUE(ASC_requestAssociation(network, params, &association) == DUL_ASSOCIATIONREJECTED);
        ASC_destroyAssociation(&association);
        ASC_dropNetwork(&network);
        scp.join();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(calling.toStdString(), test.second);
    }
}

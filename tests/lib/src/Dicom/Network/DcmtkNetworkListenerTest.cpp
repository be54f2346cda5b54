/*
 * Tests DcmtkNetworkListener by driving it with external DICOM client processes and, in one case,
 * a DCMTK requestor built by hand. Each test builds a Receiver, whose accept callback filters
 * peers by AE titles and address, sets up presentation contexts and store callbacks, and runs the
 * connection's command loop on a thread of its own. Tests start the listener and run the clients.
 * They then poll the atomic counters that the callbacks and loops bump, and check those counts,
 * the log lines and the files written into the temporary folder. The Receiver destructor stops the
 * listener first, then every connection, and only then joins the loop threads.
 */
#include "Dicom/Dcmtk/Network/DcmtkNetworkListener.h"
#include "Dicom/Dcmtk/Network/DcmtkScpConnection.h"
#include "Dicom/ObjectContainer.h"

#include "DicomPeerProcess.h"
#include "RecordingLog.h"
#include "TestSupport.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

const char *const sampleFile = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
const char *const sampleSopInstanceUid = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";
const char *const verification = "1.2.840.10008.1.1";
const char *const ctImageStorage = "1.2.840.10008.5.1.4.1.1.2";
const char *const studyRootFind = "1.2.840.10008.5.1.4.1.2.2.1";
const char *const implicitLittleEndian = "1.2.840.10008.1.2";
const char *const knownCallingAeTitle = "PEERSCU";
const char *const ownAeTitle = "TESSAL";

// A listener with the receiving side the storage subsystem builds on it:
// known peers only, Verification and storage contexts, received objects
// written under a folder, each command loop on a thread of its own.
class Receiver
{
public:
    // Members are built in declaration order, so port and folder exist before the listener can
    // call accept. The lambda may run on a listener thread while the test thread reads the
    // counters, which is why that shared state is atomic or guarded by m_mutex.
    explicit Receiver(quint16 port = TestSupport::freeTcpPort())
        : port(port)
        , listener(port, false, [this](std::unique_ptr<ScpConnection> &&connection) { accept(std::move(connection)); })
    {
    }

    ~Receiver()
    {
        // Stopping the listener first means accept can no longer add to m_connections or m_threads
        // while they are walked below.
        listener.stopListening();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The lock is held while stopping because a late accept may still be pushing a
            // connection.
            for (const std::shared_ptr<ScpConnection> &connection : m_connections)
                connection->stop();
        }
        // Joining happens outside the lock: a loop whose store callback waits on m_mutex could
        // otherwise never finish, and join would hang.
        for (std::thread &thread : m_threads)
            thread.join();
    }

    // Waits (bounded) until that many command loops have ended.
    bool waitForLoops(int count)
    {
        // Polls every 20 ms for up to 20 s and returns false on timeout, so a stuck loop fails the
        // assertion instead of hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (loopsEnded >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    QStringList receivedUids() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Returns a copy taken under the lock, since the store callback appends from loop threads.
        return m_receivedUids;
    }

    const quint16 port;
    QTemporaryDir folder;
    DcmtkNetworkListener listener;
    // When set, accept returns without taking the connection, so the connection object is left
    // with the listener.
    std::atomic<bool> leaveConnections{false};
    // Counts rejected associations, released associations and ended command loops; each is read
    // from the test thread while other threads bump it.
    std::atomic<int> rejected{0};
    std::atomic<int> released{0};
    std::atomic<int> loopsEnded{0};

private:
    void accept(std::unique_ptr<ScpConnection> &&connection)
    {
        if (leaveConnections)
            return;
        // All three checks must pass: calling title PEERSCU, called title TESSAL and a loopback
        // peer; any single mismatch rejects the association.
        if (connection->callingAeTitle() != knownCallingAeTitle || connection->calledAeTitle() != ownAeTitle
            || connection->peerAddress() != "127.0.0.1") {
            // Counted first: the peer may see the rejection, and the test look,
            // before this thread goes on.
            ++rejected;
            connection->rejectAssociation();
            return;
        }
        // The order matters: Verification, then storage contexts, then refusing everything left.
        // The contexts test relies on this order, with a Find context refused and a duplicate
        // Verification context refused.
        connection->acceptAbstractSyntax(verification);
        connection->acceptStorageContexts();
        connection->refuseRemainingContexts();
        // The path is copied so the path lambda holds its own value instead of reaching back into
        // the Receiver.
        const QString folderPath = folder.path();
        connection->setStoreCallbacks(
            [folderPath](const InstanceReference &reference) {
                // For the sample object this gives
                // folder/1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322.dcm, which the first test
                // loads back.
                return folderPath + "/" + reference.sopInstanceUid + ".dcm";
            },
            [this](const QString &, const InstanceReference &reference, std::unique_ptr<ObjectContainer> &&) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_receivedUids.append(reference.sopInstanceUid);
                return true;
            },
            [](const InstanceReference &, const QString &, const QString &) { return false; });
        // Counts normal releases; the first test expects 2, one for echo and one for store.
        connection->setReleasedCallback([this]() {
            ++released;
            return true;
        });
        connection->setAbortedCallback([]() { return false; });
        connection->setErrorCallback([](const QString &) {});

        // Converted to a shared pointer so the destructor can stop the connection while the loop
        // thread still owns it.
        std::shared_ptr<ScpConnection> shared(std::move(connection));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(shared);
        // The thread is created under the same lock as the push, so the destructor never sees a
        // connection without its thread.
        m_threads.emplace_back([this, shared]() {
            shared->processCommands();
            // Counted once the loop returns, however the association ended.
            ++loopsEnded;
        });
    }

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ScpConnection>> m_connections;
    std::vector<std::thread> m_threads;
    QStringList m_receivedUids;
};

QStringList clientArguments(quint16 port, const QString &calledAeTitle = ownAeTitle)
{
    // Gives the calling title, the called title (TESSAL by default), the host and the port; the
    // store test appends the file to send.
    return {"-aet", knownCallingAeTitle, "-aec", calledAeTitle, "127.0.0.1", QString::number(port)};
}

// The connection numbers of the listener's "new dicom connection" lines.
QList<qint64> connectionNumbers(const TestSupport::LogRecorder &log)
{
    QList<qint64> numbers;
    // Anchored at both ends, so only the listener's exact connection line from loopback matches,
    // and group 1 captures the number.
    const QRegularExpression line("^new dicom connection #(\\d+) from 127\\.0\\.0\\.1$");
    for (const QString &message : log.messages(Log::Info)) {
        const QRegularExpressionMatch match = line.match(message);
        if (match.hasMatch())
            numbers.append(match.captured(1).toLongLong());
    }
    return numbers;
}

} // namespace

TEST(DcmtkNetworkListener, KnownPeersEchoAndStoreAreServed)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.listener.startListening());

    DicomPeerProcess echoscu;
    ASSERT_TRUE(echoscu.runClient("echoscu", clientArguments(receiver.port)));
    EXPECT_EQ(echoscu.exitCode(), 0) << echoscu.output().toStdString();

    DicomPeerProcess storescu;
    ASSERT_TRUE(storescu.runClient("storescu", clientArguments(receiver.port) << sampleFile));
    EXPECT_EQ(storescu.exitCode(), 0) << storescu.output().toStdString();

    // The echo and the store associations each end one command loop.
    ASSERT_TRUE(receiver.waitForLoops(2));
    EXPECT_EQ(receiver.released, 2);
    EXPECT_EQ(receiver.receivedUids(), QStringList{sampleSopInstanceUid});
    DcmFileFormat file;
    const QString path = receiver.folder.filePath(QString(sampleSopInstanceUid) + ".dcm");
    // The file sits at the path the path callback built, and it must parse and carry the sent UID.
    ASSERT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good()) << path.toStdString();
    OFString uid;
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).good());
    EXPECT_STREQ(uid.c_str(), sampleSopInstanceUid);
}

TEST(DcmtkNetworkListener, UnknownPeersAreRejectedAndTheListenerGoesOn)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.listener.startListening());

    DicomPeerProcess stranger;
    // Only the called title is wrong, so the peer filter rejects the association.
    ASSERT_TRUE(stranger.runClient("echoscu", clientArguments(receiver.port, "SOMEONEELSE")));
    EXPECT_NE(stranger.exitCode(), 0);
    EXPECT_TRUE(stranger.output().contains("Called AE Title Not Recognized")) << stranger.output().toStdString();
    // rejected is bumped before rejectAssociation, so the count is already 1 once the client has
    // exited.
    EXPECT_EQ(receiver.rejected, 1);

    DicomPeerProcess known;
    ASSERT_TRUE(known.runClient("echoscu", clientArguments(receiver.port)));
    EXPECT_EQ(known.exitCode(), 0) << known.output().toStdString();
}

TEST(DcmtkNetworkListener, ConnectionLeftByTheCallbackIsDestroyed)
{
    Receiver receiver;
    receiver.leaveConnections = true;
    ASSERT_TRUE(receiver.listener.startListening());
    DicomPeerProcess echoscu;
    ASSERT_TRUE(echoscu.runClient("echoscu", clientArguments(receiver.port)));
    // Nothing took the connection, so the client cannot complete its echo.
    EXPECT_NE(echoscu.exitCode(), 0) << echoscu.output().toStdString();

    receiver.leaveConnections = false;
    DicomPeerProcess next;
    // The listener must still serve the next peer normally.
    ASSERT_TRUE(next.runClient("echoscu", clientArguments(receiver.port)));
    EXPECT_EQ(next.exitCode(), 0) << next.output().toStdString();
}

TEST(DcmtkNetworkListener, ContextsAreAcceptedOrRefusedWithTheirReasons)
{
    Receiver receiver;
    ASSERT_TRUE(receiver.listener.startListening());

    struct Case
    {
        T_ASC_PresentationContextID id;
        const char *abstractSyntax;
        const char *transferSyntax;
        T_ASC_P_ResultReason expected;
    };
    // Context IDs are odd, as DICOM requires. Find is not supported, and storage with an unknown
    // transfer syntax fails on that syntax alone.
    const Case cases[] = {
        {1, studyRootFind, implicitLittleEndian, ASC_P_ABSTRACTSYNTAXNOTSUPPORTED},
        {3, ctImageStorage, "1.2.3.4.5", ASC_P_TRANSFERSYNTAXESNOTSUPPORTED},
        {5, ctImageStorage, implicitLittleEndian, ASC_P_ACCEPTANCE},
        {7, verification, implicitLittleEndian, ASC_P_ACCEPTANCE},
        // Only the first context of an abstract syntax is tried for Verification.
        {9, verification, implicitLittleEndian, ASC_P_ABSTRACTSYNTAXNOTSUPPORTED},
        // Storage contexts are all accepted.
        {11, ctImageStorage, implicitLittleEndian, ASC_P_ACCEPTANCE},
    };

    T_ASC_Network *network = nullptr;
    // A requestor network with port 0 and a 30-second timeout, acting as the peer directly so that
    // every context's result reason can be read.
    ASSERT_TRUE(ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &network).good());
    T_ASC_Parameters *params = nullptr;
    ASSERT_TRUE(ASC_createAssociationParameters(&params, 16384).good());
    ASC_setAPTitles(params, knownCallingAeTitle, ownAeTitle, nullptr);
    const QByteArray address = QString("127.0.0.1:%1").arg(receiver.port).toLatin1();
    ASC_setPresentationAddresses(params, "", address.constData());
    for (const Case &test : cases) {
        const char *syntaxes[] = {test.transferSyntax};
        ASSERT_TRUE(ASC_addPresentationContext(params, test.id, test.abstractSyntax, syntaxes, 1).good());
    }
    T_ASC_Association *association = nullptr;
    const OFCondition requested = ASC_requestAssociation(network, params, &association);
    EXPECT_TRUE(requested.good()) << requested.text();
    // Matches each acknowledged context to its case by ID, because the acknowledgement's order is
    // not relied upon.
    for (int position = 0; position < ASC_countPresentationContexts(association->params); ++position) {
        T_ASC_PresentationContext context;
        ASSERT_TRUE(ASC_getPresentationContext(association->params, position, &context).good());
        for (const Case &test : cases) {
            if (test.id == context.presentationContextID) {
                EXPECT_EQ(context.resultReason, test.expected) << "context " << int(test.id);
            }
        }
    }
    // Releases only an accepted association, but always destroys the association object and drops
    // the network.
    if (requested.good())
        ASC_releaseAssociation(association);
    ASC_destroyAssociation(&association);
    ASC_dropNetwork(&network);
    // The release must end the receiver's command loop.
    EXPECT_TRUE(receiver.waitForLoops(1));
}

TEST(DcmtkNetworkListener, ConnectionsAreNumberedAcrossListeners)
{
    TestSupport::LogRecorder log;
    Receiver first;
    Receiver second;
    ASSERT_TRUE(first.listener.startListening());
    ASSERT_TRUE(second.listener.startListening());
    // Connects to the first listener, then the second, then the first again, so one numbering
    // shared by both listeners must give three consecutive numbers.
    for (const quint16 port : {first.port, second.port, first.port}) {
        DicomPeerProcess echoscu;
        ASSERT_TRUE(echoscu.runClient("echoscu", clientArguments(port)));
        EXPECT_EQ(echoscu.exitCode(), 0) << echoscu.output().toStdString();
    }
    const QList<qint64> numbers = connectionNumbers(log);
    ASSERT_EQ(numbers.size(), 3);
    // Earlier tests in the same process may have advanced the count, so only the step between
    // lines is fixed.
    EXPECT_GE(numbers[0], 1);
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[0] + 2);
}

TEST(DcmtkNetworkListener, BusyPortFailsToStartWithTheServersReason)
{
    TestSupport::LogRecorder log;
    QTcpServer occupant;
    // Port 0 lets the system choose a free port, and the occupant keeps it bound while the
    // listener tries it.
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    Receiver receiver(occupant.serverPort());
    EXPECT_FALSE(receiver.listener.startListening());
    EXPECT_FALSE(receiver.listener.isRunning());
    EXPECT_EQ(receiver.listener.network(), nullptr);
    const QString expected = QString("failed to start dicom listener on port %1: ").arg(occupant.serverPort());
    QStringList failures;
    for (const QString &message : log.messages(Log::Error)) {
        if (message.startsWith(expected))
            failures.append(message);
    }
    ASSERT_EQ(failures.size(), 1) << log.messages().join('\n').toStdString();
    // Text must follow the colon, so the server's reason was appended to the message.
    EXPECT_GT(failures.first().size(), expected.size());
}

TEST(DcmtkNetworkListener, StopEndsTheThreadAndDropsTheNetwork)
{
    TestSupport::LogRecorder log;
    Receiver receiver;
    // Never started: nothing to stop.
    receiver.listener.stopListening();
    EXPECT_FALSE(log.contains("dicom listener stopped"));

    ASSERT_TRUE(receiver.listener.startListening());
    // While running, the listener exposes its DCMTK network.
    EXPECT_NE(receiver.listener.network(), nullptr);
    receiver.listener.stopListening();
    // Stop waits for the thread to finish and clears the network.
    EXPECT_TRUE(receiver.listener.isFinished());
    EXPECT_EQ(receiver.listener.network(), nullptr);
    EXPECT_TRUE(log.contains(Log::Info, QString("dicom listener started on port %1").arg(receiver.port)));
    EXPECT_TRUE(log.contains(Log::Info, "dicom listener stopped"));
    // The wake-up connection is no peer worth a log line.
    EXPECT_TRUE(log.messages(Log::Error).isEmpty()) << log.messages(Log::Error).join('\n').toStdString();
}

TEST(DcmtkNetworkListener, StopIsNotHeldUpByAPeerThatNeverSendsItsRequest)
{
    TestSupport::LogRecorder log;
    Receiver receiver;
    ASSERT_TRUE(receiver.listener.startListening());
    QTcpSocket silent;
    silent.connectToHost("127.0.0.1", receiver.port);
    ASSERT_TRUE(silent.waitForConnected(5000));
    // The listener is now waiting for the association request of this peer.
    silent.waitForReadyRead(1500);

    // Stop must end that wait even though the silent peer stays connected.
    receiver.listener.stopListening();
    EXPECT_TRUE(receiver.listener.isFinished());
    EXPECT_TRUE(log.contains(Log::Info, "dicom listener stopped"));
    // Only the stop ended that wait: an expired wait would have been logged.
    EXPECT_TRUE(log.messages(Log::Error).isEmpty()) << log.messages(Log::Error).join('\n').toStdString();
}

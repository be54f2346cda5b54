/*
 * Tests association requests made through DcmtkScuConnection against a storescp peer process, a
 * silent QTcpServer, a closed port and an UnansweringPeer. They check the result kind and message
 * that each failure gives and the presentation contexts proposed. They check that socket options
 * from the environment are applied once, whether the connection is handed over or made by DCMTK's
 * own connect. They also check that stopping the MethodController ends a pending request quickly
 * without leaving descriptors open. The last tests call requestAssociationTCP directly and cover
 * AE title checks and a connection that no longer exists.
 */
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/ControlledTcpConnection.h"
#include "Dicom/Dcmtk/Network/DcmtkOverride/dulfsm.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Threading/MethodController.h"

#include "DcmnetLogCapture.h"
#include "DicomPeerProcess.h"
#include "HandoverListenerFailure.h"
#include "RecordingLog.h"
#include "TestSupport.h"
#include "UnansweringPeer.h"

#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTcpServer>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

const char *const verification = "1.2.840.10008.1.1";
const char *const ctImageStorage = "1.2.840.10008.5.1.4.1.1.2";
const char *const mrImageStorage = "1.2.840.10008.5.1.4.1.1.4";
const char *const implicitLittleEndian = "1.2.840.10008.1.2";

// Only the port and the called AE title vary between tests; the calling title and host stay the
// same.
std::shared_ptr<DcmtkScuConnection> connectionTo(quint16 port, const QString &calledAeTitle = "STORESCP")
{
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = calledAeTitle;
    parameters.host = "127.0.0.1";
    parameters.port = port;
    return std::make_shared<DcmtkScuConnection>(parameters);
}

using Clock = std::chrono::steady_clock;

qint64 millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Counts the entries in /proc/self/fd, so it works only on Linux; tests compare counts before and
// after a request to find sockets left open.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// Stops the controller after a delay and notes when.
class DelayedStop
{
public:
    // The thread starts in the initializer and writes m_stoppedAt through this; m_stoppedAt is
    // declared before m_thread, so it is constructed before the thread can write it.
    DelayedStop(MethodController &controller, std::chrono::milliseconds delay)
        : m_thread([this, &controller, delay]() {
            std::this_thread::sleep_for(delay);
            m_stoppedAt = Clock::now();
            controller.stopMethod();
        })
    {
    }
    // Joining here keeps the thread from outliving the controller reference it holds.
    ~DelayedStop() { join(); }

    // Joins first so the time read is the one the thread wrote; a caller that asks early waits out
    // the rest of the delay.
    Clock::time_point stoppedAt()
    {
        join();
        return m_stoppedAt;
    }

private:
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    Clock::time_point m_stoppedAt;
    std::thread m_thread;
};

// Sets an environment variable for the scope of a test and restores it.
class ScopedEnvironment
{
public:
    // The old value is copied into m_old because the pointer getenv returns may change with the
    // next setenv; a null value unsets the variable for the scope.
    ScopedEnvironment(const char *name, const char *value)
        : m_name(name)
    {
        if (const char *old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    // The caller's pointer is kept as it is, so the name must outlive the object; the tests pass
    // string literals.
    const char *m_name;
    bool m_had = false;
    std::string m_old;
};

// The getsockopt result is ignored, so a failed call reads as 0.
int socketOption(int socket, int level, int option)
{
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(socket, level, option, &value, &length);
    return value;
}

// Returns -1 when the transport is not a ControlledTcpConnection, and callers assert against that.
int transportSocket(DcmtkAssociation &association)
{
    auto *transport = dynamic_cast<DcmtkOverride::ControlledTcpConnection *>(
        DUL_getTransportConnection(association.association()->DULassociation));
    return transport ? transport->socket() : -1;
}

class StoreScpPeer : public ::testing::Test
{
protected:
    // A failed ASSERT here returns only from this helper, so the test goes on and fails at its own
    // later checks.
    void startStoreScp(const QStringList &extraArguments = {})
    {
        port = TestSupport::freeTcpPort();
        QStringList arguments = extraArguments;
        arguments << "--output-directory" << folder.path() << QString::number(port);
        ASSERT_TRUE(peer.startListener("storescp", port, arguments)) << peer.output().toStdString();
    }

    QTemporaryDir folder;
    DicomPeerProcess peer;
    quint16 port = 0;
};

} // namespace

TEST_F(StoreScpPeer, AssociationIsAcceptedEchoedAndReleased)
{
    startStoreScp();
    auto connection = connectionTo(port);
    ASSERT_TRUE(connection->isValid());
    MethodController controller;
    NetworkResult result;
    auto association = connection->createAssociation(implicitLittleEndian, {verification},
                                                     NetworkTask::ScuRole, &controller, result);
    // A successful request leaves the message empty and dimseStatus at -1.
    ASSERT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    ASSERT_TRUE(association);
    EXPECT_TRUE(result.message.isEmpty());
    EXPECT_EQ(result.dimseStatus, -1);
    // The connection counts the association until it is released.
    EXPECT_EQ(connection->associationCount(), 1);
    // The association names the peer it was asked for, and speaks over a
    // connection to it.
    EXPECT_EQ(QString::fromLatin1(association->association()->params->DULparams.calledPresentationAddress),
              QStringLiteral("127.0.0.1:%1").arg(port));
    const int socket = transportSocket(*association);
    ASSERT_GE(socket, 0);
    sockaddr_in remote{};
    socklen_t length = sizeof(remote);
    ASSERT_EQ(getpeername(socket, reinterpret_cast<sockaddr *>(&remote), &length), 0);
    EXPECT_EQ(ntohs(remote.sin_port), port);
    // The handed-over socket stays closed on exec: a program started meanwhile
    // must not hold the peer's connection open.
    EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);

    // status starts at 0xffff so an echo that never sets it cannot pass as STATUS_Success; the
    // caller owns any status detail the echo returns, so it is deleted at once.
    DIC_US status = 0xffff;
    DcmDataset *statusDetail = nullptr;
    OFCondition echo = DIMSE_echoUser(association->association(), 1, DIMSE_BLOCKING, 0, &status, &statusDetail);
    delete statusDetail;
    EXPECT_TRUE(echo.good()) << echo.text();
    EXPECT_EQ(status, STATUS_Success);

    // Releasing through the connection marks the association released and brings the count back to
    // 0.
    connection->releaseAssociation(association.get());
    EXPECT_TRUE(association->isReleased());
    EXPECT_EQ(connection->associationCount(), 0);
    // Once released, the association refuses a second ending.
    EXPECT_TRUE(association->release() == EC_IllegalCall);
    EXPECT_TRUE(association->abort() == EC_IllegalCall);
    EXPECT_TRUE(controller.messages().isEmpty());
}

// Whether the connection is handed over or, without a loopback listener,
// made by DCMTK itself, its socket gets the options of TCP_NODELAY and
// TCP_BUFFER_LENGTH once; only the fallback logs an error, once per request.
TEST_F(StoreScpPeer, EnvironmentSocketOptionsAreAppliedOncePerRequest)
{
    startStoreScp();
    // A set length of 48000 reads back as 96000 when the buffers were applied.
    const int bufferLength = 48000;
    struct Case
    {
        const char *noDelay;
        const char *bufferLength;
        bool nagleOff;
        bool buffersSet;
        std::vector<const char *> lines;
    };
    // Unset variables leave Nagle on and the default buffers, valid values turn Nagle off and set
    // both buffers, and values that cannot be parsed change nothing; each listed DCMTK line must
    // appear exactly once.
    const Case cases[] = {
        {nullptr,
         nullptr,
         false,
         false,
         {"  environment variable TCP_NODELAY not set, using the default value (0)",
          "  environment variable TCP_BUFFER_LENGTH not set, using the system defaults"}},
        {"1",
         "48000",
         true,
         true,
         {"DULFSM: disabling Nagle algorithm as requested at runtime (TCP_NODELAY=1)",
          "DULFSM: setting TCP buffer length to 48000 bytes"}},
        {"word",
         "word",
         false,
         false,
         {"DULFSM: cannot parse environment variable TCP_NODELAY=word",
          "DULFSM: cannot parse environment variable TCP_BUFFER_LENGTH=word"}},
    };
    auto connection = connectionTo(port);
    // Each case runs once with the handover and once with a HandoverListenerFailure in scope,
    // which makes the loopback listener fail so DCMTK connects by itself.
    for (const bool handover : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(handover ? "handover, " : "DCMTK's connect, ")
                         + (c.noDelay ? c.noDelay : "unset"));
            // The variables stay set until the end of the iteration, after the association has
            // been released.
            ScopedEnvironment noDelay("TCP_NODELAY", c.noDelay);
            ScopedEnvironment length("TCP_BUFFER_LENGTH", c.bufferLength);
            std::unique_ptr<HandoverListenerFailure> noListener;
            if (!handover)
                noListener = std::make_unique<HandoverListenerFailure>();
            TestSupport::LogRecorder log;
            DcmnetLogCapture dcmnet;
            // Counted after the listener failure is set up, so the comparison below sees only what
            // the request itself opens.
            const int descriptors = openDescriptors();
            MethodController controller;
            NetworkResult result;
            auto association = connection->createAssociation(implicitLittleEndian, {verification},
                                                             NetworkTask::ScuRole, &controller, result);
            ASSERT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
            const int socket = transportSocket(*association);
            ASSERT_GE(socket, 0);
            EXPECT_EQ(socketOption(socket, IPPROTO_TCP, TCP_NODELAY) != 0, c.nagleOff);
            // Linux reports twice the size asked for.
            EXPECT_EQ(socketOption(socket, SOL_SOCKET, SO_RCVBUF) == 2 * bufferLength, c.buffersSet);
            EXPECT_EQ(socketOption(socket, SOL_SOCKET, SO_SNDBUF) == 2 * bufferLength, c.buffersSet);
            // Each variable is checked exactly once per request, on both paths.
            EXPECT_EQ(dcmnet.count("checking whether environment variable TCP_NODELAY is set"), 1);
            EXPECT_EQ(dcmnet.count("checking whether environment variable TCP_BUFFER_LENGTH is set"), 1);
            for (const char *line : c.lines)
                EXPECT_EQ(dcmnet.count(line), 1) << line;

            // The handover path logs no error; the fallback logs exactly one, naming this port.
            const QStringList errors = log.messages(Log::Error);
            if (handover) {
                EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            } else {
                ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
                EXPECT_TRUE(errors.first().contains(
                    QStringLiteral("Association request to 127.0.0.1:%1: the loopback listener that hands the "
                                   "connection to DCMTK could not be opened (TCP Initialization Error: Cannot "
                                   "assign requested address); DCMTK's own connect is used for this request, "
                                   "which cannot be cancelled within 100 ms")
                        .arg(port)))
                    << errors.first().toStdString();
            }
            EXPECT_TRUE(controller.messages().isEmpty());
            connection->releaseAssociation(association.get());
            // Resetting the pointer frees the association before the descriptors are counted
            // again.
            association.reset();
            // Nothing of the handover, or of its failure, stays open.
            EXPECT_EQ(openDescriptors(), descriptors);
        }
    }
}

TEST_F(StoreScpPeer, ProposesOneContextPerAbstractSyntaxWithOddIds)
{
    startStoreScp();
    auto connection = connectionTo(port);
    NetworkResult result;
    auto association = connection->createAssociation(
        implicitLittleEndian, {verification, ctImageStorage, mrImageStorage}, NetworkTask::ScuRole, nullptr, result);
    ASSERT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    T_ASC_Parameters *params = association->association()->params;
    // Three abstract syntaxes give three contexts, each proposing only the one transfer syntax,
    // numbered 1, 3 and 5 because presentation context IDs are odd.
    ASSERT_EQ(ASC_countPresentationContexts(params), 3);
    const int expectedIds[] = {1, 3, 5};
    for (int i = 0; i < 3; ++i) {
        T_ASC_PresentationContext context;
        ASSERT_TRUE(ASC_getPresentationContext(params, i, &context).good());
        EXPECT_EQ(context.presentationContextID, expectedIds[i]);
        EXPECT_EQ(context.transferSyntaxCount, 1);
        EXPECT_STREQ(context.proposedTransferSyntaxes[0], implicitLittleEndian);
        // The peer accepts all three contexts.
        EXPECT_EQ(context.resultReason, ASC_P_ACCEPTANCE);
    }
    connection->releaseAssociation(association.get());
}

TEST_F(StoreScpPeer, RejectionIsReportedWithPackedReason)
{
    // With --refuse, storescp rejects the association.
    startStoreScp({"--refuse"});
    auto connection = connectionTo(port);
    MethodController controller;
    NetworkResult result;
    auto association = connection->createAssociation(implicitLittleEndian, {verification},
                                                     NetworkTask::ScuRole, &controller, result);
    EXPECT_FALSE(association);
    EXPECT_EQ(result.kind, NetworkResult::Rejected);
    // The result message stays empty; the readable text goes to the controller.
    EXPECT_TRUE(result.message.isEmpty());
    // detail packs the result into bits 0 to 7, the source into bits 8 to 15 and the reason into
    // bits 16 to 31.
    const int resultField = result.detail & 0xff;
    const int source = (result.detail >> 8) & 0xff;
    const int reason = (result.detail >> 16) & 0xffff;
    EXPECT_EQ(resultField, ASC_RESULT_REJECTEDPERMANENT);
    EXPECT_EQ(source, ASC_SOURCE_SERVICEUSER);
    EXPECT_EQ(reason, ASC_REASON_SU_NOREASON);
    EXPECT_EQ(controller.lastMessage().toStdString(), "Association rejected (result=1, source=1, reason=0x101).");
    EXPECT_EQ(connection->associationCount(), 0);
}

TEST_F(StoreScpPeer, UnknownAbstractSyntaxGivesNoAcceptableContext)
{
    startStoreScp();
    auto connection = connectionTo(port);
    MethodController controller;
    NetworkResult result;
    // An abstract syntax the peer does not know ends as NoAcceptablePresentationContext, with the
    // same text in the result and on the controller.
    auto association = connection->createAssociation(implicitLittleEndian, {"1.2.3.4.5.6"},
                                                     NetworkTask::ScuRole, &controller, result);
    EXPECT_FALSE(association);
    EXPECT_EQ(result.kind, NetworkResult::NoAcceptablePresentationContext);
    EXPECT_EQ(result.message.toStdString(), "No acceptable presentation context was found.");
    EXPECT_EQ(controller.lastMessage(), result.message);
}

TEST(DcmtkAssociation, EmptyAbstractSyntaxListFailsTheRequest)
{
    // The server only gives the request a port; the request fails on the empty context list.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    auto connection = connectionTo(server.serverPort());
    NetworkResult result;
    auto association = connection->createAssociation(implicitLittleEndian, {}, NetworkTask::ScuRole, nullptr, result);
    EXPECT_FALSE(association);
    EXPECT_EQ(result.kind, NetworkResult::RequestFailed);
    EXPECT_TRUE(result.message.contains("missing presentation contexts")) << result.message.toStdString();
}

TEST(DcmtkAssociation, RequestToClosedPortFailsAtTheTcpConnection)
{
    // The test expects nothing to listen on the port freeTcpPort returns, so the TCP connect
    // fails.
    const quint16 port = TestSupport::freeTcpPort();
    auto connection = connectionTo(port);
    MethodController controller;
    NetworkResult result;
    auto association = connection->createAssociation(implicitLittleEndian, {verification},
                                                     NetworkTask::ScuRole, &controller, result);
    EXPECT_FALSE(association);
    EXPECT_EQ(result.kind, NetworkResult::TcpConnectionFailed);
    EXPECT_TRUE(result.message.startsWith("Association request failed (tcp connection error): "))
        << result.message.toStdString();
    EXPECT_TRUE(result.message.contains("TCP Initialization Error")) << result.message.toStdString();
    EXPECT_EQ(controller.lastMessage(), result.message);
}

TEST(DcmtkAssociation, StopEndsTheWaitForAPeerThatNeverAnswers)
{
    // The kernel completes the TCP handshake for the listening socket, but
    // nobody ever reads the A-ASSOCIATE-RQ.
    QTcpServer silentPeer;
    ASSERT_TRUE(silentPeer.listen(QHostAddress::LocalHost));
    auto connection = connectionTo(silentPeer.serverPort());
    MethodController controller;
    // The stop comes after 300 ms, while the request waits for an answer; the result is
    // RequestFailed, not a TCP failure, because the TCP connect itself succeeded.
    std::thread stopper([&controller]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        controller.stopMethod();
    });
    NetworkResult result;
    auto association = connection->createAssociation(implicitLittleEndian, {verification},
                                                     NetworkTask::ScuRole, &controller, result);
    stopper.join();
    EXPECT_FALSE(association);
    EXPECT_EQ(result.kind, NetworkResult::RequestFailed);
    EXPECT_EQ(result.message.toStdString(),
              "Association request failed: DIMSE No data available (timeout in non-blocking mode)");
}

TEST(DcmtkAssociation, StopWhileConnectingEndsTheRequestWithinAPollInterval)
{
    // Against UnansweringPeer the TCP connect stays pending, so the stop has to end the connect
    // itself.
    UnansweringPeer peer;
    ASSERT_TRUE(peer.isValid());
    auto connection = connectionTo(peer.port());
    const int descriptors = openDescriptors();
    MethodController controller;
    NetworkResult result;
    std::shared_ptr<DcmtkAssociation> association;
    {
        // The DelayedStop lives in this block, so its thread is joined before the checks below.
        DelayedStop stop(controller, std::chrono::milliseconds(200));
        association = connection->createAssociation(implicitLittleEndian, {verification}, NetworkTask::ScuRole,
                                                    &controller, result);
        const qint64 late = millisecondsSince(stop.stoppedAt());
        // 100 ms slices; the connect limit alone would take 5 s.
        EXPECT_LT(late, 1000) << "the request ended " << late << " ms after the stop";
    }
    EXPECT_FALSE(association);
    EXPECT_EQ(result.kind, NetworkResult::TcpConnectionFailed);
    // A stopped connect is reported as a connection timeout, the same text as when the limit is
    // reached.
    EXPECT_EQ(result.message.toStdString(),
              "Association request failed (tcp connection error): Failed to establish association\n"
              "0006:031c TCP Initialization Error: Connection timed out");
    EXPECT_EQ(controller.lastMessage(), result.message);
    EXPECT_EQ(connection->associationCount(), 0);
    // The socket, and anything set up to hand it over, is closed.
    EXPECT_EQ(openDescriptors(), descriptors);
}

// The connect alone, on the limits and slices a request passes down.
TEST(DcmtkOverride, ConnectEndsAsTheAddressTheLimitAndTheStopDecide)
{
    UnansweringPeer silent;
    ASSERT_TRUE(silent.isValid());
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    const QByteArray silentAddress = QByteArray("127.0.0.1:") + QByteArray::number(silent.port());
    const QByteArray closedAddress = QByteArray("127.0.0.1:") + QByteArray::number(TestSupport::freeTcpPort());
    const QByteArray listeningAddress = QByteArray("127.0.0.1:") + QByteArray::number(listening.serverPort());
    struct Case
    {
        const char *name;
        QByteArray address;
        int connectTimeout;
        int stopAfter; // milliseconds; negative: no controller
        const char *text; // empty: connected
        qint64 atLeast;
        qint64 below; // generous: a loaded machine must not fail it
    };
    // "no port" lacks a port in the address; "limit" ends on the 300 ms connect limit; the stop
    // rows end at the 200 ms stop whether or not a limit is set; only "listening peer" connects.
    // The lower bounds show that the call waited for the limit or the stop, and the upper bounds
    // show that it did not wait out the 5 s limit.
    const Case cases[] = {
        {"no port", "127.0.0.1", 5000, -1, "Illegal service parameter: 127.0.0.1", 0, 1000},
        {"closed port", closedAddress, 5000, -1, "TCP Initialization Error: Connection refused", 0, 1000},
        {"limit", silentAddress, 300, -1, "TCP Initialization Error: Connection timed out", 300, 2000},
        {"stop within the limit", silentAddress, 5000, 200, "TCP Initialization Error: Connection timed out", 200, 1200},
        {"stop without a limit", silentAddress, -1, 200, "TCP Initialization Error: Connection timed out", 200, 1200},
        {"listening peer", listeningAddress, 5000, -1, "", 0, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MethodController controller;
        std::unique_ptr<DelayedStop> stop;
        if (c.stopAfter >= 0)
            stop = std::make_unique<DelayedStop>(controller, std::chrono::milliseconds(c.stopAfter));
        const Clock::time_point start = Clock::now();
        int socket = -1;
        const OFCondition condition = DcmtkOverride::requestAssociationTCP(
            c.address.constData(), c.connectTimeout, 100, c.stopAfter >= 0 ? &controller : nullptr, socket);
        const qint64 elapsed = millisecondsSince(start);
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, c.below);
        // An empty text marks the row that connects; every failing row must leave socket at -1.
        if (*c.text) {
            EXPECT_TRUE(condition.bad());
            EXPECT_STREQ(condition.text(), c.text);
            EXPECT_EQ(socket, -1);
            continue;
        }
        ASSERT_TRUE(condition.good()) << condition.text();
        // Connected, and blocking as DCMTK expects its sockets.
        sockaddr_in remote{};
        socklen_t length = sizeof(remote);
        EXPECT_EQ(getpeername(socket, reinterpret_cast<sockaddr *>(&remote), &length), 0);
        EXPECT_EQ(ntohs(remote.sin_port), listening.serverPort());
        EXPECT_EQ(fcntl(socket, F_GETFL, 0) & O_NONBLOCK, 0);
        // The caller owns the connected socket and closes it.
        close(socket);
    }
}

TEST(DcmtkAssociation, AeTitlesOutsideTheDicomRepertoireAreRefusedBeforeConnecting)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    // The titles are empty, all spaces, with a backslash, 17 characters long, with a tab, and with
    // bytes outside ASCII; each must be refused with Failure and the same message.
    const char *const titles[] = {"", "    ", "BACK\\SLASH", "SEVENTEEN_CHARS_X", "TAB\tTITLE", "\xc3\xa9" "CHO"};
    for (const char *title : titles) {
        ConnectionParameters parameters;
        parameters.callingAeTitle = QString::fromUtf8(title);
        parameters.calledAeTitle = "PEER";
        parameters.host = "127.0.0.1";
        parameters.port = server.serverPort();
        auto connection = std::make_shared<DcmtkScuConnection>(parameters);
        NetworkResult result;
        auto association = connection->createAssociation(implicitLittleEndian, {verification},
                                                         NetworkTask::ScuRole, nullptr, result);
        EXPECT_FALSE(association) << title;
        EXPECT_EQ(result.kind, NetworkResult::Failure) << title;
        EXPECT_EQ(result.message.toStdString(), "Failed to set association AE titles.") << title;
    }
}

TEST(DcmtkAssociation, VanishedConnectionIsAnInternalError)
{
    std::weak_ptr<DcmtkScuConnection> gone;
    {
        // The connection is destroyed when this block ends, so the weak_ptr has expired before the
        // association uses it.
        auto connection = connectionTo(1);
        gone = connection;
    }
    DcmtkAssociation association(gone, implicitLittleEndian);
    // With the connection gone, request fails with Failure, and the association, never opened,
    // refuses release.
    const NetworkResult result = association.request({verification}, NetworkTask::ScuRole, nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    EXPECT_TRUE(association.release() == EC_IllegalCall);
}

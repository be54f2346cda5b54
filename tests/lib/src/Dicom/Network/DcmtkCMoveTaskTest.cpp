/*
 * Tests DcmtkCMoveTask against two kinds of peer: a live PACS, used only when VISTREL_REQUIRE_PACS
 * provides one, with a storescp registered as a move destination; and ScriptedRetrievePeer, which
 * answers with a scripted list of C-MOVE responses and records what it received. Each test builds
 * a task either from ConnectionParameters or from a shared DcmtkScuConnection plus an explicit
 * destination. It calls connect, then moveSeries or moveImages, and checks the NetworkResult kind,
 * DIMSE status and message, the progress callback counts and the peer's log. The task lives in an
 * inner block, so it is destroyed and its association ended before peer.join() and the log checks.
 */
#include "Dicom/Dcmtk/Network/DcmtkCMoveNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Threading/MethodController.h"

#include "DicomPeerProcess.h"
#include "PacsPeer.h"
#include "ScriptedRetrievePeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <chrono>
#include <thread>
#include <vector>

using namespace Tessal;
using namespace Tessal::Dicom;
using Step = ScriptedRetrievePeer::Step;

namespace {

// Study, series and instance UIDs of the CT object expected on the PACS; the first test expects
// exactly one file at the destination, named so that it ends with ctInstance.
const char *const ctStudy = "1.3.6.1.4.1.5962.1.2.1.20040119072730.12322";
const char *const ctSeries = "1.3.6.1.4.1.5962.1.3.1.1.20040119072730.12322";
const char *const ctInstance = "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322";

using Counts = std::array<int, 4>;

// Every task built here calls with the fixed AE title "TESSALSCU" unless the caller overwrites it,
// as the first test does.
ConnectionParameters peerAt(const QString &host, int port, const QString &calledAeTitle)
{
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = calledAeTitle;
    parameters.host = host;
    parameters.port = port;
    return parameters;
}

// A storescp that the PACS knows as a modality for as long as the object lives.
struct MoveDestination
{
    // AE title and modality name both come from the free port, so concurrent destinations do not
    // clash; port 11112 gives "TSMOVE11112" (11 characters) and "tessal-move-11112". port must be
    // declared before aeTitle and modality, because their initializers read it.
    explicit MoveDestination(const TestSupport::PacsPeer &pacs)
        : pacs(pacs)
        , port(TestSupport::freeTcpPort())
        , aeTitle(QString("TSMOVE%1").arg(port))
        , modality(QString("tessal-move-%1").arg(port))
    {
    }
    // Removes the modality only if start() registered it, so a failed start leaves the PACS
    // configuration untouched.
    ~MoveDestination()
    {
        if (registered)
            pacs.removeModality(modality);
    }

    // The listener starts before the PACS learns of the modality, so the PACS is never told of a
    // destination nobody listens on; a failure at either step returns false.
    bool start()
    {
        if (!storescp.startListener("storescp", port,
                                    {"-aet", aeTitle, "--output-directory", folder.path(), QString::number(port)}))
            return false;
        registered = pacs.addModality(modality, aeTitle, "127.0.0.1", port);
        return registered;
    }

    // Bare file names of what storescp wrote, not full paths.
    QStringList files() const { return QDir(folder.path()).entryList(QDir::Files); }

    // Held by reference: the PacsPeer must outlive this object, because the destructor calls
    // removeModality on it.
    const TestSupport::PacsPeer &pacs;
    const quint16 port;
    const QString aeTitle;
    const QString modality;
    // Temporary folder that receives storescp output and is removed together with the object.
    QTemporaryDir folder;
    DicomPeerProcess storescp;
    bool registered = false;
};

} // namespace

TEST(CMoveNetworkTask, SeriesFromThePacsReachesTheMoveDestination)
{
    VISTREL_REQUIRE_PACS(pacs);
    MoveDestination destination(pacs);
    ASSERT_TRUE(destination.start()) << destination.storescp.output().toStdString();

    // Made from parameters, the task asks for the instances at its own AE title.
    ConnectionParameters parameters = peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle);
    // The calling AE title doubles as the move destination: a task made from parameters is
    // expected to report it as moveDestination().
    parameters.callingAeTitle = destination.aeTitle;
    DcmtkCMoveTask task(parameters);
    EXPECT_EQ(task.moveDestination(), destination.aeTitle);
    ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);

    // Each entry is one progress callback, in argument order: completed, remaining, warning,
    // failed.
    std::vector<Counts> progress;
    const NetworkResult result = task.moveSeries(
        ctStudy, ctSeries,
        [&](int completed, int remaining, int warning, int failed) {
            progress.push_back({completed, remaining, warning, failed});
        },
        nullptr);
    EXPECT_EQ(result.kind, NetworkResult::Success) << result.message.toStdString();
    ASSERT_FALSE(progress.empty());
    const Counts last = progress.back();
    EXPECT_EQ(last[0], 1);
    // EXPECT_LE rather than EXPECT_EQ accepts both 0 and -1; the scripted test below shows -1
    // arriving for counts that a response leaves out.
    EXPECT_LE(last[1], 0);
    EXPECT_LE(last[2], 0);
    EXPECT_LE(last[3], 0);
    const QStringList files = destination.files();
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    EXPECT_TRUE(files.first().endsWith(ctInstance)) << files.first().toStdString();
}

// The PACS knows no modality "NOSUCHTESSALAE", so the move itself reaches the PACS and comes back
// with a failure status.
TEST(CMoveNetworkTask, DestinationUnknownToThePacsIsAMoveFailure)
{
    VISTREL_REQUIRE_PACS(pacs);
    DcmtkCMoveTask task(std::make_shared<DcmtkScuConnection>(peerAt(pacs.host, pacs.dicomPort, pacs.aeTitle)),
                        "NOSUCHTESSALAE");
    ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
    MethodController controller;
    const NetworkResult result = task.moveSeries(ctStudy, ctSeries, nullptr, &controller);
    EXPECT_EQ(result.kind, NetworkResult::CMoveFailureStatus);
    ASSERT_GT(result.dimseStatus, 0);
    // Status printed as four zero-padded lowercase hex digits; for example 0xa801 becomes "C-MOVE:
    // failed, DIMSE status: 0xa801". The same text must reach the controller.
    const QString expected =
        QString("C-MOVE: failed, DIMSE status: 0x%1").arg(result.dimseStatus, 4, 16, QLatin1Char('0'));
    EXPECT_EQ(result.message, expected);
    EXPECT_EQ(controller.lastMessage(), expected);
}

// Too long, backslash, empty, blank, control character and non-ASCII destinations. The peer log
// holding only "release" shows that connect succeeded but no C-MOVE-RQ was sent; the scripted
// response is never used.
TEST(CMoveNetworkTask, DestinationOutsideTheAeTitleRulesIsRefusedBeforeAnythingIsSent)
{
    const char *const destinations[] = {"SEVENTEEN_LETTERS", "BACK\\SLASH", "", "    ", "TAB\tTITLE", "ÄRZTE"};
    for (const char *destination : destinations) {
        SCOPED_TRACE(destination);
        ScriptedRetrievePeer peer({Step::response(0x0000)});
        {
            DcmtkCMoveTask task(std::make_shared<DcmtkScuConnection>(peerAt("127.0.0.1", peer.port, "PEER")),
                                QString::fromUtf8(destination));
            ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
            MethodController controller;
            const NetworkResult result = task.moveImages("1.2.3", "1.2.3.4", {"1.2.3.4.5"}, nullptr, &controller);
            EXPECT_EQ(result.kind, NetworkResult::Failure);
            EXPECT_TRUE(result.message.contains(QString("'%1'").arg(QString::fromUtf8(destination))))
                << result.message.toStdString();
            EXPECT_EQ(controller.lastMessage(), result.message);
        }
        peer.join();
        EXPECT_EQ(peer.log, QStringList({"release"}));
    }
}

// Two pending responses and then a final success. The second pending response carries no counts,
// so the callback receives -1 in every position; the final response still reaches the callback
// because it carries counts.
TEST(CMoveNetworkTask, RequestCarriesDestinationIdentifierAndProgressCounts)
{
    ScriptedRetrievePeer peer({Step::response(0xFF00, 1, 2, 0, 0), Step::response(0xFF00),
                               Step::response(0x0000, 3, -1, 0, 0)});
    std::vector<Counts> progress;
    {
        DcmtkCMoveTask task(std::make_shared<DcmtkScuConnection>(peerAt("127.0.0.1", peer.port, "PEER")),
                            "TESSALDEST");
        ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
        const NetworkResult result = task.moveImages(
            "1.2.3", "1.2.3.4", {"1.2.3.4.5", "1.2.3.4.6"},
            [&](int completed, int remaining, int warning, int failed) {
                progress.push_back({completed, remaining, warning, failed});
            },
            nullptr);
        EXPECT_EQ(result.kind, NetworkResult::Success);
        // A plain success (0x0000) is reported with dimseStatus -1.
        EXPECT_EQ(result.dimseStatus, -1);
    }
    peer.join();
    EXPECT_EQ(peer.log, QStringList({"C-MOVE-RQ", "release"}));
    EXPECT_EQ(peer.moveDestination.toStdString(), "TESSALDEST");
    // The identifier is the query level IMAGE, then study, series and instance UIDs, with the
    // instance list joined by backslashes.
    EXPECT_EQ(peer.identifier, QStringList({"IMAGE", "1.2.3", "1.2.3.4", "1.2.3.4.5\\1.2.3.4.6"}));
    const std::vector<Counts> expected = {{1, 2, 0, 0}, {-1, -1, -1, -1}, {3, -1, 0, 0}};
    EXPECT_EQ(progress, expected);
}

TEST(CMoveNetworkTask, FinalStatusesMapOntoResults)
{
    struct Case
    {
        Uint16 status;
        int kind;
        int dimseStatus;
        bool reported;
    };
    // Warning statuses map to Success and keep their status; 0xFE00 maps to CanceledByPeer;
    // failures map to CMoveFailureStatus and carry a message; 0x0302 maps to Success with -1. Only
    // failures produce a message.
    const Case cases[] = {
        {0x0001, NetworkResult::Success, 0x0001, false},
        {0x0107, NetworkResult::Success, 0x0107, false},
        {0x0116, NetworkResult::Success, 0x0116, false},
        {0xB000, NetworkResult::Success, 0xB000, false},
        {0xB007, NetworkResult::Success, 0xB007, false},
        {0xFE00, NetworkResult::CanceledByPeer, 0xFE00, false},
        {0x0122, NetworkResult::CMoveFailureStatus, 0x0122, true},
        {0x0211, NetworkResult::CMoveFailureStatus, 0x0211, true},
        {0xA801, NetworkResult::CMoveFailureStatus, 0xA801, true},
        {0xC000, NetworkResult::CMoveFailureStatus, 0xC000, true},
        {0x0302, NetworkResult::Success, -1, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.status);
        ScriptedRetrievePeer peer({Step::response(test.status)});
        {
            DcmtkCMoveTask task(std::make_shared<DcmtkScuConnection>(peerAt("127.0.0.1", peer.port, "PEER")),
                                "TESSALDEST");
            ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
            int calls = 0;
            MethodController controller;
            const NetworkResult result =
                task.moveSeries("1.2.3", "1.2.3.4", [&](int, int, int, int) { ++calls; }, &controller);
            EXPECT_EQ(result.kind, test.kind);
            EXPECT_EQ(result.dimseStatus, test.dimseStatus);
            // These final responses carry no counts, so the callback is never called, unlike the
            // final response with counts in the previous test.
            EXPECT_EQ(calls, 0);
            const QString failure =
                QString("C-MOVE: failed, DIMSE status: 0x%1").arg(test.status, 4, 16, QLatin1Char('0'));
            EXPECT_EQ(result.message, test.reported ? failure : QString());
            EXPECT_EQ(controller.lastMessage(), test.reported ? failure : QString());
        }
        peer.join();
        EXPECT_EQ(peer.log, QStringList({"C-MOVE-RQ", "release"}));
    }
}

TEST(CMoveNetworkTask, UnexpectedResponsesFailTheMove)
{
    Step wrongId = Step::response(0x0000);
    wrongId.wrongMessageId = true;
    Step getResponse = Step::response(0x0000);
    getResponse.otherService = true;
    struct Case
    {
        const char *name;
        Step step;
        const char *message;
    };
    // The peer answers message ID 8 where the task sent 1, or answers with a C-GET response field
    // (0x8010); the test expects both to end as Failure with the exact text shown.
    const Case cases[] = {
        {"response to another request", wrongId, "C-MOVE: unexpected response message ID: 8 (expected 1)"},
        {"C-GET response", getResponse, "C-MOVE: unexpected Response Command Field: 0x8010"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedRetrievePeer peer({test.step});
        {
            DcmtkCMoveTask task(std::make_shared<DcmtkScuConnection>(peerAt("127.0.0.1", peer.port, "PEER")),
                                "TESSALDEST");
            ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
            const NetworkResult result = task.moveSeries("1.2.3", "1.2.3.4", nullptr, nullptr);
            EXPECT_EQ(result.kind, NetworkResult::Failure);
            EXPECT_EQ(result.message.toStdString(), test.message);
        }
        peer.join();
    }
}

TEST(CMoveNetworkTask, StopFromAnotherThreadEndsTheWait)
{
    // The peer sends one pending response and nothing more, so only a stop can end the wait.
    ScriptedRetrievePeer peer({Step::response(0xFF00, 0, 1, 0, 0)});
    MethodController controller;
    {
        DcmtkCMoveTask task(std::make_shared<DcmtkScuConnection>(peerAt("127.0.0.1", peer.port, "PEER")),
                            "TESSALDEST");
        ASSERT_EQ(task.connect(nullptr).kind, NetworkResult::Success);
        int calls = 0;
        std::thread stopper([&]() {
            // Polls for the request for at most 500 × 10 ms, that is 5 s, then stops, whether or
            // not the request arrived.
            for (int i = 0; i < 500 && !peer.requestReceived; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            controller.stopMethod();
        });
        const NetworkResult result =
            task.moveSeries("1.2.3", "1.2.3.4", [&](int, int, int, int) { ++calls; }, &controller);
        stopper.join();
        EXPECT_EQ(result.kind, NetworkResult::Stopped);
        EXPECT_TRUE(result.message.isEmpty());
        // Stop may land before or after the one pending response is handled, so zero or one call
        // is accepted.
        EXPECT_LE(calls, 1);
        EXPECT_TRUE(controller.messages().isEmpty());
    }
    peer.join();
    EXPECT_EQ(peer.log.value(0).toStdString(), "C-MOVE-RQ");
    // A stopped move does not release the association: "release" is never the last logged event.
    EXPECT_NE(peer.log.last(), "release");
}

/*
 * Tests how ConnectionParameters compares, hashes and names character sets, and the association
 * life cycle of a DcmtkNetworkTask. EchoTask pairs NetworkTask, which holds the connection and
 * role, with DcmtkNetworkTask, which creates the association, and asks only for Verification. The
 * life-cycle test checks a failed first connect with no peer, then success once storescp listens.
 * It then checks that a second connect is refused while the first association stays, and that
 * destroying the task releases that association.
 */
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkNetworkTask.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/Network/ConnectionParameters.h"
#include "Dicom/Network/NetworkTask.h"
#include "Threading/MethodController.h"

#include "DicomPeerProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

const char *const verification = "1.2.840.10008.1.1";

// The smallest real task: a verification association.
class EchoTask : public NetworkTask, public DcmtkNetworkTask
{
public:
    using NetworkTask::NetworkTask;

    NetworkResult connect(MethodController *controller) override
    {
        // dynamic_cast yields null when the connection is not a DcmtkScuConnection; the first task
        // test relies on this to get the no-connection failure.
        return createAssociation(dynamic_cast<DcmtkScuConnection *>(connection().get()), {verification}, role(),
                                 controller);
    }
};

ConnectionParameters peerAt(quint16 port)
{
    ConnectionParameters parameters;
    parameters.callingAeTitle = "TESSALSCU";
    parameters.calledAeTitle = "STORESCP";
    parameters.host = "127.0.0.1";
    parameters.port = port;
    return parameters;
}

} // namespace

TEST(ConnectionParameters, EqualityAndHashFollowTheMask)
{
    ConnectionParameters a = peerAt(104);
    a.charset = 1;
    ConnectionParameters charsetOnly = a;
    charsetOnly.charset = 2;
    ConnectionParameters traceOnly = a;
    traceOnly.trace = true;
    ConnectionParameters portOnly = a;
    portOnly.port = 105;

    struct Case
    {
        const char *name;
        const ConnectionParameters &other;
        int mask;
        bool equal;
    };
    // The cases show that charset takes part only under a bit set in 0x3F but not in 0x1F, port
    // only under a bit set in 0x1F but not in 0x0F, and trace under neither mask.
    const Case cases[] = {
        {"charset under 0x1F", charsetOnly, 0x1F, true},  {"charset under 0x3F", charsetOnly, 0x3F, false},
        {"trace under 0x3F", traceOnly, 0x3F, true},      {"trace under 0x1F", traceOnly, 0x1F, true},
        {"port under 0x1F", portOnly, 0x1F, false},       {"port under 0x0F", portOnly, 0x0F, true},
    };
    for (const Case &test : cases) {
        EXPECT_EQ(a.equals(test.other, test.mask), test.equal) << test.name;
        if (test.equal) {
            // Equal under a mask must imply equal hashes under that mask; the reverse check,
            // different hashes, is made only for charset under 0x3F.
            EXPECT_EQ(a.hash(test.mask), test.other.hash(test.mask)) << test.name;
        }
    }
    EXPECT_NE(a.hash(0x3F), charsetOnly.hash(0x3F));
}

TEST(ConnectionParameters, CharacterSetTermsRoundTripAndUnknownTermsAreRefused)
{
    ConnectionParameters parameters;
    const char *const terms[] = {"ISO_IR 192", "ISO_IR 100", "ISO_IR 144"};
    // Codes 1 to 3 map to the terms in array order, for example code 2 to ISO_IR 100, in both
    // directions.
    for (int code = 1; code <= 3; ++code) {
        EXPECT_TRUE(parameters.setCharacterSet(terms[code - 1]));
        EXPECT_EQ(parameters.charset, code);
        EXPECT_EQ(parameters.characterSet().toStdString(), terms[code - 1]);
    }
    // An unknown term is refused and leaves charset at its last value, 3.
    EXPECT_FALSE(parameters.setCharacterSet("ISO_IR 6"));
    EXPECT_EQ(parameters.charset, 3);
    // Code 0 has no term, so the name is empty.
    parameters.charset = 0;
    EXPECT_TRUE(parameters.characterSet().isEmpty());
}

TEST(DcmtkNetworkTask, TaskWithoutDcmtkConnectionFailsToConnect)
{
    EchoTask task(std::make_shared<ScuConnection>(peerAt(104)));
    MethodController controller;
    const NetworkResult result = task.connect(&controller);
    EXPECT_EQ(result.kind, NetworkResult::Failure);
    // The controller must receive the same failure message as the result.
    EXPECT_EQ(result.message.toStdString(), "Internal error: invalid task state - no connection.");
    EXPECT_EQ(controller.lastMessage(), result.message);
}

TEST(DcmtkNetworkTask, ConnectsOnceRetriesAfterFailureAndReleasesWhenDestroyed)
{
    const quint16 port = TestSupport::freeTcpPort();
    auto connection = std::make_shared<DcmtkScuConnection>(peerAt(port));

    auto task = std::make_unique<EchoTask>(connection);
    // Nobody listens yet: the failure leaves the task free to try again.
    EXPECT_EQ(task->connect(nullptr).kind, NetworkResult::TcpConnectionFailed);
    EXPECT_FALSE(task->association());

    QTemporaryDir folder;
    DicomPeerProcess storescp;
    ASSERT_TRUE(storescp.startListener("storescp", port, {"--output-directory", folder.path(), QString::number(port)}))
        << storescp.output().toStdString();
    ASSERT_EQ(task->connect(nullptr).kind, NetworkResult::Success);
    std::shared_ptr<DcmtkAssociation> first = task->association();
    ASSERT_TRUE(first);
    // associationCount counts the connection's live associations: 1 after success, 0 once the task
    // is destroyed.
    EXPECT_EQ(connection->associationCount(), 1);

    const NetworkResult second = task->connect(nullptr);
    EXPECT_EQ(second.kind, NetworkResult::Failure);
    EXPECT_EQ(second.message.toStdString(), "Internal error: invalid task state - association already created.");
    EXPECT_EQ(task->association(), first);

    // Destroying the task must release its association and remove it from the connection.
    task.reset();
    EXPECT_TRUE(first->isReleased());
    EXPECT_EQ(connection->associationCount(), 0);
}

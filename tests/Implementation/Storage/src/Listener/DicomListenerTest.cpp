/*
 * Runs the DICOM listener against DCMTK's command-line tools and an in-process SCU. Callers are
 * looked up in the user's server records, pushed objects are stored as studies for user 1, and
 * refusals, connection limits, stops and failing store transactions are checked through tool
 * output, the log, database rows and the storage tmp folder. Each test starts a listener on a free
 * port with a connection limit, drives it from child processes run by runTool, and waits on the
 * main event loop until its connections are gone before checking. Store failures are injected
 * through WriteTransaction's seam, held by InjectedFailures for a test's length. A derived fixture
 * runs the listener on a PostgreSQL server of its own, which a test stops and restarts.
 */
#include "StorageDatabase/StorageTablesFixture.h"

#include "Control/PacsServerTable.h"
#include "Dicom/BackendImplementation.h"
#include "Dicom/Dcmtk/Network/DcmtkDicomAssociation.h"
#include "Dicom/Dcmtk/Network/DcmtkScuConnection.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/ObjectContainer.h"
#include "Api/StorageRequestProcessor.h"
#include "Database/DatabaseConnection.h"
#include "Database/DatabaseConnectionPool.h"
#include "Database/SqlQuery.h"
#include "Database/WriteTransaction.h"
#include "Listener/DicomListener.h"
#include "Listener/ReceivedStudies.h"
#include "Listener/ScpConnection.h"
#include "Log/Log.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/ScuTable.h"
#include "StorageDatabase/UserPacsServerTable.h"
#include "StorageFiles/TempFolderRecovery.h"
#include "PrivatePostgreSql.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

// These are pydicom's bundled sample files; the tests need that package installed at this path.
const QString samples = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

// The four files of study ...0.133 among the DICOMDIR samples.
QStringList studyFiles(const QString &studyUidEnd)
{
    // Opens every file below the sample study folder and keeps those whose Study Instance UID
    // (0020,000D) ends with studyUidEnd; files that fail to open are passed over.
    QStringList files;
    QDirIterator it(samples + "dicomdirtests/98892003", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        std::unique_ptr<Tessal::Dicom::ObjectContainer> file = Tessal::Dicom::openObjectFile(path);
        if (!file || !file->open(0))
            continue;
        if (file->tagReader("default")->readTagString({0x0020, 0x000D}).endsWith(studyUidEnd))
            files.append(path);
        file->close();
    }
    // Sorted so that the order, and a slice such as mid(0, 2), is the same on every run.
    files.sort();
    return files;
}

// Builds a personal record (first argument true) whose calling AE title is USER-AE and whose
// called title is scp; the tests use mode 0 for a C-MOVE record and mode 1 for a C-GET one.
PacsServer personalServer(const QString &name, const QString &scp, const QString &host, int mode)
{
    Tessal::Dicom::ConnectionParameters connection;
    connection.mode = mode;
    connection.callingAeTitle = QStringLiteral("USER-AE");
    connection.calledAeTitle = scp;
    connection.host = host;
    connection.port = 11112;
    connection.charset = 1;
    return PacsServer::fromConnectionParameters(true, name, connection);
}

// exitCode stays -1 until runTool fills it; output holds the tool's stdout and stderr merged.
struct ToolRun
{
    int exitCode = -1;
    QString output;
};

// One DCMTK client against the listener; bounded in time.
ToolRun runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Channels are merged so that one readAll gets the tool's errors in the same text the tests
    // search.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TCP_NODELAY", "1");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ToolRun run;
    // The listener's connections end on the main thread's event loop.
    TestSupport::processEventsUntil([&process]() { return process.waitForFinished(10); }, std::chrono::seconds(30));
    // A tool still running after the 30-second bound is killed, so a hung peer ends the test
    // instead of blocking it.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

// The write transactions' test seam, cleared however the test ends.
class InjectedFailures
{
public:
    // The injection is a callable the write transactions consult; a true result makes that attempt
    // fail, as the counters in the tests show.
    explicit InjectedFailures(Nimbra::WriteTransaction::FailureInjection injection)
    {
        Nimbra::WriteTransaction::setFailureInjection(std::move(injection));
    }
    // Clears the injection on destruction, so an assertion that leaves a test early does not carry
    // failures into later tests.
    ~InjectedFailures() { Nimbra::WriteTransaction::setFailureInjection({}); }
    InjectedFailures(const InjectedFailures &) = delete;
    InjectedFailures &operator=(const InjectedFailures &) = delete;
};

int linesContaining(const QStringList &lines, const QString &part)
{
    // Counts lines that contain part as a substring, not lines equal to it.
    return int(std::count_if(lines.cbegin(), lines.cend(), [&part](const QString &line) { return line.contains(part); }));
}

// User 1 (default title USER-AE) knows PUSHER at 127.0.0.1 as a C-MOVE server.
class DicomListenerTest : public StorageTreeTest
{
protected:
    void SetUp() override
    {
        StorageTreeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_FALSE(Database::addUserPacsServer(1, personalServer("pusher", "PUSHER", "127.0.0.1", 0)).isError());
        // The volume of a test folder has less than the default reserve at times.
        ASSERT_TRUE(readConfiguration(QJsonObject{{"storage_free_space_reserve", 0}}, QDir(storageRoot)));
        registerContextManagers();
    }

    void TearDown() override
    {
        // The listener is stopped and destroyed before unregisterContextManagers and the base
        // TearDown run, the reverse of SetUp's order.
        if (listener)
            listener->stop();
        listener.reset();
        unregisterContextManagers();
        StorageTreeTest::TearDown();
    }

    void startListener(int maxConnections)
    {
        // A fresh port for each start; push starts a listener every time, and the plan test pushes
        // twice.
        port = TestSupport::freeTcpPort();
        listener = std::make_unique<DicomListener>(port, false, maxConnections, receivingStudies());
        ASSERT_TRUE(listener->start());
    }

    bool waitForNoConnections()
    {
        // Connections end on the main thread's event loop, so the count can drop only while events
        // are processed here.
        return TestSupport::processEventsUntil([this]() { return listener->connectionCount() == 0; });
    }

    // PUSHER sends the files on one association to a listener of its own.
    void push(const QStringList &files)
    {
        // Every push starts its own listener with room for 32 connections; the plan test stops the
        // first one before pushing again.
        ASSERT_NO_FATAL_FAILURE(startListener(32));
        const ToolRun run = runTool(
            "storescu", QStringList{"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1", QString::number(port)} + files);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        ASSERT_TRUE(waitForNoConnections());
    }

    // Echo-only associations of PUSHER, kept open until the test ends them.
    void holdAssociations(int count)
    {
        Tessal::Dicom::ConnectionParameters parameters;
        parameters.callingAeTitle = "PUSHER";
        parameters.calledAeTitle = "USER-AE";
        parameters.host = "127.0.0.1";
        parameters.port = port;
        for (int i = 0; i < count; ++i) {
            auto connection = std::make_shared<Tessal::Dicom::DcmtkScuConnection>(parameters);
            Tessal::Dicom::NetworkResult result;
            // Each association proposes the Verification SOP class with the Implicit VR Little
            // Endian transfer syntax, as an SCU.
            associations.push_back(connection->createAssociation(
                "1.2.840.10008.1.2", {"1.2.840.10008.1.1"}, Tessal::Dicom::NetworkTask::ScuRole, nullptr, result));
            ASSERT_TRUE(associations.back()) << result.message.toStdString();
            // The connection is kept next to its association until the test clears them.
            scuConnections.push_back(connection);
        }
    }

    // Entries of the storage tmp folder; every store path checked here must leave it empty.
    QStringList tmpEntries() const { return QDir(storageRoot + "/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // Rows of the user's storage.
    int seriesRows() { return count("select count(*) from DICOM_SERIES where USER_ID = 1"); }
    // Counts objects of every user, unlike seriesRows.
    int objectRows() { return count("select count(*) from DICOM_OBJECT"); }

    std::unique_ptr<DicomListener> listener;
    quint16 port = 0;
    std::vector<std::shared_ptr<Tessal::Dicom::DcmtkScuConnection>> scuConnections;
    // Declared after scuConnections, so on destruction the associations go first, before the
    // connections they were created from.
    std::vector<std::shared_ptr<Tessal::Dicom::DcmtkAssociation>> associations;
};

TEST_P(DicomListenerTest, CallerCheckFindsTheRecordOfTheCaller)
{
    ASSERT_FALSE(Database::addUserScu(1, "SECOND-AE").isError());
    ASSERT_FALSE(Database::addUserPacsServer(1, personalServer("getter", "GETTER", "127.0.0.1", 1)).isError());
    ASSERT_FALSE(Database::addUserPacsServer(1, personalServer("mover", "GETTER", "10.0.0.9", 0)).isError());
    PacsServer common = personalServer("common", "COMMON", "127.0.0.1", 1);
    // Rebuilt with false as the first argument, the same parameters become a common server record
    // for addCommonPacsServer.
    common = PacsServer::fromConnectionParameters(false, "common", common.connectionParameters());
    ASSERT_FALSE(Control::Database::addCommonPacsServer(common).isError());

    struct Case
    {
        const char *called;
        const char *calling;
        const char *address;
        bool known;
        const char *server;
    };
    const Case cases[] = {
        {"USER-AE", "PUSHER", "127.0.0.1", true, "pusher"},
        // AE titles alone match no record: refused, although USER-AE is user 1's.
        {"USER-AE", "NOBODY", "127.0.0.1", false, ""},
        {"SECOND-AE", "NOBODY", "127.0.0.1", false, ""},
        {"NO-SUCH-AE", "PUSHER", "127.0.0.1", false, ""},
        // A C-GET record from the caller's address does not end the search;
        // the C-MOVE record sorts first and is taken when no address matches.
        {"USER-AE", "GETTER", "10.0.0.1", true, "mover"},
        {"USER-AE", "GETTER", "127.0.0.1", true, "getter"},
        // Common servers count only through the user's default title.
        {"USER-AE", "COMMON", "127.0.0.1", true, "common"},
        {"SECOND-AE", "COMMON", "127.0.0.1", false, ""},
    };
    for (const Case &c : cases) {
        ScpConnection::Caller caller;
        const bool known =
            ScpConnection::checkCaller(c.called, c.calling, c.address, &caller) == ScpConnection::CallerCheck::Known;
        EXPECT_EQ(known, c.known) << c.called << " " << c.calling << " " << c.address;
        // Details are checked only when both the result and the case say known; a mismatch is
        // already reported above.
        if (!known || !c.known)
            continue;
        EXPECT_EQ(caller.server.name(), c.server) << c.calling << " " << c.address;
        EXPECT_EQ(caller.userId, 1);
        // The matched record's calling title is the title the caller called, which ties the caller
        // to user 1.
        EXPECT_EQ(caller.server.connectionParameters().callingAeTitle, c.called);
    }
}

// A caller the database cannot be asked about is neither known nor a
// stranger: it is turned away for now, so that it tries again later.
TEST_P(DicomListenerTest, CallerIsTurnedAwayForNowWhileTheDatabaseIsAway)
{
    ASSERT_NO_FATAL_FAILURE(startListener(32));
    // With the pool gone no lookup can reach the database, which is what checkCaller must report.
    DatabaseConnectionPool::uninstall();
    ScpConnection::Caller caller;
    EXPECT_EQ(ScpConnection::checkCaller("USER-AE", "PUSHER", "127.0.0.1", &caller),
              ScpConnection::CallerCheck::DatabaseUnavailable);
    const ToolRun run = runTool("echoscu", {"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1", QString::number(port)});
    EXPECT_NE(run.exitCode, 0);
    // A transient rejection, not the permanent 'Not Recognized' one, so the caller may try again
    // later.
    EXPECT_TRUE(run.output.contains("Rejected Transient")) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("Not Recognized")) << run.output.toStdString();
    ASSERT_TRUE(waitForNoConnections());
    // Logged exactly once for the one refused association.
    EXPECT_EQ(linesContaining(log.messages(Tessal::Log::Error),
                              "dicom connection refused for now, the database is unavailable"),
              1);
}

TEST_P(DicomListenerTest, PushedStudyIsStoredForTheCaller)
{
    const QStringList files = studyFiles(".0.133");
    ASSERT_EQ(files.size(), 4);
    ASSERT_NO_FATAL_FAILURE(push(files));

    // Four files of one study in two series.
    EXPECT_EQ(seriesRows(), 2);
    EXPECT_EQ(objectRows(), 4);
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where STUDY_UID = "
                    "'1.3.6.1.4.1.5962.1.1.0.0.0.1196533885.18148.0.133' and USER_ID = 1"),
              1);
    // No temporary folder of the study may remain once its rows are written.
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(" ").toStdString();
}

// The second study's first object arrives in the first study's folder and
// must leave it before that study is let go.
TEST_P(DicomListenerTest, OneAssociationCarryingTwoStudiesStoresBothAndLeavesNoTemporaryFolder)
{
    ASSERT_NO_FATAL_FAILURE(push({samples + "CT_small.dcm", samples + "MR_small.dcm"}));
    EXPECT_EQ(count("select count(*) from DICOM_STUDY where USER_ID = 1"), 2);
    EXPECT_EQ(objectRows(), 2);
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(" ").toStdString();
}

// The series thumbnail reads each frame before the rows are written.
TEST_P(DicomListenerTest, PushedImagesKeepTheRangeTheirPixelsGive)
{
    ASSERT_NO_FATAL_FAILURE(push({samples + "MR_small.dcm", samples + "CT_small.dcm"}));
    expectSampleFramesStoredWithComputedRanges();
}

TEST_P(DicomListenerTest, UnknownCallerIsRejectedAndLogged)
{
    startListener(32);
    const ToolRun run = runTool("storescu", {"-aet", "NOBODY", "-aec", "USER-AE", "127.0.0.1", QString::number(port),
                                             samples + "CT_small.dcm"});
    // A nonzero exit: the caller is refused and no series row appears.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.output.contains("Called AE Title Not Recognized")) << run.output.toStdString();
    ASSERT_TRUE(waitForNoConnections());
    EXPECT_TRUE(log.contains(Tessal::Log::Error, "unknown SCU: USER-AE (Calling AE=NOBODY, address=127.0.0.1)"))
        << log.messages().join("\n").toStdString();
    EXPECT_EQ(seriesRows(), 0);
    EXPECT_TRUE(tmpEntries().isEmpty());
}

// Objects whose Study or Series UID could lead anywhere in the tree end the
// association like one without UIDs; what came before is still stored.
TEST_P(DicomListenerTest, ObjectWithUnusableStudyUidIsRefusedAndEarlierSeriesKept)
{
    const QString bad = folder.filePath("bad.dcm");
    ASSERT_TRUE(QFile::copy(samples + "MR_small.dcm", bad));
    QProcess modify;
    // dcmodify sets the Study Instance UID (0020,000D) to ../../x in place; -nb leaves no backup
    // file beside it.
    modify.start("dcmodify", {"-nb", "-m", "(0020,000D)=../../x", bad});
    ASSERT_TRUE(modify.waitForFinished(20000));
    ASSERT_EQ(modify.exitCode(), 0) << modify.readAll().toStdString();

    startListener(32);
    const ToolRun run = runTool("storescu", {"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1", QString::number(port),
                                             samples + "CT_small.dcm", bad});
    EXPECT_NE(run.exitCode, 0) << run.output.toStdString();
    ASSERT_TRUE(waitForNoConnections());
    EXPECT_EQ(seriesRows(), 1);
    EXPECT_EQ(objectRows(), 1);
    EXPECT_TRUE(log.contains(Tessal::Log::Error,
                             "failed to read dicom object uids: SOPInstanceUID=1.3.6.1.4.1.5962.1.1.4.1.1."
                             "20040826185059.5457, SOPClassUID=1.2.840.10008.5.1.4.1.1.4, SeriesInstanceUID="
                             "1.3.6.1.4.1.5962.1.3.4.1.20040826185059.5457, StudyInstanceUID=../../x"))
        << log.messages(Tessal::Log::Error).join("\n").toStdString();
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(" ").toStdString();
}

// A full storage volume answers "out of resources" and writes nothing.
TEST_P(DicomListenerTest, FreeSpaceReserveRefusesObjects)
{
    // A reserve of 2^52 bytes, passed as a JSON double, which holds that power of two exactly.
    ASSERT_TRUE(readConfiguration(QJsonObject{{"storage_free_space_reserve", double(qint64(1) << 52)}},
                                  QDir(storageRoot)));
    startListener(32);
    const ToolRun run = runTool("storescu", {"-v", "-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1",
                                             QString::number(port), samples + "CT_small.dcm"});
    // -v makes storescu print each store's status, where the refusal shows.
    EXPECT_TRUE(run.output.contains("Refused: OutOfResources")) << run.output.toStdString();
    ASSERT_TRUE(waitForNoConnections());
    EXPECT_EQ(seriesRows(), 0);
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(" ").toStdString();
}

TEST_P(DicomListenerTest, AssociationsPastTheLimitAreRejectedTransiently)
{
    // A limit of two, filled by two held associations before a third caller tries.
    startListener(2);
    ASSERT_NO_FATAL_FAILURE(holdAssociations(2));
    ASSERT_EQ(listener->connectionCount(), 2);

    const ToolRun third = runTool("echoscu", {"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1", QString::number(port)});
    EXPECT_NE(third.exitCode, 0);
    EXPECT_TRUE(third.output.contains("Rejected Transient")) << third.output.toStdString();
    EXPECT_TRUE(third.output.contains("Local Limit Exceeded")) << third.output.toStdString();

    // The two held ones are still served and end with a normal release.
    for (const std::shared_ptr<Tessal::Dicom::DcmtkAssociation> &association : associations)
        EXPECT_TRUE(association->release().good());
    associations.clear();
    EXPECT_TRUE(waitForNoConnections());
}

// A store that still waits for the database once its association ended
// takes no place from the next peer.
TEST_P(DicomListenerTest, AnEndedAssociationFreesItsPlaceWhileItsStoreWaits)
{
    startListener(1);
    // While this is true every write attempt fails, so the first association's store keeps being
    // retried after storescu has had its answer.
    std::atomic<bool> conflicting{true};
    const InjectedFailures failures([&conflicting] { return conflicting.load(); });
    const ToolRun first = runTool("storescu", {"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1",
                                              QString::number(port), samples + "CT_small.dcm"});
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    // storescu exited successfully, yet one connection remains: the retried store still counts in
    // connectionCount.
    ASSERT_EQ(listener->connectionCount(), 1) << "the store still runs";

    const ToolRun next = runTool("echoscu", {"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1", QString::number(port)});
    // With a limit of one, this echo succeeding shows the waiting store does not hold the ended
    // association's place.
    EXPECT_EQ(next.exitCode, 0) << next.output.toStdString();

    // Ending the failures lets the retried store finish; its connection then goes and the object
    // is stored once.
    conflicting = false;
    ASSERT_TRUE(waitForNoConnections());
    EXPECT_EQ(objectRows(), 1);
}

// Stopping ends the associations still open, and says so only when there were any.
TEST_P(DicomListenerTest, StopEndsOpenAssociations)
{
    startListener(32);
    listener->stop();
    // No associations were open, so the aborting line must not appear.
    EXPECT_FALSE(log.contains(Tessal::Log::Info, "aborting dicom connections..."));

    startListener(32);
    ASSERT_NO_FATAL_FAILURE(holdAssociations(2));
    ASSERT_EQ(listener->connectionCount(), 2);
    listener->stop();
    EXPECT_EQ(listener->connectionCount(), 0);
    const QStringList info = log.messages(Tessal::Log::Info);
    const int aborting = info.indexOf("aborting dicom connections...");
    ASSERT_GE(aborting, 0) << info.join("\n").toStdString();
    // The closed line must be logged after the aborting one.
    EXPECT_GT(info.indexOf("dicom connections closed"), aborting);
    associations.clear();
}


// The association's store transaction fails twenty times in a row, as a
// serialization failure makes it; what was acknowledged is run again until
// it is stored, one INFO line per attempt and nothing louder.
TEST_P(DicomListenerTest, StoreFailingTwentyTimesInARowIsRunAgainUntilStored)
{
    std::atomic<int> failuresLeft{20};
    // fetch_sub returns the old value, so calls see 20 down to 1 and fail, and the 21st sees 0 and
    // succeeds; each call leaves the counter one lower.
    const InjectedFailures injected([&failuresLeft] { return failuresLeft.fetch_sub(1) > 0; });
    const QStringList files = studyFiles(".0.133");
    ASSERT_EQ(files.size(), 4);
    ASSERT_NO_FATAL_FAILURE(push(files));

    // A value below zero shows that a 21st call came after the 20 failures.
    EXPECT_LT(failuresLeft.load(), 0) << "every injected failure was met";
    EXPECT_EQ(seriesRows(), 2);
    EXPECT_EQ(objectRows(), 4);
    const QStringList info = log.messages(Tessal::Log::Info);
    // Each of the 20 failures logs one line containing 'attempt '; the last of them announces
    // attempt 21.
    EXPECT_EQ(linesContaining(info, "transaction met a concurrent one, attempt "), 20);
    EXPECT_EQ(linesContaining(info, "transaction met a concurrent one, attempt 21 follows in "), 1);
    // Retries of a conflicting transaction stay at INFO: no warning or error may be logged.
    EXPECT_TRUE(log.messages(Tessal::Log::Error).isEmpty()) << log.messages().join("\n").toStdString();
    EXPECT_TRUE(log.messages(Tessal::Log::Warning).isEmpty()) << log.messages().join("\n").toStdString();
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(" ").toStdString();
}

// A listener that stops while a store waits for the database leaves the
// acknowledged objects and their journal behind; the next start stores them.
TEST_P(DicomListenerTest, StoreCutShortByTheStopIsLeftToTheNextStart)
{
    std::atomic<bool> attempted{false};
    // Every attempt fails, and the flag tells the test that a store has begun to wait.
    const InjectedFailures injected([&attempted] {
        attempted = true;
        return true;
    });
    const QStringList files = studyFiles(".0.133");
    ASSERT_EQ(files.size(), 4);
    startListener(32);
    // Started directly instead of through runTool, which would wait for the tool to end; the
    // listener must be stopped while the push is under way.
    QProcess pusher;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TCP_NODELAY", "1");
    pusher.setProcessEnvironment(environment);
    pusher.start("storescu", QStringList{"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1", QString::number(port)} + files);
    // Events are processed while waiting up to 20 s for the first failed attempt.
    ASSERT_TRUE(TestSupport::processEventsUntil([&attempted] { return attempted.load(); }, std::chrono::seconds(20)));
    listener->stop();
    pusher.waitForFinished(20000);
    // Cleared before the checks so that recoverTempFolder's writes are not failed; the
    // InjectedFailures destructor clears it again.
    Nimbra::WriteTransaction::setFailureInjection({});

    const QStringList warnings = log.messages(Tessal::Log::Warning);
    EXPECT_GE(linesContaining(warnings, "deferred to the next start"), 1) << warnings.join("\n").toStdString();
    EXPECT_EQ(objectRows(), 0);
    EXPECT_EQ(linesContaining(log.messages(Tessal::Log::Error), "dropped"), 0)
        << log.messages(Tessal::Log::Error).join("\n").toStdString();

    // recovered must match the object rows it adds, and kept must be zero.
    const TempFolderRecoveryCounts counts = recoverTempFolder();
    EXPECT_GE(counts.recovered, 2);
    EXPECT_EQ(counts.kept, 0);
    EXPECT_EQ(objectRows(), counts.recovered);
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(" ").toStdString();
}

// Serializable isolation on PostgreSQL locks a whole table for a sequential
// scan, and every concurrent store then conflicts with this one. Each
// statement the store transactions of the listener really run is explained
// with the settings of a write transaction: none may scan a table.
TEST_P(DicomListenerTest, StoreStatementsUseIndexesOnPostgreSql)
{
    if (!isPostgreSql())
        GTEST_SKIP() << "the plans are PostgreSQL's";
    struct Statement
    {
        QString text;
        QMap<QString, QVariant> values;
    };
    std::mutex mutex;
    QMap<QString, Statement> statements;
    // Records each statement run while a write transaction attempt is running, keyed by its text
    // so repeats collapse into one; the mutex guards the map since the observer may be called from
    // several threads.
    SqlQuery::setStatementObserver([&](const QString &text, const QMap<QString, QVariant> &values) {
        if (!WriteTransaction::isAttemptRunning())
            return;
        std::lock_guard<std::mutex> lock(mutex);
        statements.insert(text, Statement{text, values});
    });
    const QStringList files = studyFiles(".0.133");
    ASSERT_EQ(files.size(), 4);
    // A new study, then new objects of its stored series.
    push(files.mid(0, 2));
    // push starts a new listener, so the first is stopped before the second push sends all four
    // files, two of them already stored.
    listener->stop();
    push(files);
    SqlQuery::setStatementObserver({});
    ASSERT_EQ(objectRows(), 4);
    // At least eight distinct statements must have been seen for the check to mean something.
    ASSERT_GE(statements.size(), 8);

    DatabaseConnection connection;
    // The EXPLAINs run inside a transaction that is rolled back at the end.
    QSqlDatabase db = connection.beginTransaction(false);
    ASSERT_TRUE(db.isValid());
    // PostgreSQL prepares no EXPLAIN: the values go in as the driver quotes them.
    static const QRegularExpression placeholder(QStringLiteral(":([A-Za-z_][A-Za-z0-9_]*)"));
    for (const Statement &statement : std::as_const(statements)) {
        QString text = statement.text;
        QRegularExpressionMatchIterator it = placeholder.globalMatch(statement.text);
        QVector<QRegularExpressionMatch> matches;
        while (it.hasNext())
            matches.append(it.next());
        // Replaces from the last match backwards, so a replacement of another length does not move
        // the offsets of matches still to be replaced.
        for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
            QVariant value = statement.values.value(match->captured(0));
            // A bound list, as for a batch, is explained with its first element.
            if (value.userType() == QMetaType::QVariantList)
                value = value.toList().value(0);
            // An invalid value becomes a null field of string type; formatValue then writes each
            // value as the driver would quote it for its type.
            QSqlField field(QString(), value.isValid() ? QVariant::Type(value.userType()) : QVariant::String);
            field.setValue(value);
            text.replace(match->capturedStart(0), match->capturedLength(0), db.driver()->formatValue(field));
        }
        QSqlQuery explain(db);
        ASSERT_TRUE(explain.exec("explain " + text)) << text.toStdString() << ": " << explain.lastError().text().toStdString();
        QStringList plan;
        while (explain.next())
            plan.append(explain.value(0).toString());
        // Any plan line containing 'Seq Scan' fails the test, naming the statement and its plan.
        EXPECT_EQ(linesContaining(plan, "Seq Scan"), 0)
            << statement.text.toStdString() << "\n" << plan.join("\n").toStdString();
    }
    connection.rollback();
}

} // namespace

INSTANTIATE_FOR_EVERY_DIALECT(DicomListenerTest);

namespace {

// The listener on a PostgreSQL server of the test's own, which the test
// stops and starts under it.
class DicomListenerOwnPostgreSqlTest : public DicomListenerTest
{
protected:
    void SetUp() override
    {
        // Without the server binaries the test is skipped, except with VISTREL_CI=1, where that is
        // a failure; FAIL() returns, so the skip is not reached then.
        if (!PrivatePostgreSql::isAvailable()) {
            if (qEnvironmentVariableIntValue("VISTREL_CI") == 1)
                FAIL() << "PostgreSQL's server binaries are not installed";
            GTEST_SKIP() << "PostgreSQL's server binaries are not installed";
        }
        const QString error = server.create();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // The shared server's address is saved and the variable pointed at this test's server
        // before the base SetUp runs; TearDown puts it back.
        sharedServer = qgetenv("VISTREL_TEST_PSQL");
        qputenv("VISTREL_TEST_PSQL", server.address().toUtf8());
        DicomListenerTest::SetUp();
    }

    void TearDown() override
    {
        // The restart thread captures server by reference, so it is joined before anything is torn
        // down.
        if (restart.joinable())
            restart.join();
        DicomListenerTest::TearDown();
        qputenv("VISTREL_TEST_PSQL", sharedServer);
    }

    PrivatePostgreSql server;
    QByteArray sharedServer;
    std::thread restart;
};

// The database stops for ten seconds while an association's first store
// is about to commit: the store waits for it and nothing acknowledged is lost.
TEST_P(DicomListenerOwnPostgreSqlTest, DatabaseDownForTenSecondsLosesNothingAcknowledged)
{
    std::atomic<bool> stopped{false};
    std::atomic<bool> restarted{false};
    // Only the first call acts: it stops the server and starts a thread that restarts it ten
    // seconds later. Every call returns false, so no attempt fails by injection; the failures come
    // from the stopped server.
    const InjectedFailures injected([&] {
        if (stopped.exchange(true))
            return false;
        EXPECT_TRUE(server.stop());
        restart = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            restarted = server.start();
        });
        return false;
    });
    const QStringList files = studyFiles(".0.133");
    ASSERT_EQ(files.size(), 4);
    startListener(32);
    const ToolRun run = runTool(
        "storescu", QStringList{"-aet", "PUSHER", "-aec", "USER-AE", "127.0.0.1", QString::number(port)} + files);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    ASSERT_TRUE(waitForNoConnections());
    // The restart thread has ended and the server is up again before the rows are counted.
    restart.join();
    ASSERT_TRUE(stopped.load());
    ASSERT_TRUE(restarted.load());

    EXPECT_EQ(seriesRows(), 2);
    EXPECT_EQ(objectRows(), 4);
    // At least two attempts met the stopped database and were logged at INFO before the store went
    // through.
    EXPECT_GE(linesContaining(log.messages(Tessal::Log::Info), "database unavailable, attempt "), 2);
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(" ").toStdString();
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Dialects, DicomListenerOwnPostgreSqlTest,
                         ::testing::Values(Dialect{"PostgreSQL", Nimbra::DatabaseType::PostgreSql}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

namespace {

TEST(DicomListenerSettings, ConnectionLimitIsAPositiveWholeNumber)
{
    struct Case
    {
        QJsonValue maxConnections; // undefined: key absent
        bool accepted;
        int limit;
    };
    // Only a whole number above zero is accepted; anything else makes readConfiguration fail and
    // leaves the default of 32.
    const Case cases[] = {
        {QJsonValue(QJsonValue::Undefined), true, 32},
        {2, true, 2},
        {0, false, 32},
        {-1, false, 32},
        {2.5, false, 32},
        {"3", false, 32},
    };
    for (const Case &c : cases) {
        // Each case starts from defaults, so a rejected value shows the default and not an earlier
        // case's limit.
        resetStorageSettings();
        QJsonObject listenerKeys{{"port", 104}};
        if (!c.maxConnections.isUndefined())
            listenerKeys.insert("max_connections", c.maxConnections);
        EXPECT_EQ(readConfiguration(QJsonObject{{"dicom_listener", listenerKeys}}, QDir()), c.accepted)
            << QJsonDocument(listenerKeys).toJson().toStdString();
        EXPECT_EQ(dicomListenerMaxConnections(), c.limit);
    }
    // Reset again so that no later test sees this test's settings.
    resetStorageSettings();
}

} // namespace

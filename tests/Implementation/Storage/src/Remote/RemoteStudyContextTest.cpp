/*
 * Exercises the remote-study path against the shared PACS: a study search on pacs server context 5
 * reports to queue 20, opening a found study queries its series with thumbnails, a series download
 * by C-GET or by C-MOVE into user 1's own listener lands in the context's temporary folder, and a
 * store request puts it into the user's storage. Tests drive the contexts through the fixture's
 * requests or by direct calls and read results back from the events recorded per queue. Every
 * context is released at the end, and its temporary folder goes only when the test's last pointer
 * to it goes. A peer that accepts the connection but never answers keeps requests pending, so
 * cancelation and the use counts held by store requests and data source studies can be checked
 * without a transfer.
 */
#include "Remote/RemoteFixture.h"

#include "Contexts/UserTaskContextManager.h"
#include "DataSource/DataSourceStudy.h"
#include "Dicom/Network/StudyListRecord.h"
#include "Listener/DicomListener.h"
#include "Listener/ReceivedStudies.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Remote/RemoteStudyTask.h"
#include "SampleFiles.h"
#include "Sessions/StorageEventQueue.h"
#include "Settings/StorageSettings.h"
#include "StorageDatabase/ScuTable.h"
#include "StorageDatabase/StudyLoad.h"
#include "StorageDatabase/UserPacsServerTable.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "TestSupport.h"
#include "Threading/MethodController.h"

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Nimbra::Storage::Testing;

namespace {

using StorageTest::mrStudy;
using StorageTest::mrSeries;
using StorageTest::ctStudy;
using StorageTest::ctSeries;

// A body that is not a JSON object, such as a plain text message, parses to an empty object, so a
// later value("id") reads as 0.
QJsonObject jsonOf(const StorageReply &reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

// Gathers the uid of each study in every content's "studies" array and checks that each study
// carries a patient object. The list is sorted so that the order in which the events arrived does
// not matter.
QStringList foundStudies(const QList<QJsonObject> &contents)
{
    QStringList uids;
    for (const QJsonObject &content : contents) {
        for (const QJsonValue &study : content.value("studies").toArray()) {
            EXPECT_TRUE(study.toObject().value("patient").isObject());
            uids << study.toObject().value("uid").toString();
        }
    }
    uids.sort();
    return uids;
}

// The task contents of one request id, by status word.
QStringList taskWords(const QList<QJsonObject> &contents, qint64 task)
{
    // "task" goes through toVariant().toLongLong() so that a JSON number compares equal to the
    // qint64 id from a reply. A content without "task" reads as 0 and so never matches a real
    // request id.
    QStringList words;
    for (const QJsonObject &content : contents) {
        if (content.value("task").toVariant().toLongLong() == task)
            words << content.value("status").toString();
    }
    return words;
}

QStringList seriesWords(const QList<QJsonObject> &contents, const QString &seriesUid)
{
    // A content of the series without "status" still adds an empty word, which would show up in
    // the expected list.
    QStringList words;
    for (const QJsonObject &content : contents) {
        if (content.value("seriesUid").toString() == seriesUid)
            words << content.value("status").toString();
    }
    return words;
}

// Contexts opened here stand for a page's series query. A download reads the expected object count
// set by openStudy to decide whether the series arrived in full.
class RemoteStudyTest : public RemoteTest
{
protected:
    // A context of user 1 for the study whose one series the PACS reported
    // with the given object count, as a series query leaves it before its
    // thumbnails: on the user's own record of the PACS when one is given,
    // else on the PACS by C-GET as a common server.
    std::shared_ptr<RemoteStudyContext> openStudy(const QString &studyUid, const QString &seriesUid, int objects,
                                                  const std::optional<PacsServer> &personal = std::nullopt)
    {
        // Only the study UID is set; it is all the context needs to address the study at the PACS.
        Tessal::Dicom::StudyListRecord record;
        record.studyInstanceUid = studyUid;
        // A personal record is used as given. Otherwise the fixture's common server body is parsed
        // and given user 1's calling title.
        const PacsServer server =
            personal ? *personal : withScu(PacsServer::fromJson(serverBody().value("server").toObject()));
        std::shared_ptr<RemoteStudyContext> context =
            RemoteStudyContextManager::getOrCreate(1, record, server, personal ? 1 : 0, 1, nullptr);
        SeriesRecord series;
        series.seriesUid = seriesUid;
        // The download compares this count with what arrives. With 2 reported and 1 sent, the
        // series ends "failed" with "not all objects received".
        SeriesLoadingState loading;
        loading.expectedCount = objects;
        // EXPECT rather than ASSERT because a helper returning a value cannot use a fatal
        // assertion; the context is returned either way.
        EXPECT_TRUE(context->study()->seriesForRecord(series, loading));
        return context;
    }

    static PacsServer withScu(PacsServer server)
    {
        // The silent-peer fixture puts the same calling title into its server JSON.
        server.setScuAeTitle(QStringLiteral("VISTRELU1"));
        return server;
    }
};

// The suite runs on the SQLite dialect only.
INSTANTIATE_TEST_SUITE_P(Sqlite, RemoteStudyTest, ::testing::Values(Dialect{"SQLite", DatabaseType::Sqlite}));

TEST_P(RemoteStudyTest, StudySearchReportsWhatFindscuFindsThenNothingForAnUnknownName)
{
    // findscu gives the reference list, so the test does not depend on what the PACS holds, only
    // on it holding at least one match.
    const QStringList expected = findscuStudies(*pacs, QStringLiteral("CompressedSamples*"));
    ASSERT_FALSE(expected.isEmpty());
    searchStudies(QStringLiteral("CompressedSamples*"));
    const QList<QJsonObject> first = events.contents(20);
    // At least the bare "searching" and "finished" contents must be there, with the studies in
    // between.
    ASSERT_GE(first.size(), 2);
    EXPECT_EQ(first.first(), (QJsonObject{{"status", "searching"}}));
    EXPECT_EQ(first.last().value("status").toString(), "finished");
    EXPECT_EQ(foundStudies(first).join(" ").toStdString(), expected.join(" ").toStdString());

    // A new search replaces the list; a name matching nothing.
    QUrlQuery query("remoteContext=5&eventQueue=20&patient-name=NoSuchPatient*");
    // 202 means accepted; the results come later on queue 20, so the test waits until two more
    // contents have arrived.
    ASSERT_EQ(request("/remote/find/studies", query.toString()).status, 202);
    ASSERT_TRUE(events.waitFor(20, [&](const QList<QJsonObject> &contents) {
        return contents.size() >= first.size() + 2;
    }));
    // A name matching nothing yields exactly "searching" then "finished", with no studies content.
    EXPECT_EQ(events.contents(20).mid(first.size()),
              (QList<QJsonObject>{QJsonObject{{"status", "searching"}}, QJsonObject{{"status", "finished"}}}));
    // The study was found by the first search. The empty search replaced the context's list, so a
    // series query for it is refused with 400.
    const StorageReply missing = request("/remote/find/series", "remoteContext=5&eventQueue=20&study=" + expected.first());
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "no such study in pacs server context study list");
}

TEST_P(RemoteStudyTest, OpeningAFoundStudyQueriesItsSeriesWithThumbnailsOnce)
{
    searchStudies(QStringLiteral("CompressedSamples^CT1"));
    ASSERT_TRUE(foundStudies(events.contents(20)).contains(ctStudy));
    // Counting the contents first lets the checks below see only this series query's events.
    const int before = events.contents(20).size();

    const StorageReply opened = request("/remote/find/series", "remoteContext=5&eventQueue=20&study=" + ctStudy);
    // 201 means the study context was created; the repeat request below returns 200 with the same
    // id, so the series are queried only once.
    ASSERT_EQ(opened.status, 201) << opened.body.constData();
    const qint64 id = jsonOf(opened).value("id").toVariant().toLongLong();
    EXPECT_GE(id, 1);
    ASSERT_TRUE(events.waitFor(20, [&](const QList<QJsonObject> &contents) {
        return contents.mid(before).contains(QJsonObject{{"status", "finished"}});
    }));
    const QList<QJsonObject> query = events.contents(20).mid(before);
    ASSERT_GE(query.size(), 2);
    EXPECT_EQ(query.first(), (QJsonObject{{"status", "searching"}}));
    EXPECT_EQ(query.last(), (QJsonObject{{"status", "finished"}}));
    // The thumbnail arrives as a JPEG data URL inside a content that also names the study.
    const auto withThumbnail = std::find_if(query.cbegin(), query.cend(), [](const QJsonObject &content) {
        const QJsonObject series = content.value("series").toObject();
        return series.value("uid") == ctSeries
            && series.value("thumbnail").toString().startsWith("image/jpeg;base64,/9j/");
    });
    ASSERT_NE(withThumbnail, query.cend());
    EXPECT_EQ(withThumbnail->value("study").toObject().value("uid").toString(), ctStudy);

    const StorageReply again = request("/remote/find/series", "remoteContext=5&eventQueue=20&study=" + ctStudy);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(jsonOf(again).value("id").toVariant().toLongLong(), id);
}

TEST_P(RemoteStudyTest, DownloadByCGetThenStoreIntoTheUsersStorage)
{
    // One object reported for the series, so a single received file completes the download.
    std::shared_ptr<RemoteStudyContext> context = openStudy(mrStudy, mrSeries, 1);
    const QString studyContext = QStringLiteral("studyContext=%1").arg(context->id());

    const StorageReply download =
        request("/remote/download/series", studyContext + "&eventQueue=20&series=" + mrSeries);
    // The reply carries the task id that ties later events to this request.
    ASSERT_EQ(download.status, 202) << download.body.constData();
    const qint64 task = jsonOf(download).value("task").toVariant().toLongLong();
    ASSERT_TRUE(events.waitFor(20, [&](const QList<QJsonObject> &contents) {
        return taskWords(contents, task).contains("finished");
    }));
    // The task reports only its start and end, while the series reports its own progress words.
    EXPECT_EQ(taskWords(events.contents(20), task), (QStringList{"started", "finished"}));
    EXPECT_EQ(seriesWords(events.contents(20), mrSeries), (QStringList{"downloading", "downloaded"}));

    const QString folder = context->temporaryFolder();
    // The context id is zero padded to ten decimal digits, so context 7 gives a folder name
    // starting with "remote_0000000007_".
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("remote_%1_").arg(context->id(), 10, 10,
                                                                                          QLatin1Char('0'))));
    EXPECT_EQ(QFileInfo(folder).path(), QDir(storageRoot).filePath("tmp"));
    // A retrieved file is named after its series with an eight digit counter, starting at 00000001
    // for the first file of the context.
    const QString file = folder + "/" + mrSeries + "_00000001";
    EXPECT_TRUE(QFileInfo::exists(file));

    // A series already downloaded starts no task: the reply is still 202 but carries a text body
    // instead of a task id.
    const StorageReply nothing = request("/remote/download/series", studyContext + "&eventQueue=20&series=" + mrSeries);
    EXPECT_EQ(nothing.status, 202);
    EXPECT_EQ(nothing.body, "nothing to download");

    // A store is answered with 200 rather than 202, together with its task id.
    const StorageReply store = request("/remote/store/study", studyContext + "&eventQueue=20");
    ASSERT_EQ(store.status, 200) << store.body.constData();
    const qint64 storeTask = jsonOf(store).value("task").toVariant().toLongLong();
    ASSERT_TRUE(events.waitFor(20, [&](const QList<QJsonObject> &contents) {
        return taskWords(contents, storeTask).contains("finished");
    }));
    EXPECT_EQ(taskWords(events.contents(20), storeTask), (QStringList{"started", "finished"}));
    // The series words go on after the download's, so one series task carries both requests.
    EXPECT_EQ(seriesWords(events.contents(20), mrSeries),
              (QStringList{"downloading", "downloaded", "storing", "stored"}));

    std::shared_ptr<DicomStudy> stored;
    // The stored study must exist in the database for user 1 with the one object.
    ASSERT_EQ(Database::loadStudy(1, mrStudy, {}, stored).kind, Result::Ok);
    ASSERT_TRUE(stored->dicomSeries(mrSeries));
    EXPECT_EQ(stored->dicomSeries(mrSeries)->objectCount(), 1);
    QStringList storedFiles;
    // The stored MR sample lands under the storage root's "2004" folder, in a path containing the
    // user id and study UID.
    for (QDirIterator it(QDir(storageRoot).filePath("2004"), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        storedFiles << it.next();
    EXPECT_EQ(storedFiles.size(), 1);
    EXPECT_TRUE(storedFiles.value(0).contains("/1/" + mrStudy + "/"));

    // A study whose series are all stored starts no new store task.
    const StorageReply again = request("/remote/store/study", studyContext + "&eventQueue=20");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "nothing to store");

    // The hold of the ended store request goes on the manager's thread.
    ContextManager *manager = ContextManager::managerFor(RemoteStudyContext::staticTypeName());
    // Events are pumped until the count drops back to 1, which is the page's own use, because the
    // hold is dropped on the manager's thread.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return manager->useCount(context->id()) == 1; }));
    // Releasing the page's use brings the count to 0 and marks the context closing.
    ASSERT_TRUE(releaseRemoteStudyContext(context));
    EXPECT_EQ(manager->useCount(context->id()), 0);
    EXPECT_TRUE(context->isClosing());
    // The temporary files are removed only once the test's own pointer is dropped, so the file
    // checks come after the reset.
    context.reset();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The stored file must survive removal of the temporary folder.
    EXPECT_TRUE(QFileInfo::exists(storedFiles.value(0))) << "stored files are links or copies of their own";
}

// User 1 retrieves by C-MOVE into its own DICOM listener: a loopback port
// and a calling title of this run, which the PACS knows as a modality and
// the user's record of the PACS names.
class MoveToListenerTest : public RemoteStudyTest
{
protected:
    // The order matters: user 1 gets the calling title, then a record of the PACS naming it, then
    // the listener starts, and only then does the PACS learn the title as a modality at the
    // listener's port. "registered" is set last, so TearDown removes only a modality that was
    // added.
    void SetUp() override
    {
        RemoteStudyTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const quint16 port = TestSupport::freeTcpPort();
        // A random value below 2^30 printed as eight zero padded hex digits gives a title unique
        // to this run: 0x1a2b3c yields "VMOVE001a2b3c", 13 characters.
        aeTitle = QStringLiteral("VMOVE%1").arg(QRandomGenerator::global()->bounded(1u << 30), 8, 16, QLatin1Char('0'));
        modality = QStringLiteral("vistrel-move-") + aeTitle;
        ASSERT_FALSE(Database::addUserScu(1, aeTitle).isError());
        Tessal::Dicom::ConnectionParameters connection;
        connection.mode = 0;
        connection.callingAeTitle = aeTitle;
        connection.calledAeTitle = pacs->aeTitle;
        connection.host = pacs->host;
        connection.port = pacs->dicomPort;
        server = PacsServer::fromConnectionParameters(true, QStringLiteral("orthanc-move"), connection);
        ASSERT_FALSE(Database::addUserPacsServer(1, server).isError());
        // The volume of a test folder has less than the default reserve at times.
        ASSERT_TRUE(readConfiguration(QJsonObject{{"storage_free_space_reserve", 0}}, QDir(storageRoot)));
        listener = std::make_unique<DicomListener>(port, false, 4, receivingStudies());
        ASSERT_TRUE(listener->start());
        registered = pacs->addModality(modality, aeTitle, QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(registered);
    }

    // Each step undoes only what SetUp reached, since an early ASSERT leaves registered false or
    // listener null.
    void TearDown() override
    {
        if (registered)
            pacs->removeModality(modality);
        if (listener)
            listener->stop();
        listener.reset();
        RemoteStudyTest::TearDown();
    }

    QString aeTitle;
    QString modality;
    PacsServer server;
    std::unique_ptr<DicomListener> listener;
    bool registered = false;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, MoveToListenerTest, ::testing::Values(Dialect{"SQLite", DatabaseType::Sqlite}));

TEST_P(MoveToListenerTest, DownloadByCMoveArrivesThroughTheListenerWhichLeavesStoringToTheContext)
{
    // Passing the personal record makes the PACS move the series to this run's listener instead of
    // returning it by C-GET.
    std::shared_ptr<RemoteStudyContext> context = openStudy(mrStudy, mrSeries, 1, server);
    ASSERT_EQ(context->serverUserId(), 1) << "a personal record, whose pushed series the listener would store";

    const StorageReply download = request(
        "/remote/download/series", QStringLiteral("studyContext=%1&eventQueue=20&series=").arg(context->id()) + mrSeries);
    ASSERT_EQ(download.status, 202) << download.body.constData();
    const qint64 task = jsonOf(download).value("task").toVariant().toLongLong();
    ASSERT_TRUE(events.waitFor(20, [&](const QList<QJsonObject> &contents) {
        return taskWords(contents, task).contains("finished");
    }));
    // The association ends, and its series with it, on its own thread.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return listener->connectionCount() == 0; }));

    EXPECT_EQ(taskWords(events.contents(20), task), (QStringList{"started", "finished"}));
    EXPECT_EQ(seriesWords(events.contents(20), mrSeries), (QStringList{"downloading", "downloaded"}));
    const QString file = context->temporaryFolder() + "/" + mrSeries + "_00000001";
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(QFileInfo(context->temporaryFolder()).path(), QDir(storageRoot).filePath("tmp"));
    ASSERT_TRUE(context->study()->dicomSeries(mrSeries));
    EXPECT_EQ(context->study()->dicomSeries(mrSeries)->objectCount(), 1);
    // The series now holds its object locally, so a reader no longer needs to retrieve it.
    EXPECT_FALSE(context->study()->dicomSeries(mrSeries)->needsRetrieval());
    // The move originator is the user's own title: storing is the user's call.
    EXPECT_EQ(count("select count(*) from DICOM_SERIES"), 0);
    EXPECT_EQ(count("select count(*) from DICOM_OBJECT"), 0);
    // No connection_ folder is left behind.
    EXPECT_EQ(QDir(storageRoot + "/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(context->temporaryFolder()).fileName()});

    // Releasing and dropping the pointer removes the moved file as it does a C-GET download.
    ASSERT_TRUE(releaseRemoteStudyContext(context));
    context.reset();
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_P(RemoteStudyTest, ASeriesThePacsDoesNotDeliverInFullEndsFailedAndAborted)
{
    const QString unknownSeries = QStringLiteral("1.2.826.0.1.3680043.10.99.1");
    struct Case
    {
        QString study;
        QString series;
        int expected;
        QJsonObject failure;
    };
    // Each case gives a study, a series, the object count the PACS is said to report, and the
    // exact failure content expected.
    const Case cases[] = {
        // The PACS refuses a series it does not have.
        {ctStudy, unknownSeries, 1,
         QJsonObject{{"status", "failed"}, {"seriesUid", unknownSeries}, {"error", "dicomGetFailure"},
                     {"details", QJsonObject{{"status", "unableToProcess"}, {"dimseCode", 0xC000}}}}},
        // It sends one object of the two it reported, and says success.
        {ctStudy, ctSeries, 2, seriesStatusJson(ctSeries, "failed", "not all objects received")},
    };
    // The trace names the series so that a failure shows which case it came from.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.series.toStdString());
        std::shared_ptr<RemoteStudyContext> context = openStudy(c.study, c.series, c.expected);
        const std::shared_ptr<DicomSeries> series = context->study()->dicomSeries(c.series);
        if (c.series == unknownSeries) {
            ObjectRecord listed;
            listed.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.10.99.2");
            listed.sopClassUid = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
            // The unknown series is given one listed object in Remote state, so there is something
            // for the download to request from the PACS.
            series->announceObjects({AnnouncedObject{listed, ObjectState(ObjectState::Remote)}});
        }
        qint64 task = -1;
        ASSERT_EQ(context->downloadSeries(c.series, findEventQueue(20), AnonymizationFlags(), &task).kind,
                  Result::Ok);
        ASSERT_TRUE(events.waitFor(20, [&](const QList<QJsonObject> &contents) {
            return taskWords(contents, task).contains("finished");
        }));
        QList<QJsonObject> seriesEvents;
        for (const QJsonObject &content : events.contents(20)) {
            if (content.value("seriesUid") == c.series && content.contains("status"))
                seriesEvents << content;
        }
        // Each series gets "downloading" and then the failure content, with no "downloaded" in
        // between.
        EXPECT_EQ(seriesEvents, (QList<QJsonObject>{seriesStatusJson(c.series, "downloading"), c.failure}));
        // A reader waiting for more of the series is not left waiting.
        Tessal::MethodController controller;
        // The wait returns false at once instead of blocking for the missing object, because the
        // task has already ended.
        EXPECT_FALSE(series->waitForObject(c.expected, &controller));
        EXPECT_EQ(context->seriesTaskState(c.series), RemoteStudyTask::Finished);
        // The context is released before the next case opens the same study again.
        releaseRemoteStudyContext(context);
    }
}

TEST_P(RemoteStudyTest, PeerUidsNeverBecomePathsAndUnknownTasksAreRefused)
{
    std::shared_ptr<RemoteStudyContext> context = openStudy(ctStudy, ctSeries, 1);
    // A UID holding path parts is not used in the name: the file becomes "series" plus the
    // counter, inside the temporary folder.
    const QString unsafe = context->retrievedFilePath(QStringLiteral("../../x"));
    EXPECT_EQ(QFileInfo(unsafe).fileName(), "series_00000001");
    EXPECT_EQ(QFileInfo(unsafe).path(), context->temporaryFolder());
    // The counter is kept per context across names, so the second path asked for here ends in
    // 00000002.
    EXPECT_EQ(QFileInfo(context->retrievedFilePath(ctSeries)).fileName(), ctSeries + "_00000002");

    struct Case
    {
        const char *tag;
        const char *value;
    };
    // The two cases put path parts into the SOP Instance UID and the Series Instance UID tags of a
    // copied sample file.
    for (const Case &c : {Case{"(0008,0018)", "../evil"}, Case{"(0020,000E)", "1.2/../3"}}) {
        const QString path = StorageTest::modifiedCopy(StorageTest::ctSmallPath(),
                                                       context->retrievedFilePath(ctSeries),
                                                       {"-m", QStringLiteral("%1=%2").arg(c.tag, c.value)});
        // Each copy is refused, so no object is added and no series is created from the bad UID.
        EXPECT_FALSE(context->addReceivedFile(path, nullptr)) << c.tag;
    }
    EXPECT_EQ(context->study()->dicomSeries(ctSeries)->objectCount(), 0);
    EXPECT_EQ(context->study()->seriesCount(), 1);

    const StorageReply cancel =
        request("/remote/store/cancel", QStringLiteral("studyContext=%1&task=999999").arg(context->id()));
    // An unknown task id is answered with 404, even though the context exists.
    EXPECT_EQ(cancel.status, 404);
    EXPECT_EQ(cancel.body, "no such task for study context");
}

} // namespace

namespace {

// A peer that takes the TCP connection and never answers: every request
// waits until it is canceled.
class SilentPeerTest : public RemoteStudyTest
{
protected:
    // The context points at a local server socket that takes the connection and never answers, so
    // a retrieval stays pending until it is canceled.
    void SetUp() override
    {
        RemoteStudyTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // listen() with no port picks a free one, which the server JSON then names.
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        Tessal::Dicom::StudyListRecord record;
        record.studyInstanceUid = mrStudy;
        const PacsServer server = PacsServer::fromJson(
            QJsonObject{{"name", "silent"}, {"mode", "cget"}, {"scu", "VISTRELU1"}, {"scp", "SILENT"},
                        {"host", "127.0.0.1"}, {"port", int(silent.serverPort())}});
        // The server user id is 0, so the context stands on a common server record as the page's
        // own use.
        context = RemoteStudyContextManager::getOrCreate(1, record, server, 0, 1, nullptr);
        SeriesRecord series;
        series.seriesUid = mrSeries;
        SeriesLoadingState loading;
        loading.expectedCount = 1;
        // One object is expected, so the series stays incomplete while the peer sends nothing.
        ASSERT_TRUE(context->study()->seriesForRecord(series, loading));
    }

    QTcpServer silent;
    std::shared_ptr<RemoteStudyContext> context;
};

INSTANTIATE_TEST_SUITE_P(Sqlite, SilentPeerTest, ::testing::Values(Dialect{"SQLite", DatabaseType::Sqlite}));

TEST_P(SilentPeerTest, CancelingOneRequestFinishesItAndReleasingTheContextCancelsTheRest)
{
    const std::shared_ptr<EventQueue> queue = findEventQueue(20);
    qint64 first = -1;
    qint64 second = -1;
    // Both downloads of the same series get request ids of their own on one series task.
    ASSERT_EQ(context->downloadSeries(mrSeries, queue, AnonymizationFlags(), &first).kind, Result::Ok);
    ASSERT_EQ(context->downloadSeries(mrSeries, queue, AnonymizationFlags(), &second).kind, Result::Ok);
    EXPECT_NE(first, second);
    const StorageReply store =
        request("/remote/store/study", QStringLiteral("studyContext=%1&eventQueue=20").arg(context->id()));
    ASSERT_EQ(store.status, 200) << store.body.constData();
    const qint64 storeTask = jsonOf(store).value("task").toVariant().toLongLong();
    // The task cannot finish while the peer stays silent.
    EXPECT_NE(context->seriesTaskState(mrSeries), RemoteStudyTask::Finished);

    // One download of two: "finished" for it, the series task goes on.
    EXPECT_EQ(context->cancelTask(first).kind, Result::Ok);
    EXPECT_EQ(taskWords(events.contents(20), first), (QStringList{"started", "finished"}));
    EXPECT_EQ(context->cancelTask(first).kind, Result::NotFound);
    // A store request ends without an event.
    const int before = events.contents(20).size();
    const StorageReply canceled =
        request("/remote/store/cancel", QStringLiteral("studyContext=%1&task=%2").arg(context->id()).arg(storeTask));
    EXPECT_EQ(canceled.status, 200);
    // A store request that is canceled adds no event of its own to the queue.
    EXPECT_EQ(taskWords(events.contents(20).mid(before), storeTask), QStringList());
    EXPECT_NE(context->seriesTaskState(mrSeries), RemoteStudyTask::Finished);

    // The last use goes: the waiting retrieval stops and its request ends "canceled".
    ASSERT_TRUE(releaseRemoteStudyContext(context));
    EXPECT_TRUE(context->isClosing());
    // It joined a task already started, so it never got "started".
    EXPECT_EQ(taskWords(events.contents(20), second), (QStringList{"canceled"}));
    qint64 none = 0;
    // A closing context refuses new downloads and sets the id it was handed to -1.
    EXPECT_EQ(context->downloadSeries(mrSeries, queue, AnonymizationFlags(), &none).kind, Result::NotFound);
    EXPECT_EQ(none, -1);
}

TEST_P(SilentPeerTest, StoreRequestsHoldTheContextOnceAndAReleaseWithoutAHoldTakesNoOnesUse)
{
    ContextManager *manager = ContextManager::managerFor(RemoteStudyContext::staticTypeName());
    // Only the page's use holds the context before the stores start.
    ASSERT_EQ(manager->useCount(context->id()), 1) << "the page's use";
    const std::shared_ptr<EventQueue> queue = findEventQueue(20);
    qint64 tasks[2] = {-1, -1};
    for (qint64 &task : tasks) {
        const Result stored = context->storeAllSeries(context, queue);
        ASSERT_EQ(stored.kind, Result::Ok) << stored.body.constData();
        // A successful store returns its task id in a JSON body.
        task = QJsonDocument::fromJson(stored.body).object().value("task").toVariant().toLongLong();
    }
    // Two running store requests add only one hold between them.
    EXPECT_EQ(manager->useCount(context->id()), 2) << "one hold for all running store requests";

    // A page's context the user's tasks never held is not theirs to give back.
    Tessal::Dicom::StudyListRecord record;
    record.studyInstanceUid = ctStudy;
    const std::shared_ptr<RemoteStudyContext> other =
        RemoteStudyContextManager::getOrCreate(1, record, context->server(), 0, 1, nullptr);
    // This release goes through the user's task manager, which never held this context, so it must
    // leave the page's use alone.
    UserTaskContextManager::releaseRemoteStudyContext(1, other);
    EXPECT_EQ(manager->useCount(other->id()), 1);
    EXPECT_FALSE(other->isClosing());
    // The page's own release is what ends the other context.
    ASSERT_TRUE(releaseRemoteStudyContext(other));

    for (qint64 task : tasks)
        EXPECT_EQ(context->cancelTask(task).kind, Result::Ok);
    EXPECT_EQ(manager->useCount(context->id()), 1);
    EXPECT_FALSE(context->isClosing());
}

TEST_P(SilentPeerTest, ARemoteDataSourceStudyHoldsItsContextWhileItLives)
{
    ContextManager *manager = ContextManager::managerFor(RemoteStudyContext::staticTypeName());
    std::unique_ptr<DataSourceStudy> study;
    // A data source naming an unknown context id is refused, and the output pointer stays empty.
    const Result missing = RemoteDataSourceStudy::create(DataSource("remote", 999999), mrStudy, study);
    EXPECT_EQ(missing.kind, Result::NotFound);
    EXPECT_EQ(missing.body, "remote study context not found");
    EXPECT_FALSE(study);

    ASSERT_EQ(RemoteDataSourceStudy::create(context->dataSource(), mrStudy, study).kind, Result::Ok);
    // The data source study holds a use of its own beside the page's.
    EXPECT_EQ(manager->useCount(context->id()), 2);
    QStringList series;
    ASSERT_EQ(study->seriesUids(series).kind, Result::Ok);
    EXPECT_EQ(series, QStringList{mrSeries});
    // Its download is canceled with it, so nothing is left running.
    EXPECT_EQ(study->requestSeries(mrSeries).kind, Result::Ok);
    EXPECT_FALSE(context->downloadRequestIds().isEmpty());
    // Destroying the study cancels its pending download and gives back its use, so the count
    // returns to 1.
    study.reset();
    EXPECT_TRUE(context->downloadRequestIds().isEmpty());
    EXPECT_EQ(manager->useCount(context->id()), 1);
}

} // namespace

/*
 * Drives DICOM study uploads to a peer from start to end. The fixture copies three sample files
 * and gives them fresh study, series and instance UIDs, so they form one new study of three
 * series. It then loads them into a study list for user 1. Each test builds a
 * RecordingStudyUpload, which keeps the content of every event the context sends, starts it on
 * event queue 20 and pumps the Qt event loop until the last event has an end status. Some tests
 * run storescp as the receiving peer. The shared event delay is set per test and put back to 100
 * in TearDown.
 */
#include "Sessions/StorageRoleFixture.h"

#include "Dicom/BackendImplementation.h"
#include "PacsPeer.h"
#include "Sessions/StorageEventQueue.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StudyUpload/StudyUploadContext.h"
#include "StudyUpload/StudyUploadThread.h"
#include "Threading/MethodController.h"
#include "TestSupport.h"

#include "DicomPeerProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

namespace Nimbra::Storage::Testing {

namespace {

// Sample files that are only read; each test copies them into its own temporary folder before
// changing them.
const QString samples = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

// The upload context as the running server makes it, with its events kept.
class RecordingStudyUpload final : public StudyUploadContext
{
public:
    using StudyUploadContext::StudyUploadContext;
    // Calls shutdown here, before m_contents and its mutex are destroyed, because sendEvent writes
    // to them and the base destructor runs only after these members are gone.
    ~RecordingStudyUpload() override { shutdown(); }

    // Keeps only the envelope's content object and reports every send as delivered; the lock is
    // needed because events come from the upload thread while the test thread reads contents().
    bool sendEvent(const QJsonObject &envelope) override
    {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        m_contents.append(envelope.value("content").toObject());
        return true;
    }

    // A target queue without a running upload, for driving the upload by hand.
    bool addEventQueueForTest(const std::shared_ptr<EventQueue> &queue)
    {
        // Registers the queue as a target with no anonymization flags, under this context's type
        // name and id; the return value tells whether the queue's id is now among the event
        // targets.
        addEventQueue(queue.get(), AnonymizationFlags(), staticTypeName(), id());
        return eventTargets().contains(queue->id());
    }

    QList<QJsonObject> contents() const
    {
        std::lock_guard<std::mutex> lock(m_eventsMutex);
        // Returns a copy, so callers can inspect it while the upload keeps appending.
        return m_contents;
    }

    // True once the last recorded event has one of the four end statuses; an empty record, or a
    // last event with any other status or none, gives false.
    bool ended() const
    {
        const QList<QJsonObject> all = contents();
        if (all.isEmpty())
            return false;
        const QString status = all.last().value("status").toString();
        return status == "finished" || status == "failed" || status == "canceled" || status == "aborted";
    }

private:
    mutable std::mutex m_eventsMutex;
    QList<QJsonObject> m_contents;
};

PacsServer server(const QString &aeTitle, int port)
{
    Tessal::Dicom::ConnectionParameters connection;
    connection.callingAeTitle = QStringLiteral("NIMBRA-UP");
    connection.calledAeTitle = aeTitle;
    connection.host = QStringLiteral("127.0.0.1");
    connection.port = port;
    connection.charset = 1;
    return PacsServer::fromConnectionParameters(true, QStringLiteral("target"), connection);
}

class StudyUploadTest : public StorageRoleTest
{
protected:
    void SetUp() override
    {
        StorageRoleTest::SetUp();
        // The page set-up also provides event queue 20, which every upload here posts to.
        createPage(1, 1, 10, 20);
        queue = EventQueue::find(20);
        ASSERT_TRUE(queue);
        ASSERT_TRUE(folder.isValid());
        // One new study: CT, MR and CT again, each a series of its own.
        studyUid = Tessal::Dicom::generateStudyUid();
        // CT_small is used twice; the fresh series and instance UIDs given below keep the second
        // copy from matching the first.
        const QStringList sources{"CT_small.dcm", "MR_small.dcm", "CT_small.dcm"};
        for (int i = 0; i < sources.size(); ++i) {
            const QString path = folder.filePath(QStringLiteral("%1.dcm").arg(i));
            ASSERT_TRUE(QFile::copy(samples + sources[i], path));
            QProcess modify;
            // -nb edits in place without a backup file; each -m replaces one tag: the study UID is
            // shared by all three files, while the series and instance UIDs are new per file.
            modify.start("dcmodify", {"-nb", "-m", "(0020,000D)=" + studyUid, "-m",
                                      "(0020,000E)=" + Tessal::Dicom::generateSeriesUid(), "-m",
                                      "(0008,0018)=" + Tessal::Dicom::generateInstanceUid(), path});
            // Waits up to 20 s for dcmodify; a non-zero exit prints its output with the failure.
            ASSERT_TRUE(modify.waitForFinished(20000));
            ASSERT_EQ(modify.exitCode(), 0) << modify.readAll().toStdString();
            files.append(path);
        }
        DicomStudyList list(1);
        for (const QString &path : qAsConst(files)) {
            AddFileResult result;
            // Added as Stored; the upload reads each object from its path here, which is why
            // removing a file later makes that object skipped.
            ASSERT_TRUE(list.addFile(path, ObjectState(ObjectState::Stored), result, nullptr))
                << result.error.toStdString();
        }
        study = list.study(studyUid);
        ASSERT_TRUE(study);
        // Three series, one per file, which shows that the UID rewrite took effect.
        ASSERT_EQ(study->seriesList().size(), 3);
    }

    void TearDown() override
    {
        // The event delay is shared by all contexts; restoring it keeps one test's setting out of
        // the next.
        StudyUploadContext::setEventDelay(100);
        StorageRoleTest::TearDown();
    }

    // Runs one upload to its end; the events it posted.
    QList<QJsonObject> upload(const PacsServer &target)
    {
        auto context = std::make_shared<RecordingStudyUpload>(StudyUploadContext::nextId(),
                                                              std::make_shared<Session>(1), target, study);
        EXPECT_TRUE(context->start(queue));
        // A second start on the same context is refused, so each context runs one upload only.
        EXPECT_FALSE(context->start(queue));
        // Pumps the Qt event loop for at most 60 s until ended() holds; the events are copied out
        // before the context is released.
        EXPECT_TRUE(TestSupport::processEventsUntil([&context]() { return context->ended(); },
                                                    std::chrono::seconds(60)));
        const QList<QJsonObject> contents = context->contents();
        // Reset runs the destructor, and so shutdown, before the caller looks at the events.
        context.reset();
        return contents;
    }

    QTemporaryDir folder;
    QString studyUid;
    QStringList files;
    std::shared_ptr<DicomStudy> study;
    std::shared_ptr<EventQueue> queue;
};

TEST_F(StudyUploadTest, EachChangeOfSopClassOpensAnAssociation)
{
    const quint16 port = TestSupport::freeTcpPort();
    QTemporaryDir received;
    DicomPeerProcess storescp;
    ASSERT_TRUE(storescp.startListener("storescp", port, {"-v", "-od", received.path(), QString::number(port)}));
    // With an hour between progress events, only the first progress event goes out before the end,
    // so the final event carries the full count of 3.
    StudyUploadContext::setEventDelay(3600 * 1000);

    const QList<QJsonObject> events = upload(server("STORESCP", port));
    const QList<QJsonObject> expected{{{"status", "uploading"}, {"object_count", 3}},
                                      {{"objects_uploaded", 1}},
                                      {{"status", "finished"}, {"objects_uploaded", 3}}};
    EXPECT_EQ(events, expected);
    // The -od option makes storescp write each received object as a file in this folder.
    EXPECT_EQ(QDir(received.path()).entryList(QDir::Files).size(), 3);
    // CT, MR, CT changes the SOP class at each object, so three associations are opened in all.
    const QString log = storescp.output();
    // The start-up probe connects too, but never gets as far as an acknowledgement.
    EXPECT_EQ(log.count("Association Acknowledged"), 3) << log.toStdString();
}

// An object whose file is gone is skipped and counted; with no delay every
// object reports its progress and the end repeats no count.
TEST_F(StudyUploadTest, UnreadableObjectsAreSkippedAndCounted)
{
    const quint16 port = TestSupport::freeTcpPort();
    QTemporaryDir received;
    DicomPeerProcess storescp;
    ASSERT_TRUE(storescp.startListener("storescp", port, {"-od", received.path(), QString::number(port)}));
    // With a zero delay, every object's progress is sent as it happens.
    StudyUploadContext::setEventDelay(0);
    // Removes the MR file; its object stays in the study but can no longer be read.
    ASSERT_TRUE(QFile::remove(files[1]));

    const QList<QJsonObject> events = upload(server("STORESCP", port));
    // Progress counts only sent objects, 1 and then 2; the final event gives the skip count
    // instead of repeating 2.
    const QList<QJsonObject> expected{{{"status", "uploading"}, {"object_count", 3}},
                                      {{"objects_uploaded", 1}},
                                      {{"objects_uploaded", 2}},
                                      {{"status", "finished"}, {"objects_skipped", 1}}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(QDir(received.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(StudyUploadTest, PeerThatDoesNotAnswerEndsTheUploadFailed)
{
    // Nothing listens on a free port, so connecting fails.
    const QList<QJsonObject> events = upload(server("NOBODY", TestSupport::freeTcpPort()));
    // Only the start event and the failure come out, and the failure carries an error text.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0], (QJsonObject{{"status", "uploading"}, {"object_count", 3}}));
    EXPECT_EQ(events[1].value("status"), "failed");
    EXPECT_FALSE(events[1].value("error").toString().isEmpty());
}

TEST_F(StudyUploadTest, OrthancReceivesEveryObjectOfTheStudy)
{
    // Needs a PACS peer, which provides its AE title, DICOM port and REST calls.
    VISTREL_REQUIRE_PACS(peer);
    StudyUploadContext::setEventDelay(3600 * 1000);
    const QList<QJsonObject> events = upload(server(peer.aeTitle, peer.dicomPort));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first(), (QJsonObject{{"status", "uploading"}, {"object_count", 3}}));
    EXPECT_EQ(events.last().value("status"), "finished");

    // Asks the peer for the instances of this study; all three must be there.
    const std::optional<QByteArray> found = peer.rest(
        "POST", "/tools/find",
        QJsonDocument(QJsonObject{{"Level", "Instance"}, {"Query", QJsonObject{{"StudyInstanceUID", studyUid}}}})
            .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(found);
    EXPECT_EQ(QJsonDocument::fromJson(*found).array().size(), 3) << found->toStdString();

    // Finds the study's ids on the peer and deletes each, so the peer keeps nothing of the run.
    const std::optional<QByteArray> studies = peer.rest(
        "POST", "/tools/find",
        QJsonDocument(QJsonObject{{"Level", "Study"}, {"Query", QJsonObject{{"StudyInstanceUID", studyUid}}}})
            .toJson(QJsonDocument::Compact));
    ASSERT_TRUE(studies);
    for (const QJsonValue &id : QJsonDocument::fromJson(*studies).array())
        peer.rest("DELETE", "/studies/" + id.toString());
}

// A stop seen before a store ends the upload silently; the browser's cancel
// normally lands during a store, which reports "canceled".
TEST_F(StudyUploadTest, StopBeforeAStoreEndsWithoutAnEvent)
{
    // The peer is never reached, because the stop is already set when the upload begins.
    auto context = std::make_shared<RecordingStudyUpload>(StudyUploadContext::nextId(), std::make_shared<Session>(1),
                                                          server("NOBODY", TestSupport::freeTcpPort()), study);
    ASSERT_TRUE(context->addEventQueueForTest(queue));
    // Runs the upload on this thread by calling upload directly, without start.
    StudyUploadThread thread(context.get());
    Tessal::MethodController controller;
    // The stop is requested before the upload begins.
    controller.stopMethod();
    // The upload returns false and sends only its opening event.
    EXPECT_FALSE(thread.upload(&controller));
    EXPECT_EQ(context->contents(), QList<QJsonObject>{(QJsonObject{{"status", "uploading"}, {"object_count", 3}})});
}

// The context belongs to the user's task context and leaves its manager by
// itself once the upload ended, whatever the outcome.
TEST_F(StudyUploadTest, EndedUploadReleasesItsContext)
{
    // The manager for this context type; it must sit under the user's task context.
    ContextManager *manager = ContextManager::managerFor(StudyUploadContext::staticTypeName());
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->parentKindName(), "UserTasksContext");
    std::shared_ptr<StudyUploadContext> context =
        StudyUploadContext::create(server("NOBODY", TestSupport::freeTcpPort()), study);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->ownerId(), 1);
    const qint64 id = context->id();
    EXPECT_EQ(manager->useCount(id), 1);
    // No event queue is given, so the upload runs without event targets.
    ASSERT_TRUE(context->start(nullptr));
    // Drops the last reference held here; the manager's entry must go once the upload has ended,
    // which is checked by pumping events.
    context.reset();
    EXPECT_TRUE(TestSupport::processEventsUntil([manager, id]() { return !manager->find(id); }));

    // For a study belonging to user 0, create refuses and returns null.
    const std::shared_ptr<DicomStudy> foreign = DicomStudy::create(0, studyUid);
    EXPECT_FALSE(StudyUploadContext::create(server("NOBODY", 104), foreign));
}

} // namespace

} // namespace Nimbra::Storage::Testing

/*
 * Tests how an import batches the changes of a study into events. Files are added straight through
 * ImportContext::addFile, on a clock the test sets, so the time of each change is known. In these
 * tests the first change of a study goes out at once. Later ones wait until time has passed, a
 * file of another study arrives, a new watcher registers or flushPendingEvents is called. Watchers
 * are registered by passing a queue id to findStudySeries or findObjects and are removed with
 * unsubscribe. StudyChangesTest checks the change record on its own.
 */
#include "Import/ImportFixture.h"

#include "Contexts/RecordingEventHandler.h"
#include "Dicom/Model/TagQuery.h"
#include "Import/ImportContext.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "Import/StudyChanges.h"
#include "SampleFiles.h"
#include "StorageModel/DicomStudyList.h"

#include <QJsonArray>

using namespace Nimbra;
using namespace Nimbra::Storage;

namespace {

// Files go straight into the import, on a clock the test moves.
class ImportEventsTest : public ImportTestBase
{
protected:
    void SetUp() override
    {
        ImportTestBase::SetUp();
        // A skipped or failed base setup returns early, so the slice files are made only in a
        // ready fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        slices = StorageTest::makeCtSlices(folder.filePath("slices"), 12);
    }

    // Always import id 5; queueId is the import's own event queue, or below 1 for none. The clock
    // lambda reads the clock field on each call, so later changes to it take effect.
    std::shared_ptr<ImportContext> import(qint64 queueId)
    {
        createImport(5, queueId);
        const auto context = ImportContext::find(5);
        context->setClock([this] { return clock; });
        return context;
    }

    // The clock is set before adding so the change is stamped with at; any result other than
    // Created fails the test.
    void add(ImportContext &context, const QString &path, qint64 at)
    {
        clock = at;
        ASSERT_EQ(context.addFile(path, nullptr).kind, Result::Created) << path.toStdString();
    }

    static QString studyUidOf(const QJsonObject &content)
    {
        return content.value("study").toObject().value("uid").toString();
    }

    Testing::RecordingEventHandler events;
    QStringList slices;
    // The starting time; tests move it forward in steps of 10.
    qint64 clock = 1000;
};

// The first change goes at once; later ones wait for the delay to pass and
// then go together.
TEST_P(ImportEventsTest, ChangesOfOneStudyAreSentAtMostOncePerDelay)
{
    const auto context = import(20);
    // Eleven slices at 1000, 1010 up to 1100 yield only two events: the first file's, and one that
    // carries the count of all eleven, so the later changes were merged.
    for (int i = 0; i < 11; ++i)
        add(*context, slices.at(i), 1000 + 10 * i);
    QList<QJsonObject> sent = events.contentsFor(20);
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0].value("study").toObject().value("created").toBool());
    EXPECT_TRUE(sent[0].value("series").toArray().first().toObject().value("created").toBool());
    // The series was created in the first batch; the second only counts.
    const QJsonObject counted = sent[1].value("series").toArray().first().toObject();
    EXPECT_FALSE(counted.contains("created"));
    EXPECT_FALSE(counted.contains("modality"));
    EXPECT_EQ(counted.value("objectCount").toInt(), 11);
    // A batched change names its study by uid alone.
    EXPECT_EQ(sent[1].value("study").toObject().keys(), QStringList{"uid"});

    // A twelfth slice at 1110 comes too soon after the last event and is held until the explicit
    // flush.
    add(*context, slices.at(11), 1110);
    EXPECT_EQ(events.contentsFor(20).size(), 2);
    context->flushPendingEvents();
    sent = events.contentsFor(20);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[2].value("series").toArray().first().toObject().value("objectCount").toInt(), 12);
}

TEST_P(ImportEventsTest, AnotherStudyForcesThePendingChangeOut)
{
    const auto context = import(20);
    // All three files at the same time: CT, then MR of another study, then CT again.
    const QStringList files{slices.at(0), StorageTest::mrSmallPath(), slices.at(1)};
    for (const QString &file : files)
        add(*context, file, 1000);
    // The third file's change waits, for a later file or the flush.
    ASSERT_EQ(events.contentsFor(20).size(), 2);
    context->flushPendingEvents();
    const QList<QJsonObject> sent = events.contentsFor(20);
    ASSERT_EQ(sent.size(), 3);
    // The MR study's event lies between the two events of the CT study.
    EXPECT_NE(studyUidOf(sent[0]), studyUidOf(sent[1]));
    EXPECT_EQ(studyUidOf(sent[0]), studyUidOf(sent[2]));
}

TEST_P(ImportEventsTest, WatchersGetTheirStudyAndSeries)
{
    // No own queue: only the watches hear of changes.
    const auto context = import(-1);
    add(*context, slices.at(0), 1000);
    const QString studyUid = context->findStudies(Tessal::Dicom::TagQuery()).value(0)->uid();
    // Registers queue 7 for the study's series, and queues 8 and 9 for the objects of a series; 8
    // names a series uid the study lacks, so it never hears anything.
    const QString seriesUid = context->findStudySeries(studyUid, 7).value(0)->uid();
    EXPECT_TRUE(context->findObjects(studyUid, "1.2.3.4", 8).isEmpty());
    EXPECT_EQ(context->findObjects(studyUid, seriesUid, 9).size(), 1);

    add(*context, slices.at(1), 1010);
    add(*context, slices.at(2), 1020);
    // After three files, watcher 7 has only one event; the changes of the other two are held.
    EXPECT_EQ(events.contentsFor(7).size(), 1);
    // A newcomer first lets the earlier watchers have what was collected.
    context->findStudySeries(studyUid, 11);
    EXPECT_EQ(events.contentsFor(7).size(), 2);
    EXPECT_TRUE(events.contentsFor(11).isEmpty());
    EXPECT_TRUE(events.contentsFor(8).isEmpty());
    const QList<QJsonObject> objects = events.contentsFor(9);
    ASSERT_EQ(objects.size(), 1);
    EXPECT_EQ(objects[0].value("seriesUid"), seriesUid);
    // An object entry names the object by uid, here the third slice, and includes its class.
    EXPECT_EQ(objects[0].value("objects").toArray().first().toObject().value("uid"), StorageTest::ctSliceUid(2));
    EXPECT_TRUE(objects[0].value("objects").toArray().first().toObject().contains("class"));

    // Unsubscribing a queue that never watched returns false; queue 7 then gets no further events.
    EXPECT_FALSE(context->unsubscribe(studyUid, 99));
    EXPECT_TRUE(context->unsubscribe(studyUid, 7));
    add(*context, slices.at(3), 1030);
    context->flushPendingEvents();
    // Queue 7 stays at two events while newcomer 11 receives the flushed change, and queue 9 gets
    // one more event listing two objects.
    EXPECT_EQ(events.contentsFor(7).size(), 2);
    EXPECT_EQ(events.contentsFor(11).size(), 1);
    ASSERT_EQ(events.contentsFor(9).size(), 2);
    EXPECT_EQ(events.contentsFor(9).last().value("objects").toArray().size(), 2);
    // No own queue was attached, so queue 20 receives nothing.
    EXPECT_TRUE(events.contentsFor(20).isEmpty());
}

TEST(StudyChangesTest, RecordsOneStudyAndOnlyWholeChanges)
{
    DicomStudyList list(1);
    AddFileResult ct, mr;
    ASSERT_TRUE(list.addFile(StorageTest::ctSmallPath(), ObjectState(ObjectState::Imported), ct, nullptr));
    ASSERT_TRUE(list.addFile(StorageTest::mrSmallPath(), ObjectState(ObjectState::Imported), mr, nullptr));
    StudyChanges changes;
    // A StudyChanges record holds one study: an empty result is refused, the first add fixes the
    // study, and a change of another study is refused until clear.
    EXPECT_EQ(changes.toJson(), QJsonObject());
    EXPECT_FALSE(changes.add(AddFileResult()));
    EXPECT_TRUE(changes.add(ct));
    EXPECT_FALSE(changes.add(mr));
    EXPECT_TRUE(changes.add(ct));
    // Adding the same CT result twice leaves a single series entry.
    EXPECT_EQ(changes.toJson().value("series").toArray().size(), 1);
    changes.clear();
    EXPECT_FALSE(changes.hasStudy());
    EXPECT_TRUE(changes.add(mr));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ImportEventsTest, ::testing::Values(Dialect{"SQLite", Nimbra::DatabaseType::Sqlite}),
                         [](const ::testing::TestParamInfo<Dialect> &info) { return std::string(info.param.name); });

} // namespace

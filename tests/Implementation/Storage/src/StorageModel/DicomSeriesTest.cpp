/*
 * Tests how a series counts frames, kinds and loading states as objects are announced, arrive,
 * gain tags late, are marked stored or are copied. Announced objects are placeholders known only
 * from a record and a state; an object that arrives with the same UID replaces its announcement
 * and takes over its counts. The loading-state counters, the per-class and per-kind tallies and
 * needsRetrieval are all read back after each step, so they must stay consistent with the object
 * list.
 */
#include "StorageModel/DicomSeries.h"

#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomObject.h"
#include "StorageModel/TagFixtures.h"

#include <gtest/gtest.h>

using namespace Nimbra::Storage;

namespace {

const QString ctClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
const QString endoscopic = QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1");

// Builds an announcement for the fixed image class with the given UID, frame count and state bits.
AnnouncedObject announced(const QString &uid, int frames, quint32 state)
{
    return AnnouncedObject{ObjectRecord{uid, ctClass, frames}, ObjectState(state)};
}

// Reads the series' frame total through counts(), which is the value the tests call the image
// count.
int imageCount(const DicomSeries &series)
{
    return series.counts();
}

} // namespace

TEST(StorageSeries, AnnouncedObjectIsReplacedByTheArrivingOne)
{
    const auto series = DicomSeries::create("1.2.3", -1);
    // A remote announcement counts its one frame right away and is the only remote-only UID, so
    // the series needs retrieval.
    series->announceObjects({announced("1.2.3.1", 1, ObjectState::Remote)});
    EXPECT_EQ(imageCount(*series), 1);
    EXPECT_TRUE(series->needsRetrieval());
    EXPECT_EQ(series->remoteOnlyObjectUids(), QStringList{"1.2.3.1"});

    // The arriving object has the announced UID but three frames and is both remote and received.
    ASSERT_TRUE(series->addObject(
        DicomImageObject::create("1.2.3.1", ctClass, 3, ObjectState(ObjectState::Remote | ObjectState::Received))));
    const SeriesLoadingState state = series->loadingState();
    EXPECT_EQ(state.remoteCount, 1);
    EXPECT_EQ(state.receivedCount, 1);
    EXPECT_EQ(series->objectRecords().size(), 1);
    EXPECT_EQ(series->objectRecords().first().frameCount, 3);
    EXPECT_EQ(series->sopClassCounts(), (QHash<QString, int>{{ctClass, 1}}));
    // One announced frame plus three arrived would be four; the total of three shows the
    // announcement's frame was subtracted when it was replaced.
    EXPECT_EQ(imageCount(*series), 3) << "the announced frame is taken back";
    EXPECT_FALSE(series->needsRetrieval());
    EXPECT_TRUE(series->hasUnstoredObjects());
}

TEST(StorageSeries, ReannouncedFrameCountsReplaceEachOther)
{
    const auto series = DicomSeries::create("1.2.3", -1);
    // Announcing the same UID with 3, then 5, then 5 frames keeps one record, and the last count
    // replaces the earlier ones instead of adding, giving 5 and not 13.
    for (int frames : {3, 5, 5})
        series->announceObjects({announced("1.2.3.1", frames, ObjectState::Remote)});
    EXPECT_EQ(imageCount(*series), 5);
    EXPECT_EQ(series->loadingState().remoteCount, 1);
    EXPECT_EQ(series->objectRecords().size(), 1);
}

TEST(StorageSeries, StoredMarksMoveTheStoredCounters)
{
    const auto series = DicomSeries::create("1.2.3", -1);
    for (const char *uid : {"1.2.3.1", "1.2.3.2", "1.2.3.3"})
        ASSERT_TRUE(series->addObject(std::make_shared<DicomObject>(uid, "1.2.840.10008.5.1.4.1.1.66",
                                                                    ObjectState(ObjectState::Imported))));
    // Marking the series stored sets both stored counters to the object count, here 3, and leaves
    // the imported count alone.
    series->setStored(true);
    EXPECT_EQ(series->loadingState().storedCount, 3);
    EXPECT_EQ(series->loadingState().storedTotal, 3);
    EXPECT_EQ(series->loadingState().importedCount, 3);
    EXPECT_FALSE(series->hasUnstoredObjects());
    // Clearing the mark sets both stored counters back to 0, and every object is again unstored.
    series->setStored(false);
    EXPECT_EQ(series->loadingState().storedCount, 0);
    EXPECT_EQ(series->loadingState().storedTotal, 0);
    EXPECT_TRUE(series->hasUnstoredObjects());
}

// Kinds and frames of objects whose tags arrive after they joined, counted
// once however often the tags are loaded.
TEST(StorageSeries, LateTagsSettleKindAndFramesOnce)
{
    struct Case
    {
        QString sopClass;
        const char *syntax;
        int frames;
        ObjectType kind;
    };
    const Case cases[] = {
        {ctClass, "1.2.840.10008.1.2.1", 1, ObjectType::Image},
        {endoscopic, "1.2.840.10008.1.2.4.102", 0, ObjectType::Video},
    };
    for (const Case &c : cases) {
        const auto series = DicomSeries::create("1.2.3", -1);
        // Joins with zero frames and no tags, so the series has nothing to count yet.
        const auto object = DicomImageObject::create("1.2.3.1", c.sopClass, 0, ObjectState());
        ASSERT_TRUE(series->addObject(object));
        EXPECT_EQ(imageCount(*series), 0);
        // The fixture's transfer syntax decides the result: with the explicit syntax the image
        // gives one frame, and with the video syntax on the endoscopic class it counts as a Video
        // with no frames.
        ASSERT_TRUE(object->setTags(imageTags("1.2.3.1", c.syntax)));
        // The series only updates its counts after this notification, not when setTags returns.
        object->notifyTagsLoaded();
        EXPECT_EQ(imageCount(*series), c.frames) << c.syntax;
        EXPECT_EQ(series->objectTypeCounts(), (QHash<int, int>{{int(c.kind), 1}})) << c.syntax;
    }
}

TEST(StorageSeries, CopiesKeepCountsAndAnnouncementsAsAsked)
{
    SeriesRecord record;
    record.seriesUid = "1.2.3";
    record.info.modality = "CT";
    record.objectCount = 4;
    record.imageCount = 10;
    record.volumeCount = 1;
    // The fourth loading-state field is the expected count, here 6, as the clone check reads it
    // back.
    const auto series = DicomSeries::create(record, SeriesLoadingState{4, 0, 0, 6, 0, 0});
    // The table's image count is 10, but after announcing 12 frames the total is 12 and not 22, so
    // announced frames take the place of the table count instead of adding to it.
    series->announceObjects({announced("1.2.3.1", 12, ObjectState::Remote)});
    EXPECT_EQ(imageCount(*series), 12);

    // A clone without objects keeps the frame total, the expected count and the series info, but
    // has no object records.
    const auto bare = std::dynamic_pointer_cast<DicomSeries>(series->clone(false));
    ASSERT_TRUE(bare);
    EXPECT_EQ(imageCount(*bare), 12);
    EXPECT_TRUE(bare->objectRecords().isEmpty());
    EXPECT_EQ(bare->loadingState().expectedCount, 6);
    EXPECT_EQ(bare->seriesInfo().modality, "CT");
    // Frames announced again are not counted twice on top of the table count.
    bare->announceObjects({announced("1.2.3.1", 12, ObjectState::Remote)});
    EXPECT_EQ(imageCount(*bare), 12);

    const auto full = std::dynamic_pointer_cast<DicomSeries>(series->clone(true));
    EXPECT_EQ(full->objectRecords().size(), 1);
    EXPECT_EQ(full->volumeCount(), 1);
}

TEST(StorageSeries, RetrievalIsNeededForRemoteOnlyOrMissingObjects)
{
    struct Case
    {
        int expected;
        int remote;
        quint32 pendingState;
        bool needs;
    };
    // Each row gives the expected count, the remote count, the state of an extra announced object
    // (0 for none) and whether retrieval is needed; the series always has two stored objects, so
    // an expected count of 3 leaves one missing.
    const Case cases[] = {
        {0, 0, 0, false},
        {3, 0, 0, true},
        {5, 5, 0, false},
        {0, 0, ObjectState::Remote, true},
        {0, 0, ObjectState::Remote | ObjectState::Stored, false},
    };
    for (const Case &c : cases) {
        SeriesRecord record;
        record.seriesUid = "1.2.3";
        // The fourth and fifth loading-state fields set the expected and remote counts for each
        // case.
        const auto series = DicomSeries::create(record, SeriesLoadingState{0, 0, 0, c.expected, c.remote, 0});
        ASSERT_TRUE(series->addObject(std::make_shared<DicomObject>("1.2.3.1", ctClass, ObjectState(ObjectState::Stored))));
        ASSERT_TRUE(series->addObject(std::make_shared<DicomObject>("1.2.3.2", ctClass, ObjectState(ObjectState::Stored))));
        // A pending announcement that is only remote forces retrieval, while one that is also
        // stored does not.
        if (c.pendingState)
            series->announceObjects({announced("1.2.3.9", 1, c.pendingState)});
        EXPECT_EQ(series->needsRetrieval(), c.needs) << c.expected << " " << c.pendingState;
    }
}

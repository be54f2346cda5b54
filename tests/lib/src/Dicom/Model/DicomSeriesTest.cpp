/*
 * Tests how a Series spreads its objects' tags over a two-level TagsHierarchy: tags every object
 * shares stay on the series node, and tags that differ move down to the objects. Objects may join
 * with or without tags; the series relays their tags arriving later through objectTagsLoaded.
 * mergeObject, updateSeriesInfo, insertion through a Study under its lock, the lookups, and a
 * shallow clone are each checked against signal counts and logged messages.
 */
#include "ModelFixtures.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>


using namespace ModelFixtures;

namespace {

// Reduces a tag list to its keys, so tests can compare which tags sit at a level regardless of
// value or order.
QSet<TagKey> keys(const TagList &tags)
{
    QSet<TagKey> result;
    for (const TagEntry &entry : tags)
        result.insert(entry.key);
    return result;
}

} // namespace

// With a single object, every dataset and meta header tag stays at series level, and the object's
// own lists are empty.
TEST(DicomSeriesTest, FirstObjectGivesTheSeriesAllItsTags)
{
    ObjectSpec spec;
    auto series = std::make_shared<TestSeries>(spec.series);
    auto object = makeObject(spec);
    ASSERT_TRUE(series->addObject(object, objectTags(spec)));
    const TagsHierarchy seriesTags = series->tags();
    EXPECT_EQ(seriesTags.ownTags(Dataset).size(), objectTags(spec).dataset.size());
    EXPECT_EQ(seriesTags.ownTags(MetaHeader).size(), objectTags(spec).metaHeader.size());
    EXPECT_TRUE(object->tags().ownTags(Dataset).isEmpty());
    EXPECT_TRUE(seriesTags.isParentOf(object->tags()));
    EXPECT_EQ(series->taggedObjectCount(), 1);
    EXPECT_EQ(series->seriesInfo().description, QStringLiteral("axial"));
    EXPECT_EQ(series->frameOfReferenceUid(), QStringLiteral("1.2.3.9"));
}

// The two specs differ only in SOP Instance UID (0008,0018), Instance Number (0020,0013) and Media
// Storage SOP Instance UID (0002,0003). Exactly these move to each object, leaving the series with
// its former count minus two dataset tags. Shared values such as patient name are still found
// through the parent, and seriesTagsChanged fires once.
TEST(DicomSeriesTest, SecondObjectPushesDownExactlyTheDifferingTags)
{
    ObjectSpec first;
    ObjectSpec second = first;
    second.instance = "1.2.3.1.2";
    second.number = "2";
    auto series = std::make_shared<TestSeries>(first.series);
    auto a = makeObject(first);
    auto b = makeObject(second);
    ASSERT_TRUE(series->addObject(a, objectTags(first)));
    SignalRecorder changed(series.get(), &Series::seriesTagsChanged);
    ASSERT_TRUE(series->addObject(b, objectTags(second)));
    EXPECT_EQ(changed.count(), 1);

    const QSet<TagKey> movedDataset{TagKey(0x0008, 0x0018), TagKey(0x0020, 0x0013)};
    const QSet<TagKey> movedMeta{TagKey(0x0002, 0x0003)};
    const TagsHierarchy seriesTags = series->tags();
    EXPECT_EQ(seriesTags.ownTags(Dataset).size(), objectTags(first).dataset.size() - movedDataset.size());
    for (const TagKey &key : movedDataset)
        EXPECT_FALSE(keys(seriesTags.ownTags(Dataset)).contains(key));
    EXPECT_FALSE(keys(seriesTags.ownTags(MetaHeader)).contains(TagKey(0x0002, 0x0003)));
    EXPECT_EQ(keys(a->tags().ownTags(Dataset)), movedDataset);
    EXPECT_EQ(keys(b->tags().ownTags(Dataset)), movedDataset);
    EXPECT_EQ(keys(a->tags().ownTags(MetaHeader)), movedMeta);
    EXPECT_EQ(a->tags().find(TagKey(0x0008, 0x0018)).value.toString(), first.instance);
    EXPECT_EQ(b->tags().find(TagKey(0x0008, 0x0018)).value.toString(), second.instance);
    EXPECT_EQ(a->tags().find(TagKey(0x0002, 0x0003), MetaHeader).value.toString(), first.instance);
    EXPECT_EQ(b->tags().find(TagKey(0x0010, 0x0010)).value.toString(), QStringLiteral("Doe^John"));
    EXPECT_TRUE(seriesTags.isParentOf(a->tags()));
    EXPECT_EQ(a->instanceNumber(), 1);
    EXPECT_EQ(b->instanceNumber(), 2);
    EXPECT_EQ(series->taggedObjectCount(), 2);
}

// An untagged object triggers objectAdded with its instance UID but no objectTagsLoaded. Its later
// setTags does trigger it, with the same UID, and links the object under the series node. Adding a
// second object with the same spec is refused.
TEST(DicomSeriesTest, ObjectWithoutTagsAnnouncesItsTagsLater)
{
    ObjectSpec spec;
    auto series = std::make_shared<TestSeries>(spec.series);
    auto object = makeObject(spec);
    SignalRecorder added(series.get(), &Series::objectAdded);
    SignalRecorder tagsLoaded(series.get(), &Series::objectTagsLoaded);
    ASSERT_TRUE(series->addObject(object));
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0), spec.instance);
    EXPECT_EQ(tagsLoaded.count(), 0);
    ASSERT_TRUE(object->setTags(objectTags(spec)));
    ASSERT_EQ(tagsLoaded.count(), 1);
    EXPECT_EQ(tagsLoaded.at(0).at(0), spec.instance);
    EXPECT_TRUE(series->tags().isParentOf(object->tags()));
    EXPECT_FALSE(series->addObject(makeObject(spec)));
}

// The object is first added to its own series, so the second series refuses it; exactly one Error
// is logged and nothing is stored.
TEST(DicomSeriesTest, ObjectOfAnotherSeriesIsRefused)
{
    TestSupport::LogRecorder log;
    ObjectSpec spec;
    auto first = std::make_shared<TestSeries>(spec.series);
    auto second = std::make_shared<TestSeries>("1.2.3.2");
    auto object = makeObject(spec);
    ASSERT_TRUE(first->addObject(object));
    EXPECT_FALSE(second->addObject(object));
    ASSERT_EQ(log.messages(Tessal::Log::Error).size(), 1);
    EXPECT_TRUE(log.messages().first().endsWith(" adding object from other series"));
    EXPECT_EQ(second->objectCount(), 0);
}

// A new instance is stored as a clone rather than the passed pointer. A later incoming object with
// the same instance and with tags updates that stored clone, returns it with added false, and
// emits objectTagsLoaded once. Merging the same tags again does not raise the tagged count, and a
// null incoming object returns null.
TEST(DicomSeriesTest, MergeObjectAddsACloneOrUpdatesTheKnownObject)
{
    ObjectSpec spec;
    auto series = std::make_shared<TestSeries>(spec.series);
    auto incoming = makeObject(spec);
    bool added = false;
    const std::shared_ptr<Object> stored = series->mergeObject(incoming, &added);
    EXPECT_TRUE(added);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, incoming);
    EXPECT_FALSE(stored->hasTags());

    auto withTags = makeObject(spec);
    ASSERT_TRUE(withTags->setTags(objectTags(spec)));
    SignalRecorder tagsLoaded(series.get(), &Series::objectTagsLoaded);
    const std::shared_ptr<Object> merged = series->mergeObject(withTags, &added);
    EXPECT_FALSE(added);
    EXPECT_EQ(merged, stored);
    EXPECT_TRUE(merged->hasTags());
    EXPECT_EQ(merged->instanceNumber(), 1);
    EXPECT_TRUE(series->tags().isParentOf(merged->tags()));
    EXPECT_EQ(tagsLoaded.count(), 1);
    EXPECT_EQ(series->objectCount(), 1);
    EXPECT_EQ(series->taggedObjectCount(), 1);

    // Merging tags again keeps the count.
    series->mergeObject(withTags, &added);
    EXPECT_EQ(series->taggedObjectCount(), 1);
    EXPECT_EQ(series->mergeObject(nullptr, &added), nullptr);
}

// The first update fills the info and returns true; an identical one returns false silently. A
// conflicting modality returns false, logs one message, and keeps CT.
TEST(DicomSeriesTest, SeriesInfoIsCompletedButNeverOverwritten)
{
    TestSupport::LogRecorder log;
    auto series = std::make_shared<TestSeries>("1.2");
    SeriesInfo full{"desc", "20240101", "101010", "4", "CT", "HEAD"};
    EXPECT_TRUE(series->updateSeriesInfo(full, ObjectTags()));
    EXPECT_FALSE(series->updateSeriesInfo(full, ObjectTags()));
    EXPECT_TRUE(log.messages().isEmpty());

    SeriesInfo other = full;
    other.modality = "MR";
    EXPECT_FALSE(series->updateSeriesInfo(other, ObjectTags()));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().endsWith(" series #4, instance #: different series modality ('MR' instead of 'CT')"));
    EXPECT_EQ(series->seriesInfo().modality, QStringLiteral("CT"));
}

// With description set to an empty string, three entries come out. difference carries the other
// info's modality where the two differ and leaves the equal description empty.
TEST(DicomSeriesTest, SeriesInfoEntriesAndDifference)
{
    SeriesInfo info;
    info.modality = "CT";
    info.description = "";
    EXPECT_EQ(info.toTagEntries().size(), 3);
    SeriesInfo other = info;
    other.modality = "MR";
    const SeriesInfo difference = info.difference(other);
    EXPECT_EQ(difference.modality, QStringLiteral("MR"));
    EXPECT_TRUE(difference.description.isEmpty());
}

// insertObject is called with the study's lock held and does not emit objectAdded itself. The
// block scope releases the lock before emitObjectAdded sends the signal, whose second argument is
// the instance UID. A second insert of the same instance is refused.
TEST(DicomSeriesTest, InsertUnderTheCallersStudyLockAndLookups)
{
    auto study = std::make_shared<Study>("1.2.3");
    auto series = std::make_shared<TestSeries>("1.2.3.1");
    ASSERT_TRUE(study->addSeries(series));
    ObjectSpec spec;
    auto object = makeObject(spec);
    SignalRecorder added(study.get(), &Study::objectAdded);
    bool seriesChanged = false;
    bool studyChanged = false;
    bool imageChanged = false;
    {
        auto lock = lockIfAny(Study::mutex(study.get()));
        ASSERT_TRUE(study->insertObject(series, object, objectTags(spec), &seriesChanged, &studyChanged, &imageChanged));
        EXPECT_FALSE(
            study->insertObject(series, makeObject(spec), objectTags(spec), &seriesChanged, &studyChanged, &imageChanged));
    }
    EXPECT_TRUE(seriesChanged);
    EXPECT_TRUE(studyChanged);
    EXPECT_EQ(added.count(), 0);
    series->emitObjectAdded(object, study.get(), seriesChanged, studyChanged, imageChanged);
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(1), spec.instance);

    // Out-of-range indexes and unknown UIDs give null, -1 or an invalid reference rather than
    // failing.
    EXPECT_EQ(series->objectAt(0), object);
    EXPECT_EQ(series->objectAt(1), nullptr);
    EXPECT_EQ(series->indexOf(spec.instance), 0);
    EXPECT_EQ(series->indexOf("9.9"), -1);
    EXPECT_EQ(series->instanceReference(spec.instance), object->instanceReference());
    EXPECT_FALSE(series->instanceReference("9.9").isValid());
    EXPECT_EQ(study->seriesAt(0), series);
    EXPECT_EQ(study->series("1.2.3.1"), series);
    EXPECT_EQ(study->series("missing"), nullptr);

    // A shallow clone has no objects but shares the tag node and keeps the series info.
    const std::shared_ptr<Series> shallow = series->clone(false);
    EXPECT_EQ(shallow->objectCount(), 0);
    EXPECT_EQ(shallow->tags().node(), series->tags().node());
    EXPECT_EQ(shallow->seriesInfo().modality, QStringLiteral("CT"));
}

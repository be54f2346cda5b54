/*
 * Tests how an Object accepts its tags and instance number, built from the ModelFixtures helpers.
 * The first set of matching tags fixes the object's derived values and emits tagsLoaded once;
 * later sets are accepted but change nothing. The instance number text is kept from the first
 * update, and a different later value is logged as an Error. The remaining tests cover clone and
 * the single tag entry made for an instance number.
 */
#include "ModelFixtures.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>


using namespace ModelFixtures;

// Empty tags are refused without counting as loaded. An object outside any series gets a node with
// no parent. A second, differing tag set still returns true but leaves modality CT and emits no
// second signal.
TEST(DicomObjectTest, SetTagsWithoutSeriesLinksAStandaloneNode)
{
    ObjectSpec spec;
    spec.number = "0012";
    auto object = makeObject(spec);
    SignalRecorder loaded(object.get(), &Object::tagsLoaded);
    EXPECT_FALSE(object->setTags(ObjectTags()));
    EXPECT_FALSE(object->hasTags());

    ASSERT_TRUE(object->setTags(objectTags(spec)));
    EXPECT_EQ(loaded.count(), 1);
    // The leading zeros are dropped from the number but kept in the text.
    EXPECT_EQ(object->instanceNumber(), 12);
    EXPECT_EQ(object->instanceNumberText(), QStringLiteral("0012"));
    EXPECT_EQ(object->modality(), QStringLiteral("CT"));
    EXPECT_FALSE(object->tags().hasParent());

    ObjectSpec other = spec;
    other.modality = "MR";
    EXPECT_TRUE(object->setTags(objectTags(other)));
    EXPECT_EQ(object->modality(), QStringLiteral("CT"));
    EXPECT_EQ(loaded.count(), 1);
}

// The object is constructed with values that do not match the tags built from spec, so setTags
// refuses them and the object stays untagged.
TEST(DicomObjectTest, RefusesTagsOfAnotherInstance)
{
    ObjectSpec spec;
    auto object = std::make_shared<Object>("9.9.9", spec.instance);
    EXPECT_FALSE(object->setTags(objectTags(spec)));
    EXPECT_FALSE(object->hasTags());
}

// Non-numeric text is stored as given, with number -1. A later "5" is refused, the text stays
// "abc", and exactly one Error is logged, prefixed with the source path.
TEST(DicomObjectTest, InstanceNumberIsStoredOnceAndDifferencesAreLogged)
{
    TestSupport::LogRecorder log;
    Object object("1.2", "1.3");
    EXPECT_TRUE(object.updateInstanceNumber("abc"));
    EXPECT_EQ(object.instanceNumberText(), QStringLiteral("abc"));
    EXPECT_EQ(object.instanceNumber(), -1);
    EXPECT_FALSE(object.updateInstanceNumber("5"));
    EXPECT_EQ(object.instanceNumberText(), QStringLiteral("abc"));
    ASSERT_EQ(log.messages(Tessal::Log::Error).size(), 1);
    EXPECT_TRUE(log.messages().first().endsWith(" different instance number: 5 instead of abc"));
    EXPECT_TRUE(log.messages().first().startsWith("lib/src/Dicom/Model/DicomObject:"));
}

// The clone keeps uid, SOP class and the parsed number. It shares the tag node but is its own
// owner, has no series, and has empty number text, while the original keeps its series.
TEST(DicomObjectTest, CloneSharesTheNodeButNotTheSeriesOrNumberText)
{
    ObjectSpec spec;
    spec.number = "7";
    auto series = std::make_shared<TestSeries>(spec.series);
    auto object = makeObject(spec);
    ASSERT_TRUE(series->addObject(object, objectTags(spec)));
    const std::shared_ptr<Object> copy = object->clone();
    EXPECT_EQ(copy->uid(), object->uid());
    EXPECT_EQ(copy->sopClassUid(), object->sopClassUid());
    EXPECT_EQ(copy->instanceNumber(), 7);
    EXPECT_TRUE(copy->instanceNumberText().isEmpty());
    EXPECT_EQ(copy->tags().node(), object->tags().node());
    EXPECT_EQ(copy->tags().owner(), copy.get());
    EXPECT_EQ(copy->series(), nullptr);
    EXPECT_EQ(object->series(), series);
}

// One entry for Instance Number (0020,0013), with VR UN and length -1.
TEST(DicomObjectTest, InstanceNumberTagEntries)
{
    const TagList entries = Object::instanceNumberToTagEntries("3");
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().key, TagKey(0x0020, 0x0013));
    EXPECT_EQ(entries.first().vr, UN);
    EXPECT_EQ(entries.first().length, -1);
}

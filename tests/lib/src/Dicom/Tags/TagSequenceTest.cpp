/*
 * Tests TagSequence, which keeps every tag that has the same value in all items once in a common
 * map and keeps the rest in each item's own map. It also tests ObjectTags lookups by origin. The
 * split is recomputed as items are added, and item accessors return empty results or defaults for
 * indexes out of range.
 */
#include "Dicom/Tags/TagSequence.h"
#include "Dicom/Tags/ObjectTags.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

namespace {

const TagKey keyA(0x0011, 0x0001);
const TagKey keyB(0x0011, 0x0002);

// Builds a US entry with length 2; equal keys and values give equal entries, which the common-tag
// split depends on.
TagEntry entry(const TagKey &key, int value)
{
    return TagEntry(key, value, US, 2);
}

} // namespace

TEST(TagSequenceTest, KeepsTagsEqualInEveryItemInCommon)
{
    // keyA is 1 in both items and moves to common; keyB differs (2 and 3) and stays in each item's
    // own map.
    TagSequence sequence = TagSequence::fromItems({{entry(keyA, 1), entry(keyB, 2)}, {entry(keyA, 1), entry(keyB, 3)}});
    ASSERT_EQ(sequence.itemCount(), 2);
    EXPECT_EQ(sequence.common().size(), 1);
    EXPECT_TRUE(sequence.common().contains(keyA));
    EXPECT_EQ(sequence.itemOwnMap(0).value(keyB).value.toInt(), 2);
    EXPECT_EQ(sequence.itemOwnMap(1).value(keyB).value.toInt(), 3);

    // The new item has no keyA, so keyA stops being common and goes back into the own maps of the
    // first two items. keyB is 2 again, but item 1 still has 3, so keyB does not become common.
    sequence.addItem({entry(keyB, 2)});
    EXPECT_TRUE(sequence.common().isEmpty());
    EXPECT_EQ(sequence.itemOwnMap(0).value(keyA).value.toInt(), 1);
    EXPECT_EQ(sequence.itemOwnMap(1).value(keyA).value.toInt(), 1);
    EXPECT_FALSE(sequence.itemOwnMap(2).contains(keyA));
    // itemMap merges the common and own tags; for item 1 that is keyA and keyB.
    EXPECT_EQ(sequence.itemMap(1).size(), 2);
    EXPECT_EQ(sequence.itemTags(2).size(), 1);
}

TEST(TagSequenceTest, OneItemKeepsAllInCommonAndIndexesAreChecked)
{
    // A sequence built from an empty tag list still has one item.
    const TagSequence empty = TagSequence::fromTags(TagList());
    EXPECT_EQ(empty.itemCount(), 1);
    const TagSequence sequence = TagSequence::fromTags({entry(keyA, 1)});
    // With a single item every tag is common and the item's own part is empty.
    EXPECT_EQ(sequence.commonTags().size(), 1);
    EXPECT_TRUE(sequence.itemOwnTags(0).isEmpty());
    EXPECT_TRUE(sequence.itemTags(1).isEmpty());
    TagValue value;
    // Negative and past-the-end indexes are refused rather than read.
    EXPECT_FALSE(sequence.tryItemValue(-1, keyA, value));
    EXPECT_FALSE(sequence.tryItemValue(1, keyA, value));
    ASSERT_TRUE(sequence.tryItemValue(0, keyA, value));
    EXPECT_EQ(value.value.toInt(), 1);
    EXPECT_FALSE(TagSequenceItem().tryValue(keyA, value));
}

TEST(TagSequenceTest, RepeatedKeyInOneItemKeepsTheLastEntry)
{
    // A key repeated within one item keeps its last value, here 5.
    const TagSequence sequence = TagSequence::fromTags({entry(keyA, 1), entry(keyA, 5)});
    EXPECT_EQ(sequence.itemInt(0, keyA, -1), 5);
}

TEST(TagSequenceTest, OperatorComparesContent)
{
    const QVector<TagList> items{{entry(keyA, 1), entry(keyB, 2)}, {entry(keyA, 1), entry(keyB, 3)}};
    EXPECT_TRUE(TagSequence::fromItems(items) == TagSequence::fromItems(items));
    EXPECT_TRUE(TagSequence::fromItems(items) != TagSequence::fromItems({items.at(0)}));
    // Item order counts: the same items in swapped order compare unequal.
    EXPECT_TRUE(TagSequence::fromItems(items) != TagSequence::fromItems({items.at(1), items.at(0)}));
}

TEST(TagSequenceTest, NestedSequenceAndTextAccessors)
{
    const TagSequence inner = TagSequence::fromTags({TagEntry(keyB, QString("inner"), LO, 6)});
    // The inner sequence is stored in an SQ entry of length -1 through toVariant and read back
    // with tryItemSequence.
    const TagSequence outer = TagSequence::fromTags({TagEntry(keyA, inner.toVariant(), SQ, -1)});
    TagSequence found;
    ASSERT_TRUE(outer.tryItemSequence(0, keyA, found));
    EXPECT_EQ(found.itemString(0, keyB, "none"), QStringLiteral("inner"));
    EXPECT_EQ(found.itemString(3, keyB, "none"), QStringLiteral("none"));
    EXPECT_FALSE(outer.tryItemSequence(0, keyB, found));
    // A missing nested key gives an empty sequence with zero items rather than a failure.
    EXPECT_EQ(outer.itemSequence(0, keyB).itemCount(), 0);
}

TEST(ObjectTagsTest, LooksUpTheFirstEntryOfAnOrigin)
{
    ObjectTags tags;
    tags.dataset = {entry(keyA, 1), entry(keyA, 2)};
    tags.metaHeader = {entry(keyB, 3)};
    EXPECT_EQ(tags.size(), 3);
    // Of two entries with the same key in one origin, the first is returned.
    EXPECT_EQ(tags.value(Dataset, keyA).toInt(), 1);
    EXPECT_FALSE(tags.value(Dataset, keyB).isValid());
    EXPECT_EQ(tags.value(MetaHeader, keyB).toInt(), 3);
    // An origin value that holds no tags gives an empty list.
    EXPECT_TRUE(tags.tags(5).isEmpty());
    ObjectTags more = tags;
    // append adds all entries of the other ObjectTags, duplicates included, so the size goes from
    // 3 to 6.
    more.append(tags);
    EXPECT_EQ(more.size(), 6);
}

/*
 * Tests TagsHierarchy, a chain of tag nodes in which a lookup starts at one node and falls back to
 * its parents, and which derived handles never change. It also tests frame lookups through the
 * shared and per-frame functional group sequences of an enhanced multi-frame object. Small helpers
 * build LO text entries, datasets and Pixel Measures sequences, and enhancedObject assembles an
 * eight-frame object whose frame 5 may carry its own spacing. The tests cover lookup up the chain,
 * conflicting inserts, splitting tags between a level and its members, per-frame lookup and
 * flattening, macro tables and typed getters.
 */
#include "Dicom/DicomTagsHierarchy/FrameTagView.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

namespace {

// Keys in the odd, private group 0011 serve as plain test tags. keyA is used below as a tag
// outside the functional group macro table.
const TagKey keyA(0x0011, 0x0001);
const TagKey keyB(0x0011, 0x0002);
const TagKey keyC(0x0011, 0x0003);
const TagKey patientName(0x0010, 0x0010);
const TagKey pixelSpacing(0x0028, 0x0030);
// Pixel Measures Sequence, the macro that carries Pixel Spacing inside the functional groups. The
// two 5200 keys are the Shared and Per-frame Functional Groups Sequences.
const TagKey pixelMeasures(0x0028, 0x9110);
const TagKey sharedGroups(0x5200, 0x9229);
const TagKey perFrameGroups(0x5200, 0x9230);

// The length is the string's character count, so "study" gets 5.
TagEntry text(const TagKey &key, const QString &value)
{
    return TagEntry(key, value, LO, value.size());
}

ObjectTags dataset(const TagList &tags)
{
    ObjectTags result;
    result.dataset = tags;
    return result;
}

// Wraps one DS Pixel Spacing entry as a single-item sequence value, the shape a Pixel Measures
// Sequence takes inside the groups.
QVariant spacingSequence(const QString &spacing)
{
    return TagSequence::fromTags({TagEntry(pixelSpacing, spacing, DS, spacing.size())}).toVariant();
}

// An enhanced object: spacing only in the shared groups; per-frame item 5
// optionally carries its own Pixel Measures Sequence.
TagsHierarchy enhancedObject(bool frameFiveHasOwnSpacing)
{
    const TagSequence shared = TagSequence::fromTags({TagEntry(pixelMeasures, spacingSequence("0.5\\0.5"), SQ)});
    QVector<TagList> frames;
    // Each per-frame item holds a (0020,9111) sequence whose (0020,9157) UL value is the item
    // index. A lookup for frame 3 can then be checked by reading back 3.
    for (int i = 0; i < 8; ++i) {
        TagList item{TagEntry(TagKey(0x0020, 0x9111),
                              TagSequence::fromTags({TagEntry(TagKey(0x0020, 0x9157), i, UL, 4)}).toVariant(), SQ)};
        if (i == 5 && frameFiveHasOwnSpacing)
            item.append(TagEntry(pixelMeasures, spacingSequence("0.7\\0.7"), SQ));
        frames.append(item);
    }
    const TagSequence perFrame = TagSequence::fromItems(frames);
    // keyA sits directly in the dataset beside the two group sequences, to check that tags outside
    // the macro table bypass the groups.
    return TagsHierarchy::create(dataset({TagEntry(sharedGroups, shared.toVariant(), SQ),
                                          TagEntry(perFrameGroups, perFrame.toVariant(), SQ),
                                          text(keyA, "own")}),
                                 TagsHierarchy(), nullptr);
}

} // namespace

TEST(TagsHierarchyTest, LookupWalksUpToTheRoot)
{
    const TagsHierarchy study = TagsHierarchy::create(dataset({text(keyA, "study")}), TagsHierarchy(), nullptr);
    const TagsHierarchy series = TagsHierarchy::create(dataset({text(keyB, "series")}), study, nullptr);
    const TagsHierarchy object = TagsHierarchy::create(dataset({text(keyA, "object")}), series, nullptr);
    // isParentOf holds only for the direct parent: study is the parent of series but not of
    // object.
    EXPECT_TRUE(study.isParentOf(series));
    EXPECT_FALSE(study.isParentOf(object));
    EXPECT_EQ(object.find(keyA).value.toString(), QStringLiteral("object"));
    EXPECT_EQ(object.find(keyB).value.toString(), QStringLiteral("series"));
    EXPECT_FALSE(object.find(keyC).found);
    // Dataset tags are not found when the lookup is restricted to the meta header.
    EXPECT_FALSE(object.find(keyA, MetaHeader).found);
    // Counts every node's entries, shadowed ones too: object's keyA, series' keyB and study's keyA
    // make 3.
    EXPECT_EQ(object.tagCount(Dataset), 3);
    EXPECT_EQ(object.allTags().dataset.size(), 3);
    EXPECT_EQ(object.root().node(), study.node());
    EXPECT_FALSE(TagsHierarchy().find(keyA).found);
}

TEST(TagsHierarchyTest, ConflictingInsertKeepsTheOldValueAndLogs)
{
    TestSupport::LogRecorder log;
    const TagsHierarchy node = TagsHierarchy::create(dataset({text(patientName, "B")}), TagsHierarchy(), nullptr);
    // withTags with an equal entry logs nothing. A different value for (0010,0010) keeps the old
    // "B" and logs one error naming the tag.
    const TagsHierarchy same = node.withTags(dataset({text(patientName, "B")}), TagsHierarchy(), nullptr);
    EXPECT_TRUE(log.messages().isEmpty());
    const TagsHierarchy conflict = node.withTags(dataset({text(patientName, "A")}), TagsHierarchy(), nullptr);
    EXPECT_EQ(conflict.find(patientName).value.toString(), QStringLiteral("B"));
    ASSERT_EQ(log.messages(Tessal::Log::Error).size(), 1);
    EXPECT_TRUE(log.messages().first().endsWith(" tag (0010, 0010) already exists with different value"));
    // Same content with another VR is a different value.
    node.withTags(dataset({TagEntry(patientName, QString("B"), PN, 1)}), TagsHierarchy(), nullptr);
    EXPECT_EQ(log.messages().size(), 2);
}

TEST(TagsHierarchyTest, NodesAreNeverChangedByDerivedHandles)
{
    const TagsHierarchy original = TagsHierarchy::create(dataset({text(keyA, "1"), text(keyB, "2")}), TagsHierarchy(), nullptr);
    // withoutTags drops keyA although the given value "x" differs from the stored "1", so removal
    // matches by key. The original handle still finds keyA.
    const TagsHierarchy without = original.withoutTags(dataset({text(keyA, "x")}), nullptr);
    EXPECT_FALSE(without.find(keyA).found);
    EXPECT_TRUE(original.find(keyA).found);
    // On an empty hierarchy, withoutTags yields an empty one.
    EXPECT_TRUE(TagsHierarchy().withoutTags(dataset({text(keyA, "x")}), nullptr).isEmpty());
}

TEST(TagsHierarchyTest, SplitPushesDownEveryLevelTagTheMemberLacksOrChanges)
{
    const TagsHierarchy parent = TagsHierarchy::create(dataset({text(keyC, "c")}), TagsHierarchy(), nullptr);
    const TagsHierarchy level = TagsHierarchy::create(dataset({text(keyA, "a"), text(keyB, "b")}), parent, nullptr);

    ObjectTags pushDown;
    // The level holds a and b, and its parent holds c. This member's a equals the level's and its
    // c equals the parent's, so nothing is its own, and the b it lacks is pushed down.
    ObjectTags own = level.splitTags(dataset({text(keyA, "a"), text(keyC, "c")}), pushDown);
    EXPECT_TRUE(own.isEmpty());
    ASSERT_EQ(pushDown.dataset.size(), 1);
    EXPECT_EQ(pushDown.dataset.first().key, keyB);

    pushDown = ObjectTags();
    // With a changed to "other", the level's "a" is pushed down. Own keeps the changed a and the
    // new patientName (2 entries). b equals the level's value and goes to neither.
    own = level.splitTags(dataset({text(keyA, "other"), text(keyB, "b"), text(patientName, "new")}), pushDown);
    ASSERT_EQ(pushDown.dataset.size(), 1);
    EXPECT_EQ(pushDown.dataset.first().value.toString(), QStringLiteral("a"));
    EXPECT_EQ(own.dataset.size(), 2);

    pushDown = ObjectTags();
    // splitTagsAgainstParent compares with the parent's c, which is equal here, so nothing is own
    // or pushed down. An empty hierarchy gives an empty own.
    own = level.splitTagsAgainstParent(dataset({text(keyC, "c")}), pushDown);
    EXPECT_TRUE(own.isEmpty());
    EXPECT_TRUE(pushDown.isEmpty());
    EXPECT_TRUE(TagsHierarchy().splitTags(dataset({text(keyC, "c")}), pushDown).isEmpty());
}

TEST(TagsHierarchyTest, FrameLookupPrefersPerFrameThenSharedGroups)
{
    const TagsHierarchy shared = enhancedObject(false);
    // Frame 5 without its own Pixel Measures takes the shared 0.5 spacing. With its own, 0.7 wins
    // for frame 5, while frame 4 still falls back to the shared value.
    EXPECT_EQ(shared.findForFrame(pixelSpacing, 5).value.toString(), QStringLiteral("0.5\\0.5"));
    const TagsHierarchy perFrame = enhancedObject(true);
    EXPECT_EQ(perFrame.findForFrame(pixelSpacing, 5).value.toString(), QStringLiteral("0.7\\0.7"));
    EXPECT_EQ(perFrame.findForFrame(pixelSpacing, 4).value.toString(), QStringLiteral("0.5\\0.5"));
    // FrameTagView of frame 3 finds the per-frame item index 3 through the nested (0020,9111)
    // sequence.
    EXPECT_EQ(FrameTagView(perFrame, 3).find(TagKey(0x0020, 0x9157)).value.toInt(), 3);
    // Tags outside the macro table ignore the functional groups.
    EXPECT_EQ(perFrame.findForFrame(keyA, 5).value.toString(), QStringLiteral("own"));
    // (0018,0050) exists nowhere in this object, so the frame lookup reports it as not found.
    EXPECT_FALSE(perFrame.findForFrame(TagKey(0x0018, 0x0050), 5).found);
}

TEST(TagsHierarchyTest, FrameTagsFlattenOneFrame)
{
    const TagsHierarchy object = enhancedObject(true);
    // Flattening frame 5 yields Pixel Spacing twice, once from the shared groups and once from its
    // own item, plus the frame's (0020,9157). The two group sequence tags themselves are left out.
    const TagList frame5 = object.frameTags(5);
    int spacingCount = 0;
    bool hasFrameNumber = false;
    for (const TagEntry &entry : frame5) {
        spacingCount += entry.key == pixelSpacing;
        hasFrameNumber |= entry.key == TagKey(0x0020, 0x9157);
        EXPECT_NE(entry.key, sharedGroups);
        EXPECT_NE(entry.key, perFrameGroups);
    }
    EXPECT_EQ(spacingCount, 2);
    EXPECT_TRUE(hasFrameNumber);
    // Frame -1 takes no per-frame item, so no (0020,9157) appears.
    for (const TagEntry &entry : object.frameTags(-1))
        EXPECT_NE(entry.key, TagKey(0x0020, 0x9157));
}

TEST(TagsHierarchyTest, MacrosOfATagNewestFirst)
{
    // (0008,9007) belongs to three macro sequences, listed in the order the function returns them.
    // patientName belongs to none.
    EXPECT_EQ(functionalGroupMacrosOf(TagKey(0x0008, 0x9007)),
              (QVector<TagKey>{TagKey(0x0018, 0x9751), TagKey(0x0018, 0x9226), TagKey(0x0018, 0x9329)}));
    EXPECT_TRUE(functionalGroupMacrosOf(patientName).isEmpty());
}

TEST(TagsHierarchyTest, TypedLookups)
{
    const TagsHierarchy node = TagsHierarchy::create(
        dataset({TagEntry(keyA, 5, US, 2), TagEntry(keyB, QString("x"), CS, 1)}), TagsHierarchy(), nullptr);
    int value = 0;
    // tryInt writes the value only when it returns true, here keyA's US 5.
    EXPECT_TRUE(node.tryInt(keyA, value));
    EXPECT_EQ(value, 5);
    EXPECT_FALSE(node.tryInt(keyC, value));
    const TagSequence fallback = TagSequence::fromTags(TagList());
    // A missing sequence returns the fallback itself, sharing its data, rather than a fresh empty
    // sequence.
    EXPECT_TRUE(node.sequence(keyC, fallback).sharesDataWith(fallback));
    EXPECT_EQ(node.stringValue(keyB), QStringLiteral("x"));
}

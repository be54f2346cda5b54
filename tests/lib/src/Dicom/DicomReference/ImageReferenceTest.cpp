/*
 * Tests readImageReference, which turns a tag map or sequence item into an ImageReference with a
 * zero-based frame, where -1 means no frame. The item carries Referenced SOP Instance UID
 * (0008,1155), Referenced SOP Class UID (0008,1150) and an optional Referenced Frame Number
 * (0008,1160), and the item helper builds such maps. The tests cover frame conversion, incomplete
 * items and their log lines, reading through TagSequence item views, and equality, hashing and
 * writing back as tag entries.
 */
#include "Dicom/DicomReference/ImageReference.h"
#include "Dicom/Tags/TagSequence.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

namespace {

// A null instance or class string, or an invalid frame variant, leaves that tag out, which is how
// the tests build incomplete items.
TagMap item(const QString &instance, const QString &sopClass, const QVariant &frame = QVariant())
{
    TagMap map;
    if (!instance.isNull())
        map.insert(TagKey(0x0008, 0x1155), TagValue(instance, UI));
    if (!sopClass.isNull())
        map.insert(TagKey(0x0008, 0x1150), TagValue(sopClass, UI));
    if (frame.isValid())
        map.insert(TagKey(0x0008, 0x1160), TagValue(frame, IS));
    return map;
}

} // namespace

TEST(ImageReferenceTest, FrameNumberBecomesZeroBasedFrame)
{
    struct Case
    {
        QVariant frameNumber;
        int frame;
    };
    // The stored frame number is one-based, so "3" gives frame 2. An absent, zero, multi-valued
    // ("2\\3") or non-numeric value gives -1, while the reference stays valid.
    const Case cases[] = {{QString("3"), 2}, {QVariant(), -1}, {QString("0"), -1}, {QString("2\\3"), -1},
                          {QString("x"), -1}};
    for (const Case &c : cases) {
        const ImageReference reference = readImageReference(item("1.2.3", "1.2.4", c.frameNumber));
        EXPECT_TRUE(reference.isValid());
        EXPECT_EQ(reference.frame, c.frame) << c.frameNumber.toString().toStdString();
    }
}

// A missing class UID makes the reference invalid with exactly one error line. A missing instance
// UID gives the default frame -1 and one line that starts with the reader's source folder path.
TEST(ImageReferenceTest, IncompleteItemsGiveTheDefaultAndOneErrorLine)
{
    TestSupport::LogRecorder log;
    EXPECT_FALSE(readImageReference(item("1.2.3", QString(), QString("2"))).isValid());
    EXPECT_EQ(log.messages(Tessal::Log::Error).size(), 1);
    log.clear();
    EXPECT_EQ(readImageReference(item(QString(), "1.2.4")).frame, -1);
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().endsWith(" no SOP Instance UID tag in image reference"));
    EXPECT_TRUE(log.messages().first().startsWith("lib/src/Dicom/DicomReference/"));
}

TEST(ImageReferenceTest, ReadsFromSequenceItemViews)
{
    const TagSequence sequence = TagSequence::fromItems(
        {item("1.2.3", "1.2.4", QString("2")).toTags(), item("1.2.5", "1.2.4").toTags()});
    // Frame number "2" in item 0 becomes frame 1. itemImageReference on item 1 gives what
    // readImageReference would, with no frame tag giving -1.
    EXPECT_EQ(readImageReference(sequence.item(0)), ImageReference(InstanceReference("1.2.3", "1.2.4"), 1));
    EXPECT_EQ(sequence.itemImageReference(1), ImageReference(InstanceReference("1.2.5", "1.2.4"), -1));
}

TEST(ImageReferenceTest, EqualityHashAndTagEntries)
{
    // The frame takes part in ImageReference equality but not in instanceReference, so frames 1
    // and 2 of one instance differ only as image references.
    const InstanceReference instance("1.2.3", "1.2.4");
    const ImageReference frame1(instance, 1);
    const ImageReference frame2(instance, 2);
    EXPECT_NE(frame1, frame2);
    EXPECT_EQ(frame1.instanceReference(), frame2.instanceReference());
    EXPECT_EQ(qHash(frame1.instanceReference()), qHash(InstanceReference("1.2.3", "1.2.4")));
    // fromInstanceReference with an incomplete instance reference, here one with no class UID,
    // ignores the frame asked for and gives -1.
    EXPECT_EQ(ImageReference::fromInstanceReference(InstanceReference("1.2.3", ""), 4).frame, -1);

    // Frame 0 is written back one-based as "1", in a third entry (0008,1160) with VR UN. Frame -1
    // writes only the two UID entries.
    const TagList withFrame = ImageReference(instance, 0).toTagEntries();
    ASSERT_EQ(withFrame.size(), 3);
    EXPECT_EQ(withFrame.at(2).key, TagKey(0x0008, 0x1160));
    EXPECT_EQ(withFrame.at(2).value.toString(), QStringLiteral("1"));
    EXPECT_EQ(withFrame.at(2).vr, UN);
    EXPECT_EQ(ImageReference(instance, -1).toTagEntries().size(), 2);
}

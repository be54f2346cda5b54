/*
 * Tests ObjectState as a value with a bit mask, where the mask marks which state bits are actually
 * known. It also tests how that state travels with storage objects through clones, instances,
 * copies and merges, and the text round trip of ObjectType. Plain library objects carry no state
 * at all: setting one has no effect and reading one gives the empty state. Changes go through
 * apply, which writes only the masked bits, while copyTo and mergeObjectState hand over the whole
 * state.
 */
#include "StorageModel/DicomObject.h"
#include "StorageModel/DicomPdfObject.h"
#include "StorageModel/ObjectType.h"

#include <gtest/gtest.h>

using namespace Nimbra::Storage;

namespace {

TEST(ObjectState, ChangesAssignOnlyTheirMaskedBits)
{
    // The first argument is the value and the second the mask of assigned bits.
    ObjectState state(9, 1);
    // Only the masked bit, Stored, is written: value 9 loses that bit and becomes 1, and mask 1
    // gains it and becomes 9, which shows Stored is the bit 8.
    state.apply(ObjectState(0, ObjectState::Stored));
    EXPECT_EQ(state, ObjectState(1, 9));

    // Received objects come as remote and received at once.
    ObjectState received(ObjectState::Remote | ObjectState::Received);
    EXPECT_TRUE(received.hasLocalData());
    EXPECT_FALSE(received.isRemoteOnly());
    EXPECT_TRUE(received.without(ObjectState::Received).isRemoteOnly());
    EXPECT_TRUE(received.without(ObjectState::Received).isConsistent());
    // A value bit set outside the mask makes a state inconsistent; here bit 2 is set while the
    // mask is 0.
    EXPECT_FALSE(ObjectState(2, 0).isConsistent());

    // switchedOn takes the old bits and the new bits; 2 to 10 turns Stored on, while 8 to 10 had
    // it on already.
    EXPECT_TRUE(ObjectState::switchedOn(2, 10, ObjectState::Stored));
    EXPECT_FALSE(ObjectState::switchedOn(8, 10, ObjectState::Stored));
    // switchedOff needs the new state to assign the bit as 0: a mask of 8 with value 0 counts as
    // off.
    EXPECT_TRUE(ObjectState::switchedOff(8, ObjectState(0, 8), ObjectState::Stored));
    // A bit never assigned was not switched off, only unknown.
    EXPECT_FALSE(ObjectState::switchedOff(8, ObjectState(0, 2), ObjectState::Stored));
}

TEST(ObjectState, PlainObjectsHaveTheEmptyState)
{
    Tessal::Dicom::Object plain("1.2.3", "1.2.840.10008.5.1.4.1.1.2");
    const ObjectState state = objectState(plain);
    EXPECT_EQ(state, ObjectState());
    EXPECT_FALSE(state.hasLocalData());
    EXPECT_FALSE(state.isRemoteOnly());
    EXPECT_FALSE(state.isStored());
    EXPECT_TRUE(state.isConsistent());
    // A plain library object has nowhere to keep the state, so setting one changes nothing.
    setObjectState(plain, ObjectState(ObjectState::Stored));
    EXPECT_EQ(objectState(plain), ObjectState());
}

TEST(ObjectState, ClonesKeepClassAndWholeState)
{
    const auto pdf = std::make_shared<DicomPdfObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.104.1",
                                                      ObjectState(ObjectState::Stored));
    // createInstance keeps the class and the state but not the PDF bytes, as the empty pdfData
    // shows.
    const std::unique_ptr<Tessal::Dicom::Object> instance = pdf->createInstance();
    ASSERT_TRUE(dynamic_cast<DicomPdfObject *>(instance.get()));
    EXPECT_EQ(objectState(*instance), ObjectState(ObjectState::Stored));
    EXPECT_TRUE(static_cast<DicomPdfObject *>(instance.get())->pdfData().isEmpty());

    const auto object = std::make_shared<DicomObject>("1.2.4", "1.2.840.10008.5.1.4.1.1.481.3",
                                                      ObjectState(ObjectState::Imported));
    const std::shared_ptr<Tessal::Dicom::Object> copy = object->clone();
    ASSERT_TRUE(dynamic_cast<DicomObject *>(copy.get()));
    // Setting a state with only the Stored bit masked adds Stored to the copy's Imported instead
    // of replacing it, and leaves the original untouched.
    setObjectState(*copy, ObjectState(ObjectState::Stored, ObjectState::Stored));
    EXPECT_EQ(objectState(*copy), ObjectState(ObjectState::Imported | ObjectState::Stored));
    EXPECT_EQ(objectState(*object), ObjectState(ObjectState::Imported));

    // A merge hands over the incoming object's whole state.
    object->copyTo(copy);
    EXPECT_EQ(objectState(*copy), ObjectState(ObjectState::Imported));
    // Merging replaces the whole state, mask included, so the result has Imported known but off.
    mergeObjectState(*object, DicomObject("1.2.4", "x", ObjectState(0, ObjectState::Imported)));
    EXPECT_EQ(objectState(*object), ObjectState(0, ObjectState::Imported));
}

TEST(ObjectType, KindsBySopClassAndText)
{
    const std::pair<const char *, ObjectType> classes[] = {
        {"1.2.840.10008.5.1.4.1.1.2", ObjectType::Image},
        {"1.2.840.10008.5.1.4.1.1.104.1", ObjectType::Pdf},
        {"1.2.840.10008.5.1.4.1.1.88.11", ObjectType::SrDocument},
        {"1.2.840.10008.5.1.4.1.1.9.1.1", ObjectType::Waveform},
        {"1.2.840.10008.5.1.4.1.1.481.3", ObjectType::Dicom},
    };
    for (const auto &[uid, type] : classes)
        EXPECT_EQ(objectTypeForSopClass(uid), type) << uid;

    // Kinds 0 to 6 all survive a trip through their text form.
    for (int value = 0; value <= 6; ++value) {
        const auto type = ObjectType(value);
        EXPECT_EQ(objectTypeFromString(objectTypeToString(type)), type) << value;
    }
    EXPECT_EQ(objectTypeToString(ObjectType::EditableReport), "EDITABLE REPORT");
    // A value past the last kind converts to "INVALID" instead of failing.
    EXPECT_EQ(objectTypeToString(ObjectType(7)), "INVALID");
    // Text that is not known, including the lowercase "image", reads back as the plain DICOM kind.
    EXPECT_EQ(objectTypeFromString("image"), ObjectType::Dicom);
}

} // namespace

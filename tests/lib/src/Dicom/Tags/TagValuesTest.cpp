/*
 * Tests the basic tag value types: the fixed VR numbering and the value type each VR maps to, and
 * TagKey equality, hashing, text and Qt metatype registration. It also covers the equality rules
 * of TagValue, the unread-value marker, sequence values inside QVariant, and default-constructed
 * records. Finally it checks the mapping between character set terms, names and Charset values.
 */
#include "Dicom/Tags/Charset.h"
#include "Dicom/Tags/TagSequence.h"
#include "Dicom/Tags/TagValue.h"
#include "Dicom/Tags/Vr.h"

#include <gtest/gtest.h>

#include <QHash>

using namespace Tessal::Dicom;

TEST(VrTest, NamesFollowTheFixedNumbering)
{
    // VR names are indexed by a fixed number from 0 to 33; any number outside that range gives
    // null rather than a string.
    EXPECT_STREQ(vrName(0), "AE");
    EXPECT_STREQ(vrName(7), "FL");
    EXPECT_STREQ(vrName(8), "FD");
    EXPECT_STREQ(vrName(21), "SV");
    EXPECT_STREQ(vrName(22), "SQ");
    EXPECT_STREQ(vrName(23), "SS");
    EXPECT_STREQ(vrName(33), "UN");
    EXPECT_EQ(vrName(34), nullptr);
    EXPECT_EQ(vrName(-1), nullptr);
}

TEST(VrTest, ValueTypesOfVrs)
{
    EXPECT_EQ(valueTypeOfVr(SS), TagValueType::Int16);
    EXPECT_EQ(valueTypeOfVr(SV), TagValueType::Int64);
    EXPECT_EQ(valueTypeOfVr(UV), TagValueType::UInt64);
    EXPECT_EQ(valueTypeOfVr(PN), TagValueType::PersonName);
    EXPECT_EQ(valueTypeOfVr(LO), TagValueType::CharsetText);
    EXPECT_EQ(valueTypeOfVr(UR), TagValueType::AsciiText);
    EXPECT_EQ(valueTypeOfVr(SQ), TagValueType::Sequence);
    EXPECT_EQ(valueTypeOfVr(AT), TagValueType::AttributeTag);
    // 33 is UN, which maps to Unknown just like an out-of-range number.
    EXPECT_EQ(valueTypeOfVr(33), TagValueType::Unknown);
    EXPECT_EQ(valueTypeOfVr(-1), TagValueType::Unknown);
}

TEST(TagKeyTest, EqualityHashAndText)
{
    const TagKey pixelData(0x7fe0, 0x0010);
    EXPECT_EQ(pixelData, TagKey(0x7FE0, 0x0010));
    EXPECT_NE(pixelData, TagKey(0x7fe0, 0x0011));
    // A key hashes like its group and element packed into one 32-bit value, group in the high
    // half, with the same seed.
    EXPECT_EQ(qHash(pixelData, 7), qHash(0x7fe00010u, 7));
    // The text form is lower-case hex, four digits each, in parentheses and separated by a comma
    // and a space.
    EXPECT_EQ(pixelData.toString(), QStringLiteral("(7fe0, 0010)"));

    const QVariant a = QVariant::fromValue(pixelData);
    // TagKey is a registered metatype, so QVariant compares two keys by value.
    EXPECT_EQ(a.userType(), TagKey::metaTypeId());
    EXPECT_STREQ(QMetaType::typeName(TagKey::metaTypeId()), "Tessal::Dicom::TagKey");
    EXPECT_TRUE(a == QVariant::fromValue(TagKey(0x7fe0, 0x0010)));
    EXPECT_FALSE(a == QVariant::fromValue(TagKey(0x7fe0, 0x0011)));
}

TEST(TagValueTest, EqualityNeedsValueVrAndLength)
{
    // Value, VR and length must all match; the same text with another VR or length is unequal.
    EXPECT_EQ(TagValue(QString("A"), LO, 2), TagValue(QString("A"), LO, 2));
    EXPECT_NE(TagValue(QString("A"), LO, 2), TagValue(QString("A"), SH, 2));
    EXPECT_NE(TagValue(QString("A"), LO, 2), TagValue(QString("A"), LO, 4));
    EXPECT_EQ(TagValue(QVariantList{1, 2}, US, 4), TagValue(QVariantList{1, 2}, US, 4));
    EXPECT_NE(TagValue(QVariantList{1, 2}, US, 4), TagValue(QVariantList{1, 3}, US, 4));
}

TEST(TagValueTest, UnreadMarkersAreEqualAndRecognised)
{
    const QVariant a = UnreadTagValue::variant();
    const QVariant b = UnreadTagValue::variant();
    // The marker has its own type, so it is told apart from byte arrays and invalid variants, and
    // any two markers compare equal.
    EXPECT_TRUE(isUnreadTagValue(a));
    EXPECT_FALSE(isUnreadTagValue(QVariant(QByteArray("x"))));
    EXPECT_FALSE(isUnreadTagValue(QVariant()));
    EXPECT_TRUE(a == b);
    EXPECT_STREQ(QMetaType::typeName(UnreadTagValue::metaTypeId()), "Tessal::Dicom::UnreadTagValue");
}

TEST(TagValueTest, SequenceValuesAreEqualOnlyAsCopies)
{
    const TagSequence first = TagSequence::fromTags({TagEntry(TagKey(0x0008, 0x0100), QString("X"))});
    const TagSequence second = TagSequence::fromTags({TagEntry(TagKey(0x0008, 0x0100), QString("X"))});
    ASSERT_TRUE(first == second);
    const QVariant a = first.toVariant();
    const QVariant copy = a;
    EXPECT_TRUE(a == copy);
    // The two sequences compare equal, yet their variants compare equal only when one is a copy of
    // the other, so variant equality says nothing about content.
    EXPECT_FALSE(a == second.toVariant());
    EXPECT_STREQ(QMetaType::typeName(TagSequence::metaTypeId()), "Tessal::Dicom::TagSequence");
}

TEST(TagValueTest, DefaultRecords)
{
    // A default entry has key (0, 0), no value, VR UN and length -1; a default lookup result is
    // not found and has the same VR and length.
    const TagEntry entry;
    EXPECT_EQ(entry.key, TagKey(0, 0));
    EXPECT_FALSE(entry.value.isValid());
    EXPECT_EQ(entry.vr, UN);
    EXPECT_EQ(entry.length, -1);
    const TagLookupResult result;
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.vr, UN);
    EXPECT_EQ(result.length, -1);
}

TEST(CharsetTest, TermsAndNamesAreExact)
{
    // Terms match only in their exact upper-case form, names only in lower case.
    EXPECT_EQ(charsetFromTerm("ISO_IR 100"), Latin1);
    EXPECT_EQ(charsetFromTerm("ISO_IR 192"), Utf8);
    EXPECT_EQ(charsetFromTerm("ISO_IR 144"), Cyrillic);
    EXPECT_EQ(charsetFromTerm("iso_ir 100"), Unknown);
    EXPECT_EQ(charsetFromName("utf8"), Utf8);
    EXPECT_EQ(charsetFromName("UTF8"), Unknown);
    EXPECT_EQ(charsetTerm(Cyrillic), QStringLiteral("ISO_IR 144"));
    EXPECT_EQ(charsetName(Latin1), QStringLiteral("latin"));
    // Numbers with no term or name give empty strings.
    EXPECT_TRUE(charsetTerm(7).isEmpty());
    EXPECT_TRUE(charsetName(0).isEmpty());
}

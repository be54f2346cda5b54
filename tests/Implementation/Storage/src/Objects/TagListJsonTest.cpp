/*
 * Unit test of tagListToJson. An unsorted TagList holds one entry of each value form: unread pixel
 * data, a number, strings, a list, a sequence of two items, an attribute tag, bytes and an empty
 * value. The result must have one JSON object per entry, sorted by tag, with "tag" given as a pair
 * of lowercase hex strings. The checks cover "name", "vr", "val", "vm", "len" and "unread" for
 * each form.
 */
#include "Objects/TagListJson.h"

#include "Dicom/Tags/TagSequence.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

namespace {

// Shorthand that builds an entry from group, element, value, VR and length.
TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr, int length)
{
    return TagEntry(TagKey(group, element), value, vr, length);
}

TEST(TagListJson, SortsAndWritesEachValueForm)
{
    TagSequence sequence;
    // Two items, so the JSON "items" array of the sequence must hold two.
    sequence.addItem({entry(0x0008, 0x1155, QStringLiteral("1.2.3"), UI, 6)});
    sequence.addItem({entry(0x0008, 0x1155, QStringLiteral("1.2.4"), UI, 6)});
    // Deliberately out of order, mixing the meta group 0002 and the private groups 0009 and 0029
    // among standard ones.
    const TagList entries = {
        entry(0x7FE0, 0x0010, UnreadTagValue::variant(), OW, 32768),
        entry(0x0028, 0x0010, 512, US, 2),
        entry(0x0008, 0x0005, QStringLiteral("ISO_IR 100"), CS, 10),
        entry(0x0002, 0x0010, QStringLiteral("1.2.840.10008.1.2.1"), UI, 20),
        entry(0x0029, 0x0010, QStringLiteral("CREATOR"), LO, 8),
        entry(0x0028, 0x0011, QVariantList{3, 4}, US, 4),
        entry(0x0020, 0x0037, QStringLiteral("1\\0"), DS, 4),
        entry(0x0018, 0x0050, QStringLiteral("1\\0"), DS, 4),
        entry(0x0008, 0x1140, QVariant::fromValue(sequence), SQ, -1),
        entry(0x0020, 0x5000, QVariant::fromValue(TagKey(0x0028, 0x0010)), AT, 4),
        entry(0x0009, 0x1001, QByteArray("\x01\xab", 2), OB, 2),
        entry(0x0010, 0x0010, QVariant(), PN, 0),
    };
    const QJsonArray list = Nimbra::tagListToJson(entries);
    // One output per input: neither the empty nor the unread entry is dropped.
    ASSERT_EQ(list.size(), entries.size());
    quint32 previous = 0;
    for (const QJsonValue &value : list) {
        const QJsonArray tag = value.toObject().value("tag").toArray();
        // Same packing as in the stored-object test: group in the high 16 bits, and each key
        // strictly greater than the one before.
        const quint32 key = tag.at(0).toString().toUInt(nullptr, 16) << 16 | tag.at(1).toString().toUInt(nullptr, 16);
        EXPECT_GT(key, previous);
        previous = key;
    }
    // Returns an empty object when the tag is missing, so the checks below fail instead of reading
    // out of range.
    const auto find = [&](const char *group, const char *element) {
        for (const QJsonValue &value : list) {
            const QJsonArray tag = value.toObject().value("tag").toArray();
            if (tag == QJsonArray{group, element})
                return value.toObject();
        }
        return QJsonObject();
    };
    EXPECT_EQ(find("0002", "0010").value("name").toString(), "TransferSyntaxUID");
    EXPECT_EQ(find("0008", "0005").value("vr").toString(), "CS");
    EXPECT_EQ(find("0029", "0010").value("name").toString(), "PrivateCreator");
    const QJsonObject pixels = find("7fe0", "0010");
    EXPECT_TRUE(pixels.value("unread").toBool());
    // An unread value has no "val" but keeps its length, written as the string "32768".
    EXPECT_FALSE(pixels.contains("val"));
    EXPECT_EQ(pixels.value("len").toString(), "32768");
    EXPECT_EQ(find("0028", "0011").value("val").toArray(), (QJsonArray{3, 4}));
    // A two-element QVariantList gives vm 2.
    EXPECT_EQ(find("0028", "0011").value("vm").toInt(), 2);
    // The dictionary decides whether a backslash separates values.
    EXPECT_EQ(find("0020", "0037").value("vm").toInt(), 2);
    // The same "1\0" text under this tag counts as a single value.
    EXPECT_EQ(find("0018", "0050").value("vm").toInt(), 1);
    const QJsonObject items = find("0008", "1140");
    EXPECT_EQ(items.value("val").toObject().value("items").toArray().size(), 2);
    EXPECT_FALSE(items.contains("vm"));
    // A length of -1 is written as the 32-bit unsigned value 0xFFFFFFFF, which is 4294967295.
    EXPECT_EQ(items.value("len").toString(), "4294967295");
    // An attribute tag value becomes a group and element pair of hex strings, like "tag" itself.
    EXPECT_EQ(find("0020", "5000").value("val").toArray(), (QJsonArray{"0028", "0010"}));
    // Bytes 0x01 and 0xab are written as the hex string "01ab".
    EXPECT_EQ(find("0009", "1001").value("val").toString(), "01ab");
    // A null QVariant has neither "val" nor "vm".
    const QJsonObject empty = find("0010", "0010");
    EXPECT_FALSE(empty.contains("val"));
    EXPECT_FALSE(empty.contains("vm"));
}

} // namespace

/*
 * Checks the fixed UID tables: which SOP classes count as images, the per-modality and multi-frame
 * predicates and the mapping to a single-frame class, supported and big-endian transfer syntaxes,
 * and the storage class list. It also covers code id lookups through findCodeId and which tags the
 * default and dump tag selections include. Every UID is matched as an exact string.
 */
#include "Dicom/Tables/CodeDictionary.h"
#include "Dicom/Tables/SopClasses.h"
#include "Dicom/Tables/TagRecord.h"

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

TEST(SopClassesTest, ImageClassRule)
{
    const char *images[] = {"1.2.840.10008.5.1.4.1.1.4.4", "1.2.840.10008.5.1.4.1.1.77.1.5.4",
                            "1.2.840.10008.5.1.4.1.1.7", "1.2.840.10008.5.1.4.1.1.2.1",
                            "1.2.840.10008.5.1.4.1.1.12.1", "1.2.840.10008.5.1.4.1.1.1.2",
                            "1.3.46.670589.7.8.1618510091", "1.2.840.10008.5.1.4.1.1.128",
                            "1.2.840.10008.5.1.4.1.1.20"};
    // The trailing space in one entry shows that no trimming is done before comparison.
    const char *others[] = {"1.2.840.10008.5.1.4.1.1.4.2", "1.2.840.10008.5.1.4.1.1.77.1.5.3",
                            "1.2.840.10008.5.1.4.1.1.12", "1.2.840.10008.5.1.4.1.1.13",
                            "1.2.840.10008.5.1.4.1.1.2 ", "1.2.840.10008.5.1.4.1.1.88.11",
                            "1.2.840.10008.5.1.4.1.1.9.1.1"};
    for (const char *uid : images)
        EXPECT_TRUE(isImageSopClass(uid)) << uid;
    for (const char *uid : others)
        EXPECT_FALSE(isImageSopClass(uid)) << uid;
}

TEST(SopClassesTest, ModalityPredicatesAndSingleFrameClasses)
{
    EXPECT_TRUE(isCtSopClass("1.2.840.10008.5.1.4.1.1.2.1"));
    EXPECT_FALSE(isCtSopClass("1.2.840.10008.5.1.4.1.1.20"));
    EXPECT_TRUE(isPetSopClass("1.2.840.10008.5.1.4.1.1.130"));
    EXPECT_FALSE(isMrSopClass("1.2.840.10008.5.1.4.1.1.4.2"));
    EXPECT_TRUE(isMultiFrameSopClass("1.2.840.10008.5.1.4.1.1.7.2"));
    EXPECT_FALSE(isMultiFrameSopClass("1.2.840.10008.5.1.4.1.1.7"));
    EXPECT_TRUE(isStructuredReportSopClass("1.2.840.10008.5.1.4.1.1.88.59"));
    EXPECT_TRUE(isEncapsulatedPdfSopClass("1.2.840.10008.5.1.4.1.1.104.1"));
    // singleFrameSopClass maps a multi-frame class to its single-frame counterpart and returns a
    // single-frame class unchanged.
    EXPECT_EQ(singleFrameSopClass("1.2.840.10008.5.1.4.1.1.7.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    EXPECT_EQ(singleFrameSopClass("1.2.840.10008.5.1.4.1.1.7"), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    EXPECT_EQ(singleFrameSopClass("1.2.840.10008.5.1.4.1.1.3.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.6.1"));
    EXPECT_EQ(singleFrameSopClass("1.2.840.10008.5.1.4.1.1.4.3"), QStringLiteral("1.2.840.10008.5.1.4.1.1.4"));
}

TEST(SopClassesTest, TransferSyntaxAndStorageTables)
{
    EXPECT_TRUE(isSupportedTransferSyntax("1.2.840.10008.1.2.2"));
    EXPECT_TRUE(isSupportedTransferSyntax("1.2.840.10008.1.2.4.108"));
    // Not every transfer syntax is supported; this one is refused.
    EXPECT_FALSE(isSupportedTransferSyntax("1.2.840.10008.1.2.4.94"));
    EXPECT_TRUE(isBigEndianTransferSyntax("1.2.840.10008.1.2.2"));
    const QStringList storage = storageSopClassList();
    // The table has 172 entries with this UID first. Each entry must pass isStorageSopClass, so
    // the list and the predicate cannot drift apart.
    EXPECT_EQ(storage.size(), 172);
    EXPECT_EQ(storage.first(), QStringLiteral("1.2.840.10008.5.1.1.27"));
    for (const QString &uid : storage)
        EXPECT_TRUE(isStorageSopClass(uid)) << uid.toStdString();
    // A UID outside the table is rejected.
    EXPECT_FALSE(isStorageSopClass("1.2.840.10008.1.1"));
}

// findCodeId behaves like codeNumber on plain strings: exact match first, then the upper-cased
// value. The scheme name is never upper-cased.
TEST(CodeDictionaryTest, LooksUpExactlyThenInUpperCase)
{
    EXPECT_EQ(findCodeId("SRT", "t-d0050"), CodeTissue);
    EXPECT_EQ(findCodeId("UCUM", "mV"), CodeMillivolt);
    EXPECT_EQ(findCodeId("UCUM", "mv"), 0);
    EXPECT_EQ(findCodeId("DCM", "111176"), CodeUnspecified);
    EXPECT_EQ(findCodeId("MDC", "2:61"), CodeLeadIII);
    EXPECT_EQ(findCodeId("SCPECG", "5.6.3-9-61"), CodeLeadIII);
    EXPECT_EQ(findCodeId("scpecg", "5.6.3-9-61"), 0);
    EXPECT_EQ(findCodeId("XYZ", "1"), 0);
    EXPECT_EQ(codeDictionary("SRT")->codeMeaning(CodeNodule), QStringLiteral("Nodule"));
}

TEST(TagRecordTest, SelectionsMatchKeysAndEvenOverlayGroups)
{
    const TagRecord defaults = defaultTagLists();
    const TagRecord dump = dumpTagLists();
    // Both selections include pixel data and element 0x3000 of the even overlay groups from 0x6000
    // to 0x601E. Odd groups, groups past 0x601E and element 0x0010 of an overlay group are not
    // included.
    for (const TagRecord *record : {&defaults, &dump}) {
        EXPECT_TRUE(record->contains(TagKey(0x7FE0, 0x0010)));
        EXPECT_TRUE(record->contains(TagKey(0x6008, 0x3000)));
        EXPECT_TRUE(record->contains(TagKey(0x601E, 0x3000)));
        EXPECT_FALSE(record->contains(TagKey(0x6001, 0x3000)));
        EXPECT_FALSE(record->contains(TagKey(0x6020, 0x3000)));
        EXPECT_FALSE(record->contains(TagKey(0x6000, 0x0010)));
    }
    // This key is in the default selection but left out of the dump selection.
    EXPECT_TRUE(defaults.contains(TagKey(0x3006, 0x0050)));
    EXPECT_FALSE(dump.contains(TagKey(0x3006, 0x0050)));
    // A default-constructed TagRecord selects nothing.
    EXPECT_FALSE(TagRecord().contains(TagKey(0x7FE0, 0x0010)));
}

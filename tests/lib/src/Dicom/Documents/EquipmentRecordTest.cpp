/*
 * Tests EquipmentRecord, read from a TagsHierarchy through fromTags or from a DCMTK dataset
 * through fromTagReader, and written back with toTagEntries. Both paths are checked to give the
 * same fields from the same tags. That includes how Software Versions splits into parts and what
 * an absent value gives.
 */
#include "Dicom/Documents/EquipmentRecord.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <gtest/gtest.h>

using namespace Tessal::Dicom;

namespace {

// Wraps a dataset list in a root node with no parent, the form fromTags takes.
TagsHierarchy tagsOf(const TagList &dataset)
{
    ObjectTags tags;
    tags.dataset = dataset;
    return TagsHierarchy::create(tags, TagsHierarchy(), nullptr);
}

} // namespace

TEST(EquipmentRecordTest, ReadsTextsAndSplitsSoftwareVersions)
{
    // "1.0\\\\3.0" is the stored text 1.0\\3.0, and splitting on each backslash gives three parts
    // with an empty middle one. Station Name (0008,1010) holds an empty sequence here.
    const EquipmentRecord record = EquipmentRecord::fromTags(tagsOf({
        TagEntry(TagKey(0x0008, 0x0070), QString("Maker"), LO, 6),
        TagEntry(TagKey(0x0018, 0x1020), QString("1.0\\\\3.0"), LO, 8),
        TagEntry(TagKey(0x0018, 0x1000), QString("SN1"), LO, 4),
        TagEntry(TagKey(0x0008, 0x1010), TagSequence::fromTags(TagList()).toVariant(), SQ, -1),
    }));
    EXPECT_EQ(record.manufacturer, QStringLiteral("Maker"));
    EXPECT_EQ(record.softwareVersions, (QStringList{"1.0", "", "3.0"}));
    // The serial number stays empty although (0018,1000) is present.
    EXPECT_TRUE(record.deviceSerialNumber.isEmpty());
    EXPECT_TRUE(record.stationName.isEmpty());
}

// The same reading through a toolkit dataset: texts as they are, the
// serial number never, a sequence under a text tag's number as nothing.
TEST(EquipmentRecordTest, ReadsTheSameThroughATagReader)
{
    DcmDataset dataset;
    // Each put is asserted, so a failed insert stops the test before the reader sees a partial
    // dataset.
    ASSERT_TRUE(dataset.putAndInsertString(DCM_Manufacturer, "Maker").good());
    ASSERT_TRUE(dataset.putAndInsertString(DCM_ManufacturerModelName, "Model 7").good());
    ASSERT_TRUE(dataset.putAndInsertString(DCM_DeviceSerialNumber, "SN1").good());
    ASSERT_TRUE(dataset.putAndInsertString(DCM_SoftwareVersions, "1.0\\\\3.0").good());
    ASSERT_TRUE(dataset.putAndInsertString(DCM_InstitutionAddress, "Street 1").good());
    // Station Name gets a sequence element of VR SQ in place of its text.
    ASSERT_TRUE(dataset.insert(new DcmSequenceOfItems(DcmTag(DCM_StationName, EVR_SQ))).good());
    const DcmtkDicomTagReader reader(&dataset, QStringLiteral("default"));

    const EquipmentRecord record = EquipmentRecord::fromTagReader(reader);
    EXPECT_EQ(record.manufacturer, QStringLiteral("Maker"));
    EXPECT_EQ(record.manufacturerModelName, QStringLiteral("Model 7"));
    EXPECT_EQ(record.softwareVersions, (QStringList{"1.0", "", "3.0"}));
    EXPECT_EQ(record.institutionAddress, QStringLiteral("Street 1"));
    EXPECT_TRUE(record.deviceSerialNumber.isEmpty());
    EXPECT_TRUE(record.stationName.isEmpty());
    // Institution Name was never inserted.
    EXPECT_TRUE(record.institutionName.isEmpty());

    // A dataset with no Software Versions still gives a list of one null string, not an empty
    // list.
    DcmDataset empty;
    EXPECT_EQ(EquipmentRecord::fromTagReader(DcmtkDicomTagReader(&empty, "default")).softwareVersions,
              QStringList{QString()});
}

TEST(EquipmentRecordTest, AbsentSoftwareVersionsGiveOneEmptyPartAndNoEntry)
{
    const EquipmentRecord record = EquipmentRecord::fromTags(tagsOf({}));
    EXPECT_EQ(record.softwareVersions, QStringList{QString()});
    // Only the manufacturer entry (0008,0070) is written, although it is empty here. The
    // one-empty-part versions list writes nothing.
    const TagList entries = record.toTagEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().key, TagKey(0x0008, 0x0070));
}

TEST(EquipmentRecordTest, EntriesInOrderOnlyForNonEmptyTexts)
{
    // The constructor order is manufacturer, model name, serial number, software versions. A
    // serial number set directly like this is written by toTagEntries.
    EquipmentRecord record("M", "Model", "SN", {"1", "2"});
    record.institutionAddress = "Street";
    const TagList entries = record.toTagEntries();
    QVector<TagKey> keys;
    for (const TagEntry &entry : entries) {
        keys.append(entry.key);
        EXPECT_EQ(entry.vr, UN);
    }
    // The key order is manufacturer, model name, serial number, software versions, then
    // institution address.
    EXPECT_EQ(keys, (QVector<TagKey>{TagKey(0x0008, 0x0070), TagKey(0x0008, 0x1090), TagKey(0x0018, 0x1000),
                                     TagKey(0x0018, 0x1020), TagKey(0x0008, 0x0081)}));
    // The versions list is written joined by single backslashes, so {"1","2"} gives 1\2.
    EXPECT_EQ(entries.at(3).value.toString(), QStringLiteral("1\\2"));
}

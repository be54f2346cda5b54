/*
 * Round-trips structured report content through the DCMTK tag writer and reader, and checks the
 * low-level writer on its own. Each test writes into an in-memory DcmDataset and then reads it
 * back through a DcmtkDicomTagReader over the same dataset, so anything the writer drops or
 * reshapes shows up in the comparison. The first test covers a content tree with several value
 * types and a document header. The second covers the editable text report and how it is rebuilt
 * into a StructuredReportObject. The third covers how single tags and sequences are written and
 * which failures are logged.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Model/DicomStructuredReportObject.h"
#include "Dicom/SR/StructuredReportReader.h"
#include "Dicom/SR/StructuredReportWriter.h"
#include "Dicom/Tables/TagRecord.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>

using namespace Tessal::Dicom;
using namespace Tessal::Dicom::SR;

namespace {

// Builds a leaf text item with a fixed concept name, so callers vary only the text.
ContentItem textItem(const QString &text)
{
    ContentItem item;
    item.conceptName = Code{"121071", "DCM", "Finding"};
    item.valueType = Text;
    item.value = text;
    return item;
}

// Lists the tags held directly in the dataset in DCMTK's order, which is ascending tag order.
// Nested sequence items are not visited, so the result shows exactly which top-level elements a
// writer produced.
QVector<TagKey> topLevelKeys(DcmDataset &dataset)
{
    QVector<TagKey> keys;
    for (unsigned long i = 0; i < dataset.card(); ++i) {
        const DcmTagKey tag = dataset.getElement(i)->getTag();
        keys.append(TagKey(tag.getGroup(), tag.getElement()));
    }
    return keys;
}

} // namespace

TEST(StructuredReportWriterTest, TreeReadsBackWithTheSameChildrenAndValues)
{
    ContentItem root;
    root.valueType = Container;
    root.continuityOfContent = Separate;
    root.conceptName = Code{"18748-4", "LN", "Diagnostic Imaging Report"};
    // Children are grouped by relationship type. The order within a group must survive the round
    // trip, which the check on the second Contains child relies on.
    root.children[Contains] = {textItem("first"), textItem("second")};
    ContentItem number;
    number.valueType = Num;
    number.value = QVariant::fromValue(Number{"3.5", Code{"mm", "UCUM", "millimeter"}});
    ContentItem coord;
    coord.valueType = SCoordValue;
    SCoord points;
    points.graphicType = Polyline;
    points.points = {{1.5f, 2.5f}, {3.f, 4.f}};
    coord.value = QVariant::fromValue(points);
    ContentItem image;
    image.valueType = Image;
    image.value = QVariant::fromValue(ImageReference(InstanceReference("1.2.3", "1.2.840.10008.5.1.4.1.1.2"), 2));
    ContentItem time;
    time.valueType = Time;
    time.value = QTime(10, 5, 3);
    ContentItem positions;
    positions.valueType = TCoordValue;
    // The second sample position is not a number; after reading back it becomes "0", as checked
    // below.
    positions.value = QVariant::fromValue(TCoord{Segment, SamplePositions, {"5", "x"}});
    root.children[HasProperties] = {number, coord, image, time, positions};
    root.children[0] = {textItem("unknown relationship")};

    DcmDataset dataset;
    const auto writer = std::make_shared<DcmtkDicomTagWriter>(&dataset, QString());
    DocumentHeader header;
    header.contentDate = QDate(2024, 5, 6);
    header.completionFlag = Complete;
    header.performedProcedureCodes = {Code{"1", "X", "a"}, Code{"2", "X", "b"}};
    // The call must succeed before the dataset is read; the SOP class string is passed straight to
    // writeDocument.
    ASSERT_TRUE(writeDocument(writer, "1.2.840.10008.5.1.4.1.1.88.33", header, root));
    // A null writer makes writeDocument return false instead of writing; the header and root are
    // reused unchanged.
    EXPECT_FALSE(writeDocument(nullptr, "1.2", header, root));

    // The reader shares the dataset the writer filled, so it sees the written tags with no file in
    // between.
    const DcmtkDicomTagReader reader(&dataset, "default");
    const ContentItem back = readContentTree(reader);
    EXPECT_EQ(back.continuityOfContent, Separate);
    EXPECT_EQ(back.conceptName.codeMeaning, QStringLiteral("Diagnostic Imaging Report"));
    ASSERT_EQ(back.children.value(Contains).size(), 2);
    EXPECT_EQ(back.children.value(Contains).at(1).value.toString(), QStringLiteral("second"));
    // An unknown relationship is written as an empty value, which reads as none.
    ASSERT_EQ(back.children.value(NoRelationship).size(), 1);
    // Order within HasProperties must match insertion (number, coordinate, image, time, temporal
    // coordinate), which the index-based checks below depend on.
    const QVector<ContentItem> properties = back.children.value(HasProperties);
    ASSERT_EQ(properties.size(), 5);
    EXPECT_EQ(qvariant_cast<Number>(properties.at(0).value).numericValue, QStringLiteral("3.5"));
    EXPECT_EQ(qvariant_cast<Number>(properties.at(0).value).measurementUnits.codeValue, QStringLiteral("mm"));
    const SCoord coordBack = qvariant_cast<SCoord>(properties.at(1).value);
    EXPECT_EQ(coordBack.graphicType, Polyline);
    ASSERT_EQ(coordBack.points.size(), 2);
    // 2.5 is exactly representable as a float, so EXPECT_EQ compares it exactly.
    EXPECT_EQ(coordBack.points.at(0).y, 2.5f);
    EXPECT_EQ(qvariant_cast<ImageReference>(properties.at(2).value).frame, 2);
    EXPECT_EQ(properties.at(3).value.toTime(), QTime(10, 5, 3));
    // The non-numeric "x" written earlier reads back as "0".
    EXPECT_EQ(qvariant_cast<TCoord>(properties.at(4).value).values, (QStringList{"5", "0"}));

    // The header is read from the same dataset as the content tree; the date, the flag and both
    // procedure codes survive.
    const DocumentHeader headerBack = readDocumentHeader(reader);
    EXPECT_EQ(headerBack.contentDate, QDate(2024, 5, 6));
    EXPECT_EQ(headerBack.completionFlag, Complete);
    EXPECT_EQ(headerBack.performedProcedureCodes.size(), 2);
    // The root never carries a relationship.
    EXPECT_FALSE(dataset.tagExists(DCM_RelationshipType, OFFalse));
}

TEST(StructuredReportWriterTest, EditableReportIsAContainerHoldingOneTextItem)
{
    DcmDataset dataset;
    // ISO_IR 192 lets the umlaut in the report text be stored; the same term is inserted again
    // below before the tags are read.
    const auto writer = std::make_shared<DcmtkDicomTagWriter>(&dataset, QStringLiteral("ISO_IR 192"));
    const QString text = QStringLiteral("Befund: unauff\u00e4llig");
    ASSERT_TRUE(writeEditableReport(text, writer, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    // writeEditableReport puts exactly these ten top-level tags into the dataset, in ascending
    // order; any extra or missing element fails the comparison.
    EXPECT_EQ(topLevelKeys(dataset),
              (QVector<TagKey>{TagKey(0x0008, 0x0016), TagKey(0x0008, 0x0023), TagKey(0x0008, 0x0033),
                               TagKey(0x0040, 0xA040), TagKey(0x0040, 0xA043), TagKey(0x0040, 0xA050),
                               TagKey(0x0040, 0xA372), TagKey(0x0040, 0xA491), TagKey(0x0040, 0xA493),
                               TagKey(0x0040, 0xA730)}));
    OFString valueType;
    dataset.findAndGetOFString(DCM_ValueType, valueType);
    EXPECT_EQ(valueType, "CONTAINER");
    // Neither the character set nor the instance UID is in the written list, so both are added
    // here before the dataset is read into an object. The UID matches the one given to the report
    // below.
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.3");

    ObjectTags tags;
    // readAllTags fills only the dataset part of ObjectTags; the meta header stays empty.
    tags.dataset = DcmtkDicomTagReader(&dataset, "default").readAllTags(nullptr, defaultTagLists());
    auto report = std::make_shared<StructuredReportObject>("1.2.3", "1.2.840.10008.5.1.4.1.1.88.11");
    ASSERT_TRUE(report->setTags(tags));
    // Both checks run on tags read back from DCMTK, so they show that the written layout is
    // recognised as an editable report and that its text comes back intact, umlaut included.
    EXPECT_TRUE(isEditableReportTags(report->tags()));
    EXPECT_EQ(editableReportText(report.get()), text);
}

TEST(DcmtkDicomTagWriterTest, EntriesFollowTheirVrOrTheDictionary)
{
    // Captures log output so the writer's failure messages can be checked.
    TestSupport::LogRecorder log;
    DcmDataset dataset;
    DcmtkDicomTagWriter writer(&dataset, QString());
    // No VR is given, so the writer takes it from the DCMTK dictionary.
    EXPECT_TRUE(writer.writeTag(TagEntry(TagKey(0x0028, 0x0010), 512)));
    EXPECT_TRUE(writer.writeTag(TagEntry(TagKey(0x0028, 0x0011), QVariantList{1, QString("x"), 3}, US)));
    EXPECT_TRUE(writer.writeTag(TagEntry(TagKey(0x0011, 0x0010), QByteArray("\x01\x02\x03\x04\x05", 5), OW)));
    // A private tag with no VR has no dictionary entry to fall back on, so the write fails and is
    // logged with its key and value.
    EXPECT_FALSE(writer.writeTag(TagEntry(TagKey(0x0009, 0x1001), QString("private"))));
    EXPECT_FALSE(log.messages().filter("unknown vr of tag (0009, 1001) = private").isEmpty());
    // Passed through writeTags with true as the second argument, the same entry is reported as a
    // success.
    EXPECT_TRUE(writer.writeTags({TagEntry(TagKey(0x0009, 0x1001), QString("private"))}, true));
    EXPECT_FALSE(writer.writeTag(TagEntry(TagKey(0x0008, 0x0060), QVariantList{QString("CT")}, CS)));

    const DcmtkDicomTagReader reader(&dataset, "default");
    EXPECT_EQ(reader.find(TagKey(0x0028, 0x0010)).value.toInt(), 512);
    // The text element in the list could not be turned into a number and was stored as 0.
    EXPECT_EQ(reader.find(TagKey(0x0028, 0x0011)).value.toList(), (QVariantList{1, 0, 3}));
    // Five bytes were written as OW, which holds 16-bit words, and the element reads back with
    // length 4.
    EXPECT_EQ(reader.find(TagKey(0x0011, 0x0010)).length, 4);

    EXPECT_TRUE(writer.addSequence(TagKey(0x0008, 0x1115)));
    // Adding a sequence that already exists fails and logs the key.
    EXPECT_FALSE(writer.addSequence(TagKey(0x0008, 0x1115)));
    EXPECT_FALSE(log.messages().filter("failed to add sequence: (0008, 1115)").isEmpty());
    // appendItem adds one item holding the given entries to the sequence created above.
    EXPECT_TRUE(writer.appendItem(TagKey(0x0008, 0x1115), {TagEntry(TagKey(0x0020, 0x000E), QString("1.2"))}));
    EXPECT_EQ(reader.itemCount(TagKey(0x0008, 0x1115)), 1u);
    // No sequence with this key was added, so appendItem returns null instead of creating one.
    EXPECT_EQ(writer.appendItem(TagKey(0x0008, 0x1140)), nullptr);
}

/*
 * Tests readContentTree and readDocumentHeader on SR content built in memory and on a sample SR
 * file. The helpers build datasets from TagEntry lists: item puts the value type (0040,A040)
 * first, then the relationship type (0040,A010) when given, then any extra tags, and report wraps
 * a root list in a TagsHierarchy. describe turns a tree into indented text for exact comparison.
 * The tests cover grouping of children by relationship, coordinate and reference values, the depth
 * limit and its single error, and whether reading the same file from tags and from a DCMTK dataset
 * gives equal trees.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/SR/StructuredReportReader.h"
#include "Dicom/Tables/TagRecord.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace Tessal::Dicom;
using namespace Tessal::Dicom::SR;

namespace {

// vr defaults to UN for tests that do not depend on it.
TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr = UN)
{
    return TagEntry(TagKey(group, element), value, vr, -1);
}

TagEntry sequence(quint16 group, quint16 element, const QVector<TagList> &items)
{
    // Wraps the items as an SQ value; an empty vector gives an empty sequence, which the NUM and
    // CODE cases use.
    return entry(group, element, TagSequence::fromItems(items).toVariant(), SQ);
}

// A null relationship omits the relationship tag; e.g. item("CONTAINS", "TEXT") yields the value
// type and the relationship type and nothing else.
TagList item(const QString &relationship, const QString &valueType, const TagList &more = TagList())
{
    TagList tags{entry(0x0040, 0xA040, valueType, CS)};
    if (!relationship.isNull())
        tags.append(entry(0x0040, 0xA010, relationship, CS));
    return tags + more;
}

// Only the dataset is filled; the parent hierarchy is empty.
TagsHierarchy report(const TagList &root)
{
    ObjectTags tags;
    tags.dataset = root;
    return TagsHierarchy::create(tags, TagsHierarchy(), nullptr);
}

// Each line is two spaces per depth, then the relationship text, a space, the value type, a colon
// and the concept meaning. At the root, NoRelationship formats as a null string, so the root line
// is e.g. " CONTAINER:Diagnosis" with a single leading space.
QString describe(const ContentItem &item, int relationship, int depth)
{
    QString line = QString(depth * 2, QLatin1Char(' ')) + formatRelationshipType(relationship) + QLatin1Char(' ')
        + formatValueType(item.valueType) + QLatin1Char(':') + item.conceptName.codeMeaning + QLatin1Char('\n');
    // Document order among relationship groups is not kept; sort for a stable text.
    QList<int> relationships = item.children.keys();
    std::sort(relationships.begin(), relationships.end());
    for (int childRelationship : relationships) {
        // Within one relationship group, children keep the order the reader stored them in.
        for (const ContentItem &child : item.children.value(childRelationship))
            line += describe(child, childRelationship, depth + 1);
    }
    return line;
}

} // namespace

TEST(StructuredReportReaderTest, ChildrenGroupByRelationshipInDocumentOrder)
{
    // Six children: three CONTAINS TEXT, one HAS OBS CONTEXT, one DATE without a relationship, and
    // a CONTAINER whose lowercase "contains" the exact parser does not accept.
    const TagsHierarchy tags = report(item(QString(), "CONTAINER", {sequence(0x0040, 0xA730, {
        item("CONTAINS", "TEXT", {entry(0x0040, 0xA160, QString("one"), UT)}),
        item("CONTAINS", "TEXT", {entry(0x0040, 0xA160, QString("two"), UT)}),
        item("HAS OBS CONTEXT", "UIDREF", {entry(0x0040, 0xA124, QString("1.2"), UI)}),
        item("CONTAINS", "TEXT"),
        item(QString(), "DATE"),
        item("contains", "CONTAINER", {entry(0x0040, 0xA050, QString("SEPARATE"), CS)}),
    })}));
    const ContentItem root = readContentTree(tags);
    EXPECT_EQ(root.valueType, Container);
    EXPECT_EQ(root.continuityOfContent, ContinuityNotGiven);
    const QVector<ContentItem> contains = root.children.value(Contains);
    ASSERT_EQ(contains.size(), 3);
    EXPECT_EQ(contains.at(0).value.toString(), QStringLiteral("one"));
    EXPECT_EQ(contains.at(1).value.toString(), QStringLiteral("two"));
    // The third TEXT has no text value, yet its value is an empty string, not a null one.
    EXPECT_FALSE(contains.at(2).value.isNull());
    EXPECT_TRUE(contains.at(2).value.toString().isEmpty());
    EXPECT_EQ(root.children.value(HasObsContext).size(), 1);
    // The DATE without a relationship is grouped under NoRelationship, and with no date tag its
    // date is invalid.
    ASSERT_EQ(root.children.value(NoRelationship).size(), 1);
    EXPECT_FALSE(root.children.value(NoRelationship).first().value.toDate().isValid());
    // The lowercase relationship lands under key 0. Since both groups hold one item each,
    // NoRelationship is a different key from 0, and SEPARATE is still read for that child.
    ASSERT_EQ(root.children.value(0).size(), 1);
    EXPECT_EQ(root.children.value(0).first().continuityOfContent, Separate);
}

TEST(StructuredReportReaderTest, ValuesOfCoordinateAndReferenceTypes)
{
    // Eight items: coordinates from five and seven floats, a SCOORD with no data, one TCOORD with
    // both sample positions and time offsets and one with offsets only, a waveform reference, and
    // NUM and CODE items with empty sequences.
    const TagsHierarchy tags = report(item(QString(), "CONTAINER", {sequence(0x0040, 0xA730, {
        item("CONTAINS", "SCOORD", {entry(0x0070, 0x0022, QVariantList{1.f, 2.f, 3.f, 4.f, 5.f}, FL),
                                    entry(0x0070, 0x0023, QString("POLYLINE"), CS)}),
        item("CONTAINS", "SCOORD3D", {entry(0x0070, 0x0022, QVariantList{1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f}, FL)}),
        item("CONTAINS", "SCOORD", {entry(0x0070, 0x0023, QString("POINT"), CS)}),
        item("CONTAINS", "TCOORD", {entry(0x0040, 0xA132, QVariantList{10u, 20u}, UL),
                                    entry(0x0040, 0xA138, QString("1\\2"), DS),
                                    entry(0x0040, 0xA130, QString("SEGMENT"), CS)}),
        item("CONTAINS", "TCOORD", {entry(0x0040, 0xA138, QString("0.5\\1.5"), DS)}),
        item("CONTAINS", "WAVEFORM", {sequence(0x0008, 0x1199, {{entry(0x0008, 0x1155, QString("1.2"), UI),
                                                                 entry(0x0008, 0x1150, QString("1.3"), UI),
                                                                 entry(0x0040, 0xA0B0, QVariantList{1, 2, 3}, US)}})}),
        item("CONTAINS", "NUM", {sequence(0x0040, 0xA300, {})}),
        item("CONTAINS", "CODE", {sequence(0x0040, 0xA168, {})}),
    })}));
    const QVector<ContentItem> items = readContentTree(tags).children.value(Contains);
    ASSERT_EQ(items.size(), 8);
    const SCoord coord = qvariant_cast<SCoord>(items.at(0).value);
    EXPECT_EQ(coord.graphicType, Polyline);
    // Five floats make two 2D points and seven floats make two 3D points, so an incomplete
    // trailing point is dropped.
    EXPECT_EQ(coord.points.size(), 2);
    EXPECT_EQ(qvariant_cast<SCoord3D>(items.at(1).value).points.size(), 2);
    EXPECT_TRUE(items.at(2).value.isNull());
    const TCoord positions = qvariant_cast<TCoord>(items.at(3).value);
    // With both sample positions and time offsets present, the sample positions are the ones read,
    // as decimal strings.
    EXPECT_EQ(positions.referenceKind, SamplePositions);
    EXPECT_EQ(positions.values, (QStringList{"10", "20"}));
    EXPECT_EQ(positions.temporalRangeType, Segment);
    const TCoord offsets = qvariant_cast<TCoord>(items.at(4).value);
    EXPECT_EQ(offsets.referenceKind, TimeOffsets);
    // The offsets were given as one string, and the value keeps it as a single unsplit entry.
    EXPECT_EQ(offsets.values, QStringList{"0.5\\1.5"});
    const WaveformReference waveform = qvariant_cast<WaveformReference>(items.at(5).value);
    // (0008,1155) gives the instance UID and (0008,1150) the class UID, in InstanceReference's
    // argument order.
    EXPECT_EQ(waveform.reference, InstanceReference("1.2", "1.3"));
    EXPECT_EQ(waveform.channels.size(), 1);
    // An empty measured value sequence gives a null NUM value, while an empty concept code
    // sequence still gives a Code with empty fields.
    EXPECT_TRUE(items.at(6).value.isNull());
    EXPECT_FALSE(items.at(7).value.isNull());
    EXPECT_TRUE(qvariant_cast<Code>(items.at(7).value).codeValue.isEmpty());
}

TEST(StructuredReportReaderTest, DeepNestingIsCutWithAnError)
{
    TestSupport::LogRecorder log;
    TagList deepest = item("CONTAINS", "TEXT", {entry(0x0040, 0xA160, QString("bottom"), UT)});
    // Wraps the TEXT leaf in maximumContentDepth + 10 containers; only the outermost one has no
    // relationship.
    for (int level = 0; level < maximumContentDepth + 10; ++level)
        deepest = item(level + 1 == maximumContentDepth + 10 ? QString() : QString("CONTAINS"), "CONTAINER",
                       {sequence(0x0040, 0xA730, {deepest})});
    ContentItem node = readContentTree(report(deepest));
    int depth = 0;
    // Follows the first CONTAINS child down to the leaf, counting levels. The tree must stop at
    // maximumContentDepth, and only one error may be logged for all the levels dropped.
    while (!node.children.value(Contains).isEmpty()) {
        node = node.children.value(Contains).first();
        ++depth;
    }
    EXPECT_EQ(depth, maximumContentDepth);
    EXPECT_EQ(log.messages(Tessal::Log::Error).size(), 1);
}

TEST(StructuredReportReaderTest, SampleReportTreeAsDsrdumpShowsIt)
{
    const QString path = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/test-SR.dcm");
    // Skipped rather than failed on machines without the sample files.
    if (!QFileInfo::exists(path))
        GTEST_SKIP() << "sample files not installed";
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.toLocal8Bit().constData()).good());
    const DcmtkDicomTagReader reader(file.getDataset(), "default");
    ObjectTags objectTags;
    // All tags are read into an ObjectTags, so the same file can be read once from the tag
    // hierarchy and once from the DCMTK reader.
    objectTags.dataset = reader.readAllTags(nullptr, defaultTagLists());
    const TagsHierarchy tags = TagsHierarchy::create(objectTags, TagsHierarchy(), nullptr);

    const QString expected = QStringLiteral(
        " CONTAINER:Diagnosis\n"
        "  CONTAINS CONTAINER:\n"
        "    CONTAINS TEXT:Text Code\n"
        "      HAS CONCEPT MOD CODE:Code\n"
        "      HAS CONCEPT MOD CODE:Code\n"
        "    CONTAINS NUM:Diameter\n"
        "      HAS CONCEPT MOD CODE:Code\n"
        "    CONTAINS TEXT:Text Code\n"
        "    CONTAINS CONTAINER:\n"
        "      CONTAINS TEXT:Text Code\n"
        "      CONTAINS NUM:Diameter\n"
        "      CONTAINS TEXT:Text Code\n");
    const ContentItem fromTags = readContentTree(tags);
    const ContentItem fromDataset = readContentTree(reader);
    // The expected text covers the start of the tree; on failure the whole rendering is printed.
    EXPECT_TRUE(describe(fromTags, NoRelationship, 0).startsWith(expected)) << describe(fromTags, NoRelationship, 0).toStdString();
    // Reading from tags and reading from the dataset must give identical trees.
    EXPECT_EQ(describe(fromTags, NoRelationship, 0), describe(fromDataset, NoRelationship, 0));
    EXPECT_EQ(fromTags.continuityOfContent, Separate);
    ASSERT_EQ(fromTags.children.value(HasObsContext).size(), 1);
    EXPECT_EQ(fromTags.children.value(HasObsContext).first().value.toString(), QStringLiteral("1.2.3.4.5"));

    // The root's first CONTAINS child is the inner container; its second CONTAINS child is the
    // Diameter NUM, whose value stays text.
    const ContentItem inner = fromTags.children.value(Contains).first();
    EXPECT_EQ(inner.continuityOfContent, Continuous);
    const ContentItem diameter = inner.children.value(Contains).at(1);
    const Number number = qvariant_cast<Number>(diameter.value);
    EXPECT_EQ(number.numericValue, QStringLiteral("3"));
    EXPECT_EQ(number.measurementUnits.codeValue, QStringLiteral("cm"));
    EXPECT_EQ(number.measurementUnits.codingSchemeDesignator, QStringLiteral("99_OFFIS_DCMTK"));
    // The modifier belongs to the inner container's first TEXT item.
    const Code modifier = qvariant_cast<Code>(inner.children.value(Contains).first().children.value(HasConceptMod).first().value);
    EXPECT_EQ(modifier.codeMeaning, QStringLiteral("Sample Code 1"));

    // The header comes from the same tags, with flags parsed to codes and content date and time
    // parsed to QDate and QTime.
    const DocumentHeader header = readDocumentHeader(tags);
    EXPECT_EQ(header.completionFlag, Complete);
    EXPECT_EQ(header.verificationFlag, Verified);
    EXPECT_EQ(header.contentDate, QDate(2001, 2, 13));
    EXPECT_EQ(header.contentTime, QTime(18, 47, 46));
}

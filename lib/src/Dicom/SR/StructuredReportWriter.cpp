/*
 * Writes an in-memory structured-report content tree and its document header out through a
 * DicomTagWriter. writeDocument emits the header tags and then hands the root item to
 * writeContentItem. writeContentItem writes an item's concept name, value type, relationship (if
 * any) and value tags, then recurses into one appended sequence item per child. writeValue picks
 * the value tags from the item's value type and unpacks the QVariant with qvariant_cast. The
 * helpers in the anonymous namespace turn keys, codes, sequences and point lists into TagEntry
 * values.
 */
#include "Dicom/SR/StructuredReportWriter.h"

#include "Dicom/Tags/DateTimeText.h"
#include "Dicom/Tags/TagSequence.h"

namespace Tessal {
namespace Dicom {
namespace SR {

namespace {

// Every plain tag goes through here with the same UN and -1 arguments, so only the key and the
// QVariant value differ between callers.
TagEntry entry(quint16 group, quint16 element, const QVariant &value)
{
    return TagEntry(TagKey(group, element), value, UN, -1);
}

// The sequence is handed to the writer as a QVariant from toVariant, so nested items travel as one
// tag value.
TagEntry sequenceEntry(quint16 group, quint16 element, const TagSequence &sequence)
{
    return TagEntry(TagKey(group, element), sequence.toVariant(), SQ, -1);
}

// Wraps the three tags of codeItemTags(code) in a sequence built by TagSequence::fromTags, so
// every coded value is written the same way.
TagEntry codeSequence(quint16 group, quint16 element, const Code &code)
{
    return sequenceEntry(group, element, TagSequence::fromTags(codeItemTags(code)));
}

// Flattens one point into the list as x then y; the 3D overload below adds z.
void appendPoint(QVariantList &values, const Point2D &point)
{
    values << point.x << point.y;
}

void appendPoint(QVariantList &values, const Point3D &point)
{
    values << point.x << point.y << point.z;
}

// Turns a point list into one flat value list in point order, for example 2D points (1,2),(3,4)
// giving [1, 2, 3, 4]. An empty vector gives an empty list, which is still written as a tag.
template <typename Point>
QVariantList graphicData(const QVector<Point> &points)
{
    QVariantList values;
    for (const Point &point : points)
        appendPoint(values, point);
    return values;
}

// Writes only the tags that depend on item.valueType, into whatever item the writer currently
// targets; the concept name, value type and relationship are written by writeContentItem before
// this runs. Value types not handled below write nothing here.
void writeValue(DicomTagWriter &writer, const ContentItem &item)
{
    const QVariant &value = item.value;
    switch (item.valueType) {
    case Container:
        writer.writeTag(entry(0x0040, 0xA050, formatContinuityOfContent(item.continuityOfContent)));
        break;
    case Text:
        writer.writeTag(entry(0x0040, 0xA160, value.toString()));
        break;
    case Num: {
        // The QVariant must hold a Number for this cast to yield the stored value; the numeric
        // value and its units code go into one nested sequence under (0040,A300).
        const Number number = qvariant_cast<Number>(value);
        writer.writeTag(sequenceEntry(0x0040, 0xA300,
                                      TagSequence::fromTags({entry(0x0040, 0xA30A, number.numericValue),
                                                             codeSequence(0x0040, 0x08EA, number.measurementUnits)})));
        break;
    }
    case CodeValue:
        writer.writeTag(codeSequence(0x0040, 0xA168, qvariant_cast<Code>(value)));
        break;
    case DateTime:
        writer.writeTag(entry(0x0040, 0xA120, formatDateTime(value.toDateTime())));
        break;
    case Date:
        writer.writeTag(entry(0x0040, 0xA121, formatDate(value.toDate())));
        break;
    case Time:
        writer.writeTag(entry(0x0040, 0xA122, formatTime(value.toTime())));
        break;
    case UidRef:
        writer.writeTag(entry(0x0040, 0xA124, value.toString()));
        break;
    case PName:
        writer.writeTag(entry(0x0040, 0xA123, value.toString()));
        break;
    case Composite: {
        const InstanceReference reference = qvariant_cast<InstanceReference>(value);
        // An invalid reference writes no (0008,1199) at all, leaving the item without a reference
        // sequence rather than with an empty one.
        if (reference.isValid())
            writer.writeTag(sequenceEntry(0x0008, 0x1199, TagSequence::fromTags(reference.toTagEntries())));
        break;
    }
    case Image: {
        const ImageReference reference = qvariant_cast<ImageReference>(value);
        if (reference.isValid())
            writer.writeTag(sequenceEntry(0x0008, 0x1199, TagSequence::fromTags(reference.toTagEntries())));
        break;
    }
    case Waveform: {
        const WaveformReference reference = qvariant_cast<WaveformReference>(value);
        if (!reference.reference.isValid())
            break;
        TagList tags = reference.reference.toTagEntries();
        // Each channel pair is flattened into one multi-valued tag as first, second, first,
        // second, so {(1,2),(1,5)} becomes [1, 2, 1, 5]; with no channels the tag is left out.
        if (!reference.channels.isEmpty()) {
            QVariantList channels;
            for (const auto &channel : reference.channels)
                channels << channel.first << channel.second;
            tags.append(entry(0x0040, 0xA0B0, channels));
        }
        writer.writeTag(sequenceEntry(0x0008, 0x1199, TagSequence::fromTags(tags)));
        break;
    }
    case SCoordValue: {
        const SCoord coord = qvariant_cast<SCoord>(value);
        // Graphic type and flattened graphic data are written together in one writeTags call.
        writer.writeTags({entry(0x0070, 0x0023, formatGraphicType(coord.graphicType)),
                          entry(0x0070, 0x0022, graphicData(coord.points))},
                         false);
        break;
    }
    case SCoord3DValue: {
        const SCoord3D coord = qvariant_cast<SCoord3D>(value);
        writer.writeTags({entry(0x0070, 0x0023, formatGraphicType(coord.graphicType)),
                          entry(0x0070, 0x0022, graphicData(coord.points))},
                         false);
        break;
    }
    case TCoordValue: {
        const TCoord coord = qvariant_cast<TCoord>(value);
        // QString::toUInt yields 0 for text that is not an unsigned number, so such a sample
        // position is written as 0 rather than dropped.
        if (coord.referenceKind == SamplePositions) {
            QVariantList positions;
            for (const QString &text : coord.values)
                positions << text.toUInt();
            writer.writeTag(entry(0x0040, 0xA132, positions));
        } else if (coord.referenceKind == TimeOffsets || coord.referenceKind == DateTimes) {
            // Time offsets and date-times are kept as text and joined with backslashes into one
            // value, for example "0.5" and "1.0" becoming "0.5\1.0".
            const quint16 element = coord.referenceKind == TimeOffsets ? 0xA138 : 0xA13A;
            writer.writeTag(entry(0x0040, element, coord.values.join(QLatin1Char('\\'))));
        }
        // The temporal range type is written for every reference kind, including kinds that wrote
        // no position tag above.
        writer.writeTag(entry(0x0040, 0xA130, formatTemporalRangeType(coord.temporalRangeType)));
        break;
    }
    default:
        break;
    }
}

} // namespace

// The three tags are returned in this fixed order: code value, coding scheme designator, then code
// meaning.
TagList codeItemTags(const Code &code)
{
    return {entry(0x0008, 0x0100, code.codeValue), entry(0x0008, 0x0102, code.codingSchemeDesignator),
            entry(0x0008, 0x0104, code.codeMeaning)};
}

// Returns false only for a null writer; otherwise the result is that of writing the root item.
bool writeDocument(const std::shared_ptr<DicomTagWriter> &writer, const QString &sopClassUid,
                   const DocumentHeader &header, const ContentItem &root)
{
    if (!writer)
        return false;
    TagSequence procedures;
    // Each performed-procedure code becomes its own sequence item; with no codes, an empty
    // (0040,A372) sequence is still written.
    for (const Code &code : header.performedProcedureCodes)
        procedures.addItem(codeItemTags(code));
    writer->writeTags({entry(0x0008, 0x0016, sopClassUid), entry(0x0008, 0x0023, formatDate(header.contentDate)),
                       entry(0x0008, 0x0033, formatTime(header.contentTime)),
                       entry(0x0040, 0xA491, formatCompletionFlag(header.completionFlag)),
                       entry(0x0040, 0xA493, formatVerificationFlag(header.verificationFlag)),
                       sequenceEntry(0x0040, 0xA372, procedures)},
                      false);
    // The root is written with NoRelationship, so it carries no relationship type tag.
    return writeContentItem(writer, root, NoRelationship);
}

// Writes one item and its whole subtree. Recursion goes as deep as the tree does. Once the writer
// is non-null it returns true, whatever the child calls return.
bool writeContentItem(const std::shared_ptr<DicomTagWriter> &writer, const ContentItem &item, int relationshipType)
{
    if (!writer)
        return false;
    writer->writeTags({codeSequence(0x0040, 0xA043, item.conceptName),
                       entry(0x0040, 0xA040, formatValueType(item.valueType))},
                      false);
    // Only non-root items carry a relationship type; the root is passed NoRelationship by
    // writeDocument.
    if (relationshipType != NoRelationship)
        writer->writeTag(entry(0x0040, 0xA010, formatRelationshipType(relationshipType)));
    writeValue(*writer, item);
    // The children sequence is opened only when there are children, so a leaf gets no empty
    // (0040,A730).
    if (!item.children.isEmpty()) {
        writer->addSequence(TagKey(0x0040, 0xA730));
        // Children are grouped by their relationship type, the container's key, and each group is
        // written in the container's key order. Siblings with different relationships therefore
        // come out grouped by type, not in the order they were added.
        for (auto it = item.children.constBegin(); it != item.children.constEnd(); ++it) {
            for (const ContentItem &child : it.value())
                writeContentItem(writer->appendItem(TagKey(0x0040, 0xA730)), child, it.key());
        }
    }
    return true;
}

} // namespace SR
} // namespace Dicom
} // namespace Tessal

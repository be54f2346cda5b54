/*
 * Reads a structured report's content tree and document header from either a DicomTagReader or an
 * in-memory tag hierarchy. Both inputs are wrapped in a Source of three callbacks: find a tag,
 * count a sequence's items, and open one item as a nested Source. readItem, readValue and
 * readHeader are therefore written once for both. readItem walks the content sequence recursively,
 * filing each child under its relationship code. Missing tags give empty texts, default codes or
 * null values rather than errors.
 */
#include "Dicom/SR/StructuredReportReader.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Tags/DateTimeText.h"
#include "Dicom/Tags/TypedValues.h"

#include <functional>

namespace Tessal {
namespace Dicom {
namespace SR {

namespace {

const TagKey conceptNameSequence(0x0040, 0xA043);
const TagKey valueTypeKey(0x0040, 0xA040);
const TagKey relationshipTypeKey(0x0040, 0xA010);
const TagKey continuityKey(0x0040, 0xA050);
const TagKey textValueKey(0x0040, 0xA160);
const TagKey measuredValueSequence(0x0040, 0xA300);
const TagKey numericValueKey(0x0040, 0xA30A);
const TagKey unitsSequence(0x0040, 0x08EA);
const TagKey conceptCodeSequence(0x0040, 0xA168);
const TagKey dateTimeKey(0x0040, 0xA120);
const TagKey dateKey(0x0040, 0xA121);
const TagKey timeKey(0x0040, 0xA122);
const TagKey uidKey(0x0040, 0xA124);
const TagKey personNameKey(0x0040, 0xA123);
const TagKey referencedSopSequence(0x0008, 0x1199);
const TagKey waveformChannelsKey(0x0040, 0xA0B0);
const TagKey graphicDataKey(0x0070, 0x0022);
const TagKey graphicTypeKey(0x0070, 0x0023);
const TagKey samplePositionsKey(0x0040, 0xA132);
const TagKey timeOffsetsKey(0x0040, 0xA138);
const TagKey referencedDateTimeKey(0x0040, 0xA13A);
const TagKey temporalRangeTypeKey(0x0040, 0xA130);
const TagKey contentSequence(0x0040, 0xA730);
const TagKey codeValueKey(0x0008, 0x0100);
const TagKey codingSchemeKey(0x0008, 0x0102);
const TagKey codeMeaningKey(0x0008, 0x0104);
const TagKey contentDateKey(0x0008, 0x0023);
const TagKey contentTimeKey(0x0008, 0x0033);
const TagKey completionFlagKey(0x0040, 0xA491);
const TagKey verificationFlagKey(0x0040, 0xA493);
const TagKey performedProcedureSequence(0x0040, 0xA372);

// One item of either source. For the dataset source a present sequence
// always yields item 0 (a reader that finds nothing); for the tag-set
// source only an existing item does.
struct Source
{
    std::function<TagLookupResult(const TagKey &)> find;
    std::function<int(const TagKey &)> itemCount;           // -1: no such sequence
    std::function<bool(const TagKey &, int, Source *)> item; // false: no item to read

    QString text(const TagKey &key) const
    {
        // Empty but not null: a TEXT item without Text Value still has a value.
        const QString empty(QLatin1String(""));
        const TagLookupResult result = find(key);
        return result.found && !result.value.isNull() ? toText(result.value, empty) : empty;
    }

    // Unlike text, this tells a missing or non-text tag (false, out untouched) apart from an empty
    // one.
    bool tryText(const TagKey &key, QString *out) const
    {
        const TagLookupResult result = find(key);
        if (!result.found || result.value.isNull() || !result.value.canConvert<QString>())
            return false;
        *out = result.value.toString();
        return true;
    }
};

// The lambdas hold the shared_ptr, and each nested item gets its own Source built the same way. A
// null reader finds nothing, counts -1 and opens no item.
Source readerSource(const std::shared_ptr<DicomTagReader> &reader)
{
    Source source;
    source.find = [reader](const TagKey &key) { return reader ? reader->find(key) : TagLookupResult(); };
    source.itemCount = [reader](const TagKey &key) {
        if (!reader)
            return -1;
        // A present sequence hands out an item reader even when it is empty.
        return reader->itemReader(key, 0) ? int(reader->itemCount(key)) : -1;
    };
    source.item = [reader](const TagKey &key, int index, Source *out) {
        const std::shared_ptr<DicomTagReader> item = reader ? reader->itemReader(key, unsigned(index)) : nullptr;
        if (!item)
            return false;
        *out = readerSource(item);
        return true;
    };
    return source;
}

// Declared ahead because valueSource and sequenceSource call each other for nested sequences.
Source sequenceSource(const TagSequence &sequence, int index);

Source valueSource(const std::function<TagLookupResult(const TagKey &)> &find)
{
    Source source;
    source.find = find;
    source.itemCount = [find](const TagKey &key) {
        const TagLookupResult found = find(key);
        // Any found value that is not a TagSequence counts as no sequence (-1), even a present
        // tag.
        return found.found && found.value.userType() == TagSequence::metaTypeId()
            ? found.value.value<TagSequence>().itemCount()
            : -1;
    };
    source.item = [find](const TagKey &key, int index, Source *out) {
        const TagSequence sequence = toTagSequence(find(key).value);
        // An item is handed out only when the item is valid and its index is below the sequence's
        // item count.
        if (!TagSequenceItem(sequence, index).isValid() || index >= sequence.itemCount())
            return false;
        *out = sequenceSource(sequence, index);
        return true;
    };
    return source;
}

Source sequenceSource(const TagSequence &sequence, int index)
{
    // Each lookup reads the tag from the captured sequence item, and a negative index finds
    // nothing.
    return valueSource([sequence, index](const TagKey &key) {
        TagValue value;
        return index >= 0 && sequence.tryItemValue(index, key, value) ? TagLookupResult(value) : TagLookupResult();
    });
}

Source hierarchySource(const TagsHierarchy &tags)
{
    return valueSource([tags](const TagKey &key) { return tags.find(key); });
}

// Each part missing from the item becomes an empty, not null, string.
Code codeOf(const Source &item)
{
    return Code{item.text(codeValueKey), item.text(codingSchemeKey), item.text(codeMeaningKey)};
}

// Only the sequence's first item is read; with no item the result is a default Code.
Code firstCode(const Source &source, const TagKey &key)
{
    Source item;
    return source.item(key, 0, &item) ? codeOf(item) : Code();
}

// Any element that fails to convert fails the whole read and leaves out untouched. A single scalar
// is treated as a one-element list, so a lone value 5 reads as {5}.
template <typename T>
bool readList(const Source &source, const TagKey &key, QVector<T> *out)
{
    const TagLookupResult found = source.find(key);
    if (!found.found || found.value.isNull())
        return false;
    const QVariantList values = found.value.userType() == QMetaType::QVariantList ? found.value.toList()
                                                                                   : QVariantList{found.value};
    QVector<T> result;
    result.reserve(values.size());
    for (const QVariant &value : values) {
        if (!value.canConvert<T>())
            return false;
        result.append(value.value<T>());
    }
    *out = result;
    return true;
}

// List elements are turned into text without a check, while a lone value must be convertible to
// QString or the read fails.
bool readTexts(const Source &source, const TagKey &key, QStringList *out)
{
    const TagLookupResult found = source.find(key);
    if (!found.found || found.value.isNull())
        return false;
    QStringList result;
    if (found.value.userType() == QMetaType::QVariantList) {
        for (const QVariant &value : found.value.toList())
            result.append(value.toString());
    } else if (found.value.canConvert<QString>()) {
        result.append(found.value.toString());
    } else {
        return false;
    }
    *out = result;
    return true;
}

// Copies the three listed tags that are found, with their VR and length, into a TagMap and lets
// readInstanceReference build the reference.
InstanceReference referenceOf(const Source &item)
{
    TagMap map;
    for (const TagKey &key : {TagKey(0x0008, 0x1155), TagKey(0x0008, 0x1150), TagKey(0x0008, 0x1160)}) {
        const TagLookupResult found = item.find(key);
        if (found.found)
            map.insert(key, TagValue(found.value, found.vr, found.length));
    }
    return readInstanceReference(map);
}

// Same gathering as referenceOf, but built into an ImageReference by readImageReference.
ImageReference imageReferenceOf(const Source &item)
{
    TagMap map;
    for (const TagKey &key : {TagKey(0x0008, 0x1155), TagKey(0x0008, 0x1150), TagKey(0x0008, 0x1160)}) {
        const TagLookupResult found = item.find(key);
        if (found.found)
            map.insert(key, TagValue(found.value, found.vr, found.length));
    }
    return readImageReference(map);
}

// Picks what to read by item.valueType. Most cases return a null QVariant when their sequence or
// data is missing. A container returns no value but may set item.continuityOfContent, which is why
// item is passed in.
QVariant readValue(const Source &source, ContentItem &item)
{
    Source first;
    switch (item.valueType) {
    case Container: {
        QString continuity;
        if (source.tryText(continuityKey, &continuity))
            item.continuityOfContent = parseContinuityOfContent(continuity);
        return QVariant();
    }
    case Text:
        return source.text(textValueKey);
    case Num:
        if (!source.item(measuredValueSequence, 0, &first))
            return QVariant();
        // A missing units sequence leaves a default Code in the Number.
        return QVariant::fromValue(Number{first.text(numericValueKey), firstCode(first, unitsSequence)});
    case CodeValue:
        // The value is null only when the concept code sequence is absent. With the dataset source
        // an empty sequence still yields item 0, giving a Code of empty strings.
        if (source.itemCount(conceptCodeSequence) < 0)
            return QVariant();
        return QVariant::fromValue(firstCode(source, conceptCodeSequence));
    case DateTime:
        // A missing tag parses the empty text, so the result is whatever parseDateTime gives for
        // it; the same holds for date and time.
        return parseDateTime(source.text(dateTimeKey));
    case Date:
        return parseDate(source.text(dateKey));
    case Time:
        return parseTime(source.text(timeKey));
    case UidRef:
        return source.text(uidKey);
    case PName:
        return source.text(personNameKey);
    case Composite:
        if (!source.item(referencedSopSequence, 0, &first))
            return QVariant();
        return QVariant::fromValue(referenceOf(first));
    case Image:
        if (!source.item(referencedSopSequence, 0, &first))
            return QVariant();
        return QVariant::fromValue(imageReferenceOf(first));
    case Waveform: {
        if (!source.item(referencedSopSequence, 0, &first))
            return QVariant();
        WaveformReference reference;
        reference.reference = referenceOf(first);
        QVector<int> channels;
        if (readList(first, waveformChannelsKey, &channels)) {
            // Numbers pair in order; {1,2,3,4,5} gives (1,2),(3,4) and the lone 5 is dropped.
            for (int k = 0; k + 1 < channels.size(); k += 2)
                reference.channels.append(qMakePair(channels.at(k), channels.at(k + 1)));
        }
        return QVariant::fromValue(reference);
    }
    case SCoordValue: {
        QVector<float> data;
        if (!readList(source, graphicDataKey, &data))
            return QVariant();
        SCoord coord;
        coord.graphicType = parseGraphicType(source.text(graphicTypeKey));
        // Floats pair into points; 5 floats give 2 points, and the fifth is dropped.
        for (int k = 0; k + 1 < data.size(); k += 2)
            coord.points.append(Point2D{data.at(k), data.at(k + 1)});
        return QVariant::fromValue(coord);
    }
    case SCoord3DValue: {
        QVector<float> data;
        if (!readList(source, graphicDataKey, &data))
            return QVariant();
        SCoord3D coord;
        coord.graphicType = parseGraphicType(source.text(graphicTypeKey));
        // Floats group in threes; 7 floats give 2 points, and the seventh is dropped.
        for (int k = 0; k + 2 < data.size(); k += 3)
            coord.points.append(Point3D{data.at(k), data.at(k + 1), data.at(k + 2)});
        return QVariant::fromValue(coord);
    }
    case TCoordValue: {
        TCoord coord;
        const TagKey keys[] = {samplePositionsKey, timeOffsetsKey, referencedDateTimeKey};
        // Tries sample positions, then time offsets, then date-times; the first present list wins.
        // Its index plus one is the matching TemporalReferenceKind, e.g. time offsets, index 1,
        // give TimeOffsets = 2.
        for (int kind = 0; kind < 3; ++kind) {
            if (readTexts(source, keys[kind], &coord.values)) {
                coord.referenceKind = kind + 1;
                coord.temporalRangeType = parseTemporalRangeType(source.text(temporalRangeTypeKey));
                return QVariant::fromValue(coord);
            }
        }
        // None of the three lists present, so the TCOORD item has a null value.
        return QVariant();
    }
    default:
        return QVariant();
    }
}

// The relationship is returned through relationshipType rather than stored in the item, because
// the caller uses it as the key that files this item among its parent's children. depth counts
// levels below the starting item.
ContentItem readItem(const Source &source, int *relationshipType, int depth)
{
    ContentItem item;
    // The concept name is read only when its sequence is present; otherwise it stays a default
    // Code.
    if (source.itemCount(conceptNameSequence) >= 0)
        item.conceptName = firstCode(source, conceptNameSequence);
    item.valueType = parseValueType(source.text(valueTypeKey));
    QString relationship;
    *relationshipType = source.tryText(relationshipTypeKey, &relationship) ? parseRelationshipType(relationship)
                                                                            : NoRelationship;
    item.value = readValue(source, item);
    const int count = source.itemCount(contentSequence);
    // An item at the depth limit keeps its own value but none of its children, and the number
    // dropped is logged. With a limit of 3, items at depth 3 are the last ones read.
    if (count > 0 && depth >= maximumContentDepth) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("structured report content nested deeper than %1 levels: %2 items dropped")
                     .arg(maximumContentDepth)
                     .arg(count));
        return item;
    }
    for (int i = 0; i < count; ++i) {
        Source child;
        // An item the source cannot open is skipped, so fewer children than count may be kept.
        if (!source.item(contentSequence, i, &child))
            continue;
        int childRelationship = NoRelationship;
        ContentItem childItem = readItem(child, &childRelationship, depth + 1);
        // Children sharing a relationship stay in sequence order within that key.
        item.children[childRelationship].append(childItem);
    }
    return item;
}

DocumentHeader readHeader(const Source &source)
{
    DocumentHeader header;
    header.contentDate = parseDate(source.text(contentDateKey));
    header.contentTime = parseTime(source.text(contentTimeKey));
    header.completionFlag = parseCompletionFlag(source.text(completionFlagKey));
    header.verificationFlag = parseVerificationFlag(source.text(verificationFlagKey));
    // A missing sequence counts -1, so the loop adds no codes.
    const int count = source.itemCount(performedProcedureSequence);
    for (int i = 0; i < count; ++i) {
        Source item;
        if (source.item(performedProcedureSequence, i, &item))
            header.performedProcedureCodes.append(codeOf(item));
    }
    return header;
}

// Aliasing constructor with an empty owner: the pointer is non-null, so the Source's null checks
// pass, but nothing is deleted. The caller's reader must outlive every Source built from it.
std::shared_ptr<DicomTagReader> unowned(const DicomTagReader &reader)
{
    return std::shared_ptr<DicomTagReader>(std::shared_ptr<DicomTagReader>(), const_cast<DicomTagReader *>(&reader));
}

} // namespace

ContentItem readContentTree(const DicomTagReader &dataset)
{
    int relationship = NoRelationship;
    // The root's relationship is read but discarded; only its children's relationships are kept.
    return readItem(readerSource(unowned(dataset)), &relationship, 0);
}

ContentItem readContentTree(const TagsHierarchy &tags)
{
    int relationship = NoRelationship;
    return readItem(hierarchySource(tags), &relationship, 0);
}

DocumentHeader readDocumentHeader(const DicomTagReader &dataset)
{
    return readHeader(readerSource(unowned(dataset)));
}

DocumentHeader readDocumentHeader(const TagsHierarchy &tags)
{
    return readHeader(hierarchySource(tags));
}

ContentItem readContentItem(const std::shared_ptr<DicomTagReader> &item, int *relationshipType)
{
    // depth starts at 0 here, so the nesting limit counts from this item, not from the document
    // root.
    return readItem(readerSource(item), relationshipType, 0);
}

ContentItem readContentItem(const TagSequenceItem &item, int *relationshipType)
{
    return readItem(sequenceSource(item.sequence(), item.index()), relationshipType, 0);
}

Code readCode(const TagSequence &sequence, int index)
{
    // An index outside the sequence returns a default Code instead of reading.
    if (index < 0 || index >= sequence.itemCount())
        return Code();
    return codeOf(sequenceSource(sequence, index));
}

} // namespace SR
} // namespace Dicom
} // namespace Tessal

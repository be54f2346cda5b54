/*
 * Turns the ROI sequences of an RT structure set into RtRoi and RtRoiContours records from three
 * kinds of source: a DicomTagReader, a TagSequence or a TagsHierarchy. Each public overload checks
 * its index and then wraps the chosen sequence item in an Item, a bundle of callbacks, so readRoi,
 * readRoiContours and readContour run the same code over a reader or a sequence. The TagsHierarchy
 * overloads only fetch the sequence and forward. readContour never sets points, so points stay
 * empty in what roiContours returns. readContourPoints and parseContourData fetch and split
 * Contour Data separately.
 */
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetReader.h"

#include "Dicom/Dcmtk/DecimalNumberText.h"
#include "Dicom/DicomLog.h"
#include "Dicom/Tags/TypedValues.h"

#include <QStringList>

#include <functional>

namespace Tessal {
namespace Dicom {

namespace {

// These key values are the same ones RtStructureSetWriter writes for the matching tags.
const TagKey structureSetRoiSequence(0x3006, 0x0020);
const TagKey roiContourSequence(0x3006, 0x0039);
const TagKey roiNumberKey(0x3006, 0x0022);
const TagKey frameOfReferenceKey(0x3006, 0x0024);
const TagKey roiNameKey(0x3006, 0x0026);
const TagKey roiDescriptionKey(0x3006, 0x0028);
const TagKey roiVolumeKey(0x3006, 0x002C);
const TagKey generationAlgorithmKey(0x3006, 0x0036);
const TagKey referencedRoiNumberKey(0x3006, 0x0084);
const TagKey displayColorKey(0x3006, 0x002A);
const TagKey contourSequence(0x3006, 0x0040);
const TagKey contourNumberKey(0x3006, 0x0048);
const TagKey pointCountKey(0x3006, 0x0046);
const TagKey geometricTypeKey(0x3006, 0x0042);
const TagKey contourImageSequence(0x3006, 0x0016);
const TagKey contourDataKey(0x3006, 0x0050);

// One item of either source kind.
struct Item
{
    // find looks up a tag in this item, nestedCount and nested give the size and one item of a
    // nested sequence, and images reads image references; only the reader-backed variant uses the
    // int that images is handed.
    std::function<TagLookupResult(const TagKey &)> find;
    std::function<int(const TagKey &)> nestedCount;
    std::function<Item(const TagKey &, int)> nested;
    std::function<QVector<ImageReference>(const TagKey &, int)> images;
};

// Item for an absent source: lookups find nothing and counts are zero, so every reader built on it
// falls back to its defaults and needs no null checks.
Item emptyItem()
{
    return Item{[](const TagKey &) { return TagLookupResult(); }, [](const TagKey &) { return 0; },
                [](const TagKey &, int) { return emptyItem(); },
                [](const TagKey &, int) { return QVector<ImageReference>(); }};
}

// Each callback captures the shared_ptr, so the reader stays alive as long as any copy of the Item
// does; a null reader gives an emptyItem.
Item readerItem(const std::shared_ptr<DicomTagReader> &reader)
{
    if (!reader)
        return emptyItem();
    return Item{[reader](const TagKey &key) { return reader->find(key); },
                [reader](const TagKey &key) { return int(reader->itemCount(key)); },
                [reader](const TagKey &key, int index) {
                    // Negative indexes are rejected here because itemReader takes an unsigned
                    // index, and -1 would wrap to a huge value.
                    return index < 0 ? emptyItem() : readerItem(reader->itemReader(key, unsigned(index)));
                },
                [reader](const TagKey &key, int enclosing) { return readImageReferences(reader, enclosing, key); }};
}

// The nested sequence is fetched again on every call to nestedCount or nested rather than kept.
Item sequenceItem(const TagSequence &sequence, int index)
{
    return Item{[sequence, index](const TagKey &key) {
                    TagValue value;
                    return sequence.tryItemValue(index, key, value) ? TagLookupResult(value) : TagLookupResult();
                },
                [sequence, index](const TagKey &key) { return sequence.itemSequence(index, key).itemCount(); },
                [sequence, index](const TagKey &key, int nestedIndex) {
                    const TagSequence nested = sequence.itemSequence(index, key);
                    // An out-of-range nested index gives an emptyItem, like a negative index in
                    // the reader-backed variant.
                    return nestedIndex >= 0 && nestedIndex < nested.itemCount() ? sequenceItem(nested, nestedIndex)
                                                                                : emptyItem();
                },
                [sequence, index](const TagKey &key, int enclosing) {
                    // This variant reads images from its own item, so it has no use for the
                    // enclosing index.
                    Q_UNUSED(enclosing)
                    return readImageReferences(sequence, index, key);
                }};
}

// An absent tag yields defaultValue, and the same default is passed to toInt for a value that is
// present.
int integer(const Item &item, const TagKey &key, int defaultValue)
{
    const TagLookupResult result = item.find(key);
    return result.found ? toInt(result.value, defaultValue) : defaultValue;
}

QString text(const Item &item, const TagKey &key)
{
    const TagLookupResult result = item.find(key);
    return result.found ? toText(result.value, QString()) : QString();
}

// Returns NaN, the value RtRoi::volume starts with, when the tag is missing or null or its text is
// not a number. String values are trimmed first, so " 12.5 " gives 12.5. Other values are
// converted when QVariant allows it.
double volume(const Item &item)
{
    const TagLookupResult result = item.find(roiVolumeKey);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!result.found || result.value.isNull())
        return nan;
    if (result.value.userType() == QMetaType::QString) {
        bool ok = false;
        const double value = result.value.toString().trimmed().toDouble(&ok);
        return ok ? value : nan;
    }
    return result.value.canConvert<double>() ? result.value.toDouble() : nan;
}

// A missing ROI number leaves -1, which makes RtRoi::isValid false. The algorithm text is compared
// upper-cased, so "manual" maps to Manual. Any other text leaves NoGenerationAlgorithm.
RtRoi readRoi(const Item &item)
{
    RtRoi roi;
    roi.number = integer(item, roiNumberKey, -1);
    roi.frameOfReferenceUid = text(item, frameOfReferenceKey);
    roi.name = text(item, roiNameKey);
    roi.description = text(item, roiDescriptionKey);
    roi.volume = volume(item);
    const QString algorithm = text(item, generationAlgorithmKey).toUpper();
    if (algorithm == QLatin1String("AUTOMATIC"))
        roi.generationAlgorithm = Automatic;
    else if (algorithm == QLatin1String("SEMIAUTOMATIC"))
        roi.generationAlgorithm = SemiAutomatic;
    else if (algorithm == QLatin1String("MANUAL"))
        roi.generationAlgorithm = Manual;
    return roi;
}

// i and j only label log messages, except that j is also handed to images as the enclosing index.
RtContour readContour(const Item &item, int i, int j)
{
    RtContour contour;
    contour.number = integer(item, contourNumberKey, -1);
    contour.pointCount = integer(item, pointCountKey, 0);
    const QString type = text(item, geometricTypeKey).toUpper();
    // The table follows the order of RtContourGeometricType, so index t maps to value t + 1:
    // "CLOSED_PLANAR" at index 3 gives ClosedPlanar (4).
    const char *types[] = {"POINT", "OPEN_PLANAR", "OPEN_NONPLANAR", "CLOSED_PLANAR", "CLOSEDPLANAR_XOR"};
    for (int t = 0; t < 5; ++t) {
        if (type == QLatin1String(types[t]))
            contour.geometricType = t + 1;
    }
    // An unknown type is logged and then guessed from the declared point count. A count of 1 gives
    // Point and 2 or more gives ClosedPlanar. A count of 0 or less leaves NoGeometricType, and
    // readRoiContours drops that contour.
    if (contour.geometricType == NoGeometricType) {
        logError(__FILE__, __LINE__,
                 QStringLiteral("invalid ROI #%1 contour #%2 geometric type: %3").arg(i + 1).arg(j + 1).arg(type));
        if (contour.pointCount == 1)
            contour.geometricType = Point;
        else if (contour.pointCount >= 2)
            contour.geometricType = ClosedPlanar;
    }
    // Points are not read here; this record leaves points empty.
    contour.images = item.images(contourImageSequence, j);
    return contour;
}

// contourCount keeps the declared number of nested items even when some are dropped below, so it
// can exceed contours.size().
RtRoiContours readRoiContours(const Item &item, int i)
{
    RtRoiContours result;
    result.referencedRoiNumber = integer(item, referencedRoiNumberKey, -1);
    result.contourCount = item.nestedCount(contourSequence);
    const QString color = text(item, displayColorKey);
    // Display Color is r\g\b text, so "255\0\0" gives red. A part toInt cannot read becomes 0. A
    // component outside 0 to 255 makes the QColor invalid, and displayColor then keeps its invalid
    // default. Any count of parts other than three only logs a warning.
    if (!color.isEmpty()) {
        const QStringList parts = color.split(QLatin1Char('\\'));
        if (parts.size() == 3) {
            const QColor value(toInt(parts.at(0), 0), toInt(parts.at(1), 0), toInt(parts.at(2), 0));
            if (value.isValid())
                result.displayColor = value;
        } else {
            logWarning(__FILE__, __LINE__,
                       QStringLiteral("ROI contours sequence item #%1 invalid ROI Display Color format: %2")
                           .arg(i + 1)
                           .arg(color));
        }
    }
    result.contours.reserve(result.contourCount);
    for (int j = 0; j < result.contourCount; ++j) {
        const RtContour contour = readContour(item.nested(contourSequence, j), i, j);
        if (contour.geometricType != NoGeometricType)
            result.contours.append(contour);
        else
            logWarning(__FILE__, __LINE__,
                       QStringLiteral("ROI contours sequence item #%1 contour #%2 reading error").arg(i + 1).arg(j + 1));
    }
    return result;
}

int sequenceCount(const TagsHierarchy &tags, const TagKey &key)
{
    return tags.sequence(key).itemCount();
}

// Guards each TagSequence overload before sequenceItem is built; negative and too-large indexes
// both fail.
bool inRange(const TagSequence &sequence, int index)
{
    return sequence.hasItems() && index >= 0 && index < sequence.itemCount();
}

} // namespace

// A null dataset counts as zero ROIs, so roi() rejects every index for it.
int RtStructureSetReader::roiCount(const std::shared_ptr<DicomTagReader> &dataset)
{
    return dataset ? int(dataset->itemCount(structureSetRoiSequence)) : 0;
}

int RtStructureSetReader::roiCount(const TagSequence &roiSequence)
{
    return roiSequence.itemCount();
}

int RtStructureSetReader::roiCount(const TagsHierarchy &tags)
{
    return sequenceCount(tags, structureSetRoiSequence);
}

int RtStructureSetReader::roiContoursCount(const std::shared_ptr<DicomTagReader> &dataset)
{
    return dataset ? int(dataset->itemCount(roiContourSequence)) : 0;
}

int RtStructureSetReader::roiContoursCount(const TagSequence &roiContourSequence)
{
    return roiContourSequence.itemCount();
}

int RtStructureSetReader::roiContoursCount(const TagsHierarchy &tags)
{
    return sequenceCount(tags, roiContourSequence);
}

RtRoi RtStructureSetReader::roi(const std::shared_ptr<DicomTagReader> &dataset, int index)
{
    // The bounds check runs before the unsigned cast, so a negative index never reaches
    // itemReader.
    if (!dataset || index < 0 || index >= roiCount(dataset))
        return RtRoi();
    return readRoi(readerItem(dataset->itemReader(structureSetRoiSequence, unsigned(index))));
}

RtRoi RtStructureSetReader::roi(const TagSequence &roiSequence, int index)
{
    return inRange(roiSequence, index) ? readRoi(sequenceItem(roiSequence, index)) : RtRoi();
}

RtRoi RtStructureSetReader::roi(const TagsHierarchy &tags, int index)
{
    return roi(tags.sequence(structureSetRoiSequence), index);
}

RtRoiContours RtStructureSetReader::roiContours(const std::shared_ptr<DicomTagReader> &dataset, int index)
{
    if (!dataset || index < 0 || index >= roiContoursCount(dataset))
        return RtRoiContours();
    // index is passed on only to number the log messages.
    return readRoiContours(readerItem(dataset->itemReader(roiContourSequence, unsigned(index))), index);
}

RtRoiContours RtStructureSetReader::roiContours(const TagSequence &sequence, int index)
{
    return inRange(sequence, index) ? readRoiContours(sequenceItem(sequence, index), index) : RtRoiContours();
}

RtRoiContours RtStructureSetReader::roiContours(const TagsHierarchy &tags, int index)
{
    return roiContours(tags.sequence(roiContourSequence), index);
}

// A negative i is clamped to the first ROI contour item. j is not checked here: a negative j gives
// an empty item, and its missing Contour Data makes parseContourData log an error and return no
// points.
QVector<RtPoint> RtStructureSetReader::readContourPoints(const std::shared_ptr<DicomTagReader> &dataset, int i, int j)
{
    if (!dataset)
        return QVector<RtPoint>();
    const Item contour = readerItem(dataset->itemReader(roiContourSequence, unsigned(qMax(i, 0))))
                             .nested(contourSequence, j);
    // The declared point count only caps the reservation; the number of points returned comes from
    // the text alone.
    return parseContourData(text(contour, contourDataKey), i, j, integer(contour, pointCountKey, 0));
}

// Reads backslash-separated decimals three at a time. It returns no points, and logs an error, as
// soon as a value fails to parse or a point cannot be completed. For example, "1\2\3\4" fails at
// the fourth value.
QVector<RtPoint> RtStructureSetReader::parseContourData(const QString &text, int i, int j, int expectedCount)
{
    const QByteArray bytes = text.toLatin1();
    QVector<RtPoint> points;
    // A point needs at least six characters, so the text bounds the room
    // reserved whatever count the file declares.
    if (expectedCount > 0)
        points.reserve(qMin(expectedCount, bytes.size() / 6 + 1));
    const char *data = bytes.constData();
    const int length = bytes.size();
    int pos = 0;
    const auto fail = [&](const QString &reason) {
        logError(__FILE__, __LINE__, QStringLiteral("invalid ROI #%1 Contour Data #%2: %3").arg(i + 1).arg(j + 1).arg(reason));
        return QVector<RtPoint>();
    };
    // Values may carry blanks around them; the grammar applies to what is between.
    const auto token = [&](int start, int end, double *value) {
        while (start < end && data[start] == ' ')
            ++start;
        while (end > start && data[end - 1] == ' ')
            --end;
        return textToDouble(data + start, end - start, value);
    };
    // For "1\2\3\4\5\6" (length 11), the first point leaves pos at 6. The second point's z has no
    // backslash after it, so end becomes 11 and pos becomes 12, and two points are returned.
    for (;;) {
        const int pointStart = pos;
        double coordinates[3];
        for (int c = 0; c < 3; ++c) {
            int end = bytes.indexOf('\\', pos);
            if (end < 0) {
                // Only a z value may run to the end of the text. An x or y with no backslash after
                // it means the count of values is not a multiple of three; empty text fails here
                // too.
                if (c < 2)
                    return fail(QStringLiteral("invalid number of value items: %1")
                                    .arg(QString::fromLatin1(data + pointStart, length - pointStart)));
                end = length;
            }
            if (!token(pos, end, &coordinates[c]))
                return fail(QStringLiteral("invalid number format: %1").arg(QString::fromLatin1(data + pos, end - pos)));
            pos = end + 1;
        }
        points.append(RtPoint{coordinates[0], coordinates[1], coordinates[2]});
        // pos passes length only when a value ended at the end of the text. With a trailing
        // backslash, as in "1\2\3\", pos equals length, so another point starts and then fails.
        if (pos > length)
            return points;
    }
}

} // namespace Dicom
} // namespace Tessal

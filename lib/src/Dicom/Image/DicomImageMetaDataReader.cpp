/*
 * Reads pixel format and per-frame geometry tags from either a DicomTagReader or a TagsHierarchy.
 * Templates over the source type hold all the logic, and each public overload only picks the
 * matching instantiation. The pixel format is read first, and checkedMetaDataOf then builds the
 * size, pixel type, rescale, thickness, spacing, origin and axes through findForFrame, so
 * per-frame values win where the source supplies them. Bad values are logged, not thrown, and the
 * affected field then keeps its default or fallback.
 */
#include "Dicom/Image/DicomImageMetaDataReader.h"

#include "Dicom/DicomLog.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"

#include <cmath>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey numberOfFramesTag(0x0028, 0x0008);
const TagKey rowsTag(0x0028, 0x0010);
const TagKey columnsTag(0x0028, 0x0011);
const TagKey samplesPerPixelTag(0x0028, 0x0002);
const TagKey bitsAllocatedTag(0x0028, 0x0100);
const TagKey bitsStoredTag(0x0028, 0x0101);
const TagKey highBitTag(0x0028, 0x0102);
const TagKey pixelRepresentationTag(0x0028, 0x0103);
const TagKey rescaleSlopeTag(0x0028, 0x1053);
const TagKey rescaleInterceptTag(0x0028, 0x1052);
const TagKey sliceThicknessTag(0x0018, 0x0050);
const TagKey pixelSpacingTag(0x0028, 0x0030);
const TagKey imagerPixelSpacingTag(0x0018, 0x1164);
const TagKey imagePositionTag(0x0020, 0x0032);
const TagKey imageOrientationTag(0x0020, 0x0037);

constexpr double axisTolerance = 1e-12;

// Returns the default when the tag is missing, null or not convertible. Values already stored as
// Int are returned directly, and a conversion that fails in toInt gives 0, not the default.
int integerOf(const TagLookupResult &result, int defaultValue)
{
    if (!result.found || result.value.isNull() || !result.value.canConvert<int>())
        return defaultValue;
    if (result.value.type() == QVariant::Int)
        return result.value.toInt();
    bool ok = false;
    const int value = result.value.toInt(&ok);
    return ok ? value : 0;
}

double numberOf(const TagLookupResult &result, double defaultNumber)
{
    if (!result.found)
        return defaultNumber;
    if (result.value.type() == QVariant::String) {
        bool ok = false;
        const double value = result.value.toString().toDouble(&ok);
        return ok ? value : defaultNumber;
    }
    if (result.value.isNull() || !result.value.canConvert<double>())
        return defaultNumber;
    if (result.value.type() == QVariant::Double)
        return result.value.toDouble();
    bool ok = false;
    const double value = result.value.toDouble(&ok);
    return ok ? value : 0.0;
}

// Leaves text untouched and returns false when the value is missing, null or not convertible to a
// string.
bool textOf(const TagLookupResult &result, QString &text)
{
    if (!result.found || result.value.isNull() || !result.value.canConvert<QString>())
        return false;
    text = result.value.toString();
    return true;
}

// The missing-value defaults chain together. With BitsAllocated 16 and neither BitsStored nor
// HighBit present, bitsStored becomes 16 and highBit 15. Invalid counts are only logged, and the
// format is still returned.
template <typename Source>
ImageSampleFormat sampleFormatOf(const Source &source)
{
    ImageSampleFormat format;
    format.pixelRepresentation = integerOf(source.find(pixelRepresentationTag), 0);
    format.samplesPerPixel = integerOf(source.find(samplesPerPixelTag), 0);
    if (format.samplesPerPixel <= 0)
        logError(__FILE__, __LINE__, QStringLiteral("unknown or invalid SamplesPerPixel tag value"));
    format.bitsAllocated = integerOf(source.find(bitsAllocatedTag), 0);
    if (format.bitsAllocated <= 0)
        logError(__FILE__, __LINE__, QStringLiteral("unknown or invalid BitsAllocated tag value"));
    format.bitsStored = integerOf(source.find(bitsStoredTag), format.bitsAllocated);
    format.highBit = integerOf(source.find(highBitTag), format.bitsStored - 1);
    return format;
}

// A missing frame count means one frame. Rows and columns default to 0 and are only logged here,
// because usability is judged later by isUsable.
template <typename Source>
ImagePixelFormat pixelFormatOf(const Source &source)
{
    ImagePixelFormat format;
    format.numberOfFrames = integerOf(source.find(numberOfFramesTag), 1);
    format.rows = integerOf(source.find(rowsTag), 0);
    if (format.rows <= 0)
        logError(__FILE__, __LINE__, QStringLiteral("unknown or invalid Rows tag value"));
    format.columns = integerOf(source.find(columnsTag), 0);
    if (format.columns <= 0)
        logError(__FILE__, __LINE__, QStringLiteral("unknown or invalid Columns tag value"));
    const ImageSampleFormat sample = sampleFormatOf(source);
    format.samplesPerPixel = sample.samplesPerPixel;
    format.bitsAllocated = sample.bitsAllocated;
    format.bitsStored = sample.bitsStored;
    format.highBit = sample.highBit;
    format.pixelRepresentation = sample.pixelRepresentation;
    return format;
}

// Prints with 15 significant digits, so that small deviations show up in the log messages.
QString number15(double value)
{
    return QString::number(value, 'g', 15);
}

// A zero-length axis is returned unchanged, which avoids dividing by zero.
Vector3d normalized(const Vector3d &axis)
{
    const double length = axis.length();
    return length == 0.0 ? axis : axis / length;
}

// The squared length's distance from 1.
double axisError(const Vector3d &axis)
{
    return std::abs(1.0 - (axis.x * axis.x + axis.y * axis.y + axis.z * axis.z));
}

Vector3d checkedAxis(const Vector3d &axis, double error, const char *name)
{
    // Written as a negated comparison, so a NaN error leaves the axis untouched.
    if (!(error > axisTolerance))
        return axis;
    Tessal::Log::debug(QStringLiteral("image orientation patient %1(%2,%3,%4) is not normalized(length=%5). %1 will be normalized")
                           .arg(QLatin1String(name), number15(axis.x), number15(axis.y), number15(axis.z),
                                number15(axis.length())));
    return normalized(axis);
}

// Needs exactly six numbers and otherwise leaves the axes unset. Each axis is normalized first,
// and if the two are still not orthogonal, the one with the larger original error is rebuilt from
// the other via cross products. For x=(1,0,0) and y=(0.1,1,0), y is the one rebuilt: normal=x×y
// points along z, and normal×x gives (0,1,0).
void readOrientation(const QString &text, ImageMetaData &metaData)
{
    const QList<double> numbers = DicomImageMetaDataReader::parseNumberList(text);
    if (numbers.size() != 6) {
        logDebug(__FILE__, __LINE__, QStringLiteral("invalid image orientation: %1").arg(text));
        return;
    }
    const Vector3d xRead(numbers[0], numbers[1], numbers[2]);
    const Vector3d yRead(numbers[3], numbers[4], numbers[5]);
    const double xError = axisError(xRead);
    const double yError = axisError(yRead);
    Vector3d x = checkedAxis(xRead, xError, "xaxis");
    Vector3d y = checkedAxis(yRead, yError, "yaxis");
    const double dot = std::abs(x.y * y.y + x.x * y.x + x.z * y.z);
    // Ties in the error go to correcting y.
    if (dot > axisTolerance) {
        const bool correctX = xError > yError;
        Tessal::Log::debug(QStringLiteral("image orientation patient xaxis(%1,%2,%3) and yaxis(%4,%5,%6) are not "
                                          "orthogonal(dot=%7). %8 will be corrected")
                               .arg(number15(x.x), number15(x.y), number15(x.z), number15(y.x), number15(y.y),
                                    number15(y.z), number15(dot))
                               .arg(correctX ? QStringLiteral("xaxis") : QStringLiteral("yaxis")));
        const Vector3d normal = x.cross(y);
        // y×(x×y) lies in the plane of the two axes and is perpendicular to y, so the direction of
        // x is kept as closely as possible.
        if (correctX)
            x = normalized(y.cross(normal));
        else
            y = normalized(normal.cross(x));
    }
    metaData.setAxes(x, y);
}

// Spacing tags hold row spacing first, then column spacing.
bool readSpacing(const QString &text, QSizeF &spacing)
{
    // "0.5\\0.7" gives width 0.7 (column spacing) and height 0.5 (row spacing). Any count other
    // than two leaves spacing unchanged and returns false.
    const QList<double> numbers = DicomImageMetaDataReader::parseNumberList(text);
    if (numbers.size() != 2)
        return false;
    spacing = QSizeF(numbers[1], numbers[0]);
    return true;
}

// Negative components mark the value "not found". Zero counts as valid here.
bool isValidSpacing(const QSizeF &spacing)
{
    return spacing.width() >= 0 && spacing.height() >= 0;
}

// The format is taken as given, so the overloads that receive a format skip both the format read
// and the usability check.
template <typename Source>
ImageMetaData metaDataOf(const ImagePixelFormat &format, const Source &source, int frame)
{
    ImageMetaData metaData;
    metaData.setSize(QSize(format.columns, format.rows));
    metaData.setPixelType(format.pixelType());
    // Slope defaults to 1 and intercept to 0, which leaves pixel values unchanged when the tags
    // are absent.
    metaData.setRescale(float(numberOf(source.findForFrame(rescaleSlopeTag, frame), 1.0)),
                        float(numberOf(source.findForFrame(rescaleInterceptTag, frame), 0.0)));
    metaData.setThickness(numberOf(source.findForFrame(sliceThicknessTag, frame), 0.0));

    // (-1,-1) means no spacing found. It is passed on as is when neither tag yields a value.
    QSizeF spacing(-1, -1);
    QString text;
    if (textOf(source.findForFrame(pixelSpacingTag, frame), text)) {
        readSpacing(text, spacing);
        // A "0\\0" spacing is logged but kept, so it does not fall back to imager pixel spacing.
        // Only an unparsable or negative value does.
        if (!isValidSpacing(spacing) || (spacing.width() == 0 && spacing.height() == 0))
            logDebug(__FILE__, __LINE__, QStringLiteral("invalid pixel spacing: %1").arg(text));
    }
    if (!isValidSpacing(spacing) && textOf(source.findForFrame(imagerPixelSpacingTag, frame), text)) {
        if (!readSpacing(text, spacing))
            logDebug(__FILE__, __LINE__, QStringLiteral("invalid imager pixel spacing: %1").arg(text));
    }
    metaData.setPixelSpacing(spacing);

    text.clear();
    if (textOf(source.findForFrame(imagePositionTag, frame), text) && !text.isEmpty()) {
        const QList<double> numbers = DicomImageMetaDataReader::parseNumberList(text);
        // The position is kept only with exactly three numbers. Otherwise the origin stays at its
        // default.
        if (numbers.size() == 3)
            metaData.setOrigin(Vector3d(numbers[0], numbers[1], numbers[2]));
        else
            logDebug(__FILE__, __LINE__, QStringLiteral("invalid image position: %1").arg(text));
    }
    text.clear();
    if (textOf(source.findForFrame(imageOrientationTag, frame), text) && !text.isEmpty())
        readOrientation(text, metaData);
    return metaData;
}

// An unusable pixel format yields a default-constructed ImageMetaData, and no per-frame tag is
// read.
template <typename Source>
ImageMetaData checkedMetaDataOf(const Source &source, int frame)
{
    const ImagePixelFormat format = pixelFormatOf(source);
    if (!format.isUsable())
        return ImageMetaData();
    return metaDataOf(format, source, frame);
}

} // namespace

ImagePixelFormat DicomImageMetaDataReader::readPixelFormat(const DicomTagReader &source)
{
    return pixelFormatOf(source);
}

ImagePixelFormat DicomImageMetaDataReader::readPixelFormat(const TagsHierarchy &source)
{
    return pixelFormatOf(source);
}

ImageSampleFormat DicomImageMetaDataReader::readSampleFormat(const DicomTagReader &source)
{
    return sampleFormatOf(source);
}

ImageSampleFormat DicomImageMetaDataReader::readSampleFormat(const TagsHierarchy &source)
{
    return sampleFormatOf(source);
}

ImageMetaData DicomImageMetaDataReader::readImageMetaData(const DicomTagReader &source, int frame)
{
    return checkedMetaDataOf(source, frame);
}

ImageMetaData DicomImageMetaDataReader::readImageMetaData(const TagsHierarchy &source, int frame)
{
    return checkedMetaDataOf(source, frame);
}

ImageMetaData DicomImageMetaDataReader::readImageMetaData(const ImagePixelFormat &format,
                                                          const DicomTagReader &source, int frame)
{
    return metaDataOf(format, source, frame);
}

ImageMetaData DicomImageMetaDataReader::readImageMetaData(const ImagePixelFormat &format,
                                                          const TagsHierarchy &source, int frame)
{
    return metaDataOf(format, source, frame);
}

// Looks the key up through findForFrame, so a per-frame value takes precedence where the source
// provides one.
QString DicomImageMetaDataReader::readText(const DicomTagReader &source, const TagKey &key, int frame,
                                           const QString &defaultText)
{
    QString text;
    return textOf(source.findForFrame(key, frame), text) ? text : defaultText;
}

QString DicomImageMetaDataReader::readText(const TagsHierarchy &source, const TagKey &key, int frame,
                                           const QString &defaultText)
{
    QString text;
    return textOf(source.findForFrame(key, frame), text) ? text : defaultText;
}

double DicomImageMetaDataReader::readNumber(const DicomTagReader &source, const TagKey &key, int frame,
                                            double defaultNumber)
{
    return numberOf(source.findForFrame(key, frame), defaultNumber);
}

double DicomImageMetaDataReader::readNumber(const TagsHierarchy &source, const TagKey &key, int frame,
                                            double defaultNumber)
{
    return numberOf(source.findForFrame(key, frame), defaultNumber);
}

// Any part that fails to parse empties the whole result. "1\\2\\" ends in an empty part, so it
// gives an empty list, not [1,2].
QList<double> DicomImageMetaDataReader::parseNumberList(const QString &text)
{
    QList<double> numbers;
    if (text.isEmpty())
        return numbers;
    const QStringList parts = text.split(QLatin1Char('\\'));
    for (const QString &part : parts) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!ok)
            return {};
        numbers.append(value);
    }
    return numbers;
}

} // namespace Dicom
} // namespace Tessal

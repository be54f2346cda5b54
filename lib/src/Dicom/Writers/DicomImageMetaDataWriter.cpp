/*
 * Derives the image pixel module from an ImageMetaData's pixel type and writes it as strings
 * through a DicomTagWriter, together with plane geometry, pixel spacing, rescale and window
 * attributes. The free functions do the work on an explicit writer; the class methods fetch the
 * writer from the virtual tagWriter() and call them. Each write sequence stops at the first failed
 * write and returns false, leaving earlier attributes written. writeImageMetaData writes the pixel
 * module first, and when that fails it writes nothing else.
 */
#include "Dicom/Writers/DicomImageMetaDataWriter.h"

#include "Dicom/DicomTagWriter.h"
#include "Dicom/Tables/SopClasses.h"
#include "Imaging/2D/ImageMetaData.h"

namespace Tessal {
namespace Dicom {

namespace {

constexpr TagKey rowsTag(0x0028, 0x0010);
constexpr TagKey columnsTag(0x0028, 0x0011);
constexpr TagKey bitsAllocatedTag(0x0028, 0x0100);
constexpr TagKey bitsStoredTag(0x0028, 0x0101);
constexpr TagKey highBitTag(0x0028, 0x0102);
constexpr TagKey pixelRepresentationTag(0x0028, 0x0103);
constexpr TagKey samplesPerPixelTag(0x0028, 0x0002);
constexpr TagKey planarConfigurationTag(0x0028, 0x0006);
constexpr TagKey photometricInterpretationTag(0x0028, 0x0004);
constexpr TagKey sliceLocationTag(0x0020, 0x1041);
constexpr TagKey windowCenterTag(0x0028, 0x1050);
constexpr TagKey windowWidthTag(0x0028, 0x1051);

struct PixelLayout
{
    int bitsAllocated;
    int bitsStored;
    int samplesPerPixel;
    int pixelRepresentation;
};

// Pixel types not listed here give all zeros, which writeImagePixelFormat rejects through
// samplesPerPixel 0. Bit gives a single 1-bit sample.
PixelLayout pixelLayout(int pixelType)
{
    switch (pixelType) {
    case PixelType::Bit: return {1, 1, 1, 0};
    case PixelType::Signed8: return {8, 8, 1, 1};
    case PixelType::Unsigned8: return {8, 8, 1, 0};
    case PixelType::Signed16: return {16, 16, 1, 1};
    case PixelType::Unsigned16: return {16, 16, 1, 0};
    // The 32-bit types hold 20-bit values.
    case PixelType::Signed32: return {32, 20, 1, 1};
    case PixelType::Unsigned32: return {32, 20, 1, 0};
    // rgba8 is written flattened to three samples.
    case PixelType::Rgb8:
    case PixelType::Rgba8: return {8, 8, 3, 0};
    default: return {0, 0, 0, 0};
    }
}

// The value is written as decimal text, so 512 becomes "512".
bool writeInteger(DicomTagWriter *writer, const TagKey &key, int value)
{
    return writer->writeString(key, QByteArray::number(value).constData());
}

// Values are joined with backslashes, one per window, in input order; an empty vector gives an
// empty array.
QByteArray joinedNumbers(const QVector<double> &values)
{
    QByteArray text;
    for (double value : values) {
        if (!text.isEmpty())
            text += '\\';
        text += decimalStringText(value, 6);
    }
    return text;
}

} // namespace

ImagePixelFormat imagePixelFormat(const ImageMetaData &metaData, int requestedBitsStored)
{
    const PixelLayout layout = pixelLayout(metaData.pixelType());
    ImagePixelFormat format;
    format.numberOfFrames = 1;
    format.rows = metaData.height();
    format.columns = metaData.width();
    format.samplesPerPixel = layout.samplesPerPixel;
    format.bitsAllocated = layout.bitsAllocated;
    // Unsigned16 with 12 requested gives bitsStored 12 and highBit 11. A request of 20 exceeds 16
    // and gives 16 and 15, and 0 keeps the type's own bits.
    format.bitsStored = requestedBitsStored != 0 && requestedBitsStored <= layout.bitsStored ? requestedBitsStored
                                                                                          : layout.bitsStored;
    format.highBit = format.bitsStored - 1;
    format.pixelRepresentation = layout.pixelRepresentation;
    return format;
}

const char *defaultPhotometricInterpretation(int pixelType)
{
    const PixelLayout layout = pixelLayout(pixelType);
    if (layout.samplesPerPixel == 0)
        return nullptr;
    return layout.samplesPerPixel == 1 ? "MONOCHROME2" : "RGB";
}

bool writeImagePixelFormat(DicomTagWriter *writer, const ImagePixelFormat &format)
{
    // A null writer and any non-positive count are refused before anything is written.
    if (!writer || format.numberOfFrames <= 0 || format.rows <= 0 || format.columns <= 0
        || format.samplesPerPixel <= 0 || format.bitsAllocated <= 0 || format.pixelRepresentation < 0)
        return false;
    if (!writeInteger(writer, rowsTag, format.rows) || !writeInteger(writer, columnsTag, format.columns)
        || !writeInteger(writer, bitsAllocatedTag, format.bitsAllocated)
        || !writeInteger(writer, bitsStoredTag, format.bitsStored) || !writeInteger(writer, highBitTag, format.highBit)
        || !writeInteger(writer, pixelRepresentationTag, format.pixelRepresentation)
        || !writeInteger(writer, samplesPerPixelTag, format.samplesPerPixel))
        return false;
    // Colour by pixel.
    return format.samplesPerPixel <= 1 || writer->writeString(planarConfigurationTag, "0");
}

bool writeImagePixelModule(DicomTagWriter *writer, const ImageMetaData &metaData, int requestedBitsStored,
                           const char *photometricInterpretation)
{
    if (!writeImagePixelFormat(writer, imagePixelFormat(metaData, requestedBitsStored)))
        return false;
    // A null or empty argument takes the default. That default cannot be null here, since a pixel
    // type not listed above has already failed.
    const char *photometric = photometricInterpretation && *photometricInterpretation
        ? photometricInterpretation
        : defaultPhotometricInterpretation(metaData.pixelType());
    return writer->writeString(photometricInterpretationTag, photometric);
}

DicomImageMetaDataWriter::~DicomImageMetaDataWriter() = default;

// A null writer is refused inside writeImagePixelFormat.
bool DicomImageMetaDataWriter::writePixelFormat(const ImagePixelFormat &format)
{
    return writeImagePixelFormat(tagWriter(), format);
}

bool DicomImageMetaDataWriter::writeImageMetaData(const ImageMetaData &metaData, const QString &sopClassUid,
                                                  int requestedBitsStored, const char *photometricInterpretation)
{
    // A null writer is refused inside writeImagePixelModule, so the later uses below always see a
    // non-null one.
    DicomTagWriter *writer = tagWriter();
    if (!writeImagePixelModule(writer, metaData, requestedBitsStored, photometricInterpretation))
        return false;
    // Any geometry failure ends the call before spacing or rescale are written.
    if (metaData.hasGeometry()) {
        if (!writer->writeImagePosition(metaData) || !writer->writeImageOrientation(metaData)
            || !writer->writeString(sliceLocationTag, decimalStringText(metaData.slicePosition(), 6).constData()))
            return false;
        if (metaData.thickness() > 0 && !writer->writeSliceThickness(metaData))
            return false;
    }
    if (metaData.pixelSpacing().isValid() && !writer->writePixelSpacing(metaData))
        return false;
    // The comparison is exact: only intercept 0 with slope 1 counts as identity. For example,
    // intercept -1024 with slope 1 is written for any SOP class.
    const bool identity = metaData.rescaleIntercept() == 0.0f && metaData.rescaleSlope() == 1.0f;
    // CT, PET and digital X-ray images carry their rescale even when it is the identity.
    if (identity && !isCtSopClass(sopClassUid) && !isPetSopClass(sopClassUid)
        && !isDigitalXRaySopClass(sopClassUid))
        return true;
    return writer->writeRescale(metaData);
}

bool DicomImageMetaDataWriter::writeWindows(const QVector<Window> &windows)
{
    // This returns before the writer check, so an empty list succeeds even without a writer.
    if (windows.isEmpty())
        return true;
    DicomTagWriter *writer = tagWriter();
    if (!writer)
        return false;
    QVector<double> centers;
    QVector<double> widths;
    for (const Window &window : windows) {
        centers.append(window.center());
        widths.append(window.width());
    }
    // If the widths then fail, the centers stay written.
    if (!writer->writeString(windowCenterTag, joinedNumbers(centers).constData()))
        return false;
    return writer->writeString(windowWidthTag, joinedNumbers(widths).constData());
}

bool DicomImageMetaDataWriter::writeWindow(const Window &window)
{
    return writeWindows({window});
}

} // namespace Dicom
} // namespace Tessal

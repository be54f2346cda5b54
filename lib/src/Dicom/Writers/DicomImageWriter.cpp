/*
 * Writes a single-frame image. It checks the pixel data, writes its attributes through
 * writeImageMetaData, then hands the native pixel bytes to the subclass's writePixelData. Rgba8
 * pixels are first composed over a background into rgb8 bytes.
 */
#include "Dicom/Writers/DicomImageWriter.h"

#include "Imaging/2D/PixData.h"

#include <QImage>
#include <QPainter>

#include <limits>

namespace Tessal {
namespace Dicom {

namespace {

// The rgba8 pixels composed over the background, as rgb8 bytes.
QByteArray flattenedRgb(const PixData &image, const QColor &background)
{
    // The QImage wraps the pixels without copying them, reading tightly packed rows of four bytes
    // per pixel.
    const QImage source(image.constData(), image.width(), image.height(), image.width() * 4,
                        QImage::Format_RGBA8888);
    QImage canvas(image.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(background);
    {
        // The painter is scoped so that it ends before the canvas is read.
        QPainter painter(&canvas);
        painter.drawImage(0, 0, source);
    }
    return PixData::fromImage(canvas, image.pixelSpacing(), false).toByteArray();
}

} // namespace

DicomImageWriter::~DicomImageWriter() = default;

bool DicomImageWriter::writeImage(const PixData &image, const QString &sopClassUid,
                                  const QString &photometricInterpretation, unsigned requestedBitsStored,
                                  const QColor &background)
{
    // A 1-bit image would get an empty Pixel Data under a header that
    // promises pixels.
    if (image.pixelType() == PixelType::Bit || !image.isValid() || !image.hasData())
        return false;
    const qint64 byteCount = image.byteCount();
    // byteCount must fit an int because writePixelData takes an int count.
    if (byteCount <= 0 || byteCount > std::numeric_limits<int>::max())
        return false;
    const QByteArray photometric = photometricInterpretation.toLatin1();
    if (!writeImageMetaData(image.metaData(), sopClassUid, int(requestedBitsStored), photometric.constData()))
        return false;
    if (image.pixelType() == PixelType::Rgba8) {
        const QByteArray rgb = flattenedRgb(image, background);
        // An image of 100 by 50 pixels must give 15000 bytes; any other size is refused.
        if (qint64(rgb.size()) != qint64(image.width()) * image.height() * 3)
            return false;
        return writePixelData(rgb.constData(), rgb.size());
    }
    return writePixelData(reinterpret_cast<const char *>(image.constData()), int(byteCount));
}

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Dicom/Image/ImagePixelFormat.h"
#include "Imaging/2D/Window.h"

#include <QString>
#include <QVector>

namespace Tessal {

class ImageMetaData;

namespace Dicom {

class DicomTagWriter;

// The pixel description the image pixel module gets for a pixel type;
// requestedBitsStored narrows the stored bits when not 0 and not above the
// type's own.
ImagePixelFormat imagePixelFormat(const ImageMetaData &metaData, int requestedBitsStored);
// "MONOCHROME2" or "RGB"; null for types without pixels.
const char *defaultPhotometricInterpretation(int pixelType);
bool writeImagePixelFormat(DicomTagWriter *writer, const ImagePixelFormat &format);
bool writeImagePixelModule(DicomTagWriter *writer, const ImageMetaData &metaData, int requestedBitsStored,
                           const char *photometricInterpretation);

// Writes the image attributes of a new object; the caller writes every
// other attribute through tagWriter().
class DicomImageMetaDataWriter
{
public:
    virtual ~DicomImageMetaDataWriter();
    virtual DicomTagWriter *tagWriter() const = 0;

    bool writePixelFormat(const ImagePixelFormat &format);
    // Pixel module, plane geometry, spacing and, where it matters, rescale.
    bool writeImageMetaData(const ImageMetaData &metaData, const QString &sopClassUid, int requestedBitsStored,
                            const char *photometricInterpretation);
    bool writeWindows(const QVector<Window> &windows);
    bool writeWindow(const Window &window);
};

} // namespace Dicom
} // namespace Tessal

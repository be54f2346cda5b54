#pragma once

#include "Dicom/Writers/DicomImageMetaDataWriter.h"

#include <QColor>

namespace Tessal {

class PixData;

namespace Dicom {

// Writes the pixel data of a new image object, always native.
class DicomImageWriter : public DicomImageMetaDataWriter
{
public:
    ~DicomImageWriter() override;
    virtual bool writePixelData(const char *bytes, int byteCount) = 0;

    // Image attributes and pixels of a single-frame image; rgba8 is drawn
    // over the background and written as rgb8. An empty
    // photometricInterpretation takes the pixel type's default.
    bool writeImage(const PixData &image, const QString &sopClassUid, const QString &photometricInterpretation,
                    unsigned requestedBitsStored, const QColor &background);
};

} // namespace Dicom
} // namespace Tessal

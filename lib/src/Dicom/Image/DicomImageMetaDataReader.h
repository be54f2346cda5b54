#pragma once

#include "Dicom/Image/ImagePixelFormat.h"
#include "Dicom/Tags/TagKey.h"
#include "Imaging/2D/ImageMetaData.h"

#include <QList>
#include <QString>

namespace Tessal {
namespace Dicom {

class DicomTagReader;
class TagsHierarchy;

// Reads the image-describing tags of one object: its pixel format and the
// metadata of each frame (functional groups first for enhanced objects).
class DicomImageMetaDataReader
{
public:
    static ImagePixelFormat readPixelFormat(const DicomTagReader &source);
    static ImagePixelFormat readPixelFormat(const TagsHierarchy &source);
    static ImageSampleFormat readSampleFormat(const DicomTagReader &source);
    static ImageSampleFormat readSampleFormat(const TagsHierarchy &source);

    // The default metadata when the source's pixel format is not usable.
    static ImageMetaData readImageMetaData(const DicomTagReader &source, int frame);
    static ImageMetaData readImageMetaData(const TagsHierarchy &source, int frame);
    static ImageMetaData readImageMetaData(const ImagePixelFormat &format, const DicomTagReader &source, int frame);
    static ImageMetaData readImageMetaData(const ImagePixelFormat &format, const TagsHierarchy &source, int frame);

    static QString readText(const DicomTagReader &source, const TagKey &key, int frame,
                            const QString &defaultText = QString());
    static QString readText(const TagsHierarchy &source, const TagKey &key, int frame,
                            const QString &defaultText = QString());
    static double readNumber(const DicomTagReader &source, const TagKey &key, int frame, double defaultNumber);
    static double readNumber(const TagsHierarchy &source, const TagKey &key, int frame, double defaultNumber);

    // Backslash-separated numbers; empty when any part is not a number.
    static QList<double> parseNumberList(const QString &text);
};

} // namespace Dicom
} // namespace Tessal

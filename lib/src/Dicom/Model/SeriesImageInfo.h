#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/2D/Window.h"

#include <QString>
#include <QVector>

namespace Tessal {
namespace Dicom {

class DicomTagReader;
class TagsHierarchy;

// The geometry and display windows that a series' images share.
struct SeriesImageInfo
{
    QString frameOfReferenceUid;
    ImageMetaData metaData = ImageMetaData(QSize(0, 0), 0, 1.0f, 0.0f);
    QVector<Window> windows;

    static SeriesImageInfo read(const DicomTagReader &source);
    static SeriesImageInfo read(const TagsHierarchy &source);

    // Whether newInfo should replace this one: only within the same frame of
    // reference (or when none is stored yet) and only when something changed.
    bool check(const SeriesImageInfo &newInfo) const;
};

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/2D/Series/SeriesImageIndex.h"

#include <QHash>
#include <QVector>

namespace Tessal {

// One arrangement of the images of a series: groups of images in order (a
// DICOM object's frames, or one slice position's phases in the Volume layout).
struct ImageSeriesLayout
{
    struct Position
    {
        int group = -1;
        int index = 0;
        // 1-based display number in this layout.
        int number = 0;
    };

    QVector<QVector<SeriesImageIndex>> groups;
    QHash<SeriesImageIndex, Position> positions;
    // Entry i merges entry i of every group (in the Volume layout: volume i).
    QVector<ImageMetaData> indexMetaData;
    ImageMetaData metaData;
    // Entries per group addressed as volumes: the phase count of the Volume
    // layout, 1 elsewhere.
    int indexCount = 1;

    bool isEmpty() const { return groups.isEmpty(); }
};

// Entry index of group group of the layout of kind kind.
struct ImageSeriesAddress
{
    int kind = 0;
    int group = -1;
    int index = 0;

    bool operator==(const ImageSeriesAddress &o) const
    {
        return kind == o.kind && group == o.group && index == o.index;
    }
};

} // namespace Tessal

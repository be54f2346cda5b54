#pragma once

#include "Dicom/DicomTagsHierarchy/FrameTagView.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Imaging/2D/Series/ImageSeries.h"
#include "Imaging/2D/Window.h"

#include <QVector>

namespace Tessal {
namespace Dicom {

// An image series whose images carry DICOM tags: series tags, per-frame
// tags and window presets, with presets averaged over a layout.
class DicomTagImageSeries : public ImageSeries
{
    Q_OBJECT

public:
    DicomTagImageSeries();
    ~DicomTagImageSeries() override;

    virtual TagsHierarchy seriesTags() const = 0;
    virtual FrameTagView frameTags(const SeriesImageIndex &image) const = 0;
    virtual FrameTagView frameTags(const ImageSeriesAddress &address) const;
    virtual QVector<Window> windows(const SeriesImageIndex &image) const = 0;
    virtual QVector<Window> windows(const ImageSeriesAddress &address) const;
    virtual QVector<Window> layoutWindows() const;
    virtual QVector<Window> layoutWindows(int kind) const;
    virtual QVector<Window> layoutWindows(int kind, int index) const;

private:
    QVector<Window> averagedWindows(const QVector<SeriesImageIndex> &images) const;
};

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Imaging/2D/Roi/PixelDataRoi.h"
#include "Imaging/2D/Roi/RoiStatistics.h"

#include <QPointF>
#include <QRectF>

namespace Tessal {

// An ROI with a closed outline: measures, and the pixels inside as spans.
class ClosedShapeRoi : public PixelDataRoi
{
public:
    ~ClosedShapeRoi() override = default;
    virtual float area(const QTransform &transform) const = 0;
    virtual float perimeter(const QTransform &transform) const = 0;
    virtual QRectF boundingRect(const ImageMetaData &metaData) const = 0;
    virtual bool setPoints(const QVector<QPointF> &points) = 0;
    // The pixels of an image of the metadata's size inside the ROI, the
    // transform taking the points to pixel units.
    virtual PixelSpanList spans(const ImageMetaData &metaData, const QTransform &transform) const = 0;

    RoiStatistics statistics(const PixData &pixels, const QTransform &transform) const
    {
        return roiStatistics(pixels, spans(pixels.metaData(), transform));
    }
    QVector<int> pixelValues(const PixData &pixels, const QTransform &transform) const
    {
        return pixelValuesInSpans(pixels, spans(pixels.metaData(), transform));
    }
};

} // namespace Tessal

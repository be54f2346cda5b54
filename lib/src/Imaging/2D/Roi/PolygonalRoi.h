/*
 * Declares a polygon region of interest that produces pixel spans by rasterizing its points
 * against an image size. The two members are declared as explicit specializations for
 * PolygonalShape<QPointF>.
 */
#pragma once

#include "Imaging/2D/Roi/PixelDataShapeRoi.h"
#include "Imaging/2D/Shapes/PolygonalShape.h"

#include <QSize>

namespace Tessal {

// Even-odd rule on pixel centres; a centre on a crossing is inside.
template <typename Shape = PolygonalShape<QPointF>>
class PolygonalRoi : public PixelDataShapeRoi<Shape>
{
public:
    PixelSpanList spans(const ImageMetaData &metaData, const QTransform &transform) const override;
    static PixelSpanList rasterize(const QPointF *points, int count, const QSize &imageSize);
};

// These explicit specializations must be declared before any use, so callers link to their
// definitions instead of implicitly instantiating the primary template members.
template <>
PixelSpanList PolygonalRoi<PolygonalShape<QPointF>>::spans(const ImageMetaData &metaData,
                                                           const QTransform &transform) const;
template <>
PixelSpanList PolygonalRoi<PolygonalShape<QPointF>>::rasterize(const QPointF *points, int count,
                                                               const QSize &imageSize);

} // namespace Tessal

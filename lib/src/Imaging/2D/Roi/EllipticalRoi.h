#pragma once

#include "Imaging/2D/Roi/PixelDataShapeRoi.h"
#include "Imaging/2D/Shapes/EllipticalShape.h"

namespace Tessal {

// A pixel lies inside when its physical position is inside the ellipse
// measured in millimetres (boundary included).
template <typename Shape = EllipticalShape<QPointF>>
class EllipticalRoi : public PixelDataShapeRoi<Shape>
{
public:
    PixelSpanList spans(const ImageMetaData &metaData, const QTransform &transform) const override;
};

template <>
PixelSpanList EllipticalRoi<EllipticalShape<QPointF>>::spans(const ImageMetaData &metaData,
                                                             const QTransform &transform) const;

} // namespace Tessal

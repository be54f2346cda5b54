#pragma once

#include "Imaging/2D/Shapes/RectBoundedShape.h"

#include <QPointF>
#include <QVector2D>

namespace Tessal {

// The ellipse inscribed in the parallelogram of its corners: corner 0 to 1
// spans the first axis, corner 0 to 3 the second. Well formed only when the
// mapped axes are perpendicular.
template <typename Point>
class EllipticalShape : public RectBoundedShape<Point>
{
public:
    float area(const QTransform &transform) const override;
    float perimeter(const QTransform &transform) const override;
    QRectF boundingRect(const QTransform &transform) const override;

    // False for a null axis or axes not perpendicular within 1e-4; the
    // out-values are written either way.
    bool axes(const QTransform &transform, QVector2D &firstAxis, QVector2D &secondAxis, float &a, float &b,
              QPointF &center) const;
};

extern template class EllipticalShape<QPointF>;

} // namespace Tessal

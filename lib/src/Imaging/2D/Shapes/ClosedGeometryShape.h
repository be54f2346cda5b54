#pragma once

#include "Imaging/2D/Shapes/ArbitraryGeometryShape.h"

#include <QRectF>
#include <QTransform>
#include <QVector>

namespace Tessal {

// A closed outline: its measures are taken after mapping its points through a
// transform (pixels, or millimetres with a pixel-spacing scale).
template <typename Point>
class ClosedGeometryShape : public ArbitraryGeometryShape
{
public:
    ~ClosedGeometryShape() override = default;
    virtual float area(const QTransform &transform) const = 0;
    virtual float perimeter(const QTransform &transform) const = 0;
    virtual QRectF boundingRect(const QTransform &transform) const = 0;
    virtual bool setPoints(const QVector<Point> &points) = 0;
};

} // namespace Tessal

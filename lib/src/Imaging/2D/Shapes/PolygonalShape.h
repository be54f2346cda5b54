#pragma once

#include "Imaging/2D/Shapes/ClosedGeometryShape.h"

#include <QPointF>

namespace Tessal {

// A polygon closed from its last vertex back to the first.
template <typename Point>
class PolygonalShape : public ClosedGeometryShape<Point>
{
public:
    float area(const QTransform &transform) const override;
    float perimeter(const QTransform &transform) const override;
    QRectF boundingRect(const QTransform &transform) const override;
    bool setPoints(const QVector<Point> &points) override;
    const QVector<Point> &points() const { return m_points; }

    static float polygonArea(const Point *points, int count, const QTransform &transform);
    static float polygonPerimeter(const Point *points, int count, const QTransform &transform);
    // With no points, (+inf, +inf) to (-inf, -inf): not a valid rectangle.
    static QRectF polygonBoundingRect(const Point *points, int count, const QTransform &transform);

private:
    QVector<Point> m_points;
};

extern template class PolygonalShape<QPointF>;

} // namespace Tessal

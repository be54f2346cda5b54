/*
 * Measures a polygon stored as a vertex list, closing it from the last vertex back to the first.
 * The member measures pass the stored points to static helpers, which map each vertex through the
 * transform before measuring, so callers holding raw point arrays can use the same helpers.
 */
#include "Imaging/2D/Shapes/PolygonalShape.h"

#include <QVector2D>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tessal {

template <typename Point>
bool PolygonalShape<Point>::setPoints(const QVector<Point> &points)
{
    // Any count is accepted, including fewer than three points.
    m_points = points;
    return true;
}

template <typename Point>
float PolygonalShape<Point>::area(const QTransform &transform) const
{
    return polygonArea(m_points.constData(), m_points.size(), transform);
}

template <typename Point>
float PolygonalShape<Point>::perimeter(const QTransform &transform) const
{
    return polygonPerimeter(m_points.constData(), m_points.size(), transform);
}

template <typename Point>
QRectF PolygonalShape<Point>::boundingRect(const QTransform &transform) const
{
    return polygonBoundingRect(m_points.constData(), m_points.size(), transform);
}

template <typename Point>
float PolygonalShape<Point>::polygonArea(const Point *points, int count, const QTransform &transform)
{
    if (count <= 0)
        return 0.0f;
    float sum = 0.0f;
    // Starting from the last vertex makes the first step the closing edge.
    QPointF p = transform.map(QPointF(points[count - 1]));
    for (int i = 0; i < count; ++i) {
        const QPointF q = transform.map(QPointF(points[i]));
        // Shoelace sum: the unit square (0,0), (1,0), (1,1), (0,1) adds 0 + 0 + 1 + 1 = 2, so the
        // area is 1. The absolute value makes either winding positive.
        sum = float(sum + (p.x() * q.y() - q.x() * p.y()));
        p = q;
    }
    return std::abs(sum) * 0.5f;
}

template <typename Point>
float PolygonalShape<Point>::polygonPerimeter(const Point *points, int count, const QTransform &transform)
{
    if (count <= 0)
        return 0.0f;
    float sum = 0.0f;
    QPointF p = transform.map(QPointF(points[count - 1]));
    for (int i = 0; i < count; ++i) {
        const QPointF q = transform.map(QPointF(points[i]));
        // The closing edge is counted, so two points give twice their distance and one point gives
        // 0.
        sum += QVector2D(q - p).length();
        p = q;
    }
    return sum;
}

template <typename Point>
QRectF PolygonalShape<Point>::polygonBoundingRect(const Point *points, int count, const QTransform &transform)
{
    float minX = std::numeric_limits<float>::infinity();
    float minY = minX;
    float maxX = -minX;
    float maxY = -minX;
    for (int i = 0; i < count; ++i) {
        const QPointF p = transform.map(QPointF(points[i]));
        // Coordinates are narrowed to float before they are compared.
        minX = std::min(minX, float(p.x()));
        minY = std::min(minY, float(p.y()));
        maxX = std::max(maxX, float(p.x()));
        maxY = std::max(maxY, float(p.y()));
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

template class PolygonalShape<QPointF>;

} // namespace Tessal

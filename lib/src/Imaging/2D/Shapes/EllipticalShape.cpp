/*
 * Measures the ellipse spanned by a shape's four corners after mapping them through a transform.
 * Each measure first calls axes(), which turns the mapped corners into semi-axis lengths, unit
 * directions and a centre. Area and perimeter use those lengths whatever axes() reports, while the
 * bounding rectangle is empty unless the axes are well formed.
 */
#include "Imaging/2D/Shapes/EllipticalShape.h"

#include <cmath>

namespace Tessal {

template <typename Point>
bool EllipticalShape<Point>::axes(const QTransform &transform, QVector2D &firstAxis, QVector2D &secondAxis, float &a,
                                  float &b, QPointF &center) const
{
    const auto &c = this->m_corners;
    const QPointF c0 = transform.map(QPointF(c[0]));
    const QPointF c1 = transform.map(QPointF(c[1]));
    const QPointF c2 = transform.map(QPointF(c[2]));
    const QPointF c3 = transform.map(QPointF(c[3]));
    const QVector2D u(c1 - c0);
    const QVector2D w(c3 - c0);
    // Corners (0,0), (10,0), (10,4), (0,4) under the identity give a = 5, b = 2 and centre (5, 2),
    // the midpoint of the diagonal from corner 0 to corner 2.
    a = u.length() / 2.0f;
    b = w.length() / 2.0f;
    firstAxis = u.normalized();
    secondAxis = w.normalized();
    center = (c0 + c2) / 2.0;
    return !u.isNull() && !w.isNull() && std::abs(QVector2D::dotProduct(firstAxis, secondAxis)) < 1e-4f;
}

template <typename Point>
float EllipticalShape<Point>::area(const QTransform &transform) const
{
    QVector2D u, w;
    float a = 0, b = 0;
    QPointF center;
    axes(transform, u, w, a, b, center);
    return float(M_PI * a * b);
}

template <typename Point>
float EllipticalShape<Point>::perimeter(const QTransform &transform) const
{
    QVector2D u, w;
    float a = 0, b = 0;
    QPointF center;
    axes(transform, u, w, a, b, center);
    // This is Ramanujan's approximation. For a = b = 1 the root is 4 and the result 2π.
    const float root = std::sqrt(3.0f * a * a + 10.0f * a * b + 3.0f * b * b);
    return float(M_PI * (3.0 * (double(a) + b) - root));
}

template <typename Point>
QRectF EllipticalShape<Point>::boundingRect(const QTransform &transform) const
{
    QVector2D u, w;
    float a = 0, b = 0;
    QPointF center;
    if (!axes(transform, u, w, a, b, center))
        return QRectF();
    // These give the half-extent of the rotated ellipse along each screen axis; with axes along x
    // and y the box is 2a wide and 2b high.
    const float ax = a * u.x(), bx = b * w.x(), ay = a * u.y(), by = b * w.y();
    const float halfWidth = std::sqrt(ax * ax + bx * bx);
    const float halfHeight = std::sqrt(ay * ay + by * by);
    return QRectF(center - QPointF(halfWidth, halfHeight), center + QPointF(halfWidth, halfHeight));
}

template class EllipticalShape<QPointF>;

} // namespace Tessal

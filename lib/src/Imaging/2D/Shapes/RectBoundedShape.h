#pragma once

#include "Imaging/2D/Shapes/ClosedGeometryShape.h"

#include <array>

namespace Tessal {

// A shape defined by the four corners of its enclosing parallelogram.
template <typename Point>
class RectBoundedShape : public ClosedGeometryShape<Point>
{
public:
    // Two points are opposite corners of an axis-aligned rectangle; four are
    // the corners in order; any other count is refused.
    bool setPoints(const QVector<Point> &points) override
    {
        if (points.size() == 2) {
            const Point &a = points.at(0);
            const Point &b = points.at(1);
            m_corners = {a, Point(b.x(), a.y()), b, Point(a.x(), b.y())};
            return true;
        }
        if (points.size() == 4) {
            m_corners = {points.at(0), points.at(1), points.at(2), points.at(3)};
            return true;
        }
        return false;
    }

    const std::array<Point, 4> &corners() const { return m_corners; }

protected:
    std::array<Point, 4> m_corners {};
};

} // namespace Tessal

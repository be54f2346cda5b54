/*
 * Tests area, perimeter, bounding box and axis extraction for elliptical and polygonal shapes,
 * with and without a transform applied to their points.
 */
#include "Imaging/2D/Shapes/EllipticalShape.h"
#include "Imaging/2D/Shapes/PolygonalShape.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tessal;

TEST(EllipticalShape, TwoPointsSpanAnAxisAlignedEllipse)
{
    EllipticalShape<QPointF> e;
    // From (10,20) and (30,60) the other two corners are filled in, giving half-axes 10 and 20
    // around (20,40) and an area of pi * 10 * 20.
    ASSERT_TRUE(e.setPoints({QPointF(10, 20), QPointF(30, 60)}));
    EXPECT_EQ(e.corners()[1], QPointF(30, 20));
    EXPECT_EQ(e.corners()[3], QPointF(10, 60));
    QVector2D u, w;
    float a = 0, b = 0;
    QPointF c;
    ASSERT_TRUE(e.axes(QTransform(), u, w, a, b, c));
    EXPECT_EQ(a, 10.0f);
    EXPECT_EQ(b, 20.0f);
    EXPECT_EQ(c, QPointF(20, 40));
    EXPECT_NEAR(e.area(QTransform()), 200 * M_PI, 1e-3);
    EXPECT_EQ(e.boundingRect(QTransform()), QRectF(QPointF(10, 20), QPointF(30, 60)));

    // Three points are refused, and the earlier corners stay in place.
    EXPECT_FALSE(e.setPoints({QPointF(0, 0), QPointF(1, 1), QPointF(2, 2)}));
    EXPECT_EQ(e.corners()[2], QPointF(30, 60));

    // Scaling x by 0.5 and y by 2 gives half-axes 5 and 40. The area stays 200 pi because 0.5 * 2
    // = 1.
    const QTransform scale = QTransform::fromScale(0.5, 2);
    ASSERT_TRUE(e.axes(scale, u, w, a, b, c));
    EXPECT_EQ(a, 5.0f);
    EXPECT_EQ(b, 40.0f);
    EXPECT_NEAR(e.area(scale), 200 * M_PI, 1e-3);
    EXPECT_EQ(e.boundingRect(scale), QRectF(QPointF(5, 40), QPointF(15, 120)));
}

TEST(EllipticalShape, PerimeterAndSkewedCorners)
{
    EllipticalShape<QPointF> circle;
    circle.setPoints({QPointF(0, 0), QPointF(10, 10)});
    EXPECT_NEAR(circle.perimeter(QTransform()), 10 * M_PI, 1e-4);
    EllipticalShape<QPointF> flat;
    // Four corners on one line make a flat ellipse with zero area and a null box. Its perimeter is
    // expected near 39.83, just under twice its length of 20.
    flat.setPoints({QPointF(0, 0), QPointF(20, 0), QPointF(20, 0), QPointF(0, 0)});
    EXPECT_NEAR(flat.perimeter(QTransform()), 39.83, 0.01);
    EXPECT_EQ(flat.area(QTransform()), 0.0f);
    EXPECT_TRUE(flat.boundingRect(QTransform()).isNull());

    EllipticalShape<QPointF> rhombus;
    // The sides (2,0) and (1,1) aren't perpendicular, so the area is positive but the bounding box
    // is null.
    rhombus.setPoints({QPointF(0, 0), QPointF(2, 0), QPointF(3, 1), QPointF(1, 1)});
    EXPECT_TRUE(rhombus.boundingRect(QTransform()).isNull());
    EXPECT_GT(rhombus.area(QTransform()), 0.0f);
}

TEST(PolygonalShape, AreaPerimeterBounds)
{
    PolygonalShape<QPointF> square;
    square.setPoints({QPointF(0, 0), QPointF(4, 0), QPointF(4, 4), QPointF(0, 4)});
    EXPECT_EQ(square.area(QTransform()), 16.0f);
    EXPECT_EQ(square.perimeter(QTransform()), 16.0f);
    EXPECT_EQ(square.boundingRect(QTransform()), QRectF(0, 0, 4, 4));
    PolygonalShape<QPointF> clockwise;
    // The same square wound the other way gives the same positive area.
    clockwise.setPoints({QPointF(0, 0), QPointF(0, 4), QPointF(4, 4), QPointF(4, 0)});
    EXPECT_EQ(clockwise.area(QTransform()), 16.0f);

    // With no points, area and perimeter are 0 and the box starts at infinity, which makes it
    // invalid.
    const PolygonalShape<QPointF> empty;
    EXPECT_EQ(empty.area(QTransform()), 0.0f);
    EXPECT_EQ(empty.perimeter(QTransform()), 0.0f);
    EXPECT_TRUE(std::isinf(empty.boundingRect(QTransform()).left()));
    EXPECT_FALSE(empty.boundingRect(QTransform()).isValid());
}

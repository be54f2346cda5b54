/*
 * Tests curveFrames, which gives each point of a polyline two frame vectors q and r from a
 * reference direction and an angle, together with the two rotation helpers. A table fixes the
 * expected frames for straight, bent, repeated, reversing and degenerate curves. A random curve
 * checks the float overload against the double one and checks that the frames stay orthonormal.
 * Random unit pairs test rotationBetween, and fixed cases test rotateAroundAxis.
 */
#include "Imaging/3D/CurveFrames.h"
#include "Imaging/3D/Matrix3x3d.h"

#include <gtest/gtest.h>

#include <random>

using namespace Tessal;

namespace {

// Each component must agree within 1e-12; the label and index name the failing vector.
void expectNear(const Vector3d &actual, const Vector3d &expected, const char *what, int i)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-12) << what << " " << i;
    EXPECT_NEAR(actual.y, expected.y, 1e-12) << what << " " << i;
    EXPECT_NEAR(actual.z, expected.z, 1e-12) << what << " " << i;
}

// One table row: the curve, the reference direction, the angle in degrees, and the expected q and
// r for each point.
struct FramesCase
{
    const char *name;
    std::vector<Vector3d> points;
    Vector3d reference;
    double angle;
    std::vector<Vector3d> q;
    std::vector<Vector3d> r;
};

} // namespace

TEST(CurveFrames, FramesFollowTheCurveWithoutTwisting)
{
    const Vector3d zero;
    // Along x with reference z, q is -z and r is +y, and angle 90 turns them to -y and -z. A zero
    // reference, or one along the segment, still yields a frame. At the right-angle bend, r at the
    // corner lies halfway between +y and -x, and a repeated point keeps the previous direction. A
    // curve that doubles back, or one that starts with a zero-length segment, gets zero vectors
    // where no frame can follow.
    const std::vector<FramesCase> cases = {
        {"straight, angle 0", {{0, 0, 0}, {10, 0, 0}}, {0, 0, 1}, 0, {{0, 0, -1}, {0, 0, -1}}, {{0, 1, 0}, {0, 1, 0}}},
        {"straight, angle 90", {{0, 0, 0}, {10, 0, 0}}, {0, 0, 1}, 90, {{0, -1, 0}, {0, -1, 0}}, {{0, 0, -1}, {0, 0, -1}}},
        {"zero reference along z", {{0, 0, 0}, {0, 0, 10}}, {0, 0, 0}, 0, {{0, -1, 0}, {0, -1, 0}}, {{1, 0, 0}, {1, 0, 0}}},
        {"reference along the segment", {{0, 0, 0}, {0, 5, 0}}, {0, 3, 0}, 0, {{-1, 0, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}}},
        {"many straight points", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {4, 0, 0}}, {0, 0, 1}, 0,
         {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}},
        {"planar right angle", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, {0, 0, 1}, 0,
         {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}}, {{0, 1, 0}, {-std::sqrt(0.5), std::sqrt(0.5), 0}, {-1, 0, 0}}},
        {"repeated points keep the last direction", {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {0, 0, 1}, 0,
         {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}}, {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}},
        {"turning back on itself", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {0, 0, 1}, 0,
         {{0, 0, -1}, zero, zero}, {{0, 1, 0}, zero, zero}},
        {"zero first segment", {{2, 2, 2}, {2, 2, 2}, {5, 2, 2}}, {0, 0, 1}, 0,
         {zero, zero, zero}, {zero, zero, zero}},
    };
    for (const FramesCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vector3d> q;
        std::vector<Vector3d> r;
        // The double overload takes the reference as three separate components.
        ASSERT_TRUE(curveFrames(c.points, c.reference.x, c.reference.y, c.reference.z, c.angle, q, r));
        ASSERT_EQ(q.size(), c.points.size());
        ASSERT_EQ(r.size(), c.points.size());
        for (size_t i = 0; i < q.size(); ++i) {
            expectNear(q[i], c.q[i], "q", int(i));
            expectNear(r[i], c.r[i], "r", int(i));
        }
    }
}

// With one point the call returns false and leaves q and r as they were.
TEST(CurveFrames, FewerThanTwoPointsLeaveTheOutputsAlone)
{
    std::vector<Vector3d> q {{1, 2, 3}};
    std::vector<Vector3d> r;
    EXPECT_FALSE(curveFrames({{0, 0, 0}}, 0, 0, 1, 0, q, r));
    EXPECT_EQ(q.size(), 1u);
    EXPECT_TRUE(r.empty());
}

TEST(CurveFrames, SinglePrecisionFormAgreesWithTheDoubleForm)
{
    // A fixed seed makes the curve the same on every run. The points are rounded to float first so
    // both overloads see identical coordinates.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
    std::vector<Vector3d> points;
    QVector<QVector3D> floatPoints;
    for (int i = 0; i < 12; ++i) {
        const Vector3d p(coordinate(random), coordinate(random), coordinate(random));
        const QVector3D f(float(p.x), float(p.y), float(p.z));
        points.push_back({f.x(), f.y(), f.z()});
        floatPoints.push_back(f);
    }
    std::vector<Vector3d> q;
    std::vector<Vector3d> r;
    QVector<QVector3D> fq;
    QVector<QVector3D> fr;
    ASSERT_TRUE(curveFrames(points, 0.3, 0.2, 1.0, 35.0, q, r));
    // The float overload takes the reference as a QVector3D; its results must match the double
    // form within 1e-4.
    ASSERT_TRUE(curveFrames(floatPoints, QVector3D(0.3f, 0.2f, 1.0f), 35.0, fq, fr));
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(fq[i].x(), q[i].x, 1e-4);
        EXPECT_NEAR(fq[i].y(), q[i].y, 1e-4);
        EXPECT_NEAR(fq[i].z(), q[i].z, 1e-4);
        EXPECT_NEAR(fr[i].x(), r[i].x, 1e-4);
        EXPECT_NEAR(fr[i].y(), r[i].y, 1e-4);
        EXPECT_NEAR(fr[i].z(), r[i].z, 1e-4);
        // Orthonormal frames whatever the turns.
        EXPECT_NEAR(q[i].length(), 1.0, 1e-12);
        EXPECT_NEAR(q[i].dot(r[i]), 0.0, 1e-12);
    }
}

TEST(CurveFrames, RotationsTurnOneDirectionIntoTheOther)
{
    std::mt19937 random(11);
    std::normal_distribution<double> n;
    auto unit = [&] {
        const Vector3d v(n(random), n(random), n(random));
        return v / v.length();
    };
    // For random unit vectors a and b, rotationBetween(a, b) must carry a onto b within 1e-12.
    for (int i = 0; i < 100; ++i) {
        const Vector3d a = unit();
        const Vector3d b = unit();
        const Vector3d turned = Matrix3x3d::rotationBetween(a, b) * a;
        expectNear(turned, b, "R a", i);
    }
    // Equal vectors give the identity, checked at (0,0). Opposite vectors give an all-zero matrix.
    const Matrix3x3d same = Matrix3x3d::rotationBetween({1, 0, 0}, {1, 0, 0});
    EXPECT_EQ(same(0, 0), 1.0);
    const Matrix3x3d opposite = Matrix3x3d::rotationBetween({1, 0, 0}, {-1, 0, 0});
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(opposite.constData()[k], 0.0);

    // Turned by -angle about the axis, the right-hand rule.
    expectNear(rotateAroundAxis({0, 0, 2}, {1, 0, 0}, M_PI / 2), {0, -1, 0}, "about z", 0);
    // A point on the axis stays where it is, and a zero axis gives the zero vector.
    expectNear(rotateAroundAxis({0, 0, 2}, {0, 0, 3}, 1.0), {0, 0, 3}, "along the axis", 0);
    expectNear(rotateAroundAxis({0, 0, 0}, {1, 2, 3}, 1.0), {0, 0, 0}, "zero axis", 0);
}

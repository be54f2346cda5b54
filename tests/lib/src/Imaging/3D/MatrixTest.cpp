/*
 * Tests Matrix4x4d and Matrix3x3d: identity and zero states, and fuzzy comparison including NaN
 * elements. It also covers inversion that needs pivoting or meets singular input, frames built
 * from a direction, and the mapping of points, vectors and planes. Further cases cover conversion
 * to and from QMatrix4x4 and 2D affine form, and decomposition into translation, rotation and
 * scale.
 */
#include "Imaging/3D/Matrix4x4d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Tessal;

namespace {

// Values are compared with constData in storage order, and the failing index is reported; a list
// shorter than nine leaves the rest unchecked.
void expectRows(const Matrix3x3d &m, std::initializer_list<double> values)
{
    int i = 0;
    for (double v : values) {
        EXPECT_DOUBLE_EQ(m.constData()[i], v) << "element " << i;
        ++i;
    }
}

} // namespace

TEST(Matrix4x4d, IdentityZeroAndComparisons)
{
    Matrix4x4d m;
    // The default matrix and Matrix4x4d(nullptr) are equal at tolerance 0.
    EXPECT_TRUE(Matrix4x4d::fuzzyCompare(m, Matrix4x4d(nullptr), 0));
    EXPECT_TRUE(m.isNonZero());
    m.setZero();
    EXPECT_FALSE(m.isNonZero());
    Matrix4x4d a;
    Matrix4x4d b;
    a(1, 2) = std::numeric_limits<double>::quiet_NaN();
    b(1, 2) = std::numeric_limits<double>::quiet_NaN();
    // NaNs in the same place count as equal under fuzzyCompare.
    EXPECT_TRUE(Matrix4x4d::fuzzyCompare(a, b, 1e-12));
}

TEST(Matrix4x4d, InverseFollowsPivotsAndRefusesSingularMatrices)
{
    // The (0,0) element is 0, so inversion must pick another pivot; a permutation's inverse is its
    // transpose.
    const double permutation[16] = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    const Matrix4x4d p(permutation);
    EXPECT_TRUE(Matrix4x4d::fuzzyCompare(p.inverted(), p.transposed(), 0));

    Matrix4x4d zeroRow;
    zeroRow(2, 0) = zeroRow(2, 1) = zeroRow(2, 2) = zeroRow(2, 3) = 0;
    // A singular matrix inverts to all zeros, which isNonZero reports as false.
    EXPECT_FALSE(zeroRow.inverted().isNonZero());
    Matrix4x4d zeroColumn;
    zeroColumn(1, 1) = 0;
    zeroColumn(1, 0) = 1;
    zeroColumn(0, 1) = 0;
    zeroColumn(3, 0) = 2;
    zeroColumn(0, 0) = 1;
    // Whatever was set above, column 1 ends all zero, so the matrix is singular.
    for (int r = 0; r < 4; ++r)
        zeroColumn(r, 1) = 0;
    EXPECT_FALSE(zeroColumn.inverted().isNonZero());

    const Matrix4x4d t = Matrix4x4d::translation(1, 2, 3) * Matrix4x4d::rotationAround({1, 1, 1}, {0, 1, 1}, 0.7)
        * Matrix4x4d::scale(2, 3, 4, 1);
    EXPECT_TRUE(Matrix4x4d::fuzzyCompare(t * t.inverted(), Matrix4x4d(), 1e-12));
}

TEST(Matrix4x4d, FrameFromDirection)
{
    expectRows(Matrix3x3d::fromDirection({0, 0, 1}), {1, 0, 0, 0, 1, 0, 0, 0, 1});
    expectRows(Matrix3x3d::fromDirection({0, 1, 0}), {1, 0, 0, 0, 0, -1, 0, 1, 0});
    expectRows(Matrix3x3d::fromDirection({1, 0, 0}), {0, 0, -1, 0, 1, 0, 1, 0, 0});
    // The point is (1,2,3) plus the direction (0,0.6,0.8), and it lands at (0,0,1): the given
    // point goes to the origin and the direction becomes +z.
    const Vector3d z = Matrix4x4d::lookAlong({1, 2, 3}, {0, 0.6, 0.8}).map(Vector3d(1, 2.6, 3.8));
    EXPECT_NEAR(z.x, 0, 1e-12);
    EXPECT_NEAR(z.y, 0, 1e-12);
    EXPECT_NEAR(z.z, 1, 1e-12);
}

TEST(Matrix4x4d, MappingIgnoresTheLastRow)
{
    Matrix4x4d m = Matrix4x4d::translation(1, 2, 3);
    m(3, 2) = 1;
    m(3, 3) = 0;
    const Vector3d p = m.map(1, 1, 1);
    // The altered bottom row has no effect: (1,1,1) plus the translation (1,2,3) gives x 2 and z
    // 4, with no division by w.
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.z, 4);
    // mapVector leaves out the translation, so z stays 1.
    EXPECT_EQ(m.mapVector(1, 1, 1).z, 1);

    // The plane z = 5 moved by +3 in z is z = 8.
    const double plane[4] = {0, 0, 1, 5};
    double out[4];
    Matrix4x4d::translation(0, 0, 3).mapPlane(plane, out);
    EXPECT_DOUBLE_EQ(out[2], 1);
    EXPECT_DOUBLE_EQ(out[3], 8);
    // The plane's distance term is given negated here, so -5 becomes -8.
    const QVector4D negated = Matrix4x4d::translation(0, 0, 3).mapPlaneNegated(QVector4D(0, 0, 1, -5));
    EXPECT_FLOAT_EQ(negated.w(), -8);

    const Matrix4x4d q = Matrix4x4d::fromQMatrix4x4(Matrix4x4d::translation(4, 5, 6).toQMatrix4x4());
    EXPECT_EQ(q.translationPart().y, 5);
    const Matrix4x4d affine = Matrix4x4d::fromAffine2D(1, 2, 3, 4, 5, 6);
    const Vector3d a = affine.map(1, 1, 7);
    // fromAffine2D(1..6) maps x' = 1x + 3y + 5 and y' = 2x + 4y + 6, and z passes through
    // unchanged.
    EXPECT_EQ(a.x, 1 + 3 + 5);
    EXPECT_EQ(a.y, 2 + 4 + 6);
    EXPECT_EQ(a.z, 7);
}

TEST(Matrix4x4d, Decompose)
{
    Vector3d t(9, 9, 9);
    Matrix3x3d r;
    Vector3d s(9, 9, 9);
    Matrix4x4d bad;
    bad(3, 3) = 2;
    // A bottom-right element of 2 makes decompose fail, and the outputs keep their old values.
    EXPECT_FALSE(bad.decompose(1e-9, t, r, s));
    EXPECT_EQ(t.x, 9);
    const Matrix4x4d m = Matrix4x4d::translation(1, 2, 3) * Matrix4x4d::scale(2, 3, 4, 1);
    EXPECT_TRUE(m.decompose(1e-9, t, r, s));
    EXPECT_EQ(t.z, 3);
    EXPECT_EQ(s.y, 3);
    EXPECT_EQ(r(1, 1), 1);
    Matrix4x4d shear;
    shear(0, 1) = 1;
    // A shear cannot be split into rotation and scale, so decompose refuses it.
    EXPECT_FALSE(shear.decompose(1e-9, t, r, s));
}

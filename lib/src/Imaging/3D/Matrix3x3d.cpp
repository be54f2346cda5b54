/*
 * Implements the 3 × 3 double matrix used for rotations, stored row-major, with products against
 * matrices and vectors. It also builds a frame along a direction and the rotation between two
 * directions, the second being made from the first.
 */
#include "Imaging/3D/Matrix3x3d.h"

#include "Imaging/3D/Matrix4x4d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Tessal {

Matrix3x3d::Matrix3x3d()
    : m_m {1, 0, 0, 0, 1, 0, 0, 0, 1}
{
}

Matrix3x3d::Matrix3x3d(const double *rowMajor)
{
    // Copies exactly nine doubles, so the source must hold that many.
    std::memcpy(m_m, rowMajor, sizeof(m_m));
}

void Matrix3x3d::setRow(int r, const Vector3d &v)
{
    m_m[3 * r] = v.x;
    m_m[3 * r + 1] = v.y;
    m_m[3 * r + 2] = v.z;
}

Matrix3x3d Matrix3x3d::toMatrix3x3(const Matrix4x4d &m)
{
    // Keeps the upper-left block and drops the translation column and bottom row.
    Matrix3x3d result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result(r, c) = m(r, c);
    return result;
}

Matrix3x3d Matrix3x3d::fromDirection(const Vector3d &v)
{
    const Vector3d a = Vector3d(0, 1, 0).cross(v);
    const Vector3d b = v.cross(Vector3d(1, 0, 0));
    const double a2 = a.dot(a);
    const double b2 = b.dot(b);
    Matrix3x3d result;
    // Uses whichever cross product is longer, so a v near either axis still yields a usable row. v
    // = (0,0,1) gives equal lengths, takes the else branch and produces the identity.
    if (a2 > b2) {
        const double length = a.length();
        const Vector3d r0 = length == 0.0 ? Vector3d() : a / length;
        result.setRow(0, r0);
        result.setRow(1, v.cross(r0));
    } else {
        const double length = b.length();
        const Vector3d r1 = length == 0.0 ? Vector3d() : b / length;
        result.setRow(1, r1);
        result.setRow(0, r1.cross(v));
    }
    result.setRow(2, v);
    return result;
}

Matrix3x3d Matrix3x3d::rotationBetween(const Vector3d &a, const Vector3d &b)
{
    // Clamping stops rounding from pushing the cosine outside [-1, 1] before the square root.
    const double c = std::clamp(a.dot(b), -1.0, 1.0);
    if (1.0 - c < 0.000001)
        return Matrix3x3d();
    const double s = std::sqrt(1.0 - c * c);
    const Vector3d axis = b.cross(a);
    const double length = axis.length();
    // The basis puts the rotation axis in its third row, so the turn acts in the plane of the
    // first two rows before being mapped back.
    const Matrix3x3d basis = fromDirection(length == 0.0 ? Vector3d() : axis / length);
    const double turn[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    return basis.transposed() * Matrix3x3d(turn) * basis;
}

Matrix3x3d Matrix3x3d::transposed() const
{
    Matrix3x3d result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result(r, c) = (*this)(c, r);
    return result;
}

Matrix3x3d Matrix3x3d::operator*(const Matrix3x3d &o) const
{
    Matrix3x3d result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            result(r, c) = (*this)(r, 0) * o(0, c) + (*this)(r, 1) * o(1, c) + (*this)(r, 2) * o(2, c);
    return result;
}

Vector3d Matrix3x3d::operator*(const Vector3d &v) const
{
    return {row(0).dot(v), row(1).dot(v), row(2).dot(v)};
}

} // namespace Tessal

#pragma once

#include "Imaging/3D/Vector3d.h"

namespace Tessal {

class Matrix4x4d;

// A 3 x 3 matrix of doubles, row-major; the identity by default.
class Matrix3x3d
{
public:
    Matrix3x3d();
    explicit Matrix3x3d(const double *rowMajor);

    double *data() { return m_m; }
    const double *constData() const { return m_m; }
    double operator()(int row, int column) const { return m_m[3 * row + column]; }
    double &operator()(int row, int column) { return m_m[3 * row + column]; }
    Vector3d row(int r) const { return {m_m[3 * r], m_m[3 * r + 1], m_m[3 * r + 2]}; }
    void setRow(int r, const Vector3d &v);

    static Matrix3x3d toMatrix3x3(const Matrix4x4d &m);
    // A frame whose third row is v; right-handed and orthonormal for a unit v.
    static Matrix3x3d fromDirection(const Vector3d &v);
    // The rotation that turns unit direction a into unit direction b about
    // their common normal; the zero matrix for opposite or zero directions.
    static Matrix3x3d rotationBetween(const Vector3d &a, const Vector3d &b);

    Matrix3x3d transposed() const;
    Matrix3x3d operator*(const Matrix3x3d &o) const;
    Vector3d operator*(const Vector3d &v) const;

private:
    double m_m[9];
};

} // namespace Tessal

#pragma once

#include "Imaging/3D/Matrix3x3d.h"
#include "Imaging/3D/Vector3d.h"

#include <QMatrix4x4>
#include <QVector3D>
#include <QVector4D>

namespace Tessal {

// A homogeneous 4 x 4 transform of doubles, row-major (element (r, c) at
// 4r + c), acting on column vectors; the identity by default.
class Matrix4x4d
{
public:
    Matrix4x4d();
    explicit Matrix4x4d(const double *rowMajor);

    void setZero();
    void copyTo(double *target) const;
    double *data() { return m_m; }
    const double *constData() const { return m_m; }
    double operator()(int row, int column) const { return m_m[4 * row + column]; }
    double &operator()(int row, int column) { return m_m[4 * row + column]; }

    static Matrix4x4d fromRotation(const Matrix3x3d &rotation);
    static Matrix4x4d fromRotationTranslation(const Matrix3x3d &rotation, double tx, double ty, double tz);
    static Matrix4x4d translation(double x, double y, double z);
    static Matrix4x4d translation(const double *xyz);
    static Matrix4x4d translation(const Vector3d &p);
    static Matrix4x4d scale(double sx, double sy, double sz, double sw);
    static Matrix4x4d scaleAround(const Vector3d &p, double factor);
    static Matrix4x4d rotationAround(const Vector3d &p, const Vector3d &axis, double angle);
    static Matrix4x4d lookAlong(const Vector3d &p, const Vector3d &direction);
    static Matrix4x4d fromAffine2D(double m11, double m12, double m21, double m22, double dx, double dy);
    static Matrix4x4d fromQMatrix4x4(const float *columnMajor);
    static Matrix4x4d fromQMatrix4x4(const QMatrix4x4 &m) { return fromQMatrix4x4(m.constData()); }

    void multiply(const Matrix4x4d &other, Matrix4x4d &result) const;
    Matrix4x4d operator*(const Matrix4x4d &other) const;
    Matrix4x4d multiplied(double scalar) const;
    Matrix4x4d transposed() const;
    // The zero matrix when singular.
    Matrix4x4d inverted() const;
    // False when singular; the argument is then left partly reduced.
    static bool invertInPlace(Matrix4x4d &m);
    static bool fuzzyCompare(const Matrix4x4d &a, const Matrix4x4d &b, double tolerance);
    bool isNonZero() const;
    Vector3d translationPart() const { return {m_m[3], m_m[7], m_m[11]}; }
    QMatrix4x4 toQMatrix4x4() const;
    Matrix3x3d toMatrix3x3() const { return Matrix3x3d::toMatrix3x3(*this); }
    bool decompose(double tolerance, Vector3d &translation, Matrix3x3d &rotation, Vector3d &scale) const;

    // The upper 3 x 4 part: no perspective division.
    Vector3d map(const Vector3d &p) const;
    Vector3d map(double x, double y, double z) const { return map(Vector3d(x, y, z)); }
    Vector3d mapPoint(const Vector3d &p) const { return map(p); }
    QVector3D map(const QVector3D &p) const;
    Vector3d mapVector(const Vector3d &v) const;
    Vector3d mapVector(double x, double y, double z) const { return mapVector(Vector3d(x, y, z)); }
    Vector3d mapDirection(const Vector3d &v) const { return mapVector(v); }
    QVector3D mapVector(const QVector3D &v) const;
    void mapVector4(const double *in, double *out) const;
    QVector4D mapVector4(const QVector4D &v) const;
    // Planes n . p = d, given and returned as (nx, ny, nz, d).
    void mapPlane(const double *plane, double *out) const;
    QVector4D mapPlane(const QVector4D &plane) const;
    // Planes n . p + w = 0.
    QVector4D mapPlaneNegated(const QVector4D &plane) const;

private:
    double m_m[16];
};

} // namespace Tessal

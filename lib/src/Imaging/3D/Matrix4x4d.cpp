/*
 * Implements the row-major 4 × 4 double matrix for affine transforms. The top three rows hold a 3
 * × 3 block with a translation in column 3, and points act as column vectors, so in a product the
 * rightmost factor applies first. Builders for translations, scales, rotations and view frames
 * compose with operator*. Inversion, decomposition and the mappings of points, directions,
 * four-vectors and planes all read this layout.
 */
#include "Imaging/3D/Matrix4x4d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Tessal {

Matrix4x4d::Matrix4x4d()
    : m_m {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}
{
}

Matrix4x4d::Matrix4x4d(const double *rowMajor)
    : Matrix4x4d()
{
    // A null source leaves the identity.
    if (rowMajor)
        std::memcpy(m_m, rowMajor, sizeof(m_m));
}

void Matrix4x4d::setZero()
{
    std::fill(std::begin(m_m), std::end(m_m), 0.0);
}

void Matrix4x4d::copyTo(double *target) const
{
    std::memcpy(target, m_m, sizeof(m_m));
}

Matrix4x4d Matrix4x4d::fromRotation(const Matrix3x3d &rotation)
{
    return fromRotationTranslation(rotation, 0, 0, 0);
}

Matrix4x4d Matrix4x4d::fromRotationTranslation(const Matrix3x3d &rotation, double tx, double ty, double tz)
{
    Matrix4x4d m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(r, c) = rotation(r, c);
    m(0, 3) = tx;
    m(1, 3) = ty;
    m(2, 3) = tz;
    return m;
}

Matrix4x4d Matrix4x4d::translation(double x, double y, double z)
{
    Matrix4x4d m;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

Matrix4x4d Matrix4x4d::translation(const double *xyz)
{
    return translation(xyz[0], xyz[1], xyz[2]);
}

Matrix4x4d Matrix4x4d::translation(const Vector3d &p)
{
    return translation(p.x, p.y, p.z);
}

Matrix4x4d Matrix4x4d::scale(double sx, double sy, double sz, double sw)
{
    Matrix4x4d m;
    m(0, 0) = sx;
    m(1, 1) = sy;
    m(2, 2) = sz;
    m(3, 3) = sw;
    return m;
}

Matrix4x4d Matrix4x4d::scaleAround(const Vector3d &p, double factor)
{
    // This moves p to the origin, scales, and moves back. With p = (1,0,0) and factor 2, the point
    // (2,0,0) goes to (1,0,0), then (2,0,0), then (3,0,0).
    return translation(p) * scale(factor, factor, factor, 1.0) * translation(p * -1.0);
}

Matrix4x4d Matrix4x4d::rotationAround(const Vector3d &p, const Vector3d &axis, double angle)
{
    const double length = axis.length();
    const Vector3d u = length == 0.0 ? Vector3d() : axis / length;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double k = 1.0 - c;
    Matrix3x3d r;
    // This is Rodrigues' rotation matrix for the unit axis, turning by the right-hand rule. A zero
    // axis leaves u zero, so only cos(angle) remains on the diagonal.
    r(0, 0) = c + u.x * u.x * k;
    r(0, 1) = u.x * u.y * k - u.z * s;
    r(0, 2) = u.x * u.z * k + u.y * s;
    r(1, 0) = u.y * u.x * k + u.z * s;
    r(1, 1) = c + u.y * u.y * k;
    r(1, 2) = u.y * u.z * k - u.x * s;
    r(2, 0) = u.z * u.x * k - u.y * s;
    r(2, 1) = u.z * u.y * k + u.x * s;
    r(2, 2) = c + u.z * u.z * k;
    return translation(p) * fromRotation(r) * translation(p * -1.0);
}

Matrix4x4d Matrix4x4d::lookAlong(const Vector3d &p, const Vector3d &direction)
{
    // After p is moved to the origin, the frame rows become the new axes, so p + t·d for a unit d
    // maps to (0, 0, t).
    return fromRotation(Matrix3x3d::fromDirection(direction)) * translation(p * -1.0);
}

Matrix4x4d Matrix4x4d::fromAffine2D(double m11, double m12, double m21, double m22, double dx, double dy)
{
    // The rows give x' = m11·x + m21·y + dx and y' = m12·x + m22·y + dy, leaving z and w
    // unchanged.
    const double rows[16] = {m11, m21, 0, dx, m12, m22, 0, dy, 0, 0, 1, 0, 0, 0, 0, 1};
    return Matrix4x4d(rows);
}

Matrix4x4d Matrix4x4d::fromQMatrix4x4(const float *columnMajor)
{
    Matrix4x4d m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = columnMajor[4 * c + r];
    return m;
}

void Matrix4x4d::multiply(const Matrix4x4d &other, Matrix4x4d &result) const
{
    // Working in a local buffer lets result be this matrix or other.
    double out[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += m_m[4 * r + k] * other.m_m[4 * k + c];
            out[4 * r + c] = sum;
        }
    std::memcpy(result.m_m, out, sizeof(out));
}

Matrix4x4d Matrix4x4d::operator*(const Matrix4x4d &other) const
{
    Matrix4x4d result;
    multiply(other, result);
    return result;
}

Matrix4x4d Matrix4x4d::multiplied(double scalar) const
{
    Matrix4x4d result(*this);
    for (double &v : result.m_m)
        v *= scalar;
    return result;
}

Matrix4x4d Matrix4x4d::transposed() const
{
    Matrix4x4d result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            result(r, c) = (*this)(c, r);
    return result;
}

bool Matrix4x4d::invertInPlace(Matrix4x4d &m)
{
    // Performs Gauss–Jordan elimination with scaled partial pivoting. Each row's scale is the
    // reciprocal of its largest magnitude, so a row [2, -8, 0, 1] gets 1/8. An all-zero row fails
    // at once.
    double scale[4];
    for (int r = 0; r < 4; ++r) {
        double largest = 0.0;
        for (int c = 0; c < 4; ++c)
            largest = std::max(largest, std::abs(m(r, c)));
        if (largest == 0.0)
            return false;
        scale[r] = 1.0 / largest;
    }
    Matrix4x4d accumulator;
    bool used[4] = {false, false, false, false};
    int pivotRow[4] = {0, 0, 0, 0};
    // Rows are never swapped. pivotRow records which row holds each column's pivot, and used keeps
    // a row from pivoting twice.
    for (int c = 0; c < 4; ++c) {
        int pivot = -1;
        double best = 0.0;
        for (int r = 0; r < 4; ++r) {
            if (used[r])
                continue;
            const double candidate = std::abs(scale[r] * m(r, c));
            if (candidate > best) {
                best = candidate;
                pivot = r;
            }
        }
        // If no unused row has a nonzero entry in this column, the matrix is singular and the
        // function returns with m part-way reduced.
        if (pivot < 0)
            return false;
        used[pivot] = true;
        pivotRow[c] = pivot;
        const double divisor = m(pivot, c);
        // accumulator starts as the identity and receives every row operation applied to m, ending
        // as the inverse with its rows in pivot order.
        for (int k = 0; k < 4; ++k) {
            m(pivot, k) /= divisor;
            accumulator(pivot, k) /= divisor;
        }
        for (int r = 0; r < 4; ++r) {
            if (r == pivot)
                continue;
            const double factor = m(r, c);
            if (factor == 0.0)
                continue;
            for (int k = 0; k < 4; ++k) {
                m(r, k) -= factor * m(pivot, k);
                accumulator(r, k) -= factor * accumulator(pivot, k);
            }
        }
    }
    // Row c takes accumulator row pivotRow[c], which undoes the pivot order.
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k)
            m(c, k) = accumulator(pivotRow[c], k);
    return true;
}

Matrix4x4d Matrix4x4d::inverted() const
{
    Matrix4x4d copy(*this);
    // A singular matrix inverts to the all-zero matrix, which isNonZero reports.
    if (!invertInPlace(copy))
        copy.setZero();
    return copy;
}

bool Matrix4x4d::fuzzyCompare(const Matrix4x4d &a, const Matrix4x4d &b, double tolerance)
{
    // The tolerance is absolute per entry, not scaled to the size of the entries.
    for (int i = 0; i < 16; ++i)
        if (std::abs(a.m_m[i] - b.m_m[i]) > tolerance)
            return false;
    return true;
}

bool Matrix4x4d::isNonZero() const
{
    // The test is !(v == 0.0), so a NaN entry counts as nonzero.
    for (double v : m_m)
        if (!(v == 0.0))
            return true;
    return false;
}

QMatrix4x4 Matrix4x4d::toQMatrix4x4() const
{
    float values[16];
    for (int i = 0; i < 16; ++i)
        values[i] = float(m_m[i]);
    // QMatrix4x4's float-array constructor reads row-major values, matching the storage. optimize
    // lets Qt classify the matrix type.
    QMatrix4x4 result(values);
    result.optimize();
    return result;
}

bool Matrix4x4d::decompose(double tolerance, Vector3d &translation, Matrix3x3d &rotation, Vector3d &scale) const
{
    // Only matrices whose bottom row is exactly 0 0 0 1 are decomposed; this early false leaves
    // the outputs untouched.
    if (m_m[12] != 0.0 || m_m[13] != 0.0 || m_m[14] != 0.0 || m_m[15] != 1.0)
        return false;
    const Vector3d r0(m_m[0], m_m[1], m_m[2]);
    const Vector3d r1(m_m[4], m_m[5], m_m[6]);
    const Vector3d r2(m_m[8], m_m[9], m_m[10]);
    // Row lengths are the scales: diag(2, 3, 4) gives scale (2, 3, 4) and the identity rotation.
    const double s0 = r0.length();
    const double s1 = r1.length();
    const double s2 = r2.length();
    if (s0 == 0.0 || s1 == 0.0 || s2 == 0.0)
        return false;
    translation = translationPart();
    rotation.setRow(0, r0 / s0);
    rotation.setRow(1, r1 / s1);
    rotation.setRow(2, r2 / s2);
    scale = Vector3d(s0, s1, s2);
    // The outputs are already written when this test runs. Each pairwise cosine between rows must
    // be within tolerance.
    return std::abs(r1.dot(r0)) <= tolerance * s1 * s0 && std::abs(r2.dot(r0)) <= tolerance * s2 * s0
        && std::abs(r2.dot(r1)) <= tolerance * s2 * s1;
}

Vector3d Matrix4x4d::map(const Vector3d &p) const
{
    // Only the top three rows are used, with no division by w.
    return {m_m[0] * p.x + m_m[1] * p.y + m_m[2] * p.z + m_m[3], m_m[4] * p.x + m_m[5] * p.y + m_m[6] * p.z + m_m[7],
            m_m[8] * p.x + m_m[9] * p.y + m_m[10] * p.z + m_m[11]};
}

QVector3D Matrix4x4d::map(const QVector3D &p) const
{
    const Vector3d r = map(Vector3d(p.x(), p.y(), p.z()));
    return QVector3D(float(r.x), float(r.y), float(r.z));
}

Vector3d Matrix4x4d::mapVector(const Vector3d &v) const
{
    return {m_m[0] * v.x + m_m[1] * v.y + m_m[2] * v.z, m_m[4] * v.x + m_m[5] * v.y + m_m[6] * v.z,
            m_m[8] * v.x + m_m[9] * v.y + m_m[10] * v.z};
}

QVector3D Matrix4x4d::mapVector(const QVector3D &v) const
{
    const Vector3d r = mapVector(Vector3d(v.x(), v.y(), v.z()));
    return QVector3D(float(r.x), float(r.y), float(r.z));
}

void Matrix4x4d::mapVector4(const double *in, double *out) const
{
    // The local buffer lets in and out be the same array.
    double result[4];
    for (int r = 0; r < 4; ++r)
        result[r] = m_m[4 * r] * in[0] + m_m[4 * r + 1] * in[1] + m_m[4 * r + 2] * in[2] + m_m[4 * r + 3] * in[3];
    std::memcpy(out, result, sizeof(result));
}

QVector4D Matrix4x4d::mapVector4(const QVector4D &v) const
{
    const double in[4] = {v.x(), v.y(), v.z(), v.w()};
    double out[4];
    mapVector4(in, out);
    return QVector4D(float(out[0]), float(out[1]), float(out[2]), float(out[3]));
}

void Matrix4x4d::mapPlane(const double *plane, double *out) const
{
    // The plane holds a normal and an offset d. The point n·d is mapped as a position, and the
    // normal as a renormalised direction; the new offset is the new normal dotted with that point.
    // Plane (0,0,1,5) under a translation by (0,0,2) becomes (0,0,1,7).
    const Vector3d n(plane[0], plane[1], plane[2]);
    Vector3d mapped = mapVector(n);
    const double length = mapped.length();
    mapped = length == 0.0 ? Vector3d() : mapped / length;
    const Vector3d q = map(n * plane[3]);
    out[0] = mapped.x;
    out[1] = mapped.y;
    out[2] = mapped.z;
    out[3] = mapped.dot(q);
}

QVector4D Matrix4x4d::mapPlane(const QVector4D &plane) const
{
    const QVector3D n = plane.toVector3D();
    const QVector3D mapped = mapVector(n).normalized();
    const QVector3D q = map(n * plane.w());
    return QVector4D(mapped, QVector3D::dotProduct(mapped, q));
}

QVector4D Matrix4x4d::mapPlaneNegated(const QVector4D &plane) const
{
    const QVector3D n = plane.toVector3D();
    const QVector3D mapped = mapVector(n).normalized();
    // The same method serves planes stored as n·x + w = 0. Under that translation, (0,0,1,-5)
    // becomes (0,0,1,-7).
    const QVector3D q = map(n * -plane.w());
    return QVector4D(mapped, -QVector3D::dotProduct(mapped, q));
}

} // namespace Tessal

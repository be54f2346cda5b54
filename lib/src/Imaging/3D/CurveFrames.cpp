/*
 * Computes a normal and a binormal for each polyline point so a cut surface follows a curve
 * without twisting. Both public overloads require two points and run one template, buildFrames,
 * whose Ops parameter supplies double or float vector operations, while reference handling and
 * rotations stay in double. The first frame comes from the reference turned by the angle. Each
 * later frame carries the previous normal along by the rotation between successive tangents.
 */
#include "Imaging/3D/CurveFrames.h"

#include "Imaging/3D/Matrix3x3d.h"

#include <cmath>

namespace Tessal {
namespace {

Vector3d normalized(const Vector3d &v)
{
    const double length = v.length();
    return length == 0.0 ? Vector3d() : v / length;
}

Vector3d toDouble(const QVector3D &v) { return {v.x(), v.y(), v.z()}; }
QVector3D toFloat(const Vector3d &v) { return QVector3D(float(v.x), float(v.y), float(v.z)); }

// The vector operations of one precision; the rotations stay in double.
struct DoubleOps
{
    using Vector = Vector3d;
    static Vector unit(const Vector &v) { return normalized(v); }
    static Vector cross(const Vector &a, const Vector &b) { return a.cross(b); }
    static double dot(const Vector &a, const Vector &b) { return a.dot(b); }
    static bool isZero(const Vector &v) { return v.isZero(); }
    static Vector3d wide(const Vector &v) { return v; }
    static Vector narrow(const Vector3d &v) { return v; }
    static Vector over(const Vector &v, double s) { return v / s; }
};

struct FloatOps
{
    using Vector = QVector3D;
    static Vector unit(const Vector &v) { return v.normalized(); }
    static Vector cross(const Vector &a, const Vector &b) { return QVector3D::crossProduct(a, b); }
    static double dot(const Vector &a, const Vector &b) { return QVector3D::dotProduct(a, b); }
    static bool isZero(const Vector &v) { return v.x() == 0.0f && v.y() == 0.0f && v.z() == 0.0f; }
    static Vector3d wide(const Vector &v) { return toDouble(v); }
    static Vector narrow(const Vector3d &v) { return toFloat(v); }
    static Vector over(const Vector &v, double s) { return v / float(s); }
};

template<typename Ops, typename List>
void buildFrames(const List &p, const typename Ops::Vector &reference, double angle, List &q, List &r)
{
    using Vector = typename Ops::Vector;
    const int n = int(p.size());
    const double theta = angle * M_PI / 180.0;

    const Vector d0 = p[1] - p[0];
    const Vector3d u = curveReferenceDirection(Ops::wide(d0), Ops::wide(reference));
    // The starting normal is the negated reference direction, turned about the first segment by
    // the angle.
    const Vector h0 = Ops::narrow(rotateAroundAxis(Ops::wide(d0), Vector3d() - u, theta));
    q = List(n, h0);
    r = List(n, Vector());
    Vector tangent = Ops::unit(d0);
    Vector segment = d0;

    // These steps make the starting normal perpendicular to the first segment. A zero first
    // segment leaves r[0] zero and q[0] as h0 until later passes.
    if (!Ops::isZero(d0)) {
        r[0] = Ops::unit(Ops::cross(d0, h0));
        q[0] = Ops::unit(Ops::cross(r[0], d0));
    }

    for (int i = 1; i < n; ++i) {
        // segment keeps the last nonzero incoming segment, so repeated points reuse it.
        const Vector in = p[i] - p[i - 1];
        if (!Ops::isZero(in)) {
            segment = in;
            if (Ops::isZero(tangent))
                tangent = Ops::unit(in);
        }
        const Vector out = i < n - 1 ? p[i + 1] - p[i] : Vector();
        if (!Ops::isZero(segment)) {
            // The shorter neighbouring segment weighs more in the tangent.
            Vector w = Ops::over(segment, Ops::dot(segment, segment));
            if (!Ops::isZero(out))
                w = Ops::over(out, Ops::dot(out, out)) + w;
            const Vector s = Ops::unit(w);
            // The previous normal is turned by the rotation from the old tangent to the new one,
            // which keeps the frame from spinning. The cross products then make the frame exactly
            // perpendicular again.
            const Matrix3x3d turn = Matrix3x3d::rotationBetween(Ops::wide(tangent), Ops::wide(s));
            const Vector normal = Ops::unit(Ops::narrow(turn * Ops::wide(q[i - 1])));
            r[i] = Ops::unit(Ops::cross(s, normal));
            q[i] = Ops::unit(Ops::cross(r[i], s));
            tangent = s;
        } else {
            // With no nonzero segment yet, the frame is copied forward unchanged.
            q[i] = q[i - 1];
            r[i] = r[i - 1];
        }
        if (!Ops::isZero(out))
            segment = out;
    }

    // Leading points that share one position got zero binormals; each takes the first nonzero
    // binormal after it.
    for (int i = n - 2; i >= 0; --i)
        if (Ops::isZero(r[i]) && !Ops::isZero(r[i + 1]))
            r[i] = r[i + 1];
}

} // namespace

Vector3d curveReferenceDirection(const Vector3d &firstSegment, const Vector3d &reference)
{
    if (!reference.isZero()) {
        // This is |cos| of the angle between the reference and the first segment. Within 0.001 of
        // 1 the two count as parallel.
        const float alignment = float(normalized(reference).dot(normalized(firstSegment)));
        if (std::fabs(1.0f - std::fabs(alignment)) >= 0.001f)
            return reference;
    }
    // The fallback is x when the segment runs more along y than along x, else y; a segment (0,0,1)
    // gets (0,1,0).
    return std::fabs(firstSegment.y) > std::fabs(firstSegment.x) ? Vector3d(1, 0, 0) : Vector3d(0, 1, 0);
}

Vector3d rotateAroundAxis(const Vector3d &axis, const Vector3d &v, double angle)
{
    // The rows side × k, side and k form the basis. v is expressed in it, turned in the plane of
    // the first two rows, and mapped back.
    const Vector3d k = normalized(axis);
    // When v lies along the axis, side is zero and only the k row survives, so v comes back
    // unchanged.
    const Vector3d side = normalized(k.cross(v));
    Matrix3x3d basis;
    basis.setRow(0, side.cross(k));
    basis.setRow(1, side);
    basis.setRow(2, k);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double turn[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    return basis.transposed() * (Matrix3x3d(turn) * (basis * v));
}

bool curveFrames(const std::vector<Vector3d> &points, double referenceX, double referenceY,
                 double referenceZ, double angle, std::vector<Vector3d> &normals,
                 std::vector<Vector3d> &binormals)
{
    if (points.size() < 2)
        return false;
    buildFrames<DoubleOps>(points, Vector3d(referenceX, referenceY, referenceZ), angle, normals, binormals);
    return true;
}

bool curveFrames(const QVector<QVector3D> &points, const QVector3D &reference, double angle,
                 QVector<QVector3D> &normals, QVector<QVector3D> &binormals)
{
    if (points.size() < 2)
        return false;
    buildFrames<FloatOps>(points, reference, angle, normals, binormals);
    return true;
}

} // namespace Tessal

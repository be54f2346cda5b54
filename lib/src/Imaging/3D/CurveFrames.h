#pragma once

#include "Imaging/3D/Vector3d.h"

#include <QVector>
#include <QVector3D>

#include <vector>

namespace Tessal {

// Rotation-minimising frames along the polyline of a curved view: normal q
// and binormal r = t x q per point, so the cut surface does not spin about
// the curve. The reference fixes the first normal, the angle (degrees) turns
// the whole set about the curve. False, outputs untouched, below two points.
bool curveFrames(const std::vector<Vector3d> &points, double referenceX, double referenceY,
                 double referenceZ, double angle, std::vector<Vector3d> &normals,
                 std::vector<Vector3d> &binormals);
bool curveFrames(const QVector<QVector3D> &points, const QVector3D &reference, double angle,
                 QVector<QVector3D> &normals, QVector<QVector3D> &binormals);

// The direction the first normal is made from: the reference, unless it is
// zero or (nearly) along the first segment.
Vector3d curveReferenceDirection(const Vector3d &firstSegment, const Vector3d &reference);

// v turned about axis by -angle (radians) by the right-hand rule.
Vector3d rotateAroundAxis(const Vector3d &axis, const Vector3d &v, double angle);

} // namespace Tessal

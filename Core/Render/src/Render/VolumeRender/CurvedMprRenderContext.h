#pragma once

#include "Render/VolumeRender/MprRenderContext.h"

#include <QSize>
#include <QVector>

#include <vector>

namespace Nimbra {

// A curved planar reformation: the surface swept by a vector across a
// smoothed curve of layer-0 points, unrolled into a rectangle (arc length
// across, offset along the across vector down). The angle and reference
// normal the browser sends turn that vector about the curve.
class CurvedMprRenderContext : public MprRenderContext
{
public:
    CurvedMprRenderContext(qint64 id, const std::shared_ptr<RenderDataContext> &dataContext);
    ~CurvedMprRenderContext() override;

    static QString typeName() { return QStringLiteral("curved"); }

    // The MPR keys, then "curve" ({"angle", "normal", "points"}).
    Result update(const QJsonObject &settings) override;
    // A frame point of a curved view has no single 3D position: NaNs.
    Tessal::Vector3d mapPoint(const QPointF &point, bool fromScreen) override;
    QRectF sliceBounds(bool extendUpper) override;
    void currentImage(Result &result, Tessal::PixData &out) override;
    void coveredImage(Result &result, Tessal::PixData &out, std::vector<uint8_t> &coverage) override;

    // The unrolled surface in layer units: x arc length, y offset across the
    // curve, as far as the across lines meet the volume.
    QRectF curvedImageBounds() const;
    Tessal::PixData getCurvedSlice(const QSize &size, const QRectF &region);
    // Which pixels of that cut sample the volume only; empty on failure.
    std::vector<uint8_t> curvedSliceCoverage(const QSize &size, const QRectF &region);
    // The frame pixel of a point of the normalised curve plane.
    QPointF curveToPixel(const QPointF &curvePoint) const;

    // An open spline through the points, sampled adaptively so that the
    // polyline of samples strays from it by at most tolerance times each
    // segment's chord; every input point is a sample.
    static QVector<Tessal::Vector3d> smoothCurve(const QVector<Tessal::Vector3d> &points, double tolerance);

    const QVector<Tessal::Vector3d> &curvePoints() const { return m_curvePoints; }
    double curveLength() const { return m_curveLength; }

private:
    // Layer 0's matrix inverse times itself: the identity up to rounding.
    Tessal::Matrix4x4d layerRoundTrip() const;
    // Nine floats per sample (position, across, side); empty when the lists
    // do not make a curve.
    std::vector<float> curveBuffer(const QVector<Tessal::Vector3d> &points, const QVector<Tessal::Vector3d> &across,
                                   const QVector<Tessal::Vector3d> &sides) const;
    std::vector<float> curveBuffer() const { return curveBuffer(m_curvePoints, m_curveAcross, m_curveSides); }
    // No frame before a curve.
    Result frameRefusal() const override;
    Result setCurve(const QVector<Tessal::Vector3d> &points);
    // The current image's size and its region of the unrolled surface;
    // false when there is no image to cut.
    bool currentRegion(QSize &size, QRectF &region) const;

    QVector<Tessal::Vector3d> m_curvePoints;
    QVector<Tessal::Vector3d> m_curveAcross;
    QVector<Tessal::Vector3d> m_curveSides;
    double m_curveLength = 0.0;
    Tessal::Vector3d m_curveNormal;
    double m_curveAngle = 0.0;
};

} // namespace Nimbra

#pragma once

#include "Imaging/2D/Roi/ClosedShapeRoi.h"

namespace Tessal {

// An ROI that owns one shape and forwards its measures to it.
template <typename Shape>
class PixelDataShapeRoi : public ClosedShapeRoi
{
public:
    float area(const QTransform &transform) const override { return m_shape.area(transform); }
    float perimeter(const QTransform &transform) const override { return m_shape.perimeter(transform); }
    bool setPoints(const QVector<QPointF> &points) override { return m_shape.setPoints(points); }
    // Measured in millimetres, returned in pixel units: an ellipse is round
    // in physical space.
    QRectF boundingRect(const ImageMetaData &metaData) const override
    {
        const QTransform spacing = pixelSpacingTransform(metaData);
        return spacing.inverted().mapRect(m_shape.boundingRect(spacing));
    }

    const Shape &shape() const { return m_shape; }

protected:
    Shape m_shape;
};

} // namespace Tessal

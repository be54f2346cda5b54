#pragma once

#include "Imaging/2D/PixData.h"
#include "Imaging/2D/Roi/PixelDataRoi.h"

#include <QPointF>

namespace Tessal {

// The value under one point of an image.
class PixelDataPointRoi : public PixelDataRoi
{
public:
    explicit PixelDataPointRoi(const QPointF &point) : m_point(point) {}

    QPointF point() const { return m_point; }
    // The stored (not rescaled) value sampled with the filter kind; NaN for
    // a colour image or a point outside it.
    float value(const PixData &pixels, int filterKind) const;

private:
    QPointF m_point;
};

} // namespace Tessal

#pragma once

#include "Imaging/2D/PixData.h"

#include <QPair>
#include <QPointF>
#include <QTransform>
#include <QVector>

namespace Tessal::Imaging {

// The left and right edges of the transformed source in the target, each as
// top corner, side corner, bottom corner: outer for the whole source, inner
// for the source inset by the filter radius.
struct AffineChains
{
    QVector<QPointF> outerLeft;
    QVector<QPointF> innerLeft;
    QVector<QPointF> outerRight;
    QVector<QPointF> innerRight;
};

// First and last target row the transformed source covers; (0, -1) for none.
QPair<int, int> affineCoverage(const PixData &source, const QSize &targetSize, const QTransform &transform, int radius,
                               AffineChains &chains);

// Resamples the source through any invertible affine transform into the
// target (same pixel type), row by row: each covered row span is written
// once, its interior without bounds checks and its ends with clamped taps;
// the row mask gets one span per row. Uncovered pixels are left alone.
// False when nothing is covered, or the source is 32767 pixels or more on a
// side (Q15 positions would overflow).
bool resampleAffine(PixData &target, const PixData &source, const QTransform &transform, int kind, int parallelMode);

} // namespace Tessal::Imaging

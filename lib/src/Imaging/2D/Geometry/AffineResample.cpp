/*
 * Resamples a source image into a target through an affine transform, one target row at a time.
 * affineCoverage maps the source corners, and the corners inset by the kernel radius, into target
 * space. It splits each quadrilateral into left and right three-point chains from the top corner
 * to the bottom one and returns the target rows the image reaches. For each row, AffineRows finds
 * the outer span the image covers and the inner span that needs no clamped kernel, then sends each
 * part to its own kernel. resampleAffine runs these rows on the thread pool.
 */
#include "Imaging/2D/Geometry/AffineResample.h"

#include "Imaging/2D/Geometry/GeometryDispatch.h"
#include "Imaging/Kernels/ResizeFilter.h"
#include "Imaging/Kernels/Warp.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tessal::Imaging {

namespace {

constexpr int maxSourceSide = 32767;

// The row where the edge from a to b reaches column x.
float edgeRowAt(const QPointF &a, const QPointF &b, double x)
{
    // Linear interpolation along the line through a and b; callers skip it when that edge is
    // vertical.
    return float(a.y() + (x - a.x()) * (b.y() - a.y()) / (b.x() - a.x()));
}

// Finds the column where a three-point chain crosses the row. The first segment is used while the
// row is at or above the middle point, unless that segment is horizontal; otherwise the second
// segment is used.
float chainX(const QVector<QPointF> &chain, int row)
{
    const double y = double(float(row));
    const bool upper = chain[1].y() >= y && chain[1].y() != chain[0].y();
    const QPointF &a = upper ? chain[0] : chain[1];
    const QPointF &b = upper ? chain[1] : chain[2];
    return float(a.x() + (y - a.y()) * (b.x() - a.x()) / (b.y() - a.y()));
}

struct AffineRows
{
    const void *source;
    QSize sourceSize;
    int kind;
    QTransform inverse;
    AffineChains chains;
    PixData *target;
    void *targetPixels;

    void operator()(qint64 first, qint64 last) const
    {
        const int tw = target->width();
        const int type = target->pixelType();
        for (qint64 row = first; row <= last; ++row) {
            const int y = int(row);
            const float innerLeft = chainX(chains.innerLeft, y);
            const float innerRight = chainX(chains.innerRight, y);
            // a..b is the inner span and left..right the outer span the image touches, both
            // clamped to the target's columns.
            const int a = std::max(saturatingInt(std::ceil(innerLeft)), 0);
            const int b = std::min(saturatingInt(std::floor(innerRight)), tw - 1);
            const int left = std::max(saturatingInt(std::floor(chainX(chains.outerLeft, y))), 0);
            const int right = std::min(saturatingInt(std::ceil(chainX(chains.outerRight, y))), tw - 1);
            // n is the source position of column 0 on this row, and n1 - n is the source step per
            // target column.
            const QPointF n = inverse.map(QPointF(0.0, double(y)));
            const QPointF n1 = inverse.map(QPointF(1.0, double(y)));
            // A flat inner edge (a source exactly 2m + 1 pixels high or wide)
            // has no position; such rows, and any whose rounded positions
            // would reach past the source, take the clamped kernels only.
            const bool interior = !std::isnan(innerLeft) && !std::isnan(innerRight)
                && double(y) >= chains.innerLeft.first().y() && double(y) <= chains.innerLeft.last().y() && a <= b
                && a >= left && b <= right
                && Scalar::warpRunInside(kind, n, n1 - n, a, b, sourceSize.width(), sourceSize.height());
            // The outer span is recorded even when it is empty (left > right), before any pixels
            // are written.
            target->setRowSpan(y, left, right);
            if (left > right)
                continue;
            QPoint spans[2];
            int count = 0;
            if (!interior) {
                spans[count++] = QPoint(left, right);
            } else {
                if (a > left)
                    spans[count++] = QPoint(left, a - 1);
                if (b < right)
                    spans[count++] = QPoint(b + 1, right);
            }
            resampleAffineBorder(type, kind, y, sourceSize, target->size(), source, targetPixels, n, n1, spans, count);
            if (interior)
                resampleAffineInterior(type, kind, y, sourceSize, target->size(), source, targetPixels, n, n1, a, b);
        }
    }
};

} // namespace

QPair<int, int> affineCoverage(const PixData &source, const QSize &targetSize, const QTransform &transform, int radius,
                               AffineChains &chains)
{
    const double w = source.width(), h = source.height(), m = radius;
    const QPointF outer[4] = {transform.map(QPointF(0, 0)), transform.map(QPointF(0, h)), transform.map(QPointF(w, h)),
                              transform.map(QPointF(w, 0))};
    const QPointF inner[4] = {transform.map(QPointF(m, m)), transform.map(QPointF(m, h - m - 1)),
                              transform.map(QPointF(w - m - 1, h - m - 1)), transform.map(QPointF(w - m - 1, m))};
    int top = 0;
    for (int i = 1; i < 4; ++i)
        if (outer[i].y() < outer[top].y())
            top = i;
    // An affine map keeps the corner order, so the corner opposite the topmost one lies two places
    // on, and its two neighbours form the left and right sides.
    const int bottom = (top + 2) % 4;
    const int prev = (top + 3) % 4;
    const int next = (top + 1) % 4;
    const int left = outer[prev].x() <= outer[next].x() ? prev : next;
    const int right = left == prev ? next : prev;
    const double lastColumn = double(float(targetSize.width() - 1));
    // A quadrilateral lying wholly left or right of the target gives the empty range {0, -1}.
    if (outer[right].x() < 0 || outer[left].x() > targetSize.width() - 1)
        return {0, -1};

    int first = std::max(saturatingInt(std::ceil(outer[top].y())), 0);
    // When the top corner lies beyond a side column, the rows above where the entering edge
    // crosses that column show nothing, so first moves down to that crossing; last is handled the
    // same way for the bottom corner.
    if (outer[top].x() < 0 && outer[top].x() != outer[right].x())
        first = std::max(first, saturatingInt(std::ceil(edgeRowAt(outer[right], outer[top], 0.0))));
    if (outer[top].x() > targetSize.width() - 1 && outer[top].x() != outer[left].x())
        first = std::max(first, saturatingInt(std::ceil(edgeRowAt(outer[left], outer[top], lastColumn))));
    int last = std::min(saturatingInt(std::floor(outer[bottom].y())), targetSize.height() - 1);
    if (outer[bottom].x() < 0 && outer[bottom].x() != outer[right].x())
        last = std::min(last, saturatingInt(std::floor(edgeRowAt(outer[right], outer[bottom], 0.0))));
    if (outer[bottom].x() > targetSize.width() - 1 && outer[bottom].x() != outer[left].x())
        last = std::min(last, saturatingInt(std::floor(edgeRowAt(outer[left], outer[bottom], lastColumn))));

    // Each chain runs top, side corner, bottom, the layout chainX reads.
    chains.outerLeft = {outer[top], outer[left], outer[bottom]};
    chains.innerLeft = {inner[top], inner[left], inner[bottom]};
    chains.outerRight = {outer[top], outer[right], outer[bottom]};
    chains.innerRight = {inner[top], inner[right], inner[bottom]};
    return {first, last};
}

bool resampleAffine(PixData &target, const PixData &source, const QTransform &transform, int kind, int parallelMode)
{
    // A source with a side of maxSourceSide or more, or a transform that cannot be inverted, is
    // refused before the target is touched.
    if (source.width() >= maxSourceSide || source.height() >= maxSourceSide || !transform.isInvertible())
        return false;
    const ResizeFilter filter(kind);
    AffineChains chains;
    const QPair<int, int> rows =
        affineCoverage(source, target.size(), transform, ResizeFilter::radius(kind), chains);
    // The row range is set on the target even when it is empty, and the call then reports false.
    target.setRowRange(rows.first, rows.second);
    if (rows.second < rows.first)
        return false;
    // The job holds the inverse transform, because each target row is mapped back into the source.
    const AffineRows job{source.constData(), source.size(), kind, transform.inverted(), chains, &target,
                         target.data()};
    // parallelMode is reduced to a flag, and rows first..last are passed inclusive, matching the
    // loop in AffineRows.
    Multiprocessing::ThreadPoolManager::parallelForRange(parallelMode != 0, job, rows.first, rows.second, 1);
    return true;
}

} // namespace Tessal::Imaging

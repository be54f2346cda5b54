/*
 * Rasterises a polygon into row spans with a scanline fill. spans maps the shape's points through
 * the caller's transform and passes them to rasterize. For each pixel row, rasterize collects the
 * edge crossings, sorts them by x and fills between consecutive pairs. The direction of each
 * crossing only orders crossings that share an x.
 */
#include "Imaging/2D/Roi/PolygonalRoi.h"

#include <algorithm>
#include <cmath>

namespace Tessal {

namespace {

constexpr int maxImageSide = 32767;

struct Crossing
{
    float x;
    int direction;
};

} // namespace

template <>
PixelSpanList PolygonalRoi<PolygonalShape<QPointF>>::spans(const ImageMetaData &metaData,
                                                           const QTransform &transform) const
{
    // The local copy lets the transform be applied without changing the shape; an identity
    // transform skips the mapping.
    QVector<QPointF> points = m_shape.points();
    if (!transform.isIdentity())
        for (QPointF &p : points)
            p = transform.map(p);
    return rasterize(points.constData(), points.size(), metaData.size());
}

template <>
PixelSpanList PolygonalRoi<PolygonalShape<QPointF>>::rasterize(const QPointF *points, int count,
                                                               const QSize &imageSize)
{
    PixelSpanList result;
    const int width = imageSize.width();
    const int height = imageSize.height();
    // Fewer than three points enclose nothing, and oversized or empty images give no spans.
    if (count < 3 || width <= 0 || height <= 0 || width > maxImageSide || height > maxImageSide)
        return result;
    // A single non-finite vertex leaves the whole result empty.
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(points[i].x()) || !std::isfinite(points[i].y()))
            return result;
    const QRectF bounds = PolygonalShape<QPointF>::polygonBoundingRect(points, count, QTransform());
    // Rows are clamped to the image exactly as for the ellipse, with ceil on the top and floor on
    // the bottom.
    const int first = int(std::min(double(height), std::max(0.0, std::ceil(bounds.top()))));
    const int last = int(std::max(-1.0, std::min(double(height - 1), std::floor(bounds.bottom()))));
    if (last < first)
        return result;

    QVector<Crossing> crossings;
    for (int y = first; y <= last; ++y) {
        // Starting from the last vertex closes the polygon, so the first edge joins the last point
        // to the first.
        const QPointF *previous = &points[count - 1];
        for (int i = 0; i < count; ++i) {
            const QPointF *current = &points[i];
            const QPointF &start = *previous;
            const QPointF &end = *current;
            previous = current;
            // A horizontal edge cannot pass the half-open test below and would divide by zero.
            if (start.y() == end.y())
                continue;
            const bool downwards = start.y() < end.y();
            const QPointF &low = downwards ? start : end;
            const QPointF &high = downwards ? end : start;
            // The test is half-open in y, with low excluded and high included. A vertex that two
            // edges pass straight through is therefore counted once: edges over y 2..5 and 5..8
            // give one crossing at row 5.
            if (!(low.y() < y && y <= high.y()))
                continue;
            // Linear interpolation along the edge: low (0,2) and high (6,5) at row 3 give t = 1/3
            // and x = 2.
            const float t = float((y - low.y()) / (high.y() - low.y()));
            const float x = float(low.x() + (high.x() - low.x()) * double(t));
            crossings.append({x, downwards ? 1 : -1});
        }
        std::sort(crossings.begin(), crossings.end(), [](const Crossing &a, const Crossing &b) {
            return a.x < b.x || (a.x == b.x && a.direction < b.direction);
        });
        // The pairs are (0,1), (2,3) and so on, and the pixels between the two crossings of each
        // pair are inside.
        for (int i = 0; i + 1 < crossings.size(); i += 2) {
            // Pixels between the crossings are kept, with the columns clamped to 0..width-1.
            const int x0 = int(std::min(float(width), std::max(0.0f, std::ceil(crossings.at(i).x))));
            const int x1 = int(std::max(-1.0f, std::min(float(width - 1), std::floor(crossings.at(i + 1).x))));
            if (x1 >= x0)
                result.append(x0, y, x1 - x0 + 1);
        }
        // The crossings vector is reused for the next row, so it is emptied here.
        crossings.clear();
    }
    return result;
}

} // namespace Tessal

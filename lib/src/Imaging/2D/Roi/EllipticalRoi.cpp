/*
 * Rasterises an ellipse into row spans by solving, for each pixel row, where that row meets the
 * ellipse in millimetre space. The shape supplies its centre and two axes after the points pass
 * through the caller's transform and the pixel spacing. A position P counts as inside when
 * (U·(P−c))² + (V·(P−c))² ≤ 1, with U = u/a and V = w/b. Each row yields at most one chord, which
 * is clamped to the image and appended as one span.
 */
#include "Imaging/2D/Roi/EllipticalRoi.h"

#include <algorithm>
#include <cmath>

namespace Tessal {

namespace {

// Span coordinates are 16-bit.
constexpr int maxImageSide = 32767;

} // namespace

template <>
PixelSpanList EllipticalRoi<EllipticalShape<QPointF>>::spans(const ImageMetaData &metaData,
                                                             const QTransform &transform) const
{
    PixelSpanList result;
    const int width = metaData.width();
    const int height = metaData.height();
    // Empty images give no spans, and so do images with a side above 32767.
    if (width <= 0 || height <= 0 || width > maxImageSide || height > maxImageSide)
        return result;
    const QTransform spacing = pixelSpacingTransform(metaData);
    const QTransform toMillimetres = transform * spacing;
    QVector2D u, w;
    float a = 0, b = 0;
    QPointF center;
    // If the shape yields no axes, the region is empty.
    if (!m_shape.axes(toMillimetres, u, w, a, b, center))
        return result;
    const QRectF rows = spacing.inverted().mapRect(m_shape.boundingRect(toMillimetres));
    if (!std::isfinite(rows.top()) || !std::isfinite(rows.bottom()))
        return result;
    // These are the rows whose index lies in the box, clamped to 0..height-1. A top of 2.3 and a
    // bottom of 7.8 on a 5-row image give rows 3 to 4.
    const int first = int(std::min(double(height), std::max(0.0, std::ceil(rows.top()))));
    const int last = int(std::max(-1.0, std::min(double(height - 1), std::floor(rows.bottom()))));
    if (last < first)
        return result;

    // Pixel (x, y) sits at (x·sx, y·sy); only the diagonal of the spacing is used.
    const float sx = float(spacing.m11());
    const float sy = float(spacing.m22());
    const QVector2D c(center);
    const QVector2D U = u / a;
    const QVector2D V = w / b;
    const float uc = QVector2D::dotProduct(U, c);
    const float vc = QVector2D::dotProduct(V, c);
    const float k = U.x() * U.x() + V.x() * V.x();
    for (int y = first; y <= last; ++y) {
        const float rowY = float(y) * sy;
        const float p = U.y() * rowY - uc;
        const float q = V.y() * rowY - vc;
        // Solving the inside test as a quadratic in x gives xc as the chord's midpoint. The square
        // root of the discriminant reduces to the expression below, with cross collecting the
        // row's offset.
        const float xc = -(U.x() * p + V.x() * q) / (sx * k);
        const float cross = (U.x() * q - V.x() * p) / (sx * k);
        // A negative radicand is clamped to zero rather than producing NaN.
        const float halfChord = std::sqrt(std::max(0.0f, 1.0f / (sx * sx * k) - cross * cross));
        // A k of zero makes these values non-finite, and such rows are skipped.
        if (!std::isfinite(xc) || !std::isfinite(halfChord))
            continue;
        // Only pixels whose index lies on the chord are kept, boundary included. For example, xc
        // 4.5 with halfChord 2 gives columns 3 to 6.
        const int x0 = int(std::min(float(width), std::max(0.0f, std::ceil(xc - halfChord))));
        const int x1 = int(std::max(-1.0f, std::min(float(width - 1), std::floor(xc + halfChord))));
        if (x1 >= x0)
            result.append(x0, y, x1 - x0 + 1);
    }
    return result;
}

} // namespace Tessal

#pragma once

#include <QPointF>

namespace Tessal::Imaging {
class ResizeFilter;
}

// Row kernels of the affine resample: destination pixels first .. last of one
// row, pixel i sampled at origin + i * step (source pixel coordinates) with
// the filter kind's Q15 phase weights, in 64-bit sums, stored clamped to the
// pixel type (32-bit types to 20 bits). Interior runs read their taps
// unchecked; clamped runs repeat the edge samples outward. The kind's filter
// must have been constructed; a kind outside 1 .. 7 writes nothing.
namespace Tessal::Imaging::Scalar {

// Whether every tap of the run first .. last lies inside the source, as the
// unchecked interior kernels need.
bool warpRunInside(int kind, const QPointF &origin, const QPointF &step, int first, int last, int srcWidth,
                   int srcHeight);

void warpRow(int pixelType, int kind, bool clamped, const QPointF &origin, const QPointF &step, int first, int last,
             const void *src, void *dstRow, int srcWidth, int srcHeight);

// The same rows for one pixel type, by sample width, with the kind taken
// from a filter; a kind without a family writes nothing. Interior runs get
// the source row length, clamped runs the source width and height.
template <int Type>
void warpRow8(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
              const void *src, void *dstRow, int srcRowLength);
template <int Type>
void warpRow16(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
               const void *src, void *dstRow, int srcRowLength);
template <int Type>
void warpRow32(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
               const void *src, void *dstRow, int srcRowLength);
template <int Type>
void warpRowClamped8(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
                     const void *src, void *dstRow, int srcWidth, int srcHeight);
template <int Type>
void warpRowClamped16(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
                      const void *src, void *dstRow, int srcWidth, int srcHeight);
template <int Type>
void warpRowClamped32(const ResizeFilter &filter, const QPointF &origin, const QPointF &step, int first, int last,
                      const void *src, void *dstRow, int srcWidth, int srcHeight);

} // namespace Tessal::Imaging::Scalar

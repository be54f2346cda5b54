#pragma once

#include "Imaging/Kernels/ResizeWeights.h"

#include <QRect>
#include <QSize>

// The two passes of the spacing resample with Q15 weights, for pixel types 3
// to 10 (colour channels apart): each output sample is the 64-bit sum of
// sample times weight over its span, (sum + 16384) >> 15, its low 32 bits
// clamped to the type (32-bit types to 20 bits). Images are tightly packed
// rows of the given sizes. A span without taps stores 0.
namespace Tessal::Imaging::Scalar {

// Destination pixel (rect.left + j, rect.top + i) from source row i (counted
// from srcRows) over the span of column j.
void respaceHorizontal(int pixelType, const QSize &dstSize, const QRect &rect, void *dst, const QSize &srcSize,
                       const void *srcRows, const ResizeWeights &weights);
// Destination pixel (rect.left + j, d) for rows d = first .. last from source
// column j over the span of row d - rect.top.
void respaceVertical(int pixelType, const QSize &dstSize, const QRect &rect, int first, int last, void *dst,
                     const QSize &srcSize, const void *src, const ResizeWeights &weights);

} // namespace Tessal::Imaging::Scalar

#pragma once

#include "Imaging/2D/PixData.h"
#include "Imaging/Kernels/ResizeRows.h"
#include "Imaging/Kernels/ResizeWeights.h"

#include <QPointF>
#include <QRect>
#include <QSize>

// The layer between the geometric operations and the pixel kernels: picks
// the kernel for a pixel type (3 to 10; other codes touch nothing) and the
// SIMD width, and runs fills and transposes as jobs on the thread pool
// (parallel mode 0 runs them here).
namespace Tessal::Imaging {

// One vertical resize pass over dstRegion (see Kernels/ResizePass.h).
void resizeVertical(int pixelType, void *dst, const QRect &dstBuffer, const QRect &dstRegion, const void *src,
                    const QRect &srcBuffer, const QRect &srcRegion, const ResizeWeights &weights);
// The horizontal resize pass over rows (see Kernels/ResizeRows.h) of the
// type in the chosen width; nullptr where that width transposes around the
// vertical pass instead.
ResizeRowsFunction resizeRowsKernel(int pixelType);

// Whether no rgba8 pixel of count has a colour channel above its alpha.
bool colourWithinAlphaRgba8(const void *pixels, qint64 count);

enum class TransposeForm {
    // Whole blocks, reaching past both regions: buffers padded for it.
    Padded,
    // Touches nothing outside the two regions.
    Exact,
};

// Transposes srcRegion in jobs of blockSize source rows (columns for rgb8).
void transposeRegion(int parallelMode, int pixelType, TransposeForm form, void *dst, const QRect &dstBuffer,
                     const QRect &dstRegion, const void *src, const QRect &srcBuffer, const QRect &srcRegion,
                     int blockSize);

// The fill value clamped to the type's range (every channel of the colour
// types, 32-bit types to 20 bits).
std::int32_t clampFillValue(int pixelType, std::int32_t value);
// count samples from p set to the clamped value.
void fillSamples(int parallelMode, int pixelType, void *p, std::int32_t value, qint64 count);
void fillPixData(int pixelType, PixData &target, std::int32_t value, int parallelMode);
// Every pixel of the target outside rect.
void fillOutside(int pixelType, PixData &target, const QRect &rect, std::int32_t value, int parallelMode);

// Target row y, columns first .. last, sampled from source position N on
// along N1 - N per pixel, unchecked (interior) or clamped to the source.
void resampleAffineInterior(int pixelType, int kind, int y, const QSize &sourceSize, const QSize &targetSize,
                            const void *src, void *dst, const QPointF &n, const QPointF &n1, int first, int last);
void resampleAffineBorder(int pixelType, int kind, int y, const QSize &sourceSize, const QSize &targetSize,
                          const void *src, void *dst, const QPointF &n, const QPointF &n1, const QPoint *spans,
                          int spanCount);

} // namespace Tessal::Imaging

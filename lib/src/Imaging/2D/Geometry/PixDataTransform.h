#pragma once

#include "Imaging/2D/Geometry/ScratchBuffer.h"
#include "Imaging/2D/PixData.h"

#include <QTransform>

#include <limits>

// Geometric changes of pixel data: the source (pixel types 3 to 10) is
// resampled through an affine transform T (source to target pixel
// coordinates, no half-pixel shift) with a resize filter kind 1 to 7.
// Positive scales with translation take the separable resize, everything
// else the affine resample. The fill value is clamped to the pixel type and
// written to every uncovered pixel; -2147483648 means no fill. Parallel mode
// 0 runs on the calling thread, any other value on the pool. rgba8 results
// never hold a colour sample above its alpha. Nothing throws.
namespace Tessal::Imaging {

constexpr std::int32_t noFill = std::numeric_limits<std::int32_t>::min();

// What an operation that cannot produce an image returns: size (-1, -1),
// type 0, no pixels.
PixData emptyPixData();

// The empty PixData when the source has no data, T shears or is projective,
// the target size is empty, or nothing is covered.
PixData transformPixData(const PixData &source, const QSize &targetSize, const QTransform &transform, int kind,
                         ScratchBuffer *scratch, std::int32_t fill, int parallelMode);
// Into a target that owns writable pixels of the source's type (false
// otherwise, and when T is projective or nothing is covered; the row mask
// and fill may then have been written already). Shears are accepted.
bool transformPixDataInto(PixData &target, const PixData &source, const QTransform &transform, int kind,
                          ScratchBuffer *scratch, std::int32_t fill, int parallelMode);

ImageMetaData transformedMetaData(const ImageMetaData &source, const QSize &targetSize, const QTransform &transform);
// Patient position of a pixel position; unit spacing when the image has none.
Vector3d imageToPatient(const ImageMetaData &metaData, const QPointF &position);

// The separable worker for T with positive m11 and m22 and no rotation.
bool resizeSeparable(PixData &target, const PixData &source, const QTransform &transform, int kind,
                     ScratchBuffer *scratch, std::int32_t fill, int parallelMode);

} // namespace Tessal::Imaging

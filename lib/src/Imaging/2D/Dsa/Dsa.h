#pragma once

#include "Imaging/2D/PixData.h"

#include <QPoint>
#include <QRect>

#include <cstdint>

// Digital subtraction angiography: a frame minus a mask frame shifted by
// whole pixels to undo patient motion. A shift (dx, dy) pairs image pixel
// (x, y) with mask pixel (x - dx, y - dy).
namespace Tessal::Dsa {

// The area strictly inside the bounding box of the pixels that differ from
// the first pixel (the exposed field inside a uniform border).
QRect contentRect(const PixData &image);
// Walks to the neighbouring shift with the smallest sum of absolute
// differences until none is better; ties prefer (-1, 0), (+1, 0), (0, -1).
QPoint findBestShift(const PixData &image, const PixData &mask, const QRect &rect);
// The result's sample d shows as slope * (d + offset).
PixData subtract(const PixData &image, const PixData &mask, int offset, const QPoint &shift, const QRect &rect);

// The sum of absolute differences over the overlap of rect for the shift.
template <typename Sample>
qint64 sumOfAbsoluteDifferences(const Sample *image, const Sample *mask, const QRect &rect, int width, int height,
                                int dx, int dy, int channels = 1);

// rect reduced so that (x, y) and (x - dx, y - dy) both stay inside it.
QRect overlap(const QRect &rect, int dx, int dy);

} // namespace Tessal::Dsa

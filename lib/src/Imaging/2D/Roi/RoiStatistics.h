#pragma once

#include "Imaging/2D/PixData.h"
#include "Imaging/2D/Roi/PixelSpanList.h"
#include "Imaging/3D/RangeVector.h"

#include <QTransform>
#include <QVector>

namespace Tessal {

// In rescaled units; all NaN for a region without pixels.
struct RoiStatistics
{
    float min;
    float max;
    float mean;
    float stdDev;
};

// Pixel units to millimetres; the identity for a null spacing.
QTransform pixelSpacingTransform(const ImageMetaData &metaData);
// Stored values of the spans' pixels in span order; empty for types without
// single integer samples.
QVector<int> pixelValuesInSpans(const PixData &pixels, const PixelSpanList &spans);
RoiStatistics roiStatistics(const PixData &pixels, const PixelSpanList &spans);
RangeVector valueHistogram(const QVector<int> &values);

} // namespace Tessal

#pragma once

#include "Imaging/2D/PixData.h"

#include <QTransform>
#include <QVector>

namespace Tessal::Imaging {

// Resamples each image by its transform into the target size and merges
// them: where several hold data their samples are averaged with weights
// falling to zero at each image's border. Single-channel types 3 to 8 of
// one type only; the type's lowest value marks no data. The empty PixData
// for anything else.
PixData combinePixData(const QVector<PixData> &images, const QVector<QTransform> &transforms, const QSize &targetSize,
                       int kind, int parallelMode);
// Distance of target pixel (x, y) from the border of the source it came
// from (inverse transform, source size), in source pixels; 0 on and outside.
float borderDistance(int x, int y, const QTransform &inverse, const QSize &sourceSize);

// Changes the pixel spacing axis by axis with Q15 weights; spacing lists,
// when given, place the source samples on an irregular grid (one spacing
// fewer than samples). An axis whose spacing stays must keep its size. The
// empty PixData when the source has no data or the sizes do not fit.
PixData resampleToSpacing(const PixData &source, const QSize &targetSize, const QSizeF &sourceSpacing,
                          const QSizeF &targetSpacing, const QVector<float> &columnSpacings,
                          const QVector<float> &rowSpacings, int kind, int parallelMode);

} // namespace Tessal::Imaging

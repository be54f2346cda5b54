#pragma once

#include <QSizeF>

namespace Tessal {

// How the slices of a series were turned into a volume: which slices were
// used, how far apart they lie and how uneven spacing was handled.
struct SlicingInfo
{
    enum Mode : int {
        InterpolateNonUniformSlices = 1,
        UseMaxUniformRange = 2,
        UseAverageDistance = 3,
    };

    // Empty while max < min.
    int usedSliceMin = 1;
    int usedSliceMax = 0;
    int originalSliceCount = 0;
    double sliceDistance = 0;
    double minSliceDistance = 0;
    double maxSliceDistance = 0;
    QSizeF slicePixelSize = QSizeF(-1, -1);
    int mode = InterpolateNonUniformSlices;
    bool uniform = false;

    bool hasUsedSliceRange() const { return usedSliceMax >= usedSliceMin; }
};

} // namespace Tessal

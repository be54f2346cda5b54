#pragma once

#include "Imaging/2D/FixedDecimal.h"

#include <QString>
#include <QVector>

namespace Tessal {
namespace Dicom {

// A lookup table reduced to the points of one render-table chart: a point
// where each run of equal output starts, and one where a longer run ends.
struct LookupTableChart
{
    enum Type { Absolute = 0, WindowRelative = 1 };

    struct Point
    {
        FixedDecimal density{0, 3};
        FixedDecimal opacity{1, 3};
        FixedDecimal red{0, 3};
        FixedDecimal green{0, 3};
        FixedDecimal blue{0, 3};
        FixedDecimal ambient{0, 3};
        FixedDecimal diffuse{0, 3};
        FixedDecimal specular{0, 3};
    };

    QString name;
    int type = Absolute;
    // A failed read gives a null chart.
    bool isNull = true;
    QVector<Point> points;
};

} // namespace Dicom
} // namespace Tessal

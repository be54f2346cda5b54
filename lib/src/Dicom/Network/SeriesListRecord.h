#pragma once

#include "Dicom/Model/SeriesInfo.h"

#include <QByteArray>
#include <QString>

namespace Tessal {
namespace Dicom {

// One series a search found. Counts a search cannot report stay -1.
struct SeriesListRecord
{
    QString seriesInstanceUid;
    SeriesInfo series;
    QByteArray thumbnail;
    int objectCount = 0;
    int imageCount = -1;
    int volumeCount = -1;
};

} // namespace Dicom
} // namespace Tessal

#pragma once

#include "Imaging/2D/Series/SeriesImageIndex.h"

#include <QString>

namespace Tessal {
namespace Dicom {

// The key payload of one frame of a DICOM series: its object and frame.
class DicomSeriesImageIndexData : public SeriesImageIndex::IndexData
{
public:
    DicomSeriesImageIndexData(const QString &uid, int frame)
        : uid(uid)
        , frame(frame)
    {
    }

    unsigned int hash() const override;
    bool equals(const SeriesImageIndex::IndexData &other) const override;

    static SeriesImageIndex makeIndex(const QString &uid, int frame);

    const QString uid;
    const int frame;
};

// -1 and the empty text for a key without a DICOM payload.
int dicomImageFrame(const SeriesImageIndex &image);
QString dicomImageUid(const SeriesImageIndex &image);

} // namespace Dicom
} // namespace Tessal

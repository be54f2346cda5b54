/*
 * Gives the DICOM key payload (object UID plus frame) its hash and equality, builds series image
 * keys from those two values, and reads them back out of any key, falling back to -1 and empty
 * text when the key holds some other payload type.
 */
#include "Dicom/Model/Image/DicomSeriesImageIndexData.h"

#include <QHash>

#include <memory>

namespace Tessal {
namespace Dicom {

unsigned int DicomSeriesImageIndexData::hash() const
{
    // Frames of one object differ in hash by exactly their frame difference; equals() still
    // settles any collision between objects.
    return unsigned(qHash(uid, 0)) + unsigned(frame);
}

bool DicomSeriesImageIndexData::equals(const SeriesImageIndex::IndexData &other) const
{
    const auto *dicom = dynamic_cast<const DicomSeriesImageIndexData *>(&other);
    // A payload of any other type never compares equal, even when hashes match.
    return dicom && dicom->frame == frame && dicom->uid == uid;
}

SeriesImageIndex DicomSeriesImageIndexData::makeIndex(const QString &uid, int frame)
{
    return SeriesImageIndex(std::make_shared<DicomSeriesImageIndexData>(uid, frame));
}

int dicomImageFrame(const SeriesImageIndex &image)
{
    const auto *dicom = dynamic_cast<const DicomSeriesImageIndexData *>(image.data());
    return dicom ? dicom->frame : -1;
}

QString dicomImageUid(const SeriesImageIndex &image)
{
    const auto *dicom = dynamic_cast<const DicomSeriesImageIndexData *>(image.data());
    return dicom ? dicom->uid : QString();
}

} // namespace Dicom
} // namespace Tessal

/*
 * Turns what a render node reports as loaded into JSON: an object's uid, class and instance
 * number, and a volume's series, phase, key, metadata, unit matrix, slicing and windows. Optional
 * parts are left out rather than written empty.
 */
#include "Upload/UploadItem.h"

#include "Dicom/Model/DicomObject.h"
#include "Json/MetadataCodecs.h"
#include "Json/ValueCodecs.h"

#include <QJsonArray>

namespace Nimbra::Storage {

UploadObjectInfo UploadObjectInfo::of(const Tessal::Dicom::Object &object)
{
    return UploadObjectInfo{object.uid(), object.sopClassUid(), object.instanceNumberText()};
}

QJsonObject UploadObjectInfo::toJson() const
{
    QJsonObject object{{QStringLiteral("uid"), uid}};
    if (!sopClassUid.isEmpty())
        object.insert(QStringLiteral("class"), sopClassUid);
    // The number text is trimmed and written as an integer, so text that QString::toInt cannot
    // parse is written as 0.
    if (!number.isEmpty())
        object.insert(QStringLiteral("number"), number.trimmed().toInt());
    return object;
}

QJsonObject UploadVolumeInfo::toJson() const
{
    QJsonObject object{{QStringLiteral("series"), seriesUid}, {QStringLiteral("phase"), phase}, {QStringLiteral("uid"), uid}};
    QJsonObject volume;
    if (metaData.isValid())
        volume = volumeMetadataToJson(metaData);
    const double *m = unitMatrix.constData();
    // An all-zero matrix counts as unset, so the unit matrix is written only when at least one of
    // its 16 entries is non-zero.
    if (std::any_of(m, m + 16, [](double value) { return value != 0.0; }))
        volume.insert(QStringLiteral("unitMatrix"), matrix4x4ToJson(unitMatrix));
    if (!volume.isEmpty())
        object.insert(QStringLiteral("metaData"), volume);
    // Slicing is written only when the slice distance is positive, and its used slice range is
    // always removed.
    if (slicingInfo.sliceDistance > 0) {
        QJsonObject slicing = slicingInfoToJson(slicingInfo, true);
        slicing.remove(QStringLiteral("usedSliceRange"));
        object.insert(QStringLiteral("slicingInfo"), slicing);
    }
    if (!windows.isEmpty()) {
        QJsonArray list;
        for (const Tessal::Window &window : windows)
            list.append(windowToJson(window));
        object.insert(QStringLiteral("windows"), list);
    }
    return object;
}

void appendObjectOnce(QVector<UploadObjectInfo> &objects, const Tessal::Dicom::Object &object)
{
    // Only the last entry is compared. Consecutive frames of one object collapse to one entry, but
    // an object appears twice if another object came between its images.
    if (objects.isEmpty() || objects.last().uid != object.uid())
        objects.append(UploadObjectInfo::of(object));
}

} // namespace Nimbra::Storage

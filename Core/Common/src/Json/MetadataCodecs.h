#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/3D/SlicingInfo.h"
#include "Imaging/3D/VolumeMetaData.h"

#include <QJsonObject>

namespace Nimbra {

// Image, volume and slicing descriptions as the roles exchange them; the
// image form is also kept inside the storage database's image records.
QJsonObject imageMetadataToJson(const Tessal::ImageMetaData &metadata);
Tessal::ImageMetaData imageMetadataFromJson(const QJsonObject &object);

QJsonObject volumeMetadataToJson(const Tessal::VolumeMetaData &metadata);
Tessal::VolumeMetaData volumeMetadataFromJson(const QJsonObject &object);

// The render role writes the extended form, the storage role the basic one.
QJsonObject slicingInfoToJson(const Tessal::SlicingInfo &info, bool extended);
Tessal::SlicingInfo slicingInfoFromJson(const QJsonObject &object);

} // namespace Nimbra

#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Json/DicomImageUid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

namespace Nimbra::Render {

// The data context's create and close routes, series announcements and
// pixel uploads on the render route tree.
void registerDataContextRoutes();

struct ImageList
{
    QList<DicomImageUid> uids;
    QList<Tessal::ImageMetaData> metaDatas;
};

// The usable entries of an "images" array; the others are logged and skipped.
ImageList readImageList(const QJsonValue &value);

// {"loaded", "required", "loadedImageData"}, each only when not empty.
QJsonObject uploadReply(const QList<DicomImageUid> &loaded, const QList<DicomImageUid> &required,
                        const QJsonArray &loadedImageData);

} // namespace Nimbra::Render

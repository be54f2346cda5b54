#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Dicom/Model/Waveform/WaveformMetaData.h"
#include "Json/DicomImageUid.h"
#include "Json/DicomWaveformUid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>

namespace Nimbra {
class VolumeModel;
}

namespace Nimbra::Render {

// The data context's create and close routes, image and waveform
// announcements and uploads on the render route tree.
void registerDataContextRoutes();

// The usable entries of an announcement, index-aligned.
template <typename Uid, typename MetaData>
struct AnnouncedList
{
    QList<Uid> uids;
    QList<MetaData> metaDatas;
    // The storage role's stamp of owner and file; empty when not given.
    QStringList sources;
};
using ImageList = AnnouncedList<DicomImageUid, Tessal::ImageMetaData>;
using WaveformList = AnnouncedList<DicomWaveformUid, Tessal::WaveformMetaData>;

// The usable entries of an "images" or "waveforms" array; the others are
// logged and skipped.
ImageList readImageList(const QJsonValue &value);
WaveformList readWaveformList(const QJsonValue &value);

// {"loaded", "required", "loadedImageData"}, each only when not empty, and
// a finished volume's "metaData", "slicingInfo" and "unitMatrix".
QJsonObject uploadReply(const QList<DicomImageUid> &loaded, const QList<DicomImageUid> &required,
                        const QJsonArray &loadedImageData, const VolumeModel *volume = nullptr);
QJsonObject waveformUploadReply(const QList<DicomWaveformUid> &loaded, const QList<DicomWaveformUid> &required);

} // namespace Nimbra::Render

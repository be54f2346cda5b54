#pragma once

#include "Dicom/Model/Waveform/WaveformMetaData.h"
#include "Imaging/2D/Window.h"
#include "Imaging/3D/Matrix4x4d.h"
#include "Imaging/3D/SlicingInfo.h"
#include "Imaging/3D/VolumeMetaData.h"
#include "Json/DicomWaveformUid.h"
#include "Json/ImageDisplayMetaData.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

namespace Tessal::Dicom {
class Object;
}

namespace Nimbra::Storage {

// An object whose images or waveforms reached the render node.
struct UploadObjectInfo
{
    QString uid;
    QString sopClassUid;
    QString number;

    static UploadObjectInfo of(const Tessal::Dicom::Object &object);
    QJsonObject toJson() const;
};

// The volume a render node built from uploaded slices; empty (no uid)
// outside a completed volume.
struct UploadVolumeInfo
{
    QString seriesUid;
    int phase = 0;
    QString uid;
    Tessal::VolumeMetaData metaData;
    Tessal::SlicingInfo slicingInfo;
    Tessal::Matrix4x4d unitMatrix;
    QVector<Tessal::Window> windows;

    QJsonObject toJson() const;
};

// One batch of images the render node holds.
struct UploadItem
{
    QVector<ImageDisplayMetaData> images;
    QVector<UploadObjectInfo> objects;
    UploadVolumeInfo volume;
};

struct WaveformUploadRecord
{
    DicomWaveformUid uid;
    Tessal::WaveformMetaData group;
};

struct WaveformUploadItem
{
    QVector<WaveformUploadRecord> waveforms;
    QVector<UploadObjectInfo> objects;

    bool isEmpty() const { return waveforms.isEmpty() && objects.isEmpty(); }
};

// Appends the object unless it is the last one appended.
void appendObjectOnce(QVector<UploadObjectInfo> &objects, const Tessal::Dicom::Object &object);

} // namespace Nimbra::Storage

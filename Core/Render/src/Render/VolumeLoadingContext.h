#pragma once

#include "Imaging/3D/VolumeReconstructionContext.h"
#include "Json/DicomImageUid.h"
#include "Render/Implementation/VolumeModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace Nimbra {

// The state of one volume while its slices arrive: the announced slices, the
// next one to add and the reconstruction that takes them.
class VolumeLoadingContext
{
public:
    // Slice sources as for images (RenderDataContext::addImages).
    VolumeLoadingContext(const QString &volumeUid, const QList<DicomImageUid> &sliceUids,
                         const QList<Tessal::ImageMetaData> &sliceMetaDatas, const QStringList &sliceSources);

    QString volumeUid() const { return m_volumeUid; }
    Tessal::VolumeMetaData geometry() const { return m_reconstruction.geometry(); }
    bool isValid() const { return geometry().isValid(); }
    QString errorString() const { return m_reconstruction.errorString(); }
    // An invalid uid once every slice is in.
    DicomImageUid nextRequiredSlice() const;
    // The byte count the next slice's pixels take; 0 when none is left.
    qint64 nextSliceBytes() const;
    const QList<DicomImageUid> &sliceUids() const { return m_sliceUids; }
    // Why the grid may not be built, before anything is allocated for it: more
    // voxels than maxVoxels, or far more than the slices themselves carry.
    // Empty when it may.
    QString sizeRefusal(qint64 maxVoxels) const;

    // Builder and device memory of the reconstruction.
    bool createVolume(int device, QString *error);
    // Only the next required slice, with at least its byte count.
    bool addSlice(const DicomImageUid &sliceUid, const QByteArray &bytes, QList<DicomImageUid> &loaded);
    // The run of following slices whose pixels the image cache holds.
    bool addCachedSlices(QList<DicomImageUid> &loaded);
    // Null unless every slice was added.
    std::unique_ptr<Implementation::VolumeModel::Data> makeVolumeData() const;

private:
    bool addAt(int position, const void *pixels, qint64 byteCount);

    const QString m_volumeUid;
    const QList<DicomImageUid> m_sliceUids;
    int m_nextSlice = 0;
    const QList<Tessal::ImageMetaData> m_sliceMetaDatas;
    const QStringList m_sliceSources;
    Tessal::VolumeReconstructionContext m_reconstruction;
};

} // namespace Nimbra

#pragma once

#include "Imaging/2D/ImageMetaData.h"
#include "Imaging/3D/SlicingInfo.h"
#include "Imaging/3D/VolumeMetaData.h"
#include "VolumeEngine/ZqEngine.h"

#include <QPair>
#include <QSharedPointer>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVector>

#include <atomic>

namespace Tessal {

using VolumeSliceInfo = SlicingInfo;

// Turns the ordered slices of one series into an engine volume. Construction
// looks at the metadata only; the owner then creates the builder, allocates
// the volume on a device and feeds the slices' pixels in order.
class VolumeReconstructionContext
{
public:
    enum State : int {
        New = 0,
        BuilderCreated = 1,
        Loading = 2,
        Complete = 3,
        Failed = 4,
    };

    VolumeReconstructionContext();
    VolumeReconstructionContext(const QVector<ImageMetaData> &slices, const QVector<int> &sourceIndices,
                                int distanceMode);
    VolumeReconstructionContext(const VolumeReconstructionContext &) = delete;
    VolumeReconstructionContext &operator=(const VolumeReconstructionContext &) = delete;

    QSharedPointer<ZqVolumeBuilder> createBuilder();
    bool allocateVolume(int device);
    // Slices go in strictly in order: index must be the number of slices
    // already added, and byteCount must cover the slice's pixels.
    bool addSlice(int index, const void *pixels, qint64 byteCount);
    QSharedPointer<ZqVolume> volume() const;

    VolumeMetaData geometry() const { return m_geometry; }
    QString errorString() const { return m_errorString; }
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    int addedSliceCount() const { return m_addedSliceCount.load(); }
    int sliceCount() const { return m_slices.size(); }
    int sourceIndex(int i) const { return m_sourceIndices.value(i, -1); }
    VolumeSliceInfo sliceInfo() const;
    QSize sliceSize() const { return m_sliceSize; }

private:
    void construct(const QVector<ImageMetaData> &slices, const QVector<int> &sourceIndices);
    bool checkSlices();
    void fail(const QString &text);

    QVector<int> m_sourceIndices;
    QVector<ImageMetaData> m_slices;
    QVector<double> m_sliceDistances;
    StoredValueRange m_valueRange{1, 0};
    QSize m_sliceSize;
    // Where grid pixel (0, 0) of the common slice grid lies.
    Vector3d m_gridOrigin;
    QSharedPointer<ZqVolumeBuilder> m_builder;
    QPair<int, int> m_sourceIndexRange{1, 0};
    int m_sourceSliceCount = 0;
    double m_sliceSpacing = 0;
    double m_minSliceDistance = 0;
    double m_maxSliceDistance = 0;
    QSizeF m_pixelSize;
    int m_distanceMode = SlicingInfo::InterpolateNonUniformSlices;
    bool m_uniform = false;
    VolumeMetaData m_geometry;
    int m_state = New;
    std::atomic<int> m_addedSliceCount{0};
    QString m_errorString;
};

} // namespace Tessal

/*
 * Tracks one volume's slices as they arrive and feeds them, in announced order, into a
 * reconstruction that places slice i at position i. m_nextSlice is the single cursor: addSlice
 * takes only the uid it points at, addCachedSlices moves it over slices the image cache already
 * holds, and -1 means no further slice is wanted. createVolume must succeed before slices are
 * added, and makeVolumeData yields data only once the reconstruction reports Complete.
 */
#include "Render/VolumeLoadingContext.h"

#include "Render/Implementation/Image.h"

#include <algorithm>

namespace Nimbra {

namespace {

// A grid may hold this many times the voxels of its slices: room for thick
// slices and gaps between them, none for a stray slice far off the others.
constexpr qint64 gridPerSliceVoxels = 256;

// Identity positions from 0 to count-1; for example, count 3 gives {0, 1, 2}.
QVector<int> slicePositions(int count)
{
    QVector<int> positions(count);
    for (int i = 0; i < count; ++i)
        positions[i] = i;
    return positions;
}

} // namespace

VolumeLoadingContext::VolumeLoadingContext(const QString &volumeUid, const QList<DicomImageUid> &sliceUids,
                                           const QList<Tessal::ImageMetaData> &sliceMetaDatas,
                                           const QStringList &sliceSources)
    : m_volumeUid(volumeUid)
    , m_sliceUids(sliceUids)
    , m_sliceMetaDatas(sliceMetaDatas)
    , m_sliceSources(sliceSources)
    , m_reconstruction(QVector<Tessal::ImageMetaData>(sliceMetaDatas.begin(), sliceMetaDatas.end()),
                       slicePositions(sliceMetaDatas.size()), Tessal::SlicingInfo::InterpolateNonUniformSlices)
{
    // The render node keeps every slice (variable distances), so announced
    // index and reconstruction position agree.
    if (m_reconstruction.geometry().isValid() && m_reconstruction.sliceCount() != m_sliceUids.size())
        m_nextSlice = -1;
}

// Example: 100 slices of 512x512 carry 26,214,400 voxels, so the cap is the smaller of maxVoxels
// and 6,710,886,400. A 512x512x100 grid then passes unless maxVoxels is lower. Every product is
// taken in 64 bits.
QString VolumeLoadingContext::sizeRefusal(qint64 maxVoxels) const
{
    const Tessal::VolumeMetaData g = geometry();
    const qint64 voxels = qint64(g.xsize) * g.ysize * g.zsize;
    qint64 carried = 0;
    for (const Tessal::ImageMetaData &slice : m_sliceMetaDatas)
        carried += qint64(slice.width()) * slice.height();
    const qint64 limit = std::min(maxVoxels, carried * gridPerSliceVoxels);
    if (voxels <= limit)
        return QString();
    return QStringLiteral("volume too large for uid=%1: %2x%3x%4 voxels exceed the limit of %5")
        .arg(m_volumeUid)
        .arg(g.xsize)
        .arg(g.ysize)
        .arg(g.zsize)
        .arg(limit);
}

DicomImageUid VolumeLoadingContext::nextRequiredSlice() const
{
    // A cursor of -1 (a slice-count mismatch or the end of a cached run) and a cursor past the
    // last slice both mean nothing more is wanted.
    if (m_nextSlice < 0 || m_nextSlice >= m_sliceUids.size())
        return DicomImageUid();
    return m_sliceUids.at(m_nextSlice);
}

qint64 VolumeLoadingContext::nextSliceBytes() const
{
    if (m_nextSlice < 0 || m_nextSlice >= m_sliceMetaDatas.size())
        return 0;
    return m_sliceMetaDatas.at(m_nextSlice).byteCount();
}

bool VolumeLoadingContext::createVolume(int device, QString *error)
{
    // error is written only on failure and must then be non-null; allocation is tried only after a
    // builder exists.
    if (!m_reconstruction.createBuilder()) {
        *error = QStringLiteral("failed to create volume: %1").arg(m_reconstruction.errorString());
        return false;
    }
    if (!m_reconstruction.allocateVolume(device)) {
        *error = QStringLiteral("failed to allocate volume memory: %1").arg(m_reconstruction.errorString());
        return false;
    }
    return true;
}

bool VolumeLoadingContext::addAt(int position, const void *pixels, qint64 byteCount)
{
    return m_reconstruction.addSlice(position, pixels, byteCount);
}

bool VolumeLoadingContext::addSlice(const DicomImageUid &sliceUid, const QByteArray &bytes,
                                    QList<DicomImageUid> &loaded)
{
    // A refused uid or a failed add leaves the cursor where it was, so the same slice can be
    // offered again.
    if (!nextRequiredSlice().isValid() || !(nextRequiredSlice() == sliceUid))
        return false;
    if (!addAt(m_nextSlice, bytes.constData(), bytes.size()))
        return false;
    // After the last slice the cursor equals the slice count, which nextRequiredSlice reads as
    // done.
    ++m_nextSlice;
    loaded.append(sliceUid);
    return true;
}

bool VolumeLoadingContext::addCachedSlices(QList<DicomImageUid> &loaded)
{
    if (m_nextSlice < 0)
        return true;
    // Example: five slices, cursor at 2, and the cache holds slices 2 and 3. Both are added and
    // appended to loaded, the cursor stops at 4, and the call returns true.
    for (int i = m_nextSlice;; ++i) {
        if (i >= m_sliceUids.size()) {
            m_nextSlice = -1;
            return true;
        }
        m_nextSlice = i;
        Implementation::Render::Image image(m_sliceMetaDatas.at(i), m_sliceSources.value(i));
        // A cache miss is not an error: the cursor stays on this slice so that addSlice can take
        // it.
        if (!image.attachFromCache(m_sliceUids.at(i)))
            return true;
        const Tessal::PixData pixels = image.pixData();
        // Cached pixels that are empty or refused make the call fail, with the cursor left on that
        // slice.
        if (!pixels.hasData() || !addAt(i, pixels.constData(), pixels.byteCount()))
            return false;
        loaded.append(m_sliceUids.at(i));
    }
}

std::unique_ptr<Implementation::VolumeModel::Data> VolumeLoadingContext::makeVolumeData() const
{
    // The data gets the reconstruction's geometry, slicing info and volume.
    if (m_reconstruction.state() != Tessal::VolumeReconstructionContext::Complete)
        return nullptr;
    auto data = std::make_unique<Implementation::VolumeModel::Data>();
    data->metaData = m_reconstruction.geometry();
    data->slicingInfo = m_reconstruction.sliceInfo();
    data->volume = m_reconstruction.volume();
    return data;
}

} // namespace Nimbra

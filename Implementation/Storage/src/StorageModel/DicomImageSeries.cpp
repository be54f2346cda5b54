/*
 * Builds the storage image series over stored image objects, either over every frame of each
 * object through the base index or, when only some images are chosen, over just those frames. A
 * partial index is built here: the chosen frames are sorted by instance number, uid and frame and
 * numbered from 1, and the volume layout then uses the generic image-series rule. Series indexes
 * and addresses map back to DicomImageUids, and a layout's groups are turned into lists of them.
 */
#include "StorageModel/DicomImageSeries.h"

#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/Image/DicomSeriesImageIndexData.h"
#include "StorageModel/DicomImageObject.h"

#include <algorithm>
#include <tuple>

namespace Nimbra::Storage {

namespace {

using Entries = QVector<Tessal::Dicom::DicomImageSeries::ImageObjectEntry>;

// Null objects stay in the list, with instance number -1.
Entries entriesOf(const QVector<std::shared_ptr<DicomImageObject>> &objects)
{
    Entries entries;
    for (const std::shared_ptr<DicomImageObject> &object : objects)
        entries.append({object, object ? object->instanceNumber() : -1});
    return entries;
}

// The uid sits between the instance number and the frame, so objects that share an instance number
// still keep their frames together. Entries (5,"b",0), (5,"a",1) and (5,"a",0) sort as a/0, a/1,
// b/0.
struct SortEntry
{
    QString uid;
    int instanceNumber = -1;
    int frame = 0;

    bool operator<(const SortEntry &other) const
    {
        return std::tie(instanceNumber, uid, frame) < std::tie(other.instanceNumber, other.uid, other.frame);
    }
};

} // namespace

DicomImageSeries::DicomImageSeries(const Tessal::Dicom::Series &series)
{
    // Built here rather than by the base's series constructor, whose call of
    // imageObjects cannot reach this class's choice of objects.
    buildIndex(imageObjects(series));
    m_seriesTags = series.tags();
}

DicomImageSeries::DicomImageSeries(const QVector<std::shared_ptr<DicomImageObject>> &objects)
{
    buildIndex(entriesOf(objects));
}

// Partial only when fewer images are chosen than the objects have frames. Two 3-frame objects with
// 4 chosen images are partial; with 6 images the list is ignored and every frame is indexed.
DicomImageSeries::DicomImageSeries(const QVector<std::shared_ptr<DicomImageObject>> &objects,
                                   const QVector<DicomImageUid> &images)
{
    qint64 total = 0;
    for (const std::shared_ptr<DicomImageObject> &object : objects)
        total += object ? object->frameCount() : 0;
    m_partial = images.size() < total;
    if (m_partial)
        buildPartialIndex(objects, images);
    else
        buildIndex(entriesOf(objects));
}

DicomImageSeries::~DicomImageSeries() = default;

void DicomImageSeries::buildPartialIndex(const QVector<std::shared_ptr<DicomImageObject>> &objects,
                                         const QVector<DicomImageUid> &images)
{
    for (const std::shared_ptr<DicomImageObject> &object : objects) {
        if (!object)
            continue;
        m_objects.append(object);
        m_objectsByUid.insert(object->uid(), object);
    }
    QVector<SortEntry> entries;
    // Images whose uid names none of the given objects are dropped.
    for (const DicomImageUid &image : images) {
        const auto object = m_objectsByUid.constFind(image.uid());
        if (object != m_objectsByUid.constEnd())
            entries.append({image.uid(), object.value()->instanceNumber(), image.frame()});
    }
    std::sort(entries.begin(), entries.end());

    // Sorting puts each uid's frames next to each other, so a uid's frame list is started once.
    // Image numbers then run from 1 in sorted order.
    int running = 1;
    QString previous;
    for (int i = 0; i < entries.size(); ++i) {
        const SortEntry &entry = entries.at(i);
        const Tessal::SeriesImageIndex index =
            Tessal::Dicom::DicomSeriesImageIndexData::makeIndex(entry.uid, entry.frame);
        if (i == 0 || entry.uid != previous)
            m_framesByUid.insert(entry.uid, {});
        m_framesByUid[entry.uid].append(index);
        m_imageNumbers.insert(index, running++);
        previous = entry.uid;
    }
    computeSeriesMetaData();
    refreshLayouts();
}

Tessal::PixData DicomImageSeries::pixData(const Tessal::SeriesImageIndex &) const
{
    return Tessal::PixData();
}

Tessal::ImageSeriesLayout DicomImageSeries::buildVolumeLayout() const
{
    // A partial series lacks frames of its objects, so the per-object stack
    // rule cannot hold; the chosen images are ordered by themselves.
    if (m_partial)
        return Tessal::ImageSeries::buildVolumeLayout();
    return Tessal::Dicom::DicomImageSeries::buildVolumeLayout();
}

// Only image objects that are ready are taken: non-image objects and objects with no frames are
// left out.
Entries DicomImageSeries::imageObjects(const Tessal::Dicom::Series &series) const
{
    Entries entries;
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : series.objectList()) {
        auto image = std::dynamic_pointer_cast<Tessal::Dicom::ImageObject>(object);
        if (image && image->isReady())
            entries.append({image, image->instanceNumber()});
    }
    return entries;
}

// An unresolved index gives an empty uid, and a negative frame becomes 0.
DicomImageUid DicomImageSeries::imageUid(const Tessal::SeriesImageIndex &image) const
{
    const Tessal::Dicom::ImageReference reference = imageReference(image);
    if (reference.sopInstanceUid.isEmpty())
        return DicomImageUid();
    return DicomImageUid(reference.sopInstanceUid, std::max(0, int(reference.frame)));
}

DicomImageUid DicomImageSeries::imageUid(const Tessal::ImageSeriesAddress &address) const
{
    return imageUid(imageAt(address));
}

// A kind with no layout gives no groups, and empty groups are skipped. Images that cannot be
// resolved still add empty uids to their group.
DicomImageSeries::UploadGroups DicomImageSeries::uploadGroups(int kind) const
{
    UploadGroups result;
    if (!hasLayout(kind))
        return result;
    for (const QVector<Tessal::SeriesImageIndex> &group : layout(kind).groups) {
        QVector<DicomImageUid> uids;
        for (const Tessal::SeriesImageIndex &image : group)
            uids.append(imageUid(image));
        if (!uids.isEmpty())
            result.append(uids);
    }
    return result;
}

} // namespace Nimbra::Storage

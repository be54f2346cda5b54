/*
 * Builds an image index over the image objects of one series, where each frame of each object is
 * one image key. buildIndex records the objects, per-frame keys, image numbers and optional
 * temporal positions, and forwards each object's pixel-range signal with its UID; the per-image
 * getters then find the owning object by the key's UID and ask it about that frame. Three layouts
 * order the keys: series order, instance-number order, and a volume layout that interleaves
 * spatial stacks of multi-frame objects. loadPixelData loads the frames a layout uses, object by
 * object, one load at a time.
 */
#include "Dicom/Model/Image/DicomImageSeries.h"

#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/Image/DicomSeriesImageIndexData.h"
#include "Dicom/Tags/TypedValues.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey temporalPositionIdentifierKey(0x0020, 0x0100);
const TagKey temporalPositionIndexKey(0x0020, 0x9128);

// Tolerance for comparing pixel spacing and orientation between frames of one stack.
constexpr double geometryTolerance = 1e-4;
// Slice positions closer than this count as the same position.
constexpr double slicePositionTolerance = 0.001;

bool readInt(const FrameTagView &view, const TagKey &key, int &out)
{
    const TagLookupResult result = view.find(key);
    // False when the tag is missing or its value does not convert to int; out is then not to be
    // relied on.
    return result.found && tryToInt(result.value, out);
}

// 0 for one slice position, -1 when the second image lies higher, +1 lower.
int stepDirection(const ImageMetaData &from, const ImageMetaData &to)
{
    const double a = from.slicePosition();
    const double b = to.slicePosition();
    // For example, positions 10.0 and 12.0 give -1, while 10.0 and 10.0005 give 0.
    if (std::abs(a - b) < slicePositionTolerance)
        return 0;
    return b > a ? -1 : 1;
}

void sortByInstanceNumber(QVector<std::shared_ptr<ImageObject>> &objects)
{
    std::stable_sort(objects.begin(), objects.end(),
                     [](const std::shared_ptr<ImageObject> &a, const std::shared_ptr<ImageObject> &b) {
                         return a->instanceNumber() < b->instanceNumber();
                     });
}

} // namespace

DicomImageSeries::DicomImageSeries() = default;

DicomImageSeries::DicomImageSeries(const Series &series)
{
    // The index is built from the series as it stands now; objects added to the series later are
    // not seen.
    buildIndex(imageObjects(series));
    m_seriesTags = series.tags();
}

DicomImageSeries::~DicomImageSeries() = default;

QVector<DicomImageSeries::ImageObjectEntry> DicomImageSeries::imageObjects(const Series &series) const
{
    QVector<ImageObjectEntry> entries;
    for (const std::shared_ptr<Object> &object : series.objectList()) {
        auto image = std::dynamic_pointer_cast<ImageObject>(object);
        // Objects that are not images, or whose tags are not loaded, are left out.
        if (image && image->hasTags())
            entries.append(ImageObjectEntry{image, image->instanceNumber()});
    }
    return entries;
}

void DicomImageSeries::buildIndex(const QVector<ImageObjectEntry> &input)
{
    QVector<ImageObjectEntry> entries;
    bool everyNumbered = true;
    bool everyEnhanced = true;
    for (const ImageObjectEntry &entry : input) {
        // Null entries are dropped before anything is counted.
        if (!entry.object)
            continue;
        entries.append(entry);
        const QString uid = entry.object->uid();
        // A single negative instance number turns off numbering by instance number for the whole
        // series.
        everyNumbered = everyNumbered && entry.instanceNumber >= 0;
        everyEnhanced = everyEnhanced && entry.object->isEnhanced();
        m_objects.append(entry.object);
        m_objectsByUid.insert(uid, entry.object);
        // With a direct connection, the forwarded signal is emitted in the thread that computed
        // the range.
        connect(entry.object.get(), &ImageObject::pixelValueRangeComputed, this,
                [this, uid](int frame) { emit imagePixelValueRangeComputed(uid, frame); }, Qt::DirectConnection);
    }

    // For example, three single-frame images numbered 5, 6 and 7 keep those numbers; one enhanced
    // object with four frames, or any series with an unnumbered image, is numbered 1 to 4 and
    // onward by the running counter.
    const bool byInstanceNumber = everyNumbered && entries.size() > 1 && !everyEnhanced;
    // Only the running-number case sorts by instance number, so running numbers follow instance
    // order; ties keep their input order.
    if (!byInstanceNumber) {
        std::stable_sort(entries.begin(), entries.end(), [](const ImageObjectEntry &a, const ImageObjectEntry &b) {
            return a.instanceNumber < b.instanceNumber;
        });
    }

    QHash<SeriesImageIndex, int> identifiers;
    QHash<SeriesImageIndex, int> indexes;
    // Numbering starts at 1 and runs across all frames of all objects.
    int running = 1;
    for (const ImageObjectEntry &entry : entries) {
        const QString uid = entry.object->uid();
        const int count = entry.object->frameCount();
        QVector<SeriesImageIndex> frames;
        frames.reserve(count);
        for (int i = 0; i < count; ++i) {
            const SeriesImageIndex key = DicomSeriesImageIndexData::makeIndex(uid, i);
            frames.append(key);
            // In the instance-number case, every frame of an object gets the object's number.
            m_imageNumbers.insert(key, byInstanceNumber ? entry.instanceNumber : running++);
            const FrameTagView view = entry.object->frame(i);
            int value = 0;
            if (readInt(view, temporalPositionIdentifierKey, value))
                identifiers.insert(key, value);
            if (readInt(view, temporalPositionIndexKey, value))
                indexes.insert(key, value);
        }
        m_framesByUid.insert(uid, frames);
    }

    // Temporal positions are used only when every frame has one: indexes first, identifiers next,
    // otherwise none. For example, if 9 of 10 frames carry an index, the indexes are dropped and
    // identifiers are tried.
    if (indexes.size() == m_imageNumbers.size())
        m_temporalPositions = indexes;
    else if (identifiers.size() == m_imageNumbers.size())
        m_temporalPositions = identifiers;

    // Metadata and layouts are computed only after all maps are filled, because the layout
    // builders read m_framesByUid.
    computeSeriesMetaData();
    refreshLayouts();
}

std::shared_ptr<ImageObject> DicomImageSeries::objectOf(const SeriesImageIndex &image) const
{
    // The key carries its object's UID; an unknown key gives null.
    return m_objectsByUid.value(dicomImageUid(image));
}

ImageMetaData DicomImageSeries::metaData(const SeriesImageIndex &image) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    // Without an object, a default metadata value is returned instead of failing.
    return object ? object->frameMetaData(dicomImageFrame(image)) : ImageMetaData(QSize(), 0, 1.0f, 0.0f);
}

StoredValueRange DicomImageSeries::pixelValueRange(const SeriesImageIndex &image) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    if (!object)
        return StoredValueRange(1, 0);
    const PixelValueRange range = object->pixelValueRange(dicomImageFrame(image));
    return StoredValueRange(range.smallest, range.largest);
}

TagsHierarchy DicomImageSeries::seriesTags() const
{
    return m_seriesTags;
}

FrameTagView DicomImageSeries::frameTags(const SeriesImageIndex &image) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    return object ? object->frame(dicomImageFrame(image)) : FrameTagView();
}

QVector<Window> DicomImageSeries::windows(const SeriesImageIndex &image) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    return object ? object->frameWindows(dicomImageFrame(image)) : QVector<Window>();
}

ImageReference DicomImageSeries::imageReference(const SeriesImageIndex &image) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    return object ? object->imageReference(dicomImageFrame(image)) : ImageReference();
}

QVector<int> DicomImageSeries::overlayIds(const SeriesImageIndex &image) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    return object ? object->overlaysOfFrame(dicomImageFrame(image)) : QVector<int>();
}

OverlayRect DicomImageSeries::overlayPlacement(const SeriesImageIndex &image, int overlayId) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    return object ? object->overlayRect(dicomImageFrame(image), overlayId) : OverlayRect();
}

QBitmap DicomImageSeries::overlayBitmap(const SeriesImageIndex &image, int overlayId) const
{
    const std::shared_ptr<ImageObject> object = objectOf(image);
    return object ? object->overlayBitmap(dicomImageFrame(image), overlayId) : QBitmap();
}

SeriesImageIndex DicomImageSeries::image(const QString &uid, int frame) const
{
    const std::shared_ptr<ImageObject> object = m_objectsByUid.value(uid);
    // The frame is checked against the object's frame count; a negative or too large frame gives
    // an empty key.
    if (!object || frame < 0 || frame >= object->frameCount())
        return SeriesImageIndex();
    // value() gives an empty key if the stored list is shorter than the frame count.
    return m_framesByUid.value(uid).value(frame);
}

ImageReference DicomImageSeries::imageReference(const ImageSeriesAddress &address) const
{
    return imageReference(imageAt(address));
}

OverlayRect DicomImageSeries::overlayPlacement(const ImageSeriesAddress &address, int overlayId) const
{
    return overlayPlacement(imageAt(address), overlayId);
}

QBitmap DicomImageSeries::overlayBitmap(const ImageSeriesAddress &address, int overlayId) const
{
    return overlayBitmap(imageAt(address), overlayId);
}

SeriesImageIndex DicomImageSeries::image(const ImageReference &reference) const
{
    // A negative frame number is read as frame 0; for example, -1 looks up frame 0.
    return image(reference.sopInstanceUid, std::max(0, int(reference.frame)));
}

QVector<ImageReference> DicomImageSeries::imageReferences(int kind) const
{
    QVector<ImageReference> references;
    for (const SeriesImageIndex &key : images(kind))
        references.append(imageReference(key));
    return references;
}

int DicomImageSeries::imageNumber(const SeriesImageIndex &image) const
{
    return m_imageNumbers.value(image, 0);
}

double DicomImageSeries::temporalPosition(const SeriesImageIndex &image) const
{
    // Without temporal positions the image number is returned; an unknown image gives 0 either
    // way.
    if (!m_temporalPositions.isEmpty())
        return m_temporalPositions.value(image, 0);
    return m_imageNumbers.value(image, 0);
}

QVector<SeriesImageIndex> DicomImageSeries::images() const
{
    QVector<SeriesImageIndex> result;
    // Frames of one object stay together and in frame order.
    for (auto it = m_framesByUid.cbegin(); it != m_framesByUid.cend(); ++it)
        result += it.value();
    return result;
}

QVector<std::shared_ptr<ImageObject>> DicomImageSeries::objectsByInstanceNumber() const
{
    QVector<std::shared_ptr<ImageObject>> sorted = m_objects;
    sortByInstanceNumber(sorted);
    return sorted;
}

ImageSeriesLayout DicomImageSeries::seriesOrderLayout(const QVector<std::shared_ptr<ImageObject>> &objects) const
{
    ImageSeriesLayout layout;
    // With several objects, every frame of an object gets the object's ordinal, so all frames of
    // the second object are number 2; with one object, each frame gets its own number.
    const bool several = objects.size() > 1;
    for (int o = 0; o < objects.size(); ++o) {
        const QVector<SeriesImageIndex> frames = m_framesByUid.value(objects.at(o)->uid());
        layout.groups.append(frames);
        for (int f = 0; f < frames.size(); ++f)
            layout.positions.insert(frames.at(f), ImageSeriesLayout::Position{o, f, several ? o + 1 : f + 1});
    }
    layout.indexCount = 1;
    return layout;
}

ImageSeriesLayout DicomImageSeries::buildSeriesOrderLayout() const
{
    return seriesOrderLayout(m_objects);
}

ImageSeriesLayout DicomImageSeries::buildInstanceOrderLayout() const
{
    const QVector<std::shared_ptr<ImageObject>> sorted = objectsByInstanceNumber();
    // Only a single enhanced object is split into one group per frame; anything else gets the
    // series-order layout in instance order.
    if (sorted.size() != 1 || !sorted.first()->isEnhanced())
        return seriesOrderLayout(sorted);
    ImageSeriesLayout layout;
    const QVector<SeriesImageIndex> frames = m_framesByUid.value(sorted.first()->uid());
    for (int i = 0; i < frames.size(); ++i) {
        layout.groups.append({frames.at(i)});
        layout.positions.insert(frames.at(i), ImageSeriesLayout::Position{i, 0, i + 1});
    }
    return layout;
}

ImageSeriesLayout DicomImageSeries::buildVolumeLayout() const
{
    enum Mode { Undecided, Spatial, Temporal };
    Mode mode = Undecided;
    std::shared_ptr<ImageObject> reference;
    int commonCount = 0;
    QVector<std::shared_ptr<ImageObject>> stacks;

    for (const std::shared_ptr<ImageObject> &object : objectsByInstanceNumber()) {
        const int count = object->frameCount();
        // Only objects with two or more frames, every one of them indexed, can form a stack.
        if (count < 2 || m_framesByUid.value(object->uid()).size() != count)
            continue;
        // Once the first stack is chosen, objects with a different frame count are skipped.
        if (reference && count != commonCount)
            continue;
        const ImageMetaData first = object->frameMetaData(0);
        if (!first.hasGeometry())
            continue;
        const QSizeF spacing = first.pixelSpacing();
        // The limit on the squared in-plane offset scales with pixel area; for example, spacing
        // 0.5 by 0.5 gives 2.5e-7.
        const double originTolerance = spacing.width() * 1e-6 * spacing.height();
        // The first two frames set the direction that every later step must keep.
        const int direction = stepDirection(first, object->frameMetaData(1));
        bool conforming = true;
        ImageMetaData previous = first;
        for (int i = 1; i < count && conforming; ++i) {
            const ImageMetaData current = object->frameMetaData(i);
            // Each frame's origin must map to within the tolerance of pixel (0, 0) of the first
            // frame.
            const QPointF offset = first.patientToPixel(current.origin());
            conforming = current.hasGeometry() && current.size() == first.size()
                && current.samePixelSpacing(first, geometryTolerance)
                && current.sameOrientation(first, geometryTolerance)
                && offset.x() * offset.x() + offset.y() * offset.y() < originTolerance
                && stepDirection(previous, current) == direction;
            previous = current;
        }
        if (!conforming)
            continue;
        // A stack whose frames all share one slice position counts as temporal.
        const Mode objectMode = direction != 0 ? Spatial : Temporal;
        // The first conforming object fixes the mode, the reference and the frame count; later
        // objects of the other mode are skipped.
        if (mode == Undecided) {
            mode = objectMode;
            reference = object;
            commonCount = count;
        } else if (objectMode != mode) {
            continue;
        }
        stacks.append(object);
    }

    // A temporal series, or one with no conforming stack, falls back to the base-class layout.
    if (mode != Spatial)
        return ImageSeries::buildVolumeLayout();

    // The reference alone decides the order: highest slice position first.
    const bool downwards = reference->frameMetaData(0).slicePosition() > reference->frameMetaData(1).slicePosition();
    const int phases = stacks.size();
    ImageSeriesLayout layout;
    layout.groups.resize(commonCount);
    for (int k = 0; k < commonCount; ++k) {
        const int frame = downwards ? k : commonCount - 1 - k;
        for (int o = 0; o < phases; ++o) {
            const SeriesImageIndex key = m_framesByUid.value(stacks.at(o)->uid()).at(frame);
            layout.groups[k].append(key);
            // For example, with 3 stacks of 20 frames, group 0 is numbered 1, 2, 3 and group 1 is
            // numbered 4, 5, 6.
            layout.positions.insert(key, ImageSeriesLayout::Position{k, o, k * phases + o + 1});
        }
    }
    layout.indexCount = phases;
    return layout;
}

bool DicomImageSeries::loadPixelData(int kind, MethodController *controller)
{
    // A kind with no layout loads nothing and gives false.
    if (!hasLayout(kind))
        return false;
    // Loads of any kind run one at a time.
    std::lock_guard<std::mutex> locker(m_loadMutex);

    QHash<QString, QVector<int>> framesByUid;
    for (const QVector<SeriesImageIndex> &group : layout(kind).groups) {
        for (const SeriesImageIndex &key : group)
            framesByUid[dicomImageUid(key)].append(dicomImageFrame(key));
    }

    // Shared with the handlers, which a late signal may still reach.
    const auto loaded = std::make_shared<std::atomic<int>>(0);
    for (auto it = framesByUid.begin(); it != framesByUid.end(); ++it) {
        const std::shared_ptr<ImageObject> object = m_objectsByUid.value(it.key());
        // An object missing from the index ends the load with false; later objects are not loaded.
        if (!object)
            return false;
        connect(object.get(), &ImageObject::frameLoaded, this,
                [this, loaded](int) { emit loadedImageCountChanged(++*loaded); }, Qt::DirectConnection);
        QVector<int> &frames = it.value();
        // Frames are loaded in ascending order.
        std::sort(frames.begin(), frames.end());
        const bool ok = object->loadFrames(frames.constData(), frames.size(), controller);
        // Also ends the forwarding of the object's range signal.
        disconnect(object.get(), nullptr, this, nullptr);
        // A failed object stops the load, and objects not yet reached are not tried.
        if (!ok)
            return false;
    }
    return true;
}

} // namespace Dicom
} // namespace Tessal

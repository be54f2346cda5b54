/*
 * Keeps the storage side of a series: object counts, per-SOP-class and per-kind tallies, four
 * state counters, a thumbnail, a volume count and entries announced before their objects are
 * attached. announceObjects records pending entries, and objectAttached later folds each one into
 * its real object, moving its state, frames and kind. watchTagsLoaded finishes counting frames or
 * kinds once tags arrive. objectMerging must come before objectMerged because the two share
 * m_replacedState. complete computes the volume count and thumbnail outside the mutex, then
 * publishes them and wakes waitForObject.
 */
#include "StorageModel/DicomSeries.h"

#include "Dicom/Image/DicomImageReader.h"
#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Model/ModelLock.h"
#include "Dicom/ObjectContainer.h"
#include "StorageModel/DicomImageObject.h"
#include "StorageModel/DicomImageSeries.h"
#include "StorageModel/DicomObjectExtension.h"
#include "StorageModel/DicomObjectFactory.h"
#include "StorageModel/DicomStructuredReportObject.h"
#include "Threading/MethodController.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>

namespace Nimbra::Storage {

namespace {

// Edge in pixels of the square JPEG thumbnail that thumbnailFromPixels renders.
constexpr int thumbnailSize = 150;

using Tessal::Dicom::lockIfAny;

// The four state bits with the counter each one drives.
template <typename Fn>
void forEachCounter(SeriesLoadingState &state, Fn &&fn)
{
    fn(quint32(ObjectState::Stored), state.storedCount);
    fn(quint32(ObjectState::Imported), state.importedCount);
    fn(quint32(ObjectState::Remote), state.remoteCount);
    fn(quint32(ObjectState::Received), state.receivedCount);
}

void raise(QHash<int, int> &counts, int key)
{
    counts[key] += 1;
}

} // namespace

DicomSeries::DicomSeries(const QString &seriesUid, int databaseId)
    : Tessal::Dicom::Series(seriesUid)
    , m_databaseId(databaseId)
{
}

DicomSeries::~DicomSeries() = default;

std::shared_ptr<DicomSeries> DicomSeries::create(const QString &seriesUid, int databaseId)
{
    return std::make_shared<DicomSeries>(seriesUid, databaseId);
}

std::shared_ptr<DicomSeries> DicomSeries::create(const SeriesRecord &record, const SeriesLoadingState &loadingState)
{
    // A series built from a table record has database id -1 and no tags. An imageCount below zero
    // is stored as 0, and the other counts are taken as they are.
    auto series = create(record.seriesUid, -1);
    series->updateSeriesInfo(record.info, Tessal::Dicom::ObjectTags());
    auto locker = lockIfAny(series->mutex());
    series->m_tableObjectCount = record.objectCount;
    series->m_tableImageCount = std::max(record.imageCount, 0);
    series->m_volumeCount = record.volumeCount;
    series->m_thumbnail = record.thumbnail;
    series->m_loadingState = loadingState;
    return series;
}

QByteArray DicomSeries::thumbnail() const
{
    auto locker = lockIfAny(mutex());
    return m_thumbnail;
}

int DicomSeries::volumeCount() const
{
    auto locker = lockIfAny(mutex());
    return m_volumeCount;
}

bool DicomSeries::isComplete() const
{
    auto locker = lockIfAny(mutex());
    return m_complete;
}

bool DicomSeries::isAborted() const
{
    auto locker = lockIfAny(mutex());
    return m_aborted;
}

SeriesLoadingState DicomSeries::loadingState() const
{
    auto locker = lockIfAny(mutex());
    return m_loadingState;
}

QHash<QString, int> DicomSeries::sopClassCounts() const
{
    auto locker = lockIfAny(mutex());
    return m_sopClassCounts;
}

QHash<int, int> DicomSeries::objectTypeCounts() const
{
    auto locker = lockIfAny(mutex());
    return m_objectTypeCounts;
}

int DicomSeries::counts(int *objectCount) const
{
    // Table counts and live counts are combined by max, so a series whose objects are not all
    // attached still reports the table's numbers; e.g. a table count of 120 images with 30 frames
    // counted gives 120.
    auto locker = lockIfAny(mutex());
    if (objectCount)
        *objectCount = std::max(m_tableObjectCount, objectCountLocked());
    return std::max(m_tableImageCount, m_frameCount);
}

SeriesRecord DicomSeries::seriesCounts(SeriesLoadingState *loadingState) const
{
    SeriesRecord record;
    record.seriesUid = uid();
    record.info = seriesInfo();
    record.frameOfReferenceUid = frameOfReferenceUid();
    auto locker = lockIfAny(mutex());
    record.thumbnail = m_thumbnail;
    record.objectCount = std::max(m_tableObjectCount, objectCountLocked());
    record.imageCount = std::max(m_tableImageCount, m_frameCount);
    record.volumeCount = m_volumeCount;
    if (loadingState)
        *loadingState = m_loadingState;
    return record;
}

SeriesRecord DicomSeries::seriesRecord() const
{
    SeriesLoadingState loadingState;
    // seriesCounts locks and unlocks on its own, so the count hashes are read under a second lock.
    // Their order in the lists follows QHash iteration, which is unspecified.
    SeriesRecord record = seriesCounts(&loadingState);
    record.loadingState = loadingState;
    auto locker = lockIfAny(mutex());
    for (auto it = m_sopClassCounts.cbegin(); it != m_sopClassCounts.cend(); ++it)
        record.sopClassCounts.append({it.key(), it.value()});
    for (auto it = m_objectTypeCounts.cbegin(); it != m_objectTypeCounts.cend(); ++it)
        record.objectTypeCounts.append({ObjectType(it.key()), it.value()});
    return record;
}

ObjectRecord DicomSeries::objectRecordLocked(const QString &sopInstanceUid, ObjectState *state) const
{
    // An attached object wins over a pending entry with the same uid. An image reports its frames
    // only once it is ready, otherwise -1.
    if (const std::shared_ptr<Tessal::Dicom::Object> object = objectLocked(sopInstanceUid)) {
        ObjectRecord record{object->uid(), object->sopClassUid(), -1};
        if (const auto *image = qobject_cast<const Tessal::Dicom::ImageObject *>(object.get()))
            record.frameCount = image->isReady() ? image->frameCount() : -1;
        if (state)
            *state = objectState(*object);
        return record;
    }
    // An unknown uid gives an empty record and leaves *state untouched, so callers must start from
    // their own default state.
    const auto pending = m_pendingObjects.constFind(sopInstanceUid);
    if (pending == m_pendingObjects.constEnd())
        return ObjectRecord();
    if (state)
        *state = pending->state;
    return pending->record;
}

ObjectRecord DicomSeries::objectRecord(const QString &sopInstanceUid, ObjectState *state) const
{
    auto locker = lockIfAny(mutex());
    return objectRecordLocked(sopInstanceUid, state);
}

QVector<ObjectRecord> DicomSeries::objectRecords() const
{
    auto locker = lockIfAny(mutex());
    QVector<ObjectRecord> records;
    for (const QString &uid : m_objectUids)
        records.append(objectRecordLocked(uid, nullptr));
    return records;
}

QStringList DicomSeries::remoteOnlyObjectUids() const
{
    auto locker = lockIfAny(mutex());
    QStringList uids;
    for (const QString &uid : m_objectUids) {
        ObjectState state;
        objectRecordLocked(uid, &state);
        if (state.isRemoteOnly())
            uids.append(uid);
    }
    return uids;
}

bool DicomSeries::needsRetrievalLocked() const
{
    // Any attached or announced object that is remote only forces retrieval.
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objectListLocked()) {
        if (objectState(*object).isRemoteOnly())
            return true;
    }
    for (const AnnouncedObject &pending : m_pendingObjects) {
        if (pending.state.isRemoteOnly())
            return true;
    }
    // Otherwise retrieval is needed while fewer objects are attached than expected, unless the
    // expected count equals the remote count; e.g. expected 10, remote 4 and 6 attached gives
    // true.
    return m_loadingState.expectedCount != m_loadingState.remoteCount
        && objectCountLocked() < m_loadingState.expectedCount;
}

bool DicomSeries::needsRetrieval() const
{
    auto locker = lockIfAny(mutex());
    return needsRetrievalLocked();
}

bool DicomSeries::hasUnstoredObjects() const
{
    auto locker = lockIfAny(mutex());
    if (needsRetrievalLocked())
        return true;
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objectListLocked()) {
        if (!objectState(*object).isStored())
            return true;
    }
    return std::any_of(m_pendingObjects.cbegin(), m_pendingObjects.cend(),
                       [](const AnnouncedObject &pending) { return !pending.state.isStored(); });
}

QVector<std::shared_ptr<DicomImageObject>> DicomSeries::imageObjects(
    const QVector<Tessal::Dicom::ImageReference> &references) const
{
    auto locker = lockIfAny(mutex());
    QVector<std::shared_ptr<DicomImageObject>> images;
    for (const Tessal::Dicom::ImageReference &reference : references) {
        // References that are not attached, or are not storage images, are skipped; a repeated
        // reference adds the image again.
        if (auto image = std::dynamic_pointer_cast<DicomImageObject>(objectLocked(reference.sopInstanceUid)))
            images.append(image);
    }
    return images;
}

QVector<std::shared_ptr<Tessal::Dicom::Object>> DicomSeries::newObjects(
    const QVector<std::shared_ptr<Tessal::Dicom::Object>> &objects) const
{
    auto locker = lockIfAny(mutex());
    QVector<std::shared_ptr<Tessal::Dicom::Object>> result;
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objects) {
        // Only objectLocked is asked, so a uid that is merely announced still counts as new; null
        // entries are dropped.
        if (object && !objectLocked(object->uid()))
            result.append(object);
    }
    return result;
}

void DicomSeries::updateCountersLocked(quint32 oldFlags, const ObjectState &state)
{
    // Only bits inside the change mask that differ between the old and new flags move a counter: a
    // set bit adds 1 and a cleared bit subtracts 1; e.g. old flags with Stored set and new flags
    // without it give storedCount - 1.
    forEachCounter(m_loadingState, [&](quint32 bit, int &counter) {
        if ((state.mask & bit) && ((oldFlags ^ state.flags) & bit))
            counter += (state.flags & bit) ? 1 : -1;
    });
}

void DicomSeries::countNewEntryLocked(quint32 flags)
{
    forEachCounter(m_loadingState, [&](quint32 bit, int &counter) {
        if (flags & bit)
            ++counter;
    });
}

void DicomSeries::moveObjectType(ObjectType from, ObjectType to)
{
    const auto it = m_objectTypeCounts.find(int(from));
    // A kind missing from the hash is not decremented, yet the target kind is always raised. A
    // count that reaches 0 is removed, so the hash holds only present kinds.
    if (it != m_objectTypeCounts.end() && --it.value() <= 0)
        m_objectTypeCounts.erase(it);
    raise(m_objectTypeCounts, int(to));
}

void DicomSeries::announceObjects(const QVector<AnnouncedObject> &entries)
{
    auto locker = lockIfAny(mutex());
    for (const AnnouncedObject &entry : entries) {
        const QString &uid = entry.record.sopInstanceUid;
        // Already attached: the change is applied to the object's own state and only the counters
        // move; frames and tallies stay as they are.
        if (const std::shared_ptr<Tessal::Dicom::Object> object = objectLocked(uid)) {
            const quint32 oldFlags = objectState(*object).flags;
            setObjectState(*object, entry.state);
            updateCountersLocked(oldFlags, objectState(*object));
            continue;
        }
        const auto pending = m_pendingObjects.find(uid);
        // Announced twice: the state merges, and the frame total changes by the difference only
        // when both counts are positive; e.g. 10 then 12 adds 2.
        if (pending != m_pendingObjects.end()) {
            const quint32 oldFlags = pending->state.flags;
            pending->state.apply(entry.state);
            updateCountersLocked(oldFlags, pending->state);
            if (pending->record.frameCount > 0 && entry.record.frameCount > 0) {
                m_frameCount += entry.record.frameCount - pending->record.frameCount;
                pending->record.frameCount = entry.record.frameCount;
            }
            continue;
        }
        // New uid: its state bits, a positive frame count, its SOP class and the kind derived from
        // that class are counted now. objectAttached later settles the kind and frames against the
        // real object.
        countNewEntryLocked(entry.state.flags);
        if (entry.record.frameCount > 0)
            m_frameCount += entry.record.frameCount;
        m_pendingObjects.insert(uid, entry);
        m_objectUids.append(uid);
        m_sopClassCounts[entry.record.sopClassUid] += 1;
        raise(m_objectTypeCounts, int(objectTypeForSopClass(entry.record.sopClassUid)));
    }
}

void DicomSeries::updateFromRecord(const SeriesRecord &record, const SeriesLoadingState &loadingState)
{
    auto locker = lockIfAny(mutex());
    if (checkSeriesInfo(record.info, Tessal::Dicom::ObjectTags()))
        setSeriesInfo(record.info);
    // Counts only grow, so a record with smaller numbers never lowers what is already known.
    // Loading-state fields other than storedTotal and expectedCount are ignored.
    m_tableObjectCount = std::max(m_tableObjectCount, record.objectCount);
    m_tableImageCount = std::max(m_tableImageCount, record.imageCount);
    m_volumeCount = std::max(m_volumeCount, record.volumeCount);
    m_loadingState.storedTotal = std::max(m_loadingState.storedTotal, loadingState.storedTotal);
    m_loadingState.expectedCount = std::max(m_loadingState.expectedCount, loadingState.expectedCount);
}

void DicomSeries::setStored(bool stored)
{
    auto locker = lockIfAny(mutex());
    // The change masks only the Stored bit, so other bits are kept; pending entries are not
    // touched.
    const ObjectState change(stored ? quint32(ObjectState::Stored) : 0u, ObjectState::Stored);
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : objectListLocked()) {
        const quint32 oldFlags = objectState(*object).flags;
        setObjectState(*object, change);
        updateCountersLocked(oldFlags, objectState(*object));
    }
    // Setting keeps storedTotal at least storedCount; clearing resets it to 0.
    m_loadingState.storedTotal = stored ? std::max(m_loadingState.storedTotal, m_loadingState.storedCount) : 0;
}

void DicomSeries::objectAttached(const std::shared_ptr<Tessal::Dicom::Object> &object)
{
    // Changes the shared counts without taking the mutex, like the Locked helpers it calls.
    const ObjectType kind = objectType(*object);
    const auto pending = m_pendingObjects.find(object->uid());
    // An object that was never announced is counted as new, with its uid, SOP class, kind and
    // state bits.
    if (pending == m_pendingObjects.end()) {
        m_objectUids.append(object->uid());
        m_sopClassCounts[object->sopClassUid()] += 1;
        raise(m_objectTypeCounts, int(kind));
        countNewEntryLocked(objectState(*object).flags);
    } else {
        // An announced object takes the pending state, and the pending frame estimate is removed
        // before the real frames are added below. Its uid is already in m_objectUids.
        setObjectState(*object, pending->state);
        if (pending->record.frameCount > 0)
            m_frameCount -= pending->record.frameCount;
        // The kind guessed from the SOP class is corrected to the kind of the real object.
        const ObjectType expected = objectTypeForSopClass(pending->record.sopClassUid);
        if (expected != kind)
            moveObjectType(expected, kind);
        updateCountersLocked(pending->state.flags, objectState(*object));
        m_pendingObjects.erase(pending);
    }

    if (const auto *image = dynamic_cast<const DicomImageObject *>(object.get())) {
        // Videos add no frames. An image with no frame count yet is counted when its tags load,
        // and loading may also turn it into a video.
        if (!image->isVideo()) {
            const int frames = image->frameCount();
            if (frames > 0)
                m_frameCount += frames;
            else
                watchTagsLoaded(object);
        }
    } else if (const auto *report = dynamic_cast<const DicomStructuredReportObject *>(object.get())) {
        // Only non-editable reports without tags are watched, because loading their tags may move
        // them to EditableReport.
        if (!report->isEditableReport() && !object->hasTags())
            watchTagsLoaded(object);
    }
    makeThumbnailIfNoneLocked(object);
    m_objectWaiters.notify_all();
}

void DicomSeries::watchTagsLoaded(const std::shared_ptr<Tessal::Dicom::Object> &object)
{
    // Tags may be loaded more than once; an object is counted once.
    const auto done = std::make_shared<std::atomic<bool>>(false);
    // The weak pointer keeps the connection from holding the object alive, and the handler returns
    // for a destroyed object. DirectConnection runs it on the emitting thread, which then takes
    // the series mutex.
    const std::weak_ptr<Tessal::Dicom::Object> weak = object;
    connect(object.get(), &Tessal::Dicom::Object::tagsLoaded, this, [this, weak, done] {
        const std::shared_ptr<Tessal::Dicom::Object> loaded = weak.lock();
        if (!loaded || done->exchange(true))
            return;
        auto locker = lockIfAny(mutex());
        if (const auto *image = dynamic_cast<const DicomImageObject *>(loaded.get())) {
            // Kinds move away from the guess made at attach time: Image to Video, or SrDocument to
            // EditableReport.
            if (image->isVideo())
                moveObjectType(ObjectType::Image, ObjectType::Video);
            else
                m_frameCount += image->frameCount();
        } else if (const auto *report = dynamic_cast<const DicomStructuredReportObject *>(loaded.get())) {
            if (report->isEditableReport())
                moveObjectType(ObjectType::SrDocument, ObjectType::EditableReport);
        }
    }, Qt::DirectConnection);
}

bool DicomSeries::makeThumbnailIfNoneLocked(const std::shared_ptr<Tessal::Dicom::Object> &object)
{
    // No thumbnail is made when one already exists or when the series has a database id of 0 or
    // more.
    if (!m_thumbnail.isEmpty() || databaseId() >= 0)
        return false;
    return makeThumbnail(object, -1, m_thumbnail);
}

void DicomSeries::objectMerging(const std::shared_ptr<Tessal::Dicom::Object> &existing,
                                const std::shared_ptr<Tessal::Dicom::Object> &)
{
    // Keeps the existing object's state from before the merge for objectMerged, so the two calls
    // must come in this order and must not interleave for different objects.
    m_replacedState = objectState(*existing);
}

void DicomSeries::objectMerged(const std::shared_ptr<Tessal::Dicom::Object> &existing,
                               const std::shared_ptr<Tessal::Dicom::Object> &)
{
    // Counters move by the bits that the merge changed on the existing object.
    updateCountersLocked(m_replacedState.flags, objectState(*existing));
    // An object known only from a search got its data.
    if (m_replacedState.isRemoteOnly())
        makeThumbnailIfNoneLocked(existing);
}

std::shared_ptr<Tessal::Dicom::DicomTagImageSeries> DicomSeries::createImageSeries() const
{
    // The image series is a storage DicomImageSeries built over this whole series.
    return std::make_shared<DicomImageSeries>(*this);
}

int DicomSeries::computeVolumeCount() const
{
    const std::shared_ptr<Tessal::Dicom::DicomTagImageSeries> images = imageSeries();
    const int kind = Tessal::ImageSeries::Volume;
    // No volumes without a Volume layout, with two or fewer images in it, or with a channel count
    // other than 1; e.g. 3 single-channel images give the layout's index count.
    if (!images || !images->hasLayout(kind) || images->imageCount(kind) <= 2
        || images->layoutMetaData(kind).channelCount() != 1)
        return 0;
    return images->indexCount(kind);
}

bool DicomSeries::complete()
{
    // The image series and the pixel read take the series and object
    // mutexes themselves, so they run before the series mutex is held.
    const QVector<std::shared_ptr<Tessal::Dicom::Object>> objects = objectList();
    if (objects.isEmpty())
        return false;
    const int volumes = computeVolumeCount();

    // The middle object, e.g. index 3 of 7, is the fallback when there is no image series.
    std::shared_ptr<Tessal::Dicom::Object> object = objects.at(objects.size() / 2);
    int frame = -1;
    const auto images = std::dynamic_pointer_cast<Tessal::Dicom::DicomImageSeries>(imageSeries());
    if (images) {
        // Layout preference is Volume, then InstanceOrder, then SeriesOrder. The middle image of
        // that layout picks the object and frame, falling back to the first object when its uid is
        // not found.
        int kind = Tessal::ImageSeries::SeriesOrder;
        if (images->hasLayout(Tessal::ImageSeries::Volume))
            kind = Tessal::ImageSeries::Volume;
        else if (images->hasLayout(Tessal::ImageSeries::InstanceOrder))
            kind = Tessal::ImageSeries::InstanceOrder;
        const QVector<Tessal::SeriesImageIndex> list = images->images(kind);
        const Tessal::Dicom::ImageReference reference =
            list.isEmpty() ? Tessal::Dicom::ImageReference() : images->imageReference(list.at(list.size() / 2));
        if (const std::shared_ptr<Tessal::Dicom::Object> found = this->object(reference.sopInstanceUid))
            object = found;
        else
            object = objects.first();
        // With an image series the frame is at least 0, so makeThumbnail does not pick the middle
        // frame itself; without one it stays -1.
        frame = std::max(0, int(reference.frame));
    }
    QByteArray thumbnail;
    makeThumbnail(object, frame, thumbnail);

    auto locker = lockIfAny(mutex());
    m_volumeCount = volumes;
    // A failed render keeps the previous thumbnail, while the volume count is always replaced.
    if (!thumbnail.isEmpty())
        m_thumbnail = thumbnail;
    m_complete = true;
    m_objectWaiters.notify_all();
    return true;
}

void DicomSeries::markComplete()
{
    auto locker = lockIfAny(mutex());
    m_complete = true;
    m_objectWaiters.notify_all();
}

void DicomSeries::setAborted(bool aborted)
{
    auto locker = lockIfAny(mutex());
    m_aborted = aborted;
    if (aborted)
        m_objectWaiters.notify_all();
}

bool DicomSeries::waitForObject(int index, Tessal::MethodController *controller)
{
    std::unique_lock<std::mutex> locker(*mutex());
    QMetaObject::Connection stop;
    if (controller) {
        // The flag is set before the signal, and the handler takes the
        // mutex, so a stop between the check and the wait is not lost.
        stop = connect(controller, &Tessal::MethodController::stopped, this, [this] {
            std::lock_guard<std::mutex> wake(*mutex());
            m_objectWaiters.notify_all();
        }, Qt::DirectConnection);
    }
    // index is zero-based: index 0 returns once one object is attached, and index 4 waits for
    // five.
    bool arrived = objectCountLocked() > index;
    // The loop rechecks after each wake, so spurious wakeups are harmless. A stop, completion or
    // abort ends the wait, and arrived stays false unless the object came.
    while (!arrived) {
        if (Tessal::MethodController::isStopped(controller) || m_complete || m_aborted)
            break;
        m_objectWaiters.wait(locker);
        arrived = objectCountLocked() > index;
    }
    locker.unlock();
    if (controller)
        disconnect(stop);
    return arrived;
}

bool DicomSeries::makeThumbnail(const std::shared_ptr<Tessal::Dicom::Object> &object, int frame, QByteArray &bytes)
{
    const auto image = std::dynamic_pointer_cast<DicomImageObject>(object);
    const int frames = image ? image->frameCount() : 0;
    // Returns false only for a non-image or an image with no frames. A missing container, unread
    // pixels or a failed render still return true and leave bytes untouched.
    if (frames <= 0)
        return false;
    if (frame < 0)
        frame = frames / 2;
    const std::unique_ptr<Tessal::Dicom::ObjectContainer> container = image->container();
    if (!container)
        return true;
    const Tessal::PixData pixels = image->readFrame(container.get(), frame);
    if (!pixels.hasData())
        return true;

    const QVector<Tessal::Window> windows = image->frameWindows(frame);
    // Without frame windows, Window(0, 0, 0) is passed on, and thumbnailFromPixels replaces it
    // from the pixel range if isValid reports false.
    const Tessal::Window window = windows.isEmpty() ? Tessal::Window(0, 0, 0) : windows.first();
    Tessal::RenderTable table;
    const int photometric = image->photometric(frame);
    // Photometric values 1 and 2 use a grey-level table, with its flag true for 1, unless the
    // frame has VOI LUTs and the window is invalid; then the first VOI LUT is used. Value 3 uses
    // the palette, and other values keep the default table.
    if (photometric == 1 || photometric == 2) {
        const Tessal::Dicom::FrameTagView tags = image->frame(frame);
        if (Tessal::Dicom::DicomImageReader::voiLutCount(tags) == 0 || window.isValid())
            table = Tessal::RenderTable::greyLevel(photometric == 1);
        else
            table = Tessal::Dicom::DicomImageReader::voiLutTable(tags, 0, window, QString());
    } else if (photometric == 3) {
        table = image->paletteTable(frame);
    }
    const QByteArray rendered = thumbnailFromPixels(pixels, window, table);
    if (!rendered.isEmpty())
        bytes = rendered;
    return true;
}

bool DicomSeries::makeThumbnail(const std::shared_ptr<Tessal::Dicom::Object> &object)
{
    auto locker = lockIfAny(mutex());
    return makeThumbnail(object, -1, m_thumbnail);
}

bool DicomSeries::makeThumbnailIfNone(const std::shared_ptr<Tessal::Dicom::Object> &object)
{
    auto locker = lockIfAny(mutex());
    return makeThumbnailIfNoneLocked(object);
}

QVector<QVector<DicomImageUid>> DicomSeries::imageUploadGroups(
    const QVector<Tessal::Dicom::ImageReference> &references, int kind) const
{
    // A temporary storage image series is built over the attached image objects of the references.
    // The second overload makes it partial when images are fewer than the objects' frames.
    return DicomImageSeries(imageObjects(references)).uploadGroups(kind);
}

QVector<QVector<DicomImageUid>> DicomSeries::imageUploadGroups(
    const QVector<Tessal::Dicom::ImageReference> &references, const QVector<DicomImageUid> &images, int kind) const
{
    return DicomImageSeries(imageObjects(references), images).uploadGroups(kind);
}

QByteArray DicomSeries::thumbnailFromPixels(const Tessal::PixData &pixels, Tessal::Window window,
                                            const Tessal::RenderTable &table)
{
    if (!window.isValid())
        window = Tessal::Window::fromValueRange(pixels.valueRange(), pixels.metaData().rescale());
    const QImage image =
        DicomImageObject::renderThumbnail(QSize(thumbnailSize, thumbnailSize), pixels, window, table);
    if (image.isNull())
        return QByteArray();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality -1 lets Qt pick its default JPEG quality; a save failure gives an empty array.
    if (!image.save(&buffer, "jpg", -1))
        return QByteArray();
    return bytes;
}

void DicomSeries::copyTo(const std::shared_ptr<Tessal::Dicom::Series> &target, bool withObjects) const
{
    const auto storage = std::dynamic_pointer_cast<DicomSeries>(target);
    // The thumbnail is set on the target before the core copy and the other fields after it, each
    // under the target's mutex.
    if (storage) {
        auto locker = lockIfAny(storage->mutex());
        storage->m_thumbnail = m_thumbnail;
    }
    Tessal::Dicom::Series::copyTo(target, withObjects);
    if (!storage)
        return;
    auto locker = lockIfAny(storage->mutex());
    storage->m_databaseId.store(databaseId());
    storage->m_complete = m_complete;
    storage->m_tableObjectCount = m_tableObjectCount;
    // Without objects, frames are folded into the table image count so the target still reports
    // them; e.g. a table count of 0 with 40 frames gives a table count of 40 and 0 frames.
    if (withObjects) {
        storage->m_tableImageCount = m_tableImageCount;
        storage->m_frameCount = m_frameCount;
        storage->m_objectUids = m_objectUids;
        storage->m_pendingObjects = m_pendingObjects;
    } else {
        storage->m_tableImageCount = std::max(m_tableImageCount, m_frameCount);
        storage->m_frameCount = 0;
    }
    storage->m_volumeCount = m_volumeCount;
    storage->m_loadingState = m_loadingState;
    storage->m_sopClassCounts = m_sopClassCounts;
}

std::unique_ptr<Tessal::Dicom::Series> DicomSeries::createInstance() const
{
    return std::make_unique<DicomSeries>(uid(), databaseId());
}

} // namespace Nimbra::Storage

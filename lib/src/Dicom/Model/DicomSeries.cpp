/*
 * A series holds its objects in the order added, with a UID-to-index hash, and one tag node from
 * which the objects' nodes hang. Objects enter through addObject, insertObject or mergeObject;
 * attach links each one and either merges its tags at once or waits for its tagsLoaded signal.
 * mergeTagsIntoSeries splits incoming tags into the series part and the object's own part, pushing
 * tags the series no longer shares down into the other objects. Locks go study, series, then
 * object, and signals are emitted after release. The image series is built lazily outside the
 * lock, and a generation counter keeps stale builds from being cached.
 */
#include "Dicom/Model/DicomSeries.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Model/DicomImageObject.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Model/Image/DicomTagImageSeries.h"
#include "Dicom/Tables/SopClasses.h"

#include "Dicom/Model/ModelLock.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey frameOfReferenceUidKey(0x0020, 0x0052);
const TagKey sopClassUidKey(0x0008, 0x0016);

} // namespace

// m_tags starts as an empty node owned by this series.
Series::Series(const QString &seriesUid)
    : m_seriesUid(seriesUid)
    , m_tags(this)
{
}

Series::~Series() = default;

std::shared_ptr<Study> Series::study() const
{
    auto locker = lockIfAny(&m_mutex);
    // Null when no study was set or the study has been destroyed.
    return m_study.lock();
}

void Series::setStudy(const std::shared_ptr<Study> &study)
{
    auto locker = lockIfAny(&m_mutex);
    m_study = study;
}

int Series::objectCount() const
{
    auto locker = lockIfAny(&m_mutex);
    return int(m_objects.size());
}

std::shared_ptr<Object> Series::objectAt(int index) const
{
    auto locker = lockIfAny(&m_mutex);
    // An out-of-range index gives null.
    return index >= 0 && index < int(m_objects.size()) ? m_objects[size_t(index)] : nullptr;
}

std::shared_ptr<Object> Series::object(const QString &sopInstanceUid) const
{
    auto locker = lockIfAny(&m_mutex);
    return objectLocked(sopInstanceUid);
}

std::shared_ptr<Object> Series::objectLocked(const QString &sopInstanceUid) const
{
    const auto it = m_objectIndex.constFind(sopInstanceUid);
    // Indexes stay valid because objects are only appended here, never removed or reordered.
    return it == m_objectIndex.constEnd() ? nullptr : m_objects[size_t(it.value())];
}

int Series::indexOf(const QString &sopInstanceUid) const
{
    auto locker = lockIfAny(&m_mutex);
    // Returns -1 for an unknown UID.
    return m_objectIndex.value(sopInstanceUid, -1);
}

QVector<std::shared_ptr<Object>> Series::objectList() const
{
    auto locker = lockIfAny(&m_mutex);
    return objectListLocked();
}

QVector<std::shared_ptr<Object>> Series::objectListLocked() const
{
    // A copy, so the caller can iterate without holding the lock.
    return QVector<std::shared_ptr<Object>>(m_objects.begin(), m_objects.end());
}

InstanceReference Series::instanceReference(const QString &sopInstanceUid) const
{
    // object() takes and releases the lock; the reference is built afterwards.
    const std::shared_ptr<Object> found = object(sopInstanceUid);
    return found ? found->instanceReference() : InstanceReference();
}

int Series::taggedObjectCount() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_taggedObjectCount;
}

std::shared_ptr<DicomTagImageSeries> Series::imageSeries() const
{
    quint64 generation = 0;
    {
        auto locker = lockIfAny(&m_mutex);
        if (m_imageSeries)
            return m_imageSeries;
        // The generation is recorded so that a drop during the unlocked build can be detected.
        generation = m_imageSeriesGeneration;
    }
    // The build walks the series through its locking getters and reads
    // every frame, so it runs without the series mutex; a series dropped
    // meanwhile is returned but not cached.
    std::shared_ptr<DicomTagImageSeries> built = createImageSeries();
    auto locker = lockIfAny(&m_mutex);
    // Another thread cached a series meanwhile, so that one is returned and this build is
    // discarded.
    if (m_imageSeries)
        return m_imageSeries;
    // For example, generation 3 is recorded and a drop raises it to 4 during the build: the built
    // series is returned but not cached, so the next call builds again.
    if (generation == m_imageSeriesGeneration)
        m_imageSeries = built;
    return built;
}

void Series::dropImageSeriesLocked()
{
    m_imageSeries.reset();
    // Called with m_mutex held.
    ++m_imageSeriesGeneration;
}

bool Series::addObject(const std::shared_ptr<Object> &object, const ObjectTags &tags)
{
    if (!object)
        return false;
    // An object already linked to a series is rejected with a logged error.
    if (object->series()) {
        logError(__FILE__, __LINE__, QStringLiteral("adding object from other series"));
        return false;
    }
    // The study is needed only when tags will be merged; study() locks m_mutex, so it is fetched
    // before locking.
    const std::shared_ptr<Study> study = object->hasTags() || !tags.isEmpty() ? this->study() : nullptr;
    bool seriesChanged = false;
    bool studyChanged = false;
    bool imageChanged = false;
    {
        auto studyLocker = lockIfAny(Study::mutex(study.get()));
        auto seriesLocker = lockIfAny(&m_mutex);
        // A duplicate UID returns false and emits nothing.
        if (m_objectIndex.contains(object->uid()))
            return false;
        attach(object, study.get(), tags, &seriesChanged, &studyChanged, &imageChanged);
    }
    emitObjectAdded(object, study.get(), seriesChanged, studyChanged, imageChanged);
    return true;
}

bool Series::insertObject(const std::shared_ptr<Object> &object, Study *study, const ObjectTags &tags,
                          bool *seriesTagsChanged, bool *studyTagsChanged, bool *imageSeriesChanged)
{
    if (!object)
        return false;
    // Only the series mutex is taken here; the caller already holds the study's mutex, keeping the
    // lock order.
    auto seriesLocker = lockIfAny(&m_mutex);
    if (m_objectIndex.contains(object->uid()))
        return false;
    attach(object, study, tags, seriesTagsChanged, studyTagsChanged, imageSeriesChanged);
    return true;
}

void Series::emitObjectAdded(const std::shared_ptr<Object> &object, Study *study, bool seriesTagsChanged,
                             bool studyTagsChanged, bool imageSeriesChanged)
{
    // Order is objectAdded, then series tags, image series and study tags.
    emit objectAdded(object->uid());
    if (seriesTagsChanged)
        emit this->seriesTagsChanged();
    if (imageSeriesChanged)
        emit this->imageSeriesChanged();
    if (study && studyTagsChanged)
        emit study->studyTagsChanged();
}

void Series::attach(const std::shared_ptr<Object> &object, Study *study, const ObjectTags &tags,
                    bool *seriesTagsChanged, bool *studyTagsChanged, bool *imageSeriesChanged)
{
    // shared_from_this needs this series to be owned by a shared_ptr; setSeries only takes the
    // object's leaf mutex, so it is fine under the series lock.
    object->setSeries(shared_from_this());
    // The index is the position before the push, so the third object gets 2.
    m_objectIndex.insert(object->uid(), int(m_objects.size()));
    m_objects.push_back(object);
    auto objectLocker = lockIfAny(object->mutex());
    if (qobject_cast<ImageObject *>(object.get())) {
        // An image object with tags now invalidates the cached image series at once.
        if (object->hasTagsLocked() || !tags.isEmpty()) {
            dropImageSeriesLocked();
            *imageSeriesChanged = true;
        } else {
            // The object's frames join the image series once its tags arrive.
            connect(object.get(), &Object::tagsLoaded, this, [this] {
                {
                    auto locker = lockIfAny(&m_mutex);
                    dropImageSeriesLocked();
                }
                emit this->imageSeriesChanged();
            }, Qt::DirectConnection);
        }
    }
    if (object->hasTagsLocked() || !tags.isEmpty()) {
        // Tags present or supplied are merged now, with the object's mutex held.
        mergeObjectTags(object.get(), study, tags, seriesTagsChanged, studyTagsChanged);
    } else {
        const QString uid = object->uid();
        // Untagged objects get their later tagsLoaded relayed as objectTagsLoaded with their UID.
        connect(object.get(), &Object::tagsLoaded, this, [this, uid] { emit objectTagsLoaded(uid); },
                Qt::DirectConnection);
    }
    // The object's lock is released so objectAttached runs with only the series mutex held.
    objectLocker.unlock();
    objectAttached(object);
}

bool Series::mergeObjectTags(Object *object, Study *study, const ObjectTags &tags, bool *seriesTagsChanged,
                             bool *studyTagsChanged)
{
    const TagsHierarchy objectTags = object->tagsLocked();
    // The series counts as linked when the study node is its parent or, with no study, when the
    // series node has no parent.
    const bool studyLinked = study ? study->tagsLocked().isParentOf(m_tags) : !m_tags.hasParent();
    // The object already hangs from a correctly linked series node, so nothing changes.
    if (m_tags.isParentOf(objectTags) && studyLinked)
        return true;
    // With no supplied tags, the object's current tags are taken in full and its node is reset so
    // the merge builds it again.
    const ObjectTags toMerge = tags.isEmpty() ? objectTags.allTags() : tags;
    object->resetTagsLocked();
    if (study)
        return study->mergeObjectTags(this, object, toMerge, seriesTagsChanged, studyTagsChanged);
    return mergeTagsIntoSeries(object, toMerge, seriesTagsChanged);
}

bool Series::mergeTagsIntoSeries(Object *object, const ObjectTags &tags, bool *seriesTagsChanged)
{
    ObjectTags own;
    if (m_tags.isEmpty()) {
        // For the first tagged object, all its tags become the series node and its own node is
        // left empty.
        m_tags = TagsHierarchy::create(tags, TagsHierarchy(), this);
        *seriesTagsChanged = true;
        updateFromTags(tags);
    } else {
        ObjectTags pushDown;
        ObjectTags toSplit = tags;
        // With no study but a parent node, the tags are first split against that parent, which may
        // add to pushDown.
        if (m_study.expired() && m_tags.hasParent())
            toSplit = m_tags.splitTagsAgainstParent(tags, pushDown);
        // own receives the object's tags kept on its own node; pushDown receives tags to be taken
        // off the series node.
        own = m_tags.splitTags(toSplit, pushDown);
        if (!pushDown.isEmpty()) {
            const TagsHierarchy newTags = m_tags.withoutTags(pushDown, this);
            for (const std::shared_ptr<Object> &other : m_objects) {
                // The incoming object is skipped; its node is built from own below.
                if (other.get() == object)
                    continue;
                auto otherLocker = lockIfAny(other->mutex());
                // Untagged objects are skipped; they merge when their tags arrive.
                if (other->hasTagsLocked())
                    other->setTagsLocked(other->tagsLocked().withTags(pushDown, newTags, other.get()));
            }
            m_tags = newTags;
            *seriesTagsChanged = true;
            // Series info is re-read after the series node changed.
            updateFromTags(tags);
        }
    }
    // The object's node is parented on the current series node; only a successful link increments
    // the tagged count.
    if (!object->setTagsNode(TagsHierarchy::create(own, m_tags, object)))
        return false;
    ++m_taggedObjectCount;
    return true;
}

bool Series::linkFirstObject(Object *object, const ObjectTags &seriesPart, const TagsHierarchy &studyTags,
                             const ObjectTags &tags)
{
    // The series node is built from seriesPart under the given study node, and the object gets an
    // empty node of its own.
    m_tags = TagsHierarchy::create(seriesPart, studyTags, this);
    updateFromTags(tags);
    if (!object->setTagsNode(TagsHierarchy::create(ObjectTags(), m_tags, object)))
        return false;
    ++m_taggedObjectCount;
    return true;
}

void Series::setTagsNode(const TagsHierarchy &tags, const Object *skip)
{
    for (const std::shared_ptr<Object> &object : m_objects) {
        // The skipped object's mutex is already held by the caller; locking it again would
        // deadlock.
        auto objectLocker = lockIfAny(object.get() == skip ? nullptr : object->mutex());
        if (object->hasTagsLocked())
            object->setTagsLocked(object->tagsLocked().rebased(tags, object.get()));
    }
    m_tags = tags;
    // Empty tags are passed because no object's tags are being checked here.
    updateFromTags(ObjectTags());
}

std::shared_ptr<Object> Series::mergeObject(const std::shared_ptr<Object> &incoming, bool *added)
{
    // *added is cleared first, so early returns leave it false.
    if (added)
        *added = false;
    if (!incoming)
        return nullptr;
    const std::shared_ptr<Study> study = this->study();
    std::shared_ptr<Object> result;
    bool wasAdded = false;
    bool tagsArrived = false;
    bool seriesChanged = false;
    bool studyChanged = false;
    bool imageChanged = false;
    std::shared_ptr<Object> existing;
    {
        auto studyLocker = lockIfAny(Study::mutex(study.get()));
        auto seriesLocker = lockIfAny(&m_mutex);
        existing = objectLocked(incoming->uid());
        // The very same object is already in the series, so there is nothing to merge.
        if (existing == incoming) {
            result = existing;
        } else if (existing) {
            {
                auto incomingLocker = lockIfAny(incoming->mutex());
                auto existingLocker = lockIfAny(existing->mutex());
                objectMerging(existing, incoming);
                // Tags arrive when the existing object had none and the incoming one has some.
                tagsArrived = !existing->hasTagsLocked() && incoming->hasTagsLocked();
                if (tagsArrived && qobject_cast<ImageObject *>(existing.get())) {
                    dropImageSeriesLocked();
                    imageChanged = true;
                }
                // Copies the incoming number, node and container over the existing object before
                // the node is re-merged below.
                incoming->copyTo(existing);
                if (incoming->hasTagsLocked()) {
                    // The existing object was already counted, so the count is lowered once before
                    // the re-merge counts it again.
                    if (!tagsArrived)
                        --m_taggedObjectCount;
                    // Empty tags make mergeObjectTags take the node's full tag set.
                    mergeObjectTags(existing.get(), study.get(), ObjectTags(), &seriesChanged, &studyChanged);
                }
                objectMergedLocked(existing, incoming);
            }
            objectMerged(existing, incoming);
            result = existing;
        } else {
            // A clone is stored, so the caller's object itself stays unlinked.
            result = incoming->clone();
            attach(result, study.get(), ObjectTags(), &seriesChanged, &studyChanged, &imageChanged);
            wasAdded = true;
        }
    }
    if (wasAdded)
        emit objectAdded(result->uid());
    if (tagsArrived)
        existing->notifyTagsLoaded();
    if (seriesChanged)
        emit seriesTagsChanged();
    if (imageChanged)
        emit imageSeriesChanged();
    if (study && studyChanged)
        emit study->studyTagsChanged();
    if (added)
        *added = wasAdded;
    return result;
}

bool Series::updateSeriesInfo(const SeriesInfo &info, const ObjectTags &tags)
{
    const std::shared_ptr<Study> study = this->study();
    // Locks study then series, matching the order used everywhere else.
    auto studyLocker = lockIfAny(Study::mutex(study.get()));
    auto seriesLocker = lockIfAny(&m_mutex);
    if (!checkSeriesInfo(info, tags))
        return false;
    setSeriesInfo(info);
    return true;
}

std::shared_ptr<Series> Series::clone(bool withObjects) const
{
    std::shared_ptr<Series> copy(createInstance());
    auto locker = lockIfAny(&m_mutex);
    copyTo(copy, withObjects);
    return copy;
}

void Series::copyTo(const std::shared_ptr<Series> &target, bool withObjects) const
{
    if (withObjects) {
        // Each object is cloned and added, so the target builds its own tag node from them.
        for (const std::shared_ptr<Object> &object : m_objects)
            target->addObject(object->clone());
    } else {
        auto targetLocker = lockIfAny(&target->m_mutex);
        // Without objects, only the series node is shared with the target.
        target->m_tags = m_tags.sharedWith(target.get());
    }
    auto targetLocker = lockIfAny(&target->m_mutex);
    target->m_seriesInfo = m_seriesInfo;
    target->m_frameOfReferenceUid = m_frameOfReferenceUid;
}

TagsHierarchy Series::tags() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_tags;
}

SeriesInfo Series::seriesInfo() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_seriesInfo;
}

QString Series::frameOfReferenceUid() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_frameOfReferenceUid;
}

SeriesImageInfo Series::imageInfo() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_imageInfo;
}

void Series::setImageInfo(const SeriesImageInfo &info)
{
    // No lock: the caller holds the series mutex.
    m_imageInfo = info;
}

std::shared_ptr<DicomTagImageSeries> Series::createImageSeries() const
{
    // The base builds nothing, so imageSeries returns null and never caches.
    return nullptr;
}

void Series::moveToThread(QThread *thread)
{
    // The objects are moved with the series mutex held, then the series itself.
    auto locker = lockIfAny(&m_mutex);
    for (const std::shared_ptr<Object> &object : m_objects)
        object->moveToThread(thread);
    QObject::moveToThread(thread);
}

void Series::updateFromTags(const ObjectTags &tags)
{
    // Series info is re-read from the current node and stored only if the check accepts it.
    const SeriesInfo info = SeriesInfo::read(m_tags);
    if (checkSeriesInfo(info, tags))
        setSeriesInfo(info);
    const QString frameOfReference = m_tags.stringValue(frameOfReferenceUidKey);
    // The first non-empty Frame of Reference UID is kept; later values are ignored.
    if (m_frameOfReferenceUid.isEmpty() && !frameOfReference.isEmpty())
        m_frameOfReferenceUid = frameOfReference;
    // Image info is read only when the SOP Class UID in the tags is an image class.
    if (isImageSopClass(m_tags.stringValue(sopClassUidKey))) {
        const SeriesImageInfo imageInfo = SeriesImageInfo::read(m_tags);
        if (m_imageInfo.check(imageInfo))
            setImageInfo(imageInfo);
    }
}

bool Series::checkSeriesInfo(const SeriesInfo &info, const ObjectTags &tags) const
{
    return m_seriesInfo.check(info, tags);
}

void Series::setSeriesInfo(const SeriesInfo &info)
{
    // A changed modality or body part is reported to the study only while the study is alive.
    if (const std::shared_ptr<Study> study = m_study.lock()) {
        if (info.modality != m_seriesInfo.modality)
            study->addModality(info.modality);
        if (info.bodyPart != m_seriesInfo.bodyPart)
            study->addBodyPart(info.bodyPart);
    }
    m_seriesInfo = info;
}

void Series::objectMergedLocked(const std::shared_ptr<Object> &, const std::shared_ptr<Object> &) {}
void Series::objectAttached(const std::shared_ptr<Object> &) {}
void Series::objectMerging(const std::shared_ptr<Object> &, const std::shared_ptr<Object> &) {}
void Series::objectMerged(const std::shared_ptr<Object> &, const std::shared_ptr<Object> &) {}

} // namespace Dicom
} // namespace Tessal

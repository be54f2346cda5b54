/*
 * Implements one DICOM instance: its identity, its Instance Number and its node in the tag
 * hierarchy shared with its series and study. Tags come in through load, which reads from a
 * private clone of the container and passes the result to setTags. setTags takes the study, series
 * and object mutexes in that order and lets the study or series merge the tags, or builds a
 * standalone node when the object has no series. updateFromTags then checks that the SOP Instance
 * UID in the tags matches and takes the Instance Number. m_fieldsMutex guards only the series link
 * and the number text, m_mutex guards the tags and the container, and signals are emitted after
 * every lock is released.
 */
#include "Dicom/Model/DicomObject.h"

#include "Dicom/DicomLog.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/Tables/TagRecord.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Tags/TypedValues.h"

#include "Dicom/Model/ModelLock.h"

namespace Tessal {
namespace Dicom {

namespace {

const TagKey sopInstanceUidKey(0x0008, 0x0018);
const TagKey instanceNumberKey(0x0020, 0x0013);
const TagKey modalityKey(0x0008, 0x0060);

} // namespace

// m_tags starts as an empty node owned by this object, so hasTags is false until setTags or a
// series merge fills it.
Object::Object(const QString &sopInstanceUid, const QString &sopClassUid)
    : m_sopInstanceUid(sopInstanceUid)
    , m_sopClassUid(sopClassUid)
    , m_tags(this)
{
}

Object::~Object() = default;

InstanceReference Object::instanceReference() const
{
    return InstanceReference(m_sopInstanceUid, m_sopClassUid);
}

QString Object::instanceNumberText() const
{
    // Uses m_fieldsMutex rather than m_mutex, so checkInstanceNumber can call this while
    // updateInstanceNumber or setTags already holds the non-recursive m_mutex.
    auto locker = lockIfAny(&m_fieldsMutex);
    return m_instanceNumberText;
}

std::shared_ptr<Series> Object::series() const
{
    auto locker = lockIfAny(&m_fieldsMutex);
    // Null when no series was set or the series has already been destroyed.
    return m_series.lock();
}

void Object::setSeries(const std::shared_ptr<Series> &series)
{
    auto locker = lockIfAny(&m_fieldsMutex);
    m_series = series;
}

TagsHierarchy Object::tags() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_tags;
}

bool Object::hasTags() const
{
    auto locker = lockIfAny(&m_mutex);
    return !m_tags.isEmpty();
}

QString Object::modality() const
{
    auto locker = lockIfAny(&m_mutex);
    return m_tags.stringValue(modalityKey);
}

std::unique_ptr<ObjectContainer> Object::container() const
{
    auto locker = lockIfAny(&m_mutex);
    // Each caller gets its own clone, so opening and reading it never touches the stored
    // container.
    return m_container ? m_container->clone() : nullptr;
}

void Object::setContainer(std::unique_ptr<ObjectContainer> container)
{
    auto locker = lockIfAny(&m_mutex);
    m_container = std::move(container);
}

bool Object::load(MethodController *controller, bool readTags, bool readPayload, const QString &charset)
{
    // The file is read from a private clone so the object stays usable meanwhile.
    const std::unique_ptr<ObjectContainer> clone = container();
    // Without a container nothing can be read, and the result is false whichever parts were
    // requested.
    if (!clone)
        return false;
    // A part that was not requested counts as read, so load with both flags false returns true
    // once a container exists.
    bool tagsRead = true;
    if (readTags) {
        if (!clone->open(0))
            return false;
        // setTags rejects an empty tag set with false, and returns true without change when the
        // object already has tags.
        tagsRead = setTags(loadFromTagReader(clone.get(), charset, controller));
    }
    bool payloadRead = true;
    if (readPayload) {
        payloadRead = loadPayload(clone.get(), controller);
        // payloadLoaded is emitted only when the payload was actually read.
        if (payloadRead)
            emit payloadLoaded();
    }
    return tagsRead && payloadRead;
}

bool Object::loadTags(MethodController *controller, const QString &charset)
{
    return load(controller, true, false, charset);
}

bool Object::loadPayload(ObjectContainer *, MethodController *)
{
    // The base object has no payload, so returning true leaves load's result to the tag part
    // alone.
    return true;
}

ObjectTags Object::loadFromTagReader(ObjectContainer *container, const QString &charset,
                                     MethodController *controller, DicomTagReader *metaReader,
                                     DicomTagReader *datasetReader)
{
    ObjectTags tags;
    // A null or closed container yields empty tags, which setTags then rejects.
    if (!container || !container->isOpen())
        return tags;
    // A reader is created only for a side the caller did not supply; the shared pointers keep them
    // alive until return, while supplied readers are only borrowed.
    const std::shared_ptr<DicomTagReader> meta = metaReader ? nullptr : container->metaHeaderTagReader(charset);
    const std::shared_ptr<DicomTagReader> dataset = datasetReader ? nullptr : container->tagReader(charset);
    DicomTagReader *metaSource = metaReader ? metaReader : meta.get();
    DicomTagReader *datasetSource = datasetReader ? datasetReader : dataset.get();
    // The same record of tags to leave unread is passed to both the meta header and the dataset
    // readers.
    const TagRecord unread = defaultTagLists();
    if (metaSource)
        tags.metaHeader = metaSource->readAllTags(controller, unread);
    if (datasetSource)
        tags.dataset = datasetSource->readAllTags(controller, unread);
    return tags;
}

bool Object::updateInstanceNumber(const QString &text)
{
    // Holding m_mutex makes the check and the store happen together with respect to tag merges.
    auto locker = lockIfAny(&m_mutex);
    if (!checkInstanceNumber(text))
        return false;
    setInstanceNumber(text);
    return true;
}

bool Object::setTags(const ObjectTags &tags)
{
    if (tags.isEmpty())
        return false;
    // The series and its study are fetched before any lock is taken, because series->study() locks
    // the series mutex, which is then locked below and is not recursive.
    const std::shared_ptr<Series> series = this->series();
    const std::shared_ptr<Study> study = series ? series->study() : nullptr;

    bool result = true;
    bool seriesChanged = false;
    bool studyChanged = false;
    {
        // Lock order is study, series, object; a null pointer means that level is skipped.
        auto studyLocker = lockIfAny(Study::mutex(study.get()));
        auto seriesLocker = lockIfAny(series ? series->mutex() : nullptr);
        auto objectLocker = lockIfAny(&m_mutex);
        // An object that already has tags keeps them and reports success without notifying.
        if (!m_tags.isEmpty())
            return true;
        if (study) {
            result = study->mergeObjectTags(series.get(), this, tags, &seriesChanged, &studyChanged);
        } else if (series) {
            result = series->mergeTagsIntoSeries(this, tags, &seriesChanged);
        } else {
            // With no series, the whole tag set becomes this object's root node.
            m_tags = TagsHierarchy::create(tags, TagsHierarchy(), this);
            if (!updateFromTags()) {
                // On a UID mismatch the node is reset to empty, so a later setTags can try again.
                m_tags = TagsHierarchy(this);
                result = false;
            }
        }
    }
    // Signals are emitted after all locks are released, so slots may call the locking getters.
    if (result)
        notifyTagsLoaded();
    // The changed flags are only set on the study and series paths, so the pointer used here is
    // non-null.
    if (seriesChanged)
        emit series->seriesTagsChanged();
    if (studyChanged)
        emit study->studyTagsChanged();
    return result;
}

bool Object::setTagsNode(const TagsHierarchy &tags)
{
    // Called by series and study merges with this object's mutex held; on failure the object is
    // left untagged.
    m_tags = tags;
    if (!updateFromTags()) {
        m_tags = TagsHierarchy(this);
        return false;
    }
    return true;
}

std::shared_ptr<Object> Object::clone() const
{
    // createInstance is virtual, so the copy has the subclass type; it is created before locking
    // and is not yet shared, so only the source is locked.
    std::shared_ptr<Object> copy(createInstance());
    auto locker = lockIfAny(&m_mutex);
    copyTo(copy);
    return copy;
}

TagList Object::instanceNumberToTagEntries(const QString &text)
{
    // A single entry for Instance Number (0020,0013) carrying the given text.
    return {TagEntry(instanceNumberKey, text, UN, -1)};
}

QString Object::readInstanceNumberText(const TagsHierarchy &tags)
{
    return tags.stringValue(instanceNumberKey);
}

void Object::copyTo(const std::shared_ptr<Object> &target) const
{
    // Copies the numeric Instance Number, the tag node and a clone of the container; the number
    // text and the series link are not copied.
    target->m_instanceNumber.store(m_instanceNumber.load());
    if (!m_tags.isEmpty())
        target->m_tags = m_tags.sharedWith(target.get());
    if (m_container)
        target->m_container = m_container->clone();
}

void Object::moveToThread(QThread *thread)
{
    // Only forwards to QObject; Series::moveToThread calls it for each of its objects.
    QObject::moveToThread(thread);
}

std::unique_ptr<Object> Object::createInstance() const
{
    return std::make_unique<Object>(m_sopInstanceUid, m_sopClassUid);
}

bool Object::updateFromTags()
{
    // Tags whose SOP Instance UID differs from this object's are refused; callers reset the node
    // when this returns false.
    if (m_tags.stringValue(sopInstanceUidKey) != m_sopInstanceUid)
        return false;
    const QString number = readInstanceNumberText(m_tags);
    // A conflicting Instance Number is logged and ignored, but the tags are still accepted.
    if (checkInstanceNumber(number))
        setInstanceNumber(number);
    return true;
}

bool Object::checkInstanceNumber(const QString &text) const
{
    const QString stored = instanceNumberText();
    // For example, an empty stored text accepts anything, while a stored "7" accepts "7" and
    // rejects "8" with a logged error.
    if (stored.isEmpty() || stored == text)
        return true;
    logError(__FILE__, __LINE__, QStringLiteral("different instance number: %1 instead of %2").arg(text, stored));
    return false;
}

void Object::setInstanceNumber(const QString &text)
{
    {
        auto locker = lockIfAny(&m_fieldsMutex);
        m_instanceNumberText = text;
    }
    bool ok = false;
    // The text is stored even when it is not an integer: "12" sets the number to 12, while "" or
    // "x" leave the previous number, -1 at first.
    const int number = text.toInt(&ok, 10);
    if (ok)
        m_instanceNumber.store(number);
}

void Object::notifyTagsLoaded()
{
    // Virtual hook; Series::mergeObject calls it directly when tags reach an existing object
    // through a merged copy.
    emit tagsLoaded();
}

} // namespace Dicom
} // namespace Tessal

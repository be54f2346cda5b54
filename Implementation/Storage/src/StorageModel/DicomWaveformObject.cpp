/*
 * Adds a per-group byte cache to the waveform base class for stored objects. groupSamples and
 * rawGroupBytes both go through loadedGroupBytes, which takes its own container copy, calls
 * loadGroup and then copies the cached bytes out under the cache mutex. loadGroup reads one
 * multiplex group from the opened container and counts the loaded groups, closing the container
 * after the last one. ensureGroups makes the group getters usable, loading the tags first when
 * none are present.
 */
#include "StorageModel/DicomWaveformObject.h"

#include "Dicom/Model/ModelLock.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/Readers/WaveformReader.h"
#include "Threading/MethodController.h"

#include <limits>

namespace Nimbra::Storage {

DicomWaveformObject::DicomWaveformObject(const QString &sopInstanceUid, const QString &sopClassUid,
                                         const ObjectState &state)
    : Tessal::Dicom::WaveformObject(sopInstanceUid, sopClassUid)
    , DicomObjectExtension(state)
{
}

DicomWaveformObject::~DicomWaveformObject() = default;

std::shared_ptr<DicomWaveformObject> DicomWaveformObject::create(const QString &sopInstanceUid,
                                                                 const QString &sopClassUid, const ObjectState &state)
{
    return std::make_shared<DicomWaveformObject>(sopInstanceUid, sopClassUid, state);
}

// Copies the base object's data first, then the storage state, so the target carries both.
void DicomWaveformObject::copyTo(const std::shared_ptr<Tessal::Dicom::Object> &target) const
{
    Tessal::Dicom::WaveformObject::copyTo(target);
    copyObjectState(*this, target);
}

std::unique_ptr<Tessal::Dicom::Object> DicomWaveformObject::createInstance() const
{
    // The new instance gets the uid, SOP class and state, but none of the cached group bytes.
    return std::make_unique<DicomWaveformObject>(uid(), sopClassUid(), state());
}

bool DicomWaveformObject::loadGroup(Tessal::Dicom::ObjectContainer *container, int index)
{
    // The count and group info come from the base's getters before the cache lock is taken, so
    // this method does not hold the cache lock while those getters take the base mutex.
    const int count = groupCount();
    const Tessal::WaveformMetaData group = groupInfo(index);
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // The cache follows the current group count; resizing keeps the bytes of groups still in
    // range.
    if (m_groupBytes.size() != count)
        m_groupBytes.resize(count);
    if (index < 0 || index >= count)
        return false;
    // Once every group is cached no container is needed, which matters because the container was
    // closed when the last group came in.
    if (m_loadedGroups == count)
        return true;
    // A cached group needs no file: opening one parses the whole dataset.
    if (!m_groupBytes.at(index).isEmpty())
        return true;
    if (!container || !(container->isOpen() || container->open(0)))
        return false;
    const std::shared_ptr<Tessal::Dicom::WaveformReader> reader = container->waveformReader();
    const qint64 size = group.byteSize();
    // QByteArray sizes are int, so a group with no bytes or one larger than int max fails instead
    // of being truncated.
    if (!reader || size <= 0 || size > std::numeric_limits<int>::max())
        return false;
    QByteArray bytes(int(size), Qt::Uninitialized);
    if (!reader->readWaveform(index, group, bytes.data()))
        return false;
    m_groupBytes[index] = bytes;
    // The counter rises only on a successful read of an uncached group, so it reaches count
    // exactly when all groups are cached; with 3 groups, the third distinct load closes the
    // container.
    if (++m_loadedGroups == count)
        container->close();
    return true;
}

QByteArray DicomWaveformObject::loadedGroupBytes(int index)
{
    // Works on its own container copy, which is released on return.
    const std::unique_ptr<Tessal::Dicom::ObjectContainer> copy = container();
    if (!loadGroup(copy.get(), index))
        return QByteArray();
    // Copied under the lock: another reader may resize the cache meanwhile.
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return index < m_groupBytes.size() ? m_groupBytes.at(index) : QByteArray();
}

Tessal::Dicom::WaveformSamples DicomWaveformObject::groupSamples(int index)
{
    const QByteArray bytes = loadedGroupBytes(index);
    // Empty bytes mean the index was out of range or the read failed, so an empty sample set is
    // returned rather than samples over no data.
    if (bytes.isEmpty())
        return Tessal::Dicom::WaveformSamples();
    return Tessal::Dicom::WaveformSamples(groupInfo(index), bytes.constData(), bytes.size());
}

QByteArray DicomWaveformObject::rawGroupBytes(int index)
{
    return loadedGroupBytes(index);
}

bool DicomWaveformObject::ensureGroups()
{
    if (hasGroups())
        return true;
    if (!hasTags()) {
        Tessal::MethodController controller;
        // Without tags the groups cannot be derived; a failed tag load leaves the object without
        // groups.
        if (!loadTags(&controller, QStringLiteral("default")))
            return false;
    }
    // updateFromTags runs under the base object's mutex when there is one.
    auto locker = Tessal::Dicom::lockIfAny(mutex());
    return updateFromTags();
}

bool DicomWaveformObject::isValidGroup(int index) const
{
    // Checks against the current group count only; it does not tell whether the group's bytes are
    // cached.
    return index >= 0 && index < groupCount();
}

} // namespace Nimbra::Storage

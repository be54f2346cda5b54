/*
 * Implements the shared part of waveform instances. updateFromTags reads the count and descriptor
 * of every multiplex group from the tags. The getters serve those values under the object's mutex,
 * but only once they are loaded. loadGroups drives the subclass's loadGroup over a range of
 * groups, and copyTo passes the descriptors to another waveform object.
 */
#include "Dicom/Model/Waveform/DicomWaveformObject.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Model/Waveform/DicomWaveformReader.h"
#include "Threading/MethodController.h"

#include "Dicom/Model/ModelLock.h"

namespace Tessal {
namespace Dicom {

WaveformObject::WaveformObject(const QString &sopInstanceUid, const QString &sopClassUid)
    : Object(sopInstanceUid, sopClassUid)
{
}

WaveformObject::~WaveformObject() = default;

bool WaveformObject::isWaveformSopClass(const QString &sopClassUid)
{
    return sopClassUid.startsWith(QLatin1String("1.2.840.10008.5.1.4.1.1.9."), Qt::CaseSensitive);
}

int WaveformObject::groupCount() const
{
    auto locker = lockIfAny(mutex());
    return m_loaded ? m_count : 0;
}

WaveformMetaData WaveformObject::groupInfo(int index) const
{
    auto locker = lockIfAny(mutex());
    // Both m_groups.size() and m_count are checked, so an out-of-range index gives an empty
    // descriptor.
    if (!m_loaded || index < 0 || index >= m_count || index >= m_groups.size())
        return WaveformMetaData();
    return m_groups.at(index);
}

bool WaveformObject::loadGroups(ObjectContainer *container, int first, int last, MethodController *controller)
{
    int failures = 0;
    // last is inclusive. A failed group does not stop the loop, but a stop request does.
    for (int i = first; i <= last; ++i) {
        if (MethodController::isStopped(controller))
            break;
        if (loadGroup(container, i))
            emit waveformLoaded(i);
        else
            ++failures;
    }
    // This is true only if every group in the range loaded and no stop was requested.
    return failures == 0 && !MethodController::isStopped(controller);
}

void WaveformObject::copyTo(const std::shared_ptr<Object> &target) const
{
    Object::copyTo(target);
    auto *waveform = qobject_cast<WaveformObject *>(target.get());
    if (!waveform || !m_loaded)
        return;
    waveform->m_count = m_count;
    waveform->m_groups = m_groups;
    waveform->m_loaded = 1;
}

bool WaveformObject::updateFromTags()
{
    if (!Object::updateFromTags())
        return false;
    const TagsHierarchy tags = tagsLocked();
    const int count = readWaveformGroupCount(tags);
    // A count of zero, including a missing Waveform Sequence, fails the update.
    if (count <= 0) {
        logError(__FILE__, __LINE__, QStringLiteral("invalid waveform count: %1").arg(count));
        return false;
    }
    QVector<WaveformMetaData> groups(count);
    for (int i = 0; i < count; ++i)
        groups[i] = readWaveformGroup(tags, i);
    m_count = count;
    m_groups = groups;
    m_loaded = 1;
    return true;
}

} // namespace Dicom
} // namespace Tessal

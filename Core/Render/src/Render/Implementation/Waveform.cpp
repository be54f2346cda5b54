/*
 * Holds one waveform group's raw sample bytes and hands them out as WaveformSamples under a mutex.
 * With a source the bytes go to an object-cache buffer keyed by uid and source, and without one
 * they stay in the object. Unlike images there is no description and no caching switch. A cached
 * entry counts only when its size equals the group's byte size.
 */
#include "Render/Implementation/Waveform.h"

#include "Render/Implementation/CacheBuffer.h"

#include <cstring>

namespace Nimbra::Implementation::Render {

Waveform::Waveform(const Tessal::WaveformMetaData &groupInfo, const QString &source)
    : m_groupInfo(groupInfo), m_source(source)
{
}

QString Waveform::cacheKeyName(const DicomWaveformUid &uid, const QString &source)
{
    return source.isEmpty() ? QString() : QStringLiteral("wave#%1#%2").arg(uid.toString(), source);
}

bool Waveform::isLoaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Loaded needs valid metadata plus a cache ref or local samples.
    return m_groupInfo.isValid() && (!m_cacheRef.isNull() || !m_samples.isEmpty());
}

bool Waveform::hasData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unlike isLoaded, this ignores metadata validity and checks the cache ref's data itself.
    return m_cacheRef.data() || !m_samples.isEmpty();
}

Tessal::Dicom::WaveformSamples Waveform::samples() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_groupInfo.isValid())
        return Tessal::Dicom::WaveformSamples();
    if (!m_cacheRef.isNull())
        return Tessal::Dicom::WaveformSamples(m_groupInfo, m_cacheRef);
    if (!m_samples.isEmpty())
        return Tessal::Dicom::WaveformSamples(m_groupInfo, m_samples.constData(), m_samples.size());
    return Tessal::Dicom::WaveformSamples();
}

bool Waveform::attachFromCache(const DicomWaveformUid &uid)
{
    // -1 for invalid metadata, so the size check below rejects any entry.
    const qint64 size = m_groupInfo.isValid() ? m_groupInfo.byteSize() : -1;
    const QString keyName = cacheKeyName(uid, m_source);
    if (keyName.isEmpty())
        return false;
    Tessal::CacheableDataRef found = findCacheBuffer(keyName);
    // The entry is kept only at exactly the group's byte size. The assignment below replaces any
    // earlier ref, so a failed attach also clears it.
    if (size <= 0 || cacheBufferSize(found) != size)
        found.release();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cacheRef = found;
    return !m_cacheRef.isNull();
}

bool Waveform::store(const DicomWaveformUid &uid, const QByteArray &bytes)
{
    const qint64 size = m_groupInfo.isValid() ? m_groupInfo.byteSize() : -1;
    if (size <= 0 || bytes.size() < size)
        return false;
    const QString keyName = cacheKeyName(uid, m_source);
    Tessal::CacheableDataRef stored;
    if (!keyName.isEmpty()) {
        // With a key, a failed cache allocation fails the whole store.
        stored = storeCacheBuffer(keyName, size, [&](uchar *buffer) { std::memcpy(buffer, bytes.constData(), size_t(size)); });
        if (stored.isNull())
            return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // An entry of another size already under the key is left unused; the first size bytes are kept
    // locally instead.
    if (!stored.isNull() && cacheBufferSize(stored) == size) {
        m_cacheRef = stored;
        m_samples.clear();
    } else {
        m_cacheRef.release();
        m_samples = bytes.left(int(size));
    }
    return true;
}

} // namespace Nimbra::Implementation::Render

/*
 * Keeps one image's pixels and JSON description either in a shared object-cache buffer or, failing
 * that, in the object itself, and serves them under a mutex. store writes the packed layout and
 * keeps the cache entry only when descriptionLength confirms it fits the metadata's byte count.
 * attachFromCache reuses an entry that another holder left. Readers use the cache ref first, then
 * the local bytes.
 */
#include "Render/Implementation/Image.h"

#include "Render/Implementation/CacheBuffer.h"
#include "Render/RenderSettings.h"

#include <QJsonDocument>
#include <QtEndian>

#include <cstring>

namespace Nimbra::Implementation::Render {

namespace {

// Width of the little-endian length field between the pixels and the JSON.
constexpr qint64 lengthBytes = 4;

} // namespace

Image::Image(const Tessal::ImageMetaData &metaData, const QString &source)
    : m_metaData(metaData), m_source(source)
{
}

QString Image::cacheKeyName(const DicomImageUid &uid, const QString &source)
{
    return source.isEmpty() ? QString() : QStringLiteral("image#%1#%2").arg(uid.toString(), source);
}

qint64 Image::descriptionLength(const Tessal::CacheableDataRef &buffer, qint64 pixelBytes)
{
    const qint64 size = cacheBufferSize(buffer);
    // A null ref has size -1, so it fails here.
    if (size < pixelBytes + lengthBytes)
        return -1;
    const qint64 length = qFromLittleEndian<qint32>(buffer.data() + pixelBytes);
    // Checks the whole layout. For example, 1000 pixel bytes and 20 JSON bytes need a buffer of
    // exactly 1024 bytes with 20 stored at offset 1000. Any other size, or a negative length,
    // gives -1.
    return length >= 0 && pixelBytes + lengthBytes + length == size ? length : -1;
}

bool Image::isLoaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_metaData.isValid() && (!m_cacheRef.isNull() || !m_pixels.isEmpty());
}

QJsonObject Image::description() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Without a cache ref this returns the description kept by store. From the cache it is parsed
    // from the bytes after the length field, and a layout that does not fit gives an empty object.
    if (m_cacheRef.isNull())
        return m_description;
    const qint64 pixelBytes = m_metaData.byteCount();
    const qint64 length = descriptionLength(m_cacheRef, pixelBytes);
    if (length < 0)
        return QJsonObject();
    const char *text = reinterpret_cast<const char *>(m_cacheRef.data() + pixelBytes + lengthBytes);
    return QJsonDocument::fromJson(QByteArray::fromRawData(text, int(length))).object();
}

Tessal::PixData Image::pixData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_metaData.isValid())
        return Tessal::PixData();
    // The cache buffer wins over local bytes whenever both exist.
    if (!m_cacheRef.isNull())
        return Tessal::PixData::fromCacheBuffer(m_metaData, m_cacheRef);
    if (!m_pixels.isEmpty())
        return Tessal::PixData::fromByteArray(m_metaData, m_pixels);
    return Tessal::PixData();
}

bool Image::attachFromCache(const DicomImageUid &uid)
{
    const QString keyName = cacheKeyName(uid, m_source);
    if (!Nimbra::Render::imageCacheEnabled() || !m_metaData.isValid() || keyName.isEmpty())
        return false;
    Tessal::CacheableDataRef found = findCacheBuffer(keyName);
    // An entry of another layout is dropped. The assignment below replaces any earlier ref, so a
    // failed attach also clears it.
    if (descriptionLength(found, m_metaData.byteCount()) < 0)
        found.release();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cacheRef = found;
    return !m_cacheRef.isNull();
}

bool Image::store(const DicomImageUid &uid, const QByteArray &bytes, const QJsonObject &description)
{
    const qint64 pixelBytes = m_metaData.byteCount();
    if (!m_metaData.isValid() || pixelBytes <= 0 || bytes.size() < pixelBytes)
        return false;
    // Extra trailing bytes are cut to the metadata's size.
    const QByteArray pixels = bytes.size() == pixelBytes ? bytes : bytes.left(int(pixelBytes));

    const QString keyName = cacheKeyName(uid, m_source);
    if (Nimbra::Render::imageCacheEnabled() && !keyName.isEmpty()) {
        const QByteArray text = QJsonDocument(description).toJson(QJsonDocument::Compact);
        const qint64 total = pixelBytes + lengthBytes + text.size();
        // The callback writes the pixels, then the 32-bit length, then the compact JSON, matching
        // what descriptionLength checks.
        Tessal::CacheableDataRef stored = storeCacheBuffer(keyName, total, [&](uchar *buffer) {
            std::memcpy(buffer, pixels.constData(), size_t(pixelBytes));
            qToLittleEndian<qint32>(qint32(text.size()), buffer + pixelBytes);
            std::memcpy(buffer + pixelBytes + lengthBytes, text.constData(), size_t(text.size()));
        });
        // If the cache cannot make room, the store fails instead of falling back to local bytes.
        if (stored.isNull())
            return false;
        // An entry of another size under this uid stays for its holders;
        // this image keeps its own pixels instead.
        if (descriptionLength(stored, pixelBytes) >= 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cacheRef = stored;
            return true;
        }
    }
    // Local path: dropping any earlier cache ref makes readers use these bytes.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cacheRef.release();
    m_pixels = pixels;
    m_description = description;
    return true;
}

} // namespace Nimbra::Implementation::Render

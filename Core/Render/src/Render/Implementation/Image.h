#pragma once

#include "Json/DicomImageUid.h"
#include "ObjectCache/CacheableDataRef.h"
#include "Render/Image.h"

#include <QByteArray>

#include <mutex>

namespace Nimbra::Implementation::Render {

// Keeps its pixels in the object cache under "image#{uid,frame}#<source>",
// pixels and description in one buffer: N pixel bytes, the description's
// length L as 32-bit little-endian, then L bytes of compact JSON. The source
// is the storage role's stamp of the owner and the file the pixels came
// from, so that no other owner's or older pixels of the same uid are met.
// With image caching off or without a source the pixels stay in the object.
class Image final : public Nimbra::Render::Image
{
public:
    Image(const Tessal::ImageMetaData &metaData, const QString &source);

    bool isLoaded() const override;
    Tessal::ImageMetaData metaData() const override { return m_metaData; }
    QJsonObject description() const override;
    Tessal::PixData pixData() const override;
    bool hasData() const { return pixData().hasData(); }
    const QString &source() const { return m_source; }

    // True when the cache holds this image's pixels for its metadata's size.
    bool attachFromCache(const DicomImageUid &uid);
    // False when the body has fewer bytes than the metadata describes or the
    // cache cannot take them; extra bytes (odd-length padding) are dropped.
    bool store(const DicomImageUid &uid, const QByteArray &bytes, const QJsonObject &description);

    // Empty without a source: such pixels are never shared.
    static QString cacheKeyName(const DicomImageUid &uid, const QString &source);

private:
    // L, or -1 when the buffer's layout does not fit the metadata (an entry
    // of the same uid stored from another file).
    static qint64 descriptionLength(const Tessal::CacheableDataRef &buffer, qint64 pixelBytes);

    const Tessal::ImageMetaData m_metaData;
    const QString m_source;
    // Uploads replace these while render contexts read them.
    mutable std::mutex m_mutex;
    Tessal::CacheableDataRef m_cacheRef;
    QByteArray m_pixels;
    QJsonObject m_description;
};

} // namespace Nimbra::Implementation::Render

#pragma once

#include "Json/DicomWaveformUid.h"
#include "ObjectCache/CacheableDataRef.h"
#include "Render/Waveform.h"

#include <QByteArray>

#include <mutex>

namespace Nimbra::Implementation::Render {

// Keeps its raw samples in the object cache under "wave#{uid,number}#<source>"
// (the storage role's stamp of owner and file, as for images), whatever the
// image caching switch says; without a source they stay in the object.
class Waveform final : public Nimbra::Render::Waveform
{
public:
    Waveform(const Tessal::WaveformMetaData &groupInfo, const QString &source);

    bool isLoaded() const override;
    bool hasData() const override;
    Tessal::WaveformMetaData groupInfo() const override { return m_groupInfo; }
    const QString &source() const { return m_source; }
    Tessal::Dicom::WaveformSamples samples() const override;

    // True when the cache holds samples of this group's byte size.
    bool attachFromCache(const DicomWaveformUid &uid);
    // False when the body is shorter than the group's byte size or the cache
    // cannot take it; extra bytes are dropped.
    bool store(const DicomWaveformUid &uid, const QByteArray &bytes);

    // Empty without a source: such samples are never shared.
    static QString cacheKeyName(const DicomWaveformUid &uid, const QString &source);

private:
    const Tessal::WaveformMetaData m_groupInfo;
    const QString m_source;
    mutable std::mutex m_mutex;
    Tessal::CacheableDataRef m_cacheRef;
    // Without a source, or when the cache holds samples of another size
    // under this key.
    QByteArray m_samples;
};

} // namespace Nimbra::Implementation::Render

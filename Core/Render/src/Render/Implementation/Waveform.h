#pragma once

#include "Json/DicomWaveformUid.h"
#include "ObjectCache/CacheableDataRef.h"
#include "Render/Waveform.h"

#include <QByteArray>

#include <mutex>

namespace Nimbra::Implementation::Render {

// Keeps its raw samples in the object cache under "wave#{uid,number}",
// whatever the image caching switch says.
class Waveform final : public Nimbra::Render::Waveform
{
public:
    explicit Waveform(const Tessal::WaveformMetaData &groupInfo);

    bool isLoaded() const override;
    bool hasData() const override;
    Tessal::WaveformMetaData groupInfo() const override { return m_groupInfo; }
    Tessal::Dicom::WaveformSamples samples() const override;

    // True when the cache holds samples of this group's byte size.
    bool attachFromCache(const DicomWaveformUid &uid);
    // False when the body is shorter than the group's byte size or the cache
    // cannot take it; extra bytes are dropped.
    bool store(const DicomWaveformUid &uid, const QByteArray &bytes);

    static QString cacheKeyName(const DicomWaveformUid &uid);

private:
    const Tessal::WaveformMetaData m_groupInfo;
    mutable std::mutex m_mutex;
    Tessal::CacheableDataRef m_cacheRef;
    // Only when the cache holds samples of another size under this uid.
    QByteArray m_samples;
};

} // namespace Nimbra::Implementation::Render

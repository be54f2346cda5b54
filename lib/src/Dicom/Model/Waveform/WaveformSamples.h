#pragma once

#include "Dicom/Model/Waveform/WaveformMetaData.h"
#include "ObjectCache/CacheableDataRef.h"

#include <QByteArray>
#include <QPair>
#include <QVector>

namespace Tessal {
namespace Dicom {

using WaveformValueRange = QPair<double, double>;

// A multiplex group's descriptor with its interleaved sample bytes, owned
// or held in the object cache.
class WaveformSamples : public WaveformMetaData
{
public:
    WaveformSamples() = default;
    explicit WaveformSamples(const WaveformMetaData &metaData);
    WaveformSamples(const WaveformMetaData &metaData, const CacheableDataRef &cache);
    // Copies byteSize bytes; nothing when fewer than that are available.
    WaveformSamples(const WaveformMetaData &metaData, const char *bytes, int64_t available);

    WaveformMetaData metaData() const { return *this; }
    const char *data() const;
    bool hasData() const { return isValid() && data(); }
    WaveformValueRange valueRange(int channel) const;
    QVector<double> channelValues(int channel) const;
    // Element k of the interleaved buffer; the default for padding.
    double elementValue(int64_t element, double paddingValue) const;
    bool isPadding(int64_t element) const;

private:
    void computeValueRanges();

    QByteArray m_raw;
    CacheableDataRef m_cache;
    QVector<WaveformValueRange> m_valueRanges;
};

class WaveformChannelSamples
{
public:
    WaveformChannelSamples() = default;
    WaveformChannelSamples(const WaveformSamples &samples, int channel)
        : m_samples(samples)
        , m_channel(channel)
    {
    }

    bool isValid() const { return m_samples.isValid() && m_samples.data() && m_channel >= 0; }
    WaveformChannelMetaData channelMetaData() const;
    double value(int64_t index, double defaultValue) const;
    WaveformValueRange valueRange() const { return m_samples.valueRange(m_channel); }
    WaveformMetaData metaData() const { return m_samples.metaData(); }

private:
    WaveformSamples m_samples;
    int32_t m_channel = -1;
};

} // namespace Dicom
} // namespace Tessal

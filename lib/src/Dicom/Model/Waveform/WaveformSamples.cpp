/*
 * Reads typed samples out of a waveform group's interleaved byte buffer, where sample s of channel
 * c sits at element s * channelCount + c. Bytes come either from an owned copy or from an
 * object-cache reference, and data() prefers the owned copy when it is non-null. The runtime
 * samples type selects a template instantiation through dispatch, which calls a small Op struct's
 * static run for that type. Per-channel minimum and maximum values are computed once when data is
 * attached. Padding samples become NaN or a caller-chosen value.
 */
#include "Dicom/Model/Waveform/WaveformSamples.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Tessal {
namespace Dicom {

namespace {

template <typename T>
T elementAt(const char *data, int64_t element)
{
    T value;
    // memcpy reads each element without any alignment or aliasing requirement, because elements
    // sit at arbitrary byte offsets in the buffer.
    std::memcpy(&value, data + element * int64_t(sizeof(T)), sizeof(T));
    return value;
}

template <typename T>
bool isPaddingOf(T value, int64_t padding)
{
    // Padding is cast to the sample type before comparing, so a padding of -1 matches 65535 for
    // U16 samples.
    return value == static_cast<T>(padding);
}

template <typename T>
void readChannel(const char *data, int64_t count, int channels, int channel, bool hasPadding, int64_t padding,
                 double *out)
{
    for (int64_t s = 0; s < count; ++s) {
        const T value = elementAt<T>(data, s * channels + channel);
        // Padding samples become NaN so callers can tell them from real values.
        out[s] = hasPadding && isPaddingOf(value, padding) ? std::numeric_limits<double>::quiet_NaN() : double(value);
    }
}

template <typename T>
WaveformValueRange rangeOfChannel(const char *data, int64_t count, int channels, int channel, bool hasPadding,
                                  int64_t padding)
{
    // (1.0, 0.0) has its first value above its second; it is returned as an empty range when every
    // sample is padding or there are none.
    WaveformValueRange range(1.0, 0.0);
    bool first = true;
    for (int64_t s = 0; s < count; ++s) {
        const T value = elementAt<T>(data, s * channels + channel);
        if (hasPadding && isPaddingOf(value, padding))
            continue;
        const double v = double(value);
        if (first) {
            range = WaveformValueRange(v, v);
            first = false;
        } else if (v < range.first) {
            range.first = v;
        } else if (v > range.second) {
            range.second = v;
        }
    }
    return range;
}

template <template <typename> class Op, typename... Args>
auto dispatch(int type, Args &&...args)
{
    switch (type) {
    case S8: return Op<int8_t>::run(std::forward<Args>(args)...);
    case U8: return Op<uint8_t>::run(std::forward<Args>(args)...);
    case S16: return Op<int16_t>::run(std::forward<Args>(args)...);
    case U16: return Op<uint16_t>::run(std::forward<Args>(args)...);
    case S32: return Op<int32_t>::run(std::forward<Args>(args)...);
    case U32: return Op<uint32_t>::run(std::forward<Args>(args)...);
    case S64: return Op<int64_t>::run(std::forward<Args>(args)...);
    // Any type other than the seven listed, including Unknown, is read as uint64_t.
    default: return Op<uint64_t>::run(std::forward<Args>(args)...);
    }
}

template <typename T>
struct ReadChannel
{
    template <typename... Args>
    static int run(Args &&...args)
    {
        readChannel<T>(std::forward<Args>(args)...);
        // The value only gives dispatch a common return type; callers ignore it.
        return 0;
    }
};

template <typename T>
struct RangeOfChannel
{
    template <typename... Args>
    static WaveformValueRange run(Args &&...args)
    {
        return rangeOfChannel<T>(std::forward<Args>(args)...);
    }
};

template <typename T>
struct ElementValue
{
    static double run(const char *data, int64_t element, bool hasPadding, int64_t padding, double paddingValue)
    {
        const T value = elementAt<T>(data, element);
        return hasPadding && isPaddingOf(value, padding) ? paddingValue : double(value);
    }
};

template <typename T>
struct ElementIsPadding
{
    static bool run(const char *data, int64_t element, int64_t padding)
    {
        return isPaddingOf(elementAt<T>(data, element), padding);
    }
};

} // namespace

WaveformSamples::WaveformSamples(const WaveformMetaData &metaData)
    : WaveformMetaData(metaData)
{
}

WaveformSamples::WaveformSamples(const WaveformMetaData &metaData, const CacheableDataRef &cache)
    : WaveformMetaData(metaData)
    , m_cache(cache)
{
    // Ranges are computed only when the cache reference holds data.
    if (m_cache.data())
        computeValueRanges();
}

WaveformSamples::WaveformSamples(const WaveformMetaData &metaData, const char *bytes, int64_t available)
    : WaveformMetaData(metaData)
{
    const int64_t size = byteSize();
    // Nothing is copied when the buffer is null or short, or when the size is zero, overflowed to
    // -1, or exceeds QByteArray's int limit; the object then has no data.
    if (!bytes || size <= 0 || size > available || size > std::numeric_limits<int>::max())
        return;
    m_raw = QByteArray(bytes, int(size));
    computeValueRanges();
}

const char *WaveformSamples::data() const
{
    if (!m_raw.isNull())
        return m_raw.constData();
    return reinterpret_cast<const char *>(m_cache.data());
}

WaveformValueRange WaveformSamples::valueRange(int channel) const
{
    // An out-of-range channel, or samples without data, gives the same empty (1.0, 0.0) marker.
    return channel >= 0 && channel < m_valueRanges.size() ? m_valueRanges.at(channel) : WaveformValueRange(1.0, 0.0);
}

QVector<double> WaveformSamples::channelValues(int channel) const
{
    if (!hasData() || channel < 0 || channel >= channels.size())
        return QVector<double>();
    QVector<double> values(static_cast<int>(samplesPerChannel));
    dispatch<ReadChannel>(samplesType, data(), samplesPerChannel, channels.size(), channel, hasPadding, padding,
                          values.data());
    return values;
}

double WaveformSamples::elementValue(int64_t element, double paddingValue) const
{
    return dispatch<ElementValue>(samplesType, data(), element, hasPadding, padding, paddingValue);
}

bool WaveformSamples::isPadding(int64_t element) const
{
    // hasPadding is tested first, so the buffer is not read when padding is off.
    return hasPadding && dispatch<ElementIsPadding>(samplesType, data(), element, padding);
}

void WaveformSamples::computeValueRanges()
{
    // m_valueRanges stays empty here, so valueRange reports every channel as empty.
    if (!isValid() || !data())
        return;
    m_valueRanges.resize(channels.size());
    for (int c = 0; c < channels.size(); ++c)
        m_valueRanges[c] = dispatch<RangeOfChannel>(samplesType, data(), samplesPerChannel, channels.size(), c,
                                                    hasPadding, padding);
}

WaveformChannelMetaData WaveformChannelSamples::channelMetaData() const
{
    // A negative channel is already rejected by isValid, so only the upper bound needs checking.
    if (!isValid() || m_channel >= m_samples.channels.size())
        return WaveformChannelMetaData();
    return m_samples.channels.at(m_channel);
}

double WaveformChannelSamples::value(int64_t index, double defaultValue) const
{
    if (!isValid() || index < 0 || index >= m_samples.samplesPerChannel || m_channel >= m_samples.channels.size())
        return defaultValue;
    // Turns a per-channel index into an interleaved element: with 3 channels, sample 4 of channel
    // 1 is element 4 * 3 + 1 = 13.
    return m_samples.elementValue(index * m_samples.channels.size() + m_channel, defaultValue);
}

} // namespace Dicom
} // namespace Tessal

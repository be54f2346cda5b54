/*
 * Plain value types describing one waveform multiplex group. They hold integer codes for sample
 * storage, ECG lead and measured quantity, plus a per-channel descriptor with scaling, baseline,
 * skew and label. The group descriptor's samples sit interleaved across its channels.
 */
#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

namespace Tessal {

enum WaveformSamplesType : int32_t {
    Unknown = 0,
    S8 = 1,
    U8 = 2,
    S16 = 3,
    U16 = 4,
    S32 = 5,
    U32 = 6,
    S64 = 7,
    U64 = 8,
};

enum WaveformChannelType : int32_t {
    ChannelUnknown = 0,
    EcgUnspec = 1,
    EcgI = 2,
    EcgII = 3,
    EcgIII = 4,
    EcgAvr = 5,
    EcgAvl = 6,
    EcgAvf = 7,
    EcgV1 = 8,
    EcgV2 = 9,
    EcgV3 = 10,
    EcgV4 = 11,
    EcgV5 = 12,
    EcgV6 = 13,
    ChannelOther = 14,
};

enum WaveformChannelMetric : int32_t {
    MetricUnknown = 0,
    Voltage = 1,
    Temperature = 2,
    Power = 3,
    Impedance = 4,
    MetricOther = 5,
};

QString waveformChannelTypeName(int type);
bool isValidWaveformChannelType(int type);

struct WaveformChannelMetaData
{
    // Held as a plain int32_t, so a value outside WaveformChannelType can be stored.
    int32_t type = ChannelUnknown;
    int32_t metric = MetricUnknown;
    // Stored sample times this gives the value in the metric's base unit.
    double sampleScaleFactor = 1.0;
    double baseline = 0.0;
    double timeSkew = 0.0;
    QString label;

    QString name() const { return waveformChannelTypeName(type); }
};

// One multiplex group of a waveform.
struct WaveformMetaData
{
    int32_t samplesType = Unknown;
    // Samples in each channel, not in the whole group; byteSize multiplies this by the channel
    // count.
    int64_t samplesPerChannel = 0;
    QVector<WaveformChannelMetaData> channels;
    double frequency = 0.0;
    // Raw stored value marking a missing sample; sample readers honour it only when hasPadding is
    // set.
    int64_t padding = 0;
    bool hasPadding = false;

    bool isValid() const;
    unsigned sampleSize() const;
    // -1 when the product does not fit 64 bits.
    int64_t byteSize() const;
    int64_t channelByteSize() const;
};

} // namespace Tessal

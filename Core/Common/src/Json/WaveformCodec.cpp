/*
 * Converts waveform group metadata to and from JSON, writing sample, lead and metric codes as
 * lower-case names. Each name table maps position plus one to a code, so code 0 is left for "no
 * match". waveformMetadataToJson writes names in place of codes, and waveformMetadataFromJson
 * turns them back into codes. Missing or mistyped values come back as 0 or an empty string. A code
 * outside its table is written as "unknown", which reads back as 0.
 */
#include "Json/WaveformCodec.h"

#include <QJsonArray>

#include <array>

namespace Nimbra {

namespace {

// Names by code, starting at code 1.
const std::array<const char *, 8> sampleTypeNames = {"s8", "u8", "s16", "u16", "s32", "u32", "s64", "u64"};
const std::array<const char *, 14> leadTypeNames = {
    "ecg_unspec", "ecg_1", "ecg_2", "ecg_3", "ecg_avr", "ecg_avl", "ecg_avf",
    "ecg_v1", "ecg_v2", "ecg_v3", "ecg_v4", "ecg_v5", "ecg_v6", "other",
};
const std::array<const char *, 5> metricNames = {"voltage", "temperature", "power", "impedance", "other"};

// Linear case-insensitive scan. For example, "S16" matches index 2 of sampleTypeNames and gives
// code 3, while a name found nowhere gives 0.
template <size_t N>
int codeOf(const std::array<const char *, N> &names, const QString &name)
{
    for (size_t i = 0; i < N; ++i) {
        if (name.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i) + 1;
    }
    return 0;
}

template <size_t N>
QString nameOf(const std::array<const char *, N> &names, int code)
{
    // Codes 0, negative and past the table all give "unknown". With the five metric names, code 5
    // gives "other" and code 6 gives "unknown".
    if (code < 1 || code > int(N))
        return QStringLiteral("unknown");
    return QLatin1String(names[size_t(code) - 1]);
}

} // namespace

int sampleTypeFromName(const QString &name) { return codeOf(sampleTypeNames, name); }
QString sampleTypeName(int type) { return nameOf(sampleTypeNames, type); }
int leadTypeFromName(const QString &name) { return codeOf(leadTypeNames, name); }
QString leadTypeName(int type) { return nameOf(leadTypeNames, type); }
int metricTypeFromName(const QString &name) { return codeOf(metricNames, name); }
QString metricTypeName(int metric) { return nameOf(metricNames, metric); }

QJsonObject waveformMetadataToJson(const Tessal::Dicom::WaveformSamples &samples)
{
    // An invalid group becomes an empty object, which the reader turns into all-zero metadata with
    // no channels.
    if (!samples.isValid())
        return {};
    QJsonArray channels;
    for (const Tessal::WaveformChannelMetaData &channel : samples.channels) {
        channels.append(QJsonObject{
            {QStringLiteral("type"), leadTypeName(channel.type)},
            {QStringLiteral("metric"), metricTypeName(channel.metric)},
            {QStringLiteral("sample_scale_factor"), channel.sampleScaleFactor},
            {QStringLiteral("baseline"), channel.baseline},
            {QStringLiteral("time_skew"), channel.timeSkew},
            {QStringLiteral("label"), channel.label},
        });
    }
    // Counts are stored as doubles because QJsonValue holds every number that way; the reader
    // takes them back with toInt.
    return QJsonObject{
        {QStringLiteral("samples_type"), sampleTypeName(samples.samplesType)},
        {QStringLiteral("samples_per_channel"), double(samples.samplesPerChannel)},
        {QStringLiteral("frequency"), samples.frequency},
        {QStringLiteral("padding"), double(samples.padding)},
        {QStringLiteral("channels"), channels},
    };
}

Tessal::WaveformMetaData waveformMetadataFromJson(const QJsonObject &object)
{
    Tessal::WaveformMetaData metadata;
    metadata.samplesType = sampleTypeFromName(object.value(QStringLiteral("samples_type")).toString());
    // A missing or non-number value gives the default 0.
    metadata.samplesPerChannel = object.value(QStringLiteral("samples_per_channel")).toInt(0);
    metadata.frequency = object.value(QStringLiteral("frequency")).toDouble(0);
    metadata.padding = object.value(QStringLiteral("padding")).toInt(0);
    // A missing or non-array "channels" reads as an empty array and gives no channels. A
    // non-object element reads as an empty object and gives a channel of zeros with an empty
    // label.
    for (const QJsonValue &value : object.value(QStringLiteral("channels")).toArray()) {
        const QJsonObject item = value.toObject();
        Tessal::WaveformChannelMetaData channel;
        channel.type = leadTypeFromName(item.value(QStringLiteral("type")).toString());
        channel.metric = metricTypeFromName(item.value(QStringLiteral("metric")).toString());
        // Read like every other key: a missing factor is 0, not 1.
        channel.sampleScaleFactor = item.value(QStringLiteral("sample_scale_factor")).toDouble(0);
        channel.baseline = item.value(QStringLiteral("baseline")).toDouble(0);
        channel.timeSkew = item.value(QStringLiteral("time_skew")).toDouble(0);
        channel.label = item.value(QStringLiteral("label")).toString();
        metadata.channels.append(channel);
    }
    return metadata;
}

} // namespace Nimbra

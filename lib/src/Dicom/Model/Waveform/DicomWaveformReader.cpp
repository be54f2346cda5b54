/*
 * Turns a waveform instance's Waveform Sequence into group descriptors. Values come either from a
 * tag hierarchy, whose sequence is already in memory, or from a tag reader, whose item is first
 * read into a one-item TagSequence. Both paths end in readWaveformGroupItem, which reads the
 * sample format, count and frequency, decodes any padding value in the dataset's byte order,
 * checks the declared size against the Waveform Data length, and reads one descriptor per channel.
 * The itemValueAs helpers give each read a default for missing or unconvertible values. Code
 * lookups map channel source and unit codes to types and metrics.
 */
#include "Dicom/Model/Waveform/DicomWaveformReader.h"

#include "Dicom/DicomLog.h"
#include "Dicom/Tables/CodeDictionary.h"
#include "Dicom/Tables/SopClasses.h"
#include "Dicom/Tables/TagRecord.h"
#include "Dicom/Tags/TypedValues.h"

#include <cstring>

namespace Tessal {
namespace Dicom {

namespace {

const TagKey waveformSequence(0x5400, 0x0100);
const TagKey transferSyntaxUid(0x0002, 0x0010);
const TagKey bitsAllocatedKey(0x5400, 0x1004);
const TagKey sampleInterpretationKey(0x5400, 0x1006);
const TagKey numberOfSamplesKey(0x003A, 0x0010);
const TagKey samplingFrequencyKey(0x003A, 0x001A);
const TagKey paddingValueKey(0x5400, 0x100A);
const TagKey waveformDataKey(0x5400, 0x1010);
const TagKey numberOfChannelsKey(0x003A, 0x0005);
const TagKey channelDefinitionSequence(0x003A, 0x0200);
const TagKey channelSourceSequence(0x003A, 0x0208);
const TagKey sensitivityUnitsSequence(0x003A, 0x0211);
const TagKey sensitivityKey(0x003A, 0x0210);
const TagKey sensitivityCorrectionKey(0x003A, 0x0212);
const TagKey baselineKey(0x003A, 0x0213);
const TagKey labelKey(0x003A, 0x0203);
const TagKey sampleSkewKey(0x003A, 0x0215);
const TagKey timeSkewKey(0x003A, 0x0214);
const TagKey codeValueKey(0x0008, 0x0100);
const TagKey codingSchemeKey(0x0008, 0x0102);
const TagKey codingSchemeVersionKey(0x0008, 0x0103);

struct Code
{
    QString value;
    QString scheme;
    QString version;
};

Code readCode(const TagSequence &item, const TagKey &sequenceKey)
{
    // Only the first code item is read; an absent sequence gives whatever itemValueAsString
    // returns for missing values.
    const TagSequence code = item.itemSequence(0, sequenceKey);
    return Code{itemValueAsString(code, 0, codeValueKey), itemValueAsString(code, 0, codingSchemeKey),
                itemValueAsString(code, 0, codingSchemeVersionKey)};
}

int64_t paddingOf(const QByteArray &bytes, int samplesType, bool bigEndian)
{
    // The bytes are copied so byte swapping leaves the caller's array untouched. Only the first
    // sample-sized bytes are read, and the caller checks that enough bytes are present.
    QByteArray value = bytes;
    char *data = value.data();
    switch (samplesType) {
    case S8: toHostOrderS8(reinterpret_cast<int8_t *>(data), 1, bigEndian); return int8_t(data[0]);
    case U8: toHostOrderU8(reinterpret_cast<uint8_t *>(data), 1, bigEndian); return uint8_t(data[0]);
    case S16: { int16_t v; std::memcpy(&v, data, 2); toHostOrderS16(&v, 1, bigEndian); return v; }
    case U16: { uint16_t v; std::memcpy(&v, data, 2); toHostOrderU16(&v, 1, bigEndian); return v; }
    case S32: { int32_t v; std::memcpy(&v, data, 4); toHostOrderS32(&v, 1, bigEndian); return v; }
    case U32: { uint32_t v; std::memcpy(&v, data, 4); toHostOrderU32(&v, 1, bigEndian); return v; }
    case S64: { int64_t v; std::memcpy(&v, data, 8); toHostOrderS64(&v, 1, bigEndian); return v; }
    // The last branch reads eight bytes as unsigned and reinterprets them as int64_t; the caller
    // never passes Unknown.
    default: { uint64_t v; std::memcpy(&v, data, 8); toHostOrderU64(&v, 1, bigEndian); return int64_t(v); }
    }
}

WaveformChannelMetaData readChannel(const TagSequence &definitions, int index, double frequency)
{
    WaveformChannelMetaData channel;
    // A missing definition item reads as an empty one.
    const TagSequence item = index < definitions.itemCount() ? TagSequence::fromTags(definitions.itemTags(index))
                                                             : TagSequence::fromTags(TagList());
    const Code source = readCode(item, channelSourceSequence);
    channel.type = waveformChannelTypeFromCode(source.value, source.scheme, source.version);
    double factor = 1.0;
    const Code unit = readCode(item, sensitivityUnitsSequence);
    channel.metric = waveformChannelMetricFromCode(unit.value, unit.scheme, unit.version, factor);
    // The fallback factors apply only when the unit code is not recognised. EcgUnspec gets one
    // factor, the leads EcgI to EcgV6 get another, and other channel types keep MetricUnknown with
    // factor 1.0.
    if (channel.metric == MetricUnknown) {
        if (channel.type == EcgUnspec) {
            channel.metric = Voltage;
            factor = 0.00001;
        } else if (channel.type >= EcgI && channel.type <= EcgV6) {
            channel.metric = Voltage;
            factor = 0.000001;
        }
    }
    // The scale is sensitivity times correction times unit factor, with both sensitivities
    // defaulting to 1. For example, sensitivity 2.5, correction 1.0 and a millivolt unit give 2.5
    // × 1.0 × 0.001 = 0.0025.
    channel.sampleScaleFactor = itemValueAsDouble(item, 0, sensitivityKey, 1.0)
        * itemValueAsDouble(item, 0, sensitivityCorrectionKey, 1.0) * factor;
    channel.baseline = itemValueAsDouble(item, 0, baselineKey, 0.0);
    channel.label = itemValueAsString(item, 0, labelKey);
    const double sampleSkew = itemValueAsDouble(item, 0, sampleSkewKey, 0.0);
    // A non-zero sample skew is converted to time by dividing by the group frequency, so 5 samples
    // at 500 Hz give 0.01. Otherwise the time skew value is used.
    channel.timeSkew = sampleSkew != 0.0 ? sampleSkew / frequency : itemValueAsDouble(item, 0, timeSkewKey, 0.0);
    return channel;
}

} // namespace

int WaveformSampleFormat::samplesType() const
{
    struct Pair
    {
        int bits;
        const char *signedCode;
        const char *unsignedCode;
        int signedType;
    };
    // Each row pairs a bit depth with its signed and unsigned interpretation codes. The unsigned
    // type is the signed type plus one, so 16 bits with US gives S16 + 1.
    static const Pair pairs[] = {{8, "SB", "UB", S8}, {16, "SS", "US", S16}, {32, "SL", "UL", S32},
                                 {64, "SV", "UV", S64}};
    for (const Pair &pair : pairs) {
        if (pair.bits != bitsAllocated)
            continue;
        if (sampleInterpretation == QLatin1String(pair.signedCode))
            return pair.signedType;
        if (sampleInterpretation == QLatin1String(pair.unsignedCode))
            return pair.signedType + 1;
    }
    // This is reached when no row matches both bitsAllocated and the interpretation, for example
    // with 12 bits.
    logError(__FILE__, __LINE__, QStringLiteral("unsupported waveform sample type: %1").arg(sampleInterpretation));
    return Unknown;
}

double variantToDouble(const QVariant &value, bool *ok)
{
    // String values are trimmed and parsed, so ' 250 ' gives 250 with ok true and 'abc' gives 0
    // with ok false. Other types go through QVariant conversion.
    if (value.userType() == QMetaType::QString && !value.isNull()) {
        bool parsed = false;
        const double result = value.toString().trimmed().toDouble(&parsed);
        *ok = parsed;
        return parsed ? result : 0.0;
    }
    if (value.isNull() || !value.canConvert<double>()) {
        *ok = false;
        return 0.0;
    }
    *ok = true;
    return value.toDouble();
}

int64_t variantToInt64(const QVariant &value, int64_t defaultValue)
{
    if (value.isNull() || !value.canConvert<qlonglong>())
        return defaultValue;
    return value.toLongLong();
}

double itemValueAsDouble(const TagSequence &sequence, int index, const TagKey &key, double defaultValue)
{
    QVariant value;
    if (!sequence.itemValue(index, key, value))
        return defaultValue;
    // A missing item or key, or a value that does not convert, yields defaultValue.
    bool ok = false;
    const double result = variantToDouble(value, &ok);
    return ok ? result : defaultValue;
}

int itemValueAsInt(const TagSequence &sequence, int index, const TagKey &key, int defaultValue)
{
    QVariant value;
    // Null or non-integer values give defaultValue, which is how bits allocated and channel count
    // fall back to 0.
    if (!sequence.itemValue(index, key, value) || value.isNull() || !value.canConvert<int>())
        return defaultValue;
    return value.toInt();
}

int64_t itemValueAsInt64(const TagSequence &sequence, int index, const TagKey &key, int64_t defaultValue)
{
    QVariant value;
    if (!sequence.itemValue(index, key, value))
        return defaultValue;
    return variantToInt64(value, defaultValue);
}

QByteArray itemValueAsBytes(const TagSequence &sequence, int index, const TagKey &key, const QByteArray &defaultValue)
{
    QVariant value;
    // Null and unread values, such as sample data a tag reader left unread, return defaultValue
    // instead of an empty array.
    if (!sequence.itemValue(index, key, value) || value.isNull() || isUnreadTagValue(value)
        || !value.canConvert<QByteArray>())
        return defaultValue;
    return value.toByteArray();
}

QString itemValueAsString(const TagSequence &sequence, int index, const TagKey &key, const QString &defaultValue)
{
    QVariant value;
    if (!sequence.itemValue(index, key, value) || !value.canConvert<QString>())
        return defaultValue;
    return value.toString();
}

int waveformChannelTypeFromConcept(int codeId)
{
    // Concept ids from CodeUnspecifiedLead to CodeLeadV6 map to channel types by one fixed offset,
    // and the caller restricts ids to that range.
    return codeId - 6;
}

int waveformChannelTypeFromCode(const QString &codeValue, const QString &scheme, const QString &version)
{
    const int concept = findCodeId(scheme, codeValue);
    // Any code outside the lead range, including an unknown one, is logged and gives
    // ChannelUnknown.
    if (concept >= CodeUnspecifiedLead && concept <= CodeLeadV6)
        return waveformChannelTypeFromConcept(concept);
    logError(__FILE__, __LINE__,
             QStringLiteral("unknown channel type: codeValue=%1, scheme=%2, version=%3").arg(codeValue, scheme, version));
    return ChannelUnknown;
}

int waveformChannelMetricFromCode(const QString &codeValue, const QString &scheme, const QString &version,
                                  double &unitFactor)
{
    // unitFactor is set only for the two recognised units; otherwise the caller's value is left
    // unchanged.
    switch (findCodeId(scheme, codeValue)) {
    case CodeMillivolt:
        unitFactor = 0.001;
        return Voltage;
    case CodeMicrovolt:
        unitFactor = 0.000001;
        return Voltage;
    default:
        logError(__FILE__, __LINE__,
                 QStringLiteral("unknown channel metric: codeValue=%1, scheme=%2, version=%3")
                     .arg(codeValue, scheme, version));
        return MetricUnknown;
    }
}

int readWaveformGroupCount(const TagsHierarchy &tags)
{
    const TagLookupResult found = tags.find(waveformSequence);
    // A missing tag, or a value that is not a TagSequence, counts as no groups.
    if (!found.found || found.value.userType() != TagSequence::metaTypeId())
        return 0;
    return found.value.value<TagSequence>().itemCount();
}

WaveformSampleFormat readWaveformSampleFormat(const TagSequence &sequence, int index)
{
    WaveformSampleFormat format;
    format.bitsAllocated = itemValueAsInt(sequence, index, bitsAllocatedKey, 0);
    format.sampleInterpretation = itemValueAsString(sequence, index, sampleInterpretationKey);
    return format;
}

WaveformSampleFormat readWaveformSampleFormat(const TagsHierarchy &tags, int index)
{
    const TagLookupResult found = tags.find(waveformSequence);
    if (!found.found || found.value.userType() != TagSequence::metaTypeId())
        return WaveformSampleFormat();
    const TagSequence sequence = found.value.value<TagSequence>();
    if (index < 0 || index >= sequence.itemCount())
        return WaveformSampleFormat();
    return readWaveformSampleFormat(sequence, index);
}

WaveformMetaData readWaveformGroup(const TagsHierarchy &tags, int index)
{
    const TagLookupResult found = tags.find(waveformSequence);
    if (!found.found || found.value.userType() != TagSequence::metaTypeId())
        return WaveformMetaData();
    const TagSequence sequence = found.value.value<TagSequence>();
    if (index < 0 || index >= sequence.itemCount())
        return WaveformMetaData();
    // The byte order used for the padding value follows the transfer syntax stored in the
    // hierarchy.
    const bool bigEndian = isBigEndianTransferSyntax(tags.stringValue(transferSyntaxUid));
    return readWaveformGroupItem(sequence, index, bigEndian);
}

WaveformMetaData readWaveformGroupItem(const TagSequence &sequence, int index, bool bigEndian)
{
    const WaveformSampleFormat format = readWaveformSampleFormat(sequence, index);
    // Without a positive bits allocated value, the item gives an empty descriptor.
    if (format.bitsAllocated <= 0)
        return WaveformMetaData();
    WaveformMetaData group;
    group.samplesType = format.samplesType();
    group.samplesPerChannel = itemValueAsInt64(sequence, index, numberOfSamplesKey, 0);
    group.frequency = itemValueAsDouble(sequence, index, samplingFrequencyKey, 0.0);

    // A null array is treated as having no padding value.
    const QByteArray padding = itemValueAsBytes(sequence, index, paddingValueKey);
    if (!padding.isNull()) {
        // A padding value needs a known sample type to be decoded, so its presence with an unknown
        // type rejects the whole group.
        if (group.samplesType == Unknown)
            return WaveformMetaData();
        // A value shorter than one sample is no usable padding.
        if (padding.size() >= int(group.sampleSize())) {
            group.hasPadding = true;
            group.padding = paddingOf(padding, group.samplesType, bigEndian);
        }
    }

    const int channelCount = itemValueAsInt(sequence, index, numberOfChannelsKey, 0);
    TagValue data;
    // A data.length below zero counts as no known length.
    const bool hasLength = sequence.tryItemValue(index, waveformDataKey, data) && data.length >= 0;
    if (group.samplesType != Unknown) {
        // The declared counts must fit the Waveform Data present before
        // anything is sized by them.
        int64_t perChannel = 0;
        int64_t size = 0;
        // For example, 5000 samples per channel of 2 bytes on 12 channels need 120000 bytes. A
        // product that overflows int64_t, or a size of zero or less, fails.
        const bool overflow = __builtin_mul_overflow(group.samplesPerChannel, int64_t(group.sampleSize()), &perChannel)
            || __builtin_mul_overflow(perChannel, int64_t(channelCount), &size);
        // With a known length, the declared size may not exceed the bytes present. Without one,
        // only the overflow and positive-size checks apply.
        if (overflow || size <= 0 || (hasLength && size > int64_t(uint32_t(data.length)))) {
            logError(__FILE__, __LINE__,
                     QStringLiteral("invalid waveform group size: %1 samples of %2 channels, %3 bytes present")
                         .arg(group.samplesPerChannel)
                         .arg(channelCount)
                         .arg(hasLength ? qint64(data.length) : qint64(-1)));
            return WaveformMetaData();
        }
    }
    const TagSequence definitions = sequence.itemSequence(index, channelDefinitionSequence);
    // Without sample data to bound it, a channel count is only trusted as far
    // as the definitions present.
    const int channels = group.samplesType != Unknown && hasLength ? channelCount
                                                                   : qMin(channelCount, definitions.itemCount() + 64);
    for (int i = 0; i < channels; ++i)
        group.channels.append(readChannel(definitions, i, group.frequency));
    return group;
}

namespace {

// One Waveform Sequence item read through a tag reader, as a one-item
// sequence; its sample data stays unread but keeps its length.
bool readGroupItem(const DicomTagReader &dataset, int index, TagSequence *item)
{
    // Negative indexes are rejected before the unsigned cast.
    if (index < 0 || unsigned(index) >= dataset.itemCount(waveformSequence))
        return false;
    const std::shared_ptr<DicomTagReader> reader = dataset.itemReader(waveformSequence, unsigned(index));
    if (!reader)
        return false;
    *item = TagSequence::fromTags(reader->readAllTags(nullptr, defaultTagLists()));
    return true;
}

} // namespace

int readWaveformGroupCount(const DicomTagReader &dataset)
{
    // This counts items directly from the reader without reading them.
    return int(dataset.itemCount(waveformSequence));
}

WaveformMetaData readWaveformGroup(const DicomTagReader &dataset, int index)
{
    TagSequence item;
    if (!readGroupItem(dataset, index, &item))
        return WaveformMetaData();
    // Here the transfer syntax is read from the dataset reader, not from the item.
    const bool bigEndian = isBigEndianTransferSyntax(dataset.readTagString(transferSyntaxUid));
    return readWaveformGroupItem(item, 0, bigEndian);
}

WaveformSampleFormat readWaveformSampleFormat(const DicomTagReader &dataset, int index)
{
    TagSequence item;
    return readGroupItem(dataset, index, &item) ? readWaveformSampleFormat(item, 0) : WaveformSampleFormat();
}

} // namespace Dicom
} // namespace Tessal

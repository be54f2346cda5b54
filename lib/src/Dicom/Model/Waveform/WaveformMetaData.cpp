/*
 * Implements the display names and range check for ECG channel types, and the size arithmetic of a
 * waveform group. Sample byte size comes from the samples type, and each total size is guarded
 * against 64-bit overflow.
 */
#include "Dicom/Model/Waveform/WaveformMetaData.h"

namespace Tessal {

QString waveformChannelTypeName(int type)
{
    switch (type) {
    case EcgUnspec: return QStringLiteral("Unspecified");
    case EcgI: return QStringLiteral("I");
    case EcgII: return QStringLiteral("II");
    case EcgIII: return QStringLiteral("III");
    case EcgAvr: return QStringLiteral("aVR");
    case EcgAvl: return QStringLiteral("aVL");
    case EcgAvf: return QStringLiteral("aVF");
    default:
        // V leads map by offset: EcgV1 is 8, so 8 - 7 gives "V1", and EcgV6 (13) gives "V6".
        if (type >= EcgV1 && type <= EcgV6)
            return QStringLiteral("V%1").arg(type - 7);
        return QString();
    }
}

bool isValidWaveformChannelType(int type)
{
    // ChannelUnknown (0) and ChannelOther (14) fall outside this range, so neither counts as
    // valid.
    return type >= EcgUnspec && type <= EcgV6;
}

bool WaveformMetaData::isValid() const
{
    return samplesType != Unknown && samplesPerChannel > 0 && !channels.isEmpty() && frequency > 0;
}

unsigned WaveformMetaData::sampleSize() const
{
    switch (samplesType) {
    case S8: case U8: return 1;
    case S16: case U16: return 2;
    case S32: case U32: return 4;
    case S64: case U64: return 8;
    // Unknown or any out-of-range code gives 0, which makes both byte sizes 0.
    default: return 0;
    }
}

int64_t WaveformMetaData::byteSize() const
{
    int64_t perChannel = 0;
    int64_t total = 0;
    // Either product overflowing returns -1 rather than a wrapped value.
    if (__builtin_mul_overflow(samplesPerChannel, int64_t(sampleSize()), &perChannel)
        || __builtin_mul_overflow(perChannel, int64_t(channels.size()), &total))
        return -1;
    return total;
}

int64_t WaveformMetaData::channelByteSize() const
{
    int64_t result = 0;
    if (__builtin_mul_overflow(samplesPerChannel, int64_t(sampleSize()), &result))
        return -1;
    return result;
}

} // namespace Tessal

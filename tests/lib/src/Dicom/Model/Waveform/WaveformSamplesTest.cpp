/*
 * Checks WaveformSamples on raw interleaved bytes: values and ranges for each channel, padding
 * values that are left out of ranges and returned as NaN, and short, missing or oversized data
 * that gives no samples. WaveformChannelSamples reads one channel of a WaveformSamples and returns
 * the caller's default for an index past the end or a padded sample. Channel type names and their
 * validity are checked last.
 */
#include "Dicom/Model/Waveform/WaveformSamples.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

// Only the sample type, sample count and channel count matter to these tests; the frequency is
// fixed at 500 and the channels keep default metadata.
WaveformMetaData descriptor(int type, int channels, qint64 samples)
{
    WaveformMetaData metaData;
    metaData.samplesType = type;
    metaData.samplesPerChannel = samples;
    metaData.frequency = 500;
    metaData.channels.resize(channels);
    return metaData;
}

} // namespace

TEST(WaveformSamplesTest, ChannelValuesAndRangesFromInterleavedBytes)
{
    const int16_t data[] = {1, -5, 7, 0x7fff, -3, 2};
    // Samples are interleaved by channel: 1, -5, 7, 32767, -3, 2 over two channels give channel 0
    // = 1, 7, -3 and channel 1 = -5, 32767, 2.
    const WaveformSamples samples(descriptor(S16, 2, 3), reinterpret_cast<const char *>(data), sizeof(data));
    ASSERT_TRUE(samples.hasData());
    EXPECT_EQ(samples.channelValues(0), (QVector<double>{1, 7, -3}));
    EXPECT_EQ(samples.channelValues(1), (QVector<double>{-5, 32767, 2}));
    EXPECT_EQ(samples.valueRange(0), WaveformValueRange(-3, 7));
    EXPECT_EQ(samples.valueRange(1), WaveformValueRange(-5, 32767));
    // A channel past the last gives the empty range, minimum 1 and maximum 0, and no values.
    EXPECT_EQ(samples.valueRange(2), WaveformValueRange(1.0, 0.0));
    EXPECT_TRUE(samples.channelValues(2).isEmpty());

    const WaveformChannelSamples second(samples, 1);
    // value takes an index and a default; index 3 is past the three samples, so the default -1
    // comes back.
    EXPECT_DOUBLE_EQ(second.value(1, -1), 32767);
    EXPECT_DOUBLE_EQ(second.value(3, -1), -1);
}

TEST(WaveformSamplesTest, PaddingIsComparedAtTheSampleWidth)
{
    // Interleaved over two channels, channel 0 gets 0x8000 and 5 and channel 1 gets 0x8000 twice;
    // read as signed 16-bit, 0x8000 equals the padding -32768, so channel 0's range is just 5 and
    // channel 1 is all padding.
    const uint16_t data[] = {0x8000, 0x8000, 5, 0x8000};
    WaveformMetaData signedGroup = descriptor(S16, 2, 2);
    signedGroup.hasPadding = true;
    signedGroup.padding = -32768;
    const WaveformSamples samples(signedGroup, reinterpret_cast<const char *>(data), sizeof(data));
    EXPECT_EQ(samples.valueRange(0), WaveformValueRange(5, 5));
    EXPECT_EQ(samples.valueRange(1), WaveformValueRange(1.0, 0.0));
    // Padded samples keep their slots in channelValues as NaN, so the indexes still line up with
    // the raw data.
    const QVector<double> allPadding = samples.channelValues(1);
    ASSERT_EQ(allPadding.size(), 2);
    EXPECT_TRUE(std::isnan(allPadding.at(0)) && std::isnan(allPadding.at(1)));
    // For a padded sample, value returns the caller's default, 99 here, rather than NaN.
    EXPECT_DOUBLE_EQ(WaveformChannelSamples(samples, 0).value(0, 99), 99);

    WaveformMetaData unsignedGroup = descriptor(U16, 2, 2);
    unsignedGroup.hasPadding = true;
    unsignedGroup.padding = 32768;
    // Read as unsigned, the same bytes match the padding 32768 and give the same range.
    const WaveformSamples unsignedSamples(unsignedGroup, reinterpret_cast<const char *>(data), sizeof(data));
    EXPECT_EQ(unsignedSamples.valueRange(0), WaveformValueRange(5, 5));
}

TEST(WaveformSamplesTest, ShortOrMissingBytesGiveNoData)
{
    const int16_t data[] = {1, 2, 3};
    // Two channels of two 16-bit samples need 8 bytes, but only 6 are given, so there is no data.
    EXPECT_FALSE(WaveformSamples(descriptor(S16, 2, 2), reinterpret_cast<const char *>(data), sizeof(data)).hasData());
    // A null pointer gives no data, whatever size is passed with it.
    EXPECT_FALSE(WaveformSamples(descriptor(S16, 1, 2), nullptr, 100).hasData());
    WaveformMetaData negative = descriptor(S16, 1, -4);
    EXPECT_FALSE(WaveformSamples(negative, reinterpret_cast<const char *>(data), sizeof(data)).hasData());
    // Four channels of 2^62 samples overflow the size, so byteSize reports -1.
    EXPECT_EQ(descriptor(S64, 4, int64_t(1) << 62).byteSize(), -1);
    EXPECT_FALSE(WaveformChannelSamples().isValid());
    // A default channel view is invalid, yet its metadata still has a scale of 1.0.
    EXPECT_EQ(WaveformChannelSamples().channelMetaData().sampleScaleFactor, 1.0);
}

TEST(WaveformSamplesTest, ChannelTypeNames)
{
    // The test expects 8 to 13 to name V1 to V6 and 5 to name aVR; 0 and 14 give empty names, and
    // 14 is also not a valid type.
    EXPECT_EQ(waveformChannelTypeName(8), QStringLiteral("V1"));
    EXPECT_EQ(waveformChannelTypeName(13), QStringLiteral("V6"));
    EXPECT_EQ(waveformChannelTypeName(5), QStringLiteral("aVR"));
    EXPECT_TRUE(waveformChannelTypeName(14).isEmpty());
    EXPECT_TRUE(waveformChannelTypeName(0).isEmpty());
    EXPECT_TRUE(isValidWaveformChannelType(13));
    EXPECT_FALSE(isValidWaveformChannelType(14));
}

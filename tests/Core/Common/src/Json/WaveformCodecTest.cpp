/*
 * Checks the JSON codec for waveform metadata. A two-channel group built by twoLeads is encoded
 * through a WaveformSamples wrapper and checked for its lower-case names, then decoded and
 * compared field by field. A second test covers a group that fails to encode, the name lookups at
 * their edges, and the decoding of a loosely formed channel list.
 */
#include "Json/WaveformCodec.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Nimbra;

namespace {

Tessal::WaveformMetaData twoLeads()
{
    Tessal::WaveformMetaData metadata;
    metadata.samplesType = Tessal::S16;
    metadata.samplesPerChannel = 5000;
    metadata.frequency = 500;
    Tessal::WaveformChannelMetaData lead;
    lead.type = Tessal::EcgI;
    lead.metric = Tessal::Voltage;
    lead.sampleScaleFactor = 1.25;
    lead.label = QStringLiteral("Lead I (Einthoven)");
    metadata.channels.append(lead);
    // The same lead object is reused, so the second channel keeps the Voltage metric and the 1.25
    // scale factor and differs only in the fields set here.
    lead.type = Tessal::EcgV6;
    lead.baseline = -0.5;
    lead.timeSkew = 0.002;
    lead.label = QStringLiteral("V6");
    metadata.channels.append(lead);
    return metadata;
}

TEST(WaveformCodec, RoundTripsAGroup)
{
    // Enum values are written as lower-case names, so S16 becomes "s16" and EcgI becomes "ecg_1".
    const QJsonObject written = waveformMetadataToJson(Tessal::Dicom::WaveformSamples(twoLeads()));
    EXPECT_EQ(written.value(QStringLiteral("samples_type")), QStringLiteral("s16"));
    const QJsonArray channels = written.value(QStringLiteral("channels")).toArray();
    ASSERT_EQ(channels.size(), 2);
    EXPECT_EQ(channels.at(0).toObject().value(QStringLiteral("type")), QStringLiteral("ecg_1"));
    EXPECT_EQ(channels.at(1).toObject().value(QStringLiteral("type")), QStringLiteral("ecg_v6"));

    const Tessal::WaveformMetaData back = waveformMetadataFromJson(written);
    EXPECT_EQ(back.samplesType, Tessal::S16);
    EXPECT_EQ(back.samplesPerChannel, 5000);
    EXPECT_EQ(back.frequency, 500);
    ASSERT_EQ(back.channels.size(), 2);
    EXPECT_EQ(back.channels[1].type, Tessal::EcgV6);
    EXPECT_EQ(back.channels[1].baseline, -0.5);
    EXPECT_EQ(back.channels[1].timeSkew, 0.002);
    EXPECT_EQ(back.channels[0].sampleScaleFactor, 1.25);
    EXPECT_EQ(back.channels[0].label, QStringLiteral("Lead I (Einthoven)"));
}

TEST(WaveformCodec, InvalidGroupsAndUnknownNames)
{
    Tessal::WaveformMetaData noFrequency = twoLeads();
    noFrequency.frequency = 0;
    // A zero frequency makes the group unusable, and the encoder then returns an empty object
    // rather than partial JSON.
    EXPECT_EQ(waveformMetadataToJson(Tessal::Dicom::WaveformSamples(noFrequency)), QJsonObject());

    // Names are matched regardless of case. A number outside the enum reads as "unknown", and
    // "unknown" itself maps back to 0.
    EXPECT_EQ(sampleTypeFromName(QStringLiteral("U64")), 8);
    EXPECT_EQ(sampleTypeName(9), QStringLiteral("unknown"));
    EXPECT_EQ(sampleTypeFromName(QStringLiteral("unknown")), 0);
    EXPECT_EQ(leadTypeFromName(QStringLiteral("ECG_AVR")), 5);
    EXPECT_EQ(leadTypeName(0), QStringLiteral("unknown"));
    EXPECT_EQ(metricTypeFromName(QStringLiteral("Impedance")), 4);
    EXPECT_EQ(metricTypeName(6), QStringLiteral("unknown"));

    // The second channel entry is a bare number, not an object, yet it still yields a channel with
    // every field at 0. Fields missing from the first entry are also left at 0.
    const Tessal::WaveformMetaData read = waveformMetadataFromJson(
        QJsonDocument::fromJson(R"({"channels": [{"type": "ecg_2"}, 7]})").object());
    ASSERT_EQ(read.channels.size(), 2);
    EXPECT_EQ(read.channels[0].type, 3);
    EXPECT_EQ(read.channels[0].sampleScaleFactor, 0);
    EXPECT_EQ(read.channels[1].type, 0);
}

} // namespace

/*
 * Checks how readWaveformGroup turns one group item into WaveformMetaData: the sample type from
 * bits and interpretation, channel type and metric from codes, the scale from sensitivity and
 * unit, padding, and the size check against the declared data length. The WaveformObject tests
 * then check that setTags reads the group count and metadata, that a clone keeps them, and that
 * loadGroups signals each group it loads, going on past a failure and ending at a stop.
 * LogRecorder catches the warnings that each rejected value must write.
 */
#include "WaveformFixtures.h"

#include "RecordingLog.h"
#include "Threading/MethodController.h"

#include <gtest/gtest.h>

using namespace WaveformFixtures;

namespace {

// The twelve codes are listed in the order the test expects to map to EcgI onward, so channel i
// should get type EcgI + i; each has sensitivity 1.0 in the given unit.
QVector<TagList> twelveLeads(const QString &unit)
{
    QVector<TagList> channels;
    for (const char *lead : {"2:1", "2:2", "2:61", "2:62", "2:63", "2:64", "2:3", "2:4", "2:5", "2:6", "2:7", "2:8"})
        channels.append(channel(lead, "MDC", unit, 1.0));
    return channels;
}

} // namespace

TEST(WaveformReaderTest, TwelveLeadGroupGetsLeadTypesAndVoltageScale)
{
    GroupSpec spec;
    spec.samples = 5000;
    spec.channels = twelveLeads("uV");
    // The group's own frequency text "500" is expected back as 500.0, and its 16-bit SS
    // interpretation as S16.
    const WaveformMetaData group = readWaveformGroup(waveformTags({groupItem(spec)}), 0);
    ASSERT_TRUE(group.isValid());
    EXPECT_EQ(group.samplesType, Tessal::S16);
    EXPECT_EQ(group.samplesPerChannel, 5000);
    EXPECT_DOUBLE_EQ(group.frequency, 500.0);
    ASSERT_EQ(group.channels.size(), 12);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(group.channels.at(i).type, Tessal::EcgI + i);
        EXPECT_EQ(group.channels.at(i).metric, Tessal::Voltage);
        // A uV unit with sensitivity 1 gives a scale of 0.000001 per stored value.
        EXPECT_DOUBLE_EQ(group.channels.at(i).sampleScaleFactor, 0.000001);
    }
    // Channel 6 carries the seventh code and is expected to be named V1.
    EXPECT_EQ(group.channels.at(6).name(), QStringLiteral("V1"));
    // 5000 samples × 12 channels × 2 bytes = 120000.
    EXPECT_EQ(group.byteSize(), 5000 * 12 * 2);
}

TEST(WaveformReaderTest, UnsupportedFormatsAndPadding)
{
    TestSupport::LogRecorder log;
    GroupSpec lower;
    // The interpretation is compared with case, so lowercase "ss" is unsupported, is logged, and
    // leaves the type Unknown.
    lower.interpretation = "ss";
    lower.channels = {channel("2:1", "MDC", "mV", 1.0)};
    EXPECT_EQ(readWaveformGroup(waveformTags({groupItem(lower)}), 0).samplesType, Tessal::Unknown);
    EXPECT_FALSE(log.messages().filter("unsupported waveform sample type: ss").isEmpty());

    GroupSpec muLaw;
    muLaw.bits = 8;
    muLaw.interpretation = "MB";
    muLaw.channels = {channel("2:1", "MDC", "mV", 1.0)};
    // An 8-bit MB group keeps its channels and sample count even though its type is Unknown, but
    // once a one-byte padding value is added the test expects its channels to be dropped.
    const WaveformMetaData kept = readWaveformGroup(waveformTags({groupItem(muLaw)}), 0);
    EXPECT_EQ(kept.samplesType, Tessal::Unknown);
    EXPECT_EQ(kept.channels.size(), 1);
    EXPECT_EQ(kept.samplesPerChannel, 100);
    muLaw.padding = QByteArray(1, '\x7f');
    const WaveformMetaData dropped = readWaveformGroup(waveformTags({groupItem(muLaw)}), 0);
    EXPECT_TRUE(dropped.channels.isEmpty());

    GroupSpec padded;
    padded.channels = {channel("2:1", "MDC", "mV", 1.0)};
    // Padding is read at the sample width: these two bytes are expected as -32768 for SS and 32768
    // for US, while a single byte does not fill a 16-bit sample and gives no padding.
    padded.padding = QByteArray("\x00\x80", 2);
    const WaveformMetaData signedGroup = readWaveformGroup(waveformTags({groupItem(padded)}), 0);
    EXPECT_TRUE(signedGroup.hasPadding);
    EXPECT_EQ(signedGroup.padding, -32768);
    padded.interpretation = "US";
    EXPECT_EQ(readWaveformGroup(waveformTags({groupItem(padded)}), 0).padding, 32768);
    padded.padding = QByteArray(1, '\x01');
    EXPECT_FALSE(readWaveformGroup(waveformTags({groupItem(padded)}), 0).hasPadding);
}

TEST(WaveformReaderTest, ChannelCodesUnitsAndSkews)
{
    TestSupport::LogRecorder log;
    // The first channel has no unit, sensitivity 2 and a skew of 5, which the test expects as a
    // time skew of 5 / 500 = 0.01 and a scale of 2 × 0.00001.
    TagList skewed = channel("5.6.3-9-0", "SCPECG", QString(), 2.0);
    skewed.append(entry(0x003A, 0x0215, QString("5"), DS));
    // The second channel has a code the reader does not know and a lowercase "mv", so type and
    // metric both stay unknown, each with its own log line; its 0.002 skew is kept as given.
    TagList timeSkew = channel("111176", "DCM", "mv", 1.0);
    timeSkew.append(entry(0x003A, 0x0214, QString("0.002"), DS));
    TagList badSensitivity = channel("2:2", "MDC", "mV", 1.0);
    // Entry 0 of a channel is the sensitivity; with "abc" in its place the test expects 0.001, the
    // mV scale as if the sensitivity were 1.
    badSensitivity[0] = entry(0x003A, 0x0210, QString("abc"), DS);
    GroupSpec spec;
    spec.channels = {skewed, timeSkew, badSensitivity};
    // The declared data length is -1 instead of the derived size; the reads below still return
    // every channel.
    spec.dataLength = -1;
    GroupSpec declared = spec;
    const TagList item = groupItem(spec);
    TagList moreChannels = item;
    // Entry 4 of groupItem's list is the channel count, so the second group declares 4 channels
    // while it holds only 3 channel items.
    moreChannels[4] = entry(0x003A, 0x0005, 4, US, 2);

    // Group 0 is read from a sequence of two groups, and the second group's larger count does not
    // affect it.
    const WaveformMetaData group = readWaveformGroup(waveformTags({item, moreChannels}), 0);
    ASSERT_EQ(group.channels.size(), 3);
    EXPECT_EQ(group.channels.at(0).type, Tessal::EcgUnspec);
    EXPECT_EQ(group.channels.at(0).metric, Tessal::Voltage);
    EXPECT_DOUBLE_EQ(group.channels.at(0).sampleScaleFactor, 2.0 * 0.00001);
    EXPECT_DOUBLE_EQ(group.channels.at(0).timeSkew, 0.01);
    EXPECT_EQ(group.channels.at(1).type, Tessal::ChannelUnknown);
    EXPECT_EQ(group.channels.at(1).metric, Tessal::MetricUnknown);
    EXPECT_DOUBLE_EQ(group.channels.at(1).timeSkew, 0.002);
    EXPECT_DOUBLE_EQ(group.channels.at(2).sampleScaleFactor, 0.001);
    EXPECT_FALSE(log.messages().filter("unknown channel type: codeValue=111176, scheme=DCM, version=").isEmpty());
    EXPECT_FALSE(log.messages().filter("unknown channel metric: codeValue=mv, scheme=UCUM, version=").isEmpty());

    // For group 1 the reader returns all four declared channels; the fourth has no item, so it
    // gets type 0, scale 1.0 and an empty label.
    const WaveformMetaData extra = readWaveformGroup(waveformTags({item, moreChannels}), 1);
    ASSERT_EQ(extra.channels.size(), 4);
    EXPECT_EQ(extra.channels.at(3).type, 0);
    EXPECT_DOUBLE_EQ(extra.channels.at(3).sampleScaleFactor, 1.0);
    EXPECT_TRUE(extra.channels.at(3).label.isEmpty());
}

TEST(WaveformReaderTest, DeclaredSizesMustFitTheSampleData)
{
    TestSupport::LogRecorder log;
    GroupSpec spec;
    spec.channels = {channel("2:1", "MDC", "mV", 1.0)};
    // One channel of 100 16-bit samples needs 200 bytes, so a declared 199 is too short and the
    // group is invalid.
    spec.dataLength = 199;
    EXPECT_FALSE(readWaveformGroup(waveformTags({groupItem(spec)}), 0).isValid());
    // With the largest 32-bit sample count the needed size is far above the declared 200, so the
    // group is rejected again; the two rejections log one message each.
    spec.samples = 0xFFFFFFFFll;
    spec.dataLength = 200;
    EXPECT_FALSE(readWaveformGroup(waveformTags({groupItem(spec)}), 0).isValid());
    EXPECT_EQ(log.messages().filter("invalid waveform group size").size(), 2);
    spec.samples = 100;
    // Back at 100 samples, 200 bytes fits exactly and the group is valid.
    EXPECT_TRUE(readWaveformGroup(waveformTags({groupItem(spec)}), 0).isValid());
}

TEST(WaveformReaderTest, GroupIndexesOutsideTheSequence)
{
    GroupSpec spec;
    spec.channels = {channel("2:1", "MDC", "mV", 1.0)};
    const TagsHierarchy tags = waveformTags({groupItem(spec)});
    EXPECT_EQ(readWaveformGroupCount(tags), 1);
    // Indexes below zero or past the single group give invalid metadata.
    EXPECT_FALSE(readWaveformGroup(tags, -1).isValid());
    EXPECT_FALSE(readWaveformGroup(tags, 1).isValid());
    EXPECT_EQ(readWaveformGroupCount(TagsHierarchy()), 0);
    // Group 0 is 16-bit, so 2 bytes per sample; index 3 is out of range and gives an invalid
    // format.
    EXPECT_EQ(readWaveformSampleFormat(tags, 0).bytesPerSample(), 2);
    EXPECT_FALSE(readWaveformSampleFormat(tags, 3).isValid());
}

TEST(WaveformObjectTest, GroupsComeFromTheTagsAndAreCopied)
{
    TestSupport::LogRecorder log;
    GroupSpec ecg;
    ecg.channels = twelveLeads("uV");
    GroupSpec muLaw;
    muLaw.bits = 8;
    muLaw.interpretation = "MB";
    muLaw.channels = {channel("2:1", "MDC", "mV", 1.0)};
    auto object = std::make_shared<TestWaveformObject>("1.2.3.4", "1.2.840.10008.5.1.4.1.1.9.1.1");
    // The object has no groups until setTags reads them.
    EXPECT_EQ(object->groupCount(), 0);
    ObjectTags tags = waveformTags({groupItem(ecg), groupItem(muLaw)}).allTags();
    ASSERT_TRUE(object->setTags(tags));
    EXPECT_EQ(object->groupCount(), 2);
    EXPECT_TRUE(object->groupInfo(0).isValid());
    // The MB group is counted but its metadata is invalid, and indexes outside 0 and 1 are invalid
    // too.
    EXPECT_FALSE(object->groupInfo(1).isValid());
    EXPECT_FALSE(object->groupInfo(-1).isValid());
    EXPECT_FALSE(object->groupInfo(2).isValid());

    // The copy, cast back to WaveformObject, must still have both groups and the twelve channels
    // of group 0.
    const std::shared_ptr<Object> copy = object->clone();
    auto *waveform = qobject_cast<WaveformObject *>(copy.get());
    ASSERT_NE(waveform, nullptr);
    EXPECT_EQ(waveform->groupCount(), 2);
    EXPECT_EQ(waveform->groupInfo(0).channels.size(), 12);

    auto empty = std::make_shared<TestWaveformObject>("1.2.3.5", "1.2.840.10008.5.1.4.1.1.9.1.1");
    ObjectTags noWaveform;
    noWaveform.dataset = {entry(0x0008, 0x0018, QString("1.2.3.5"), UI)};
    // A dataset without the waveform sequence makes setTags fail, logs a count of 0 and leaves no
    // groups.
    EXPECT_FALSE(empty->setTags(noWaveform));
    EXPECT_EQ(empty->groupCount(), 0);
    EXPECT_FALSE(log.messages().filter("invalid waveform count: 0").isEmpty());
    // Only the full UID counts as a waveform SOP class; the shorter string that it begins with
    // does not.
    EXPECT_TRUE(WaveformObject::isWaveformSopClass("1.2.840.10008.5.1.4.1.1.9.1.1"));
    EXPECT_FALSE(WaveformObject::isWaveformSopClass("1.2.840.10008.5.1.4.1.1.9"));
}

TEST(WaveformObjectTest, LoadGroupsReportsFailuresAndStops)
{
    TestWaveformObject object("1.2", "1.2.840.10008.5.1.4.1.1.9.1.1");
    QVector<int> loaded;
    QObject::connect(&object, &WaveformObject::waveformLoaded, [&loaded](int index) { loaded.append(index); });
    // Arguments 3 and 2 load nothing, emit no signal and still return true.
    EXPECT_TRUE(object.loadGroups(nullptr, 3, 2, nullptr));
    EXPECT_TRUE(loaded.isEmpty());
    object.failingGroup = 1;
    // The failing group 1 makes the result false, but loading goes on, so the signals name 0 and
    // 2.
    EXPECT_FALSE(object.loadGroups(nullptr, 0, 2, nullptr));
    EXPECT_EQ(loaded, (QVector<int>{0, 2}));
    Tessal::MethodController controller;
    // A controller stopped before the call makes loadGroups return false without loading even
    // group 0.
    controller.stopMethod();
    loaded.clear();
    EXPECT_FALSE(object.loadGroups(nullptr, 0, 0, &controller));
    EXPECT_TRUE(loaded.isEmpty());
}

/*
 * Tests the free functions that read per-frame display values out of a frame's tag view:
 * photometric code, frame time, recommended frame time, ultrasound regions, unit names and video
 * codec. Most cases build a dataset in memory with frameOf. One case reads a real file through the
 * DCMTK back end after the dcmodify tool has edited it, so it also checks the path from file
 * container through loaded tags to the frame view. Missing or unusable values show up as 0, -1, an
 * empty list or None rather than as errors.
 */
#include "StorageModel/ImageFrameTags.h"

#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/DicomTagsHierarchy/FrameTagView.h"
#include "Dicom/Model/DicomObject.h"
#include "Threading/MethodController.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "StorageModel/TagFixtures.h"

#include <gtest/gtest.h>

using namespace Nimbra;
using namespace Nimbra::Storage;
using namespace Tessal::Dicom;

namespace {

// Wraps a bare dataset in a tag hierarchy with no parent and no owner and views one frame of it,
// which is enough for the free functions under test.
FrameTagView frameOf(const TagList &dataset, int frame = 0)
{
    ObjectTags tags;
    tags.dataset = dataset;
    return FrameTagView(TagsHierarchy::create(tags, TagsHierarchy(), nullptr), frame);
}

TEST(ImageFrameTags, PhotometricCodes)
{
    // A term that is not known, like "XYZ", gets the same code as "CMYK", 13.
    const std::pair<const char *, int> cases[] = {{"MONOCHROME2", 2}, {"YBR_FULL_422", 6}, {"PALETTE COLOR", 3},
                                                  {"ARGB", 12},       {"CMYK", 13},         {"XYZ", 13}};
    for (const auto &[term, code] : cases)
        EXPECT_EQ(photometricCode(frameOf({entry(0x0028, 0x0004, QString(term), CS)})), code) << term;
    // Without the tag at all the code is 0, which is separate from every known term.
    EXPECT_EQ(photometricCode(frameOf({})), 0);
}

TEST(ImageFrameTags, FrameTimesFollowTheIncrementPointer)
{
    const QVariant vectorPointer = QVariant::fromValue(TagKey(0x0018, 0x1065));
    // The increment pointer names the vector tag, so frame n reads the n-th backslash-separated
    // value.
    const TagList vector = {entry(0x0028, 0x0009, vectorPointer, AT), entry(0x0018, 0x1065, QString("0\\40\\40"), DS)};
    // Frames 0 to 2 read the three values, and frame 3 falls past the end of the vector, giving
    // -1.
    const float expected[] = {0.0f, 40.0f, 40.0f, -1.0f};
    for (int frame = 0; frame < 4; ++frame)
        EXPECT_EQ(frameTime(frameOf(vector, frame)), expected[frame]) << frame;
    // In C++ the literal holds an empty value between two backslashes; frame 1 reads that empty
    // value as 0, not as -1.
    EXPECT_EQ(frameTime(frameOf({entry(0x0028, 0x0009, vectorPointer, AT), entry(0x0018, 0x1065, QString("0\\\\40"), DS)}, 1)),
              0.0f);

    const QVariant timePointer = QVariant::fromValue(TagKey(0x0018, 0x1063));
    EXPECT_EQ(frameTime(frameOf({entry(0x0028, 0x0009, timePointer, AT), entry(0x0018, 0x1063, QString("33.3"), DS)})),
              33.3f);
    // A negative frame time counts as invalid and gives -1, as does a pointer whose target tag is
    // absent.
    EXPECT_EQ(frameTime(frameOf({entry(0x0028, 0x0009, timePointer, AT), entry(0x0018, 0x1063, QString("-5"), DS)})), -1.0f);
    EXPECT_EQ(frameTime(frameOf({entry(0x0028, 0x0009, timePointer, AT)})), -1.0f);
    EXPECT_EQ(frameTime(frameOf({})), -1.0f);

    // A rate of 25 turns into 1000 / 25 = 40 milliseconds per frame, and a rate of 0 is rejected
    // with -1 instead of dividing by zero.
    EXPECT_EQ(recommendedFrameTime(frameOf({entry(0x0008, 0x2144, QString("25"), IS)})), 40.0f);
    EXPECT_EQ(recommendedFrameTime(frameOf({entry(0x0008, 0x2144, QString("0"), IS)})), -1.0f);
    // When the first rate tag is missing, this second tag is used with the same 1000 / rate rule.
    EXPECT_FLOAT_EQ(recommendedFrameTime(frameOf({entry(0x0018, 0x0040, QString("30"), IS)})), 1000.0f / 30);
    EXPECT_EQ(recommendedFrameTime(frameOf({})), -1.0f);
}

// A multi-frame dose file whose Frame Increment Pointer is rewritten by
// dcmodify to name a Frame Time Vector, read through the DICOM back end.
TEST(ImageFrameTags, FrameTimeVectorOfARealFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("rtdose.dcm");
    ASSERT_TRUE(QFile::copy("/usr/lib/python3/dist-packages/pydicom/data/test_files/rtdose.dcm", path));
    ASSERT_EQ(QProcess::execute("dcmodify", {"-nb", "-m", "(0028,0009)=(0018,1065)", "-i", "(0018,1065)=0\\40\\40", path}),
              0);

    Object object("1.9.999.999.99.9.9999.9999.20030818153516", "1.2.840.10008.5.1.4.1.1.481.2");
    object.setContainer(std::make_unique<DcmtkObjectFile>(path));
    Tessal::MethodController controller;
    ASSERT_TRUE(object.loadTags(&controller, "default"));
    EXPECT_EQ(frameTime(FrameTagView(object.tags(), 1)), 40.0f);
    EXPECT_EQ(frameTime(FrameTagView(object.tags(), 3)), -1.0f);
}

TEST(ImageFrameTags, UltrasoundRegionsNeedUnitsDeltasAndAnArea)
{
    // Builds one region: x unit and x delta vary, the y unit is 3 and the y delta 0.01, and the
    // corners are (10, 20) and (x1, 220).
    auto region = [](int xUnit, double xDelta, quint32 x1) {
        return TagList{entry(0x0018, 0x6024, xUnit, US),         entry(0x0018, 0x6026, 3, US),
                       entry(0x0018, 0x602C, xDelta, FD),        entry(0x0018, 0x602E, 0.01, FD),
                       entry(0x0018, 0x6018, quint32(10), UL),   entry(0x0018, 0x601A, quint32(20), UL),
                       entry(0x0018, 0x601C, x1, UL),            entry(0x0018, 0x601E, quint32(220), UL)};
    };
    // Of the five regions, the third has a zero x delta, the fourth has x unit 0 and the second
    // has x1 equal to x0, so it has no width; only the first and last are kept.
    const TagSequence sequence = TagSequence::fromItems(
        {region(3, 0.01, 110), region(3, 0.01, 10), region(3, 0.0, 110), region(0, 0.01, 110), region(7, 0.5, 50)});
    const QList<UsRegion> regions = ultrasoundRegions(frameOf({entry(0x0018, 0x6011, sequence.toVariant(), SQ)}));
    // The first region's area runs from 10 to 110 across and from 20 to 220 down, giving a 100 by
    // 200 rectangle.
    ASSERT_EQ(regions.size(), 2);
    EXPECT_EQ(regions.at(0).area, QRectF(10, 20, 100, 200));
    EXPECT_EQ(regions.at(0).xAxis.units, "cm");
    EXPECT_EQ(regions.at(0).yAxis.delta, 0.01);
    EXPECT_EQ(regions.at(1).xAxis.units, "cm/sec");
    EXPECT_TRUE(ultrasoundRegions(frameOf({})).isEmpty());

    EXPECT_EQ(physicalUnitsName(12), "degrees");
    // Unit code 12 has a name, while 13 gets an empty string.
    EXPECT_EQ(physicalUnitsName(13), "");
}

TEST(ImageFrameTags, VideosNeedAVideoClassAndSyntax)
{
    const QString endoscopic = "1.2.840.10008.5.1.4.1.1.77.1.1.1";
    // Only the endoscopic video class combined with one of the three video syntaxes yields a
    // codec.
    EXPECT_EQ(videoCodecOf(endoscopic, "1.2.840.10008.1.2.4.102"), VideoCodec::H264);
    EXPECT_EQ(videoCodecOf(endoscopic, "1.2.840.10008.1.2.4.100"), VideoCodec::Mpeg2);
    EXPECT_EQ(videoCodecOf(endoscopic, "1.2.840.10008.1.2.4.108"), VideoCodec::Hevc);
    EXPECT_EQ(videoCodecOf(endoscopic, "1.2.840.10008.1.2.1"), VideoCodec::None);
    // A video syntax on a class that is not a video class gives no codec.
    EXPECT_EQ(videoCodecOf("1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.1.2.4.102"), VideoCodec::None);
}

} // namespace

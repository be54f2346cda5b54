/*
 * Checks SeriesImageInfo read two ways from the same sample: directly from a DICOM tag reader, and
 * from a TagsHierarchy built over tags loaded from the file. Frame of reference, image metadata
 * and windows must agree between the two. A tag set with only a frame of reference yields empty
 * metadata. check() is driven over a table of stored versus incoming infos to settle when a change
 * passes and when it logs an error.
 */
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/SeriesImageInfo.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Tessal;
using namespace Tessal::Dicom;
using TestSupport::LogRecorder;

namespace {

const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

// Holds both readings of one file so the tests can compare them field by field.
struct ReadBothWays
{
    SeriesImageInfo fromReader;
    SeriesImageInfo fromHierarchy;
};

ReadBothWays readSample(const QString &name)
{
    ReadBothWays result;
    DcmtkObjectFile file(sampleFolder + name);
    // When opening fails, both members stay default-constructed.
    if (!file.open(0))
        return result;
    const std::shared_ptr<DicomTagReader> reader = file.tagReader("default");
    if (reader)
        result.fromReader = SeriesImageInfo::read(*reader);
    // The tags are loaded before close(), and the hierarchy is then built from the returned tags.
    const ObjectTags tags = Object::loadFromTagReader(&file, "default", nullptr);
    file.close();
    result.fromHierarchy = SeriesImageInfo::read(TagsHierarchy::create(tags, TagsHierarchy(), nullptr));
    return result;
}

// A square image of width pixels with the other metadata fixed, so the cases differ only in frame
// of reference, size and windows.
SeriesImageInfo info(const QString &frameOfReference, int width, QVector<Window> windows = {})
{
    SeriesImageInfo result;
    result.frameOfReferenceUid = frameOfReference;
    result.metaData = ImageMetaData(QSize(width, width), 1, 1.0f, 0.0f);
    result.windows = windows;
    return result;
}

} // namespace

// Expected values as pydicom reads the files.
TEST(SeriesImageInfoTest, ReadsTheSameGeometryAndWindowsFromAReaderAndFromLoadedTags)
{
    const ReadBothWays ct = readSample("CT_small.dcm");
    EXPECT_EQ(ct.fromReader.frameOfReferenceUid, "1.3.6.1.4.1.5962.1.4.1.1.20040119072730.12322");
    EXPECT_EQ(ct.fromReader.metaData.size(), QSize(128, 128));
    EXPECT_FLOAT_EQ(ct.fromReader.metaData.rescaleIntercept(), -1024.0f);
    // The CT sample yields no windows, while the MR sample below yields one window of centre 600
    // and width 1600.
    EXPECT_TRUE(ct.fromReader.windows.isEmpty());
    EXPECT_EQ(ct.fromReader.frameOfReferenceUid, ct.fromHierarchy.frameOfReferenceUid);
    EXPECT_EQ(ct.fromReader.metaData, ct.fromHierarchy.metaData);

    const ReadBothWays mr = readSample("MR_small.dcm");
    EXPECT_EQ(mr.fromHierarchy.frameOfReferenceUid, "1.3.6.1.4.1.5962.1.4.4.1.20040826185059.5457");
    EXPECT_EQ(mr.fromHierarchy.metaData.size(), QSize(64, 64));
    ASSERT_EQ(mr.fromHierarchy.windows.size(), 1);
    EXPECT_DOUBLE_EQ(mr.fromHierarchy.windows.at(0).center(), 600.0);
    EXPECT_DOUBLE_EQ(mr.fromHierarchy.windows.at(0).width(), 1600.0);
    EXPECT_EQ(mr.fromReader.windows, mr.fromHierarchy.windows);
}

TEST(SeriesImageInfoTest, WithoutAUsablePixelFormatTheMetaDataIsEmpty)
{
    ObjectTags tags;
    tags.dataset = {TagEntry(TagKey(0x0020, 0x0052), QString("1.2.3"), UI, 5)};
    const SeriesImageInfo read = SeriesImageInfo::read(TagsHierarchy::create(tags, TagsHierarchy(), nullptr));
    EXPECT_EQ(read.frameOfReferenceUid, "1.2.3");
    // Without pixel format tags, the size is 0x0 and the pixel type is 0, while the rescale slope
    // stays 1.
    EXPECT_EQ(read.metaData.size(), QSize(0, 0));
    EXPECT_EQ(read.metaData.pixelType(), 0);
    EXPECT_EQ(read.metaData.rescaleSlope(), 1.0f);
}

TEST(SeriesImageInfoTest, AcceptsOnlyChangesWithinTheSameFrameOfReference)
{
    const Window window(40.0f, 400.0f, 0.0f);
    struct Case
    {
        const char *name;
        SeriesImageInfo stored;
        SeriesImageInfo incoming;
        bool passes;
        bool logs;
    };
    // check() returns true when the incoming info differs and may replace the stored one. Anything
    // passes when nothing is stored, and an equal info returns false. A different or missing frame
    // of reference returns false with one error naming the incoming UID and the stored 1.2.
    const Case cases[] = {
        {"nothing stored", info("", 8), info("1.2", 8), true, false},
        {"equal", info("1.2", 8), info("1.2", 8), false, false},
        {"other geometry", info("1.2", 8), info("1.2", 16), true, false},
        {"other windows", info("1.2", 8), info("1.2", 8, {window}), true, false},
        {"other frame of reference", info("1.2", 8), info("1.3", 16), false, true},
        {"no frame of reference", info("1.2", 8), info("", 16), false, true},
    };
    for (const Case &c : cases) {
        // A fresh recorder per case, so errors from one case do not count in the next.
        LogRecorder log;
        EXPECT_EQ(c.stored.check(c.incoming), c.passes) << c.name;
        const QStringList errors = log.messages(Log::Error);
        EXPECT_EQ(errors.size(), c.logs ? 1 : 0) << c.name;
        if (c.logs && !errors.isEmpty()) {
            EXPECT_TRUE(errors.first().endsWith(
                QString("different frame of reference Uid: %1 instead of 1.2").arg(c.incoming.frameOfReferenceUid)))
                << errors.first().toStdString();
        }
    }
}

/*
 * Checks how DicomImageMetaDataReader turns DICOM image tags into an ImagePixelFormat and a
 * Tessal::ImageMetaData, read either through DcmtkDicomTagReader or through a TagsHierarchy. Most
 * tests start from the small layout that ImageTags builds, put or override one tag, then compare
 * the reader's results with the Debug and Error messages caught by a LogRecorder. One test loads a
 * pydicom sample file from an absolute system path, so it needs that package installed. Two
 * parameterized suites cover the pixel spacing fallback and the orientation repair, and the last
 * test covers parseNumberList on its own.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Image/DicomImageMetaDataReader.h"
#include "Imaging/2D/PixelType.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <cmath>
#include <memory>

using namespace Tessal::Dicom;
using TestSupport::LogRecorder;

namespace {

// Absolute path with a trailing slash, so file names are appended directly; if the file is
// missing, ReadsCtSmallAsPydicomDoes stops at its ASSERT.
const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

// A dataset built in the test, read through the DCMTK tag reader.
class ImageTags
{
public:
    // Smallest layout the reader accepts: 4 rows, 6 columns, one sample of 16 allocated bits.
    // BitsStored, HighBit, PixelRepresentation and the geometry tags are left out on purpose, so
    // tests can check their defaults or add just the one tag they are about.
    ImageTags()
    {
        put(DCM_Rows, 4);
        put(DCM_Columns, 6);
        put(DCM_SamplesPerPixel, 1);
        put(DCM_BitsAllocated, 16);
    }

    // Callers pass Uint16(0) rather than a bare 0, because a literal 0 also converts to a null
    // const char* and would make the choice between the two overloads ambiguous.
    void put(const DcmTagKey &key, Uint16 value) { dataset.putAndInsertUint16(key, value); }
    void put(const DcmTagKey &key, const char *text) { dataset.putAndInsertString(key, text); }
    // Lets a test drop one of the constructor's default tags.
    void remove(const DcmTagKey &key) { dataset.findAndDeleteElement(key); }

    // Passes the dataset's address and an empty path; tests ask for a new reader after each put
    // instead of keeping one.
    DcmtkDicomTagReader reader() { return DcmtkDicomTagReader(&dataset, QString()); }

    DcmDataset dataset;
};

// Expected values are the sample's own tag values: PixelRepresentation 1 with 16 allocated bits
// gives Signed16, and a RescaleIntercept of -1024 with slope 1.
TEST(DicomImageMetaDataReaderTest, ReadsCtSmallAsPydicomDoes)
{
    DcmFileFormat file;
    // encodeName gives the local 8-bit file name that DCMTK's char* API needs; a load failure
    // stops the test before any field is checked.
    ASSERT_TRUE(file.loadFile(QFile::encodeName(sampleFolder + "CT_small.dcm").constData()).good());
    DcmtkDicomTagReader reader(file.getDataset(), QString());

    const ImagePixelFormat format = DicomImageMetaDataReader::readPixelFormat(reader);
    EXPECT_EQ(format.numberOfFrames, 1);
    EXPECT_EQ(format.rows, 128);
    EXPECT_EQ(format.columns, 128);
    EXPECT_EQ(format.samplesPerPixel, 1);
    EXPECT_EQ(format.bitsAllocated, 16);
    EXPECT_EQ(format.bitsStored, 16);
    EXPECT_EQ(format.highBit, 15);
    EXPECT_EQ(format.pixelRepresentation, 1);

    const Tessal::ImageMetaData metaData = DicomImageMetaDataReader::readImageMetaData(reader, 0);
    EXPECT_EQ(metaData.size(), QSize(128, 128));
    EXPECT_EQ(metaData.pixelType(), Tessal::PixelType::Signed16);
    EXPECT_FLOAT_EQ(metaData.rescaleSlope(), 1.0f);
    EXPECT_FLOAT_EQ(metaData.rescaleIntercept(), -1024.0f);
    EXPECT_DOUBLE_EQ(metaData.origin().x, -158.135803);
    EXPECT_DOUBLE_EQ(metaData.origin().y, -179.035797);
    EXPECT_DOUBLE_EQ(metaData.origin().z, -75.699997);
    // Plain equality is used for the axes because unit axes from the file pass through unchanged,
    // with no rounding.
    EXPECT_EQ(metaData.xAxis().x, 1.0);
    EXPECT_EQ(metaData.xAxis().y, 0.0);
    EXPECT_EQ(metaData.yAxis().y, 1.0);
    EXPECT_EQ(metaData.yAxis().z, 0.0);
    EXPECT_DOUBLE_EQ(metaData.pixelSpacing().width(), 0.661468);
    EXPECT_DOUBLE_EQ(metaData.pixelSpacing().height(), 0.661468);
    EXPECT_DOUBLE_EQ(metaData.thickness(), 5.0);
}

// The same tags are built twice, once as TagEntry values for a TagsHierarchy and once in a DCMTK
// dataset, and both reading paths must give equal metadata. The first four entries repeat
// ImageTags' defaults (Rows, Columns, SamplesPerPixel, BitsAllocated), followed by
// PixelRepresentation, PixelSpacing, ImagePositionPatient and RescaleIntercept.
TEST(DicomImageMetaDataReaderTest, TagHierarchyReadsLikeTheTagReader)
{
    ObjectTags objectTags;
    // Each entry gets length -1; the hierarchy side carries values as QVariant with an explicit
    // VR.
    auto tag = [](quint16 group, quint16 element, const QVariant &value, Vr vr) {
        return TagEntry(TagKey(group, element), value, vr, -1);
    };
    objectTags.dataset = {tag(0x0028, 0x0010, 4, US),
                          tag(0x0028, 0x0011, 6, US),
                          tag(0x0028, 0x0002, 1, US),
                          tag(0x0028, 0x0100, 16, US),
                          tag(0x0028, 0x0103, 1, US),
                          tag(0x0028, 0x0030, QString("0.5\\0.25"), DS),
                          tag(0x0020, 0x0032, QString("1\\2\\3"), DS),
                          tag(0x0028, 0x1052, QString("-1024"), DS)};
    // A single node with an empty parent and no owner.
    const TagsHierarchy hierarchy = TagsHierarchy::create(objectTags, TagsHierarchy(), nullptr);

    ImageTags tags;
    tags.put(DCM_PixelRepresentation, Uint16(1));
    tags.put(DCM_PixelSpacing, "0.5\\0.25");
    tags.put(DCM_ImagePositionPatient, "1\\2\\3");
    tags.put(DCM_RescaleIntercept, "-1024");

    const Tessal::ImageMetaData fromHierarchy = DicomImageMetaDataReader::readImageMetaData(hierarchy, 0);
    // Whole-object equality; the three checks after it show the comparison is not between two
    // default objects.
    EXPECT_EQ(fromHierarchy, DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0));
    EXPECT_EQ(fromHierarchy.pixelType(), Tessal::PixelType::Signed16);
    EXPECT_FLOAT_EQ(fromHierarchy.rescaleIntercept(), -1024.0f);
    EXPECT_DOUBLE_EQ(fromHierarchy.origin().z, 3.0);
}

// With NumberOfFrames, BitsStored and HighBit absent, the format reports one frame, 16 stored bits
// and high bit 15.
TEST(DicomImageMetaDataReaderTest, PixelFormatDefaults)
{
    ImageTags tags;
    EXPECT_EQ(DicomImageMetaDataReader::readPixelFormat(tags.reader()).numberOfFrames, 1);
    EXPECT_EQ(DicomImageMetaDataReader::readPixelFormat(tags.reader()).bitsStored, 16);
    EXPECT_EQ(DicomImageMetaDataReader::readPixelFormat(tags.reader()).highBit, 15);

    // A NumberOfFrames that does not parse gives 0 frames, and with 0 frames readImageMetaData
    // returns a default object even though rows and columns are valid.
    tags.put(DCM_NumberOfFrames, "many");
    EXPECT_EQ(DicomImageMetaDataReader::readPixelFormat(tags.reader()).numberOfFrames, 0);
    EXPECT_EQ(DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0), Tessal::ImageMetaData());
}

// Rows 0 produces exactly one Error, prefixed with the reader's source path, and blocks the
// metadata completely: the valid ImagePositionPatient is ignored and the origin keeps its default
// NaN.
TEST(DicomImageMetaDataReaderTest, ZeroRowsIsReportedAndGivesDefaultMetaData)
{
    ImageTags tags;
    tags.put(DCM_Rows, Uint16(0));
    tags.put(DCM_ImagePositionPatient, "1\\2\\3");
    LogRecorder log;
    const ImagePixelFormat format = DicomImageMetaDataReader::readPixelFormat(tags.reader());
    EXPECT_EQ(format.rows, 0);
    ASSERT_EQ(log.messages(Tessal::Log::Error).size(), 1);
    EXPECT_TRUE(log.messages(Tessal::Log::Error).first().endsWith(QStringLiteral("unknown or invalid Rows tag value")));
    EXPECT_TRUE(log.messages(Tessal::Log::Error).first().startsWith(QStringLiteral("lib/src/Dicom/")));
    const Tessal::ImageMetaData metaData = DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0);
    EXPECT_EQ(metaData, Tessal::ImageMetaData());
    EXPECT_TRUE(std::isnan(metaData.origin().x));
}

// Maps the sample layout to a pixel type. With one sample, any nonzero representation counts as
// signed (16 bits with representation 2 gives Signed16). For three samples the representation is
// ignored (3 x 8 with representation 1 gives Rgb8). 3 x 16 and a 12-bit allocation have no type
// and give Invalid.
TEST(DicomImageMetaDataReaderTest, PixelTypeFollowsTheSampleLayout)
{
    struct Case
    {
        int samples, bitsAllocated, representation, pixelType;
    } cases[] = {
        {1, 1, 1, Tessal::PixelType::Bit},        {1, 8, 0, Tessal::PixelType::Unsigned8},
        {1, 8, 1, Tessal::PixelType::Signed8},     {1, 16, 0, Tessal::PixelType::Unsigned16},
        {1, 16, 2, Tessal::PixelType::Signed16},   {1, 32, 0, Tessal::PixelType::Unsigned32},
        {1, 32, 1, Tessal::PixelType::Signed32},   {3, 8, 1, Tessal::PixelType::Rgb8},
        {3, 16, 0, Tessal::PixelType::Invalid},    {1, 12, 0, Tessal::PixelType::Invalid},
    };
    for (const Case &c : cases) {
        ImageTags tags;
        tags.put(DCM_SamplesPerPixel, Uint16(c.samples));
        tags.put(DCM_BitsAllocated, Uint16(c.bitsAllocated));
        tags.put(DCM_PixelRepresentation, Uint16(c.representation));
        // The streamed text names the failing row, since all cases share one EXPECT.
        EXPECT_EQ(DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0).pixelType(), c.pixelType)
            << c.samples << " x " << c.bitsAllocated << " bits";
    }
}

// A slope that does not parse falls back to 1, and a missing intercept to 0, so stored values map
// to themselves.
TEST(DicomImageMetaDataReaderTest, RescaleFallsBackToIdentity)
{
    ImageTags tags;
    tags.put(DCM_RescaleSlope, "steep");
    const Tessal::ImageMetaData metaData = DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0);
    EXPECT_FLOAT_EQ(metaData.rescaleSlope(), 1.0f);
    EXPECT_FLOAT_EQ(metaData.rescaleIntercept(), 0.0f);
}

// One row of the spacing table. width and height are the expected result: DICOM lists the row
// (vertical) spacing first, so "0.5\\0.25" gives width 0.25 and height 0.5.
struct SpacingCase
{
    const char *pixelSpacing;   // null: absent
    const char *imagerSpacing;  // null: absent
    double width;
    double height;
    const char *debugMessage;   // null: none
};

class PixelSpacing : public ::testing::TestWithParam<SpacingCase>
{
};

// PixelSpacing takes precedence and ImagerPixelSpacing is used only when it is absent or
// malformed. Each rejected value must produce exactly one Debug line ending with the quoted text,
// and a valid read must log nothing at Debug level.
TEST_P(PixelSpacing, ComesFromPixelOrImagerSpacing)
{
    const SpacingCase &c = GetParam();
    ImageTags tags;
    if (c.pixelSpacing)
        tags.put(DCM_PixelSpacing, c.pixelSpacing);
    if (c.imagerSpacing)
        tags.put(DCM_ImagerPixelSpacing, c.imagerSpacing);
    LogRecorder log;
    const QSizeF spacing = DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0).pixelSpacing();
    EXPECT_DOUBLE_EQ(spacing.width(), c.width);
    EXPECT_DOUBLE_EQ(spacing.height(), c.height);
    const QStringList debug = log.messages(Tessal::Log::Debug);
    if (c.debugMessage) {
        ASSERT_EQ(debug.size(), 1);
        EXPECT_TRUE(debug.first().endsWith(QString::fromLatin1(c.debugMessage))) << debug.first().toStdString();
    } else {
        EXPECT_TRUE(debug.isEmpty()) << debug.value(0).toStdString();
    }
}

// "0\\0" is logged yet kept as 0 x 0 without falling back to the imager value, while the malformed
// "1\\" does fall back. A negative "-1\\2" is logged and kept as 2 x -1. A one-number imager
// value, or no tag at all, leaves the default -1 x -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelSpacing,
    ::testing::Values(SpacingCase{"0.5\\0.25", nullptr, 0.25, 0.5, nullptr},
                      SpacingCase{nullptr, "0.5\\0.25", 0.25, 0.5, nullptr},
                      SpacingCase{"0\\0", "0.5\\0.25", 0, 0, "invalid pixel spacing: 0\\0"},
                      SpacingCase{"1\\", "0.5\\0.25", 0.25, 0.5, "invalid pixel spacing: 1\\"},
                      SpacingCase{"-1\\2", nullptr, 2, -1, "invalid pixel spacing: -1\\2"},
                      SpacingCase{nullptr, "3", -1, -1, "invalid imager pixel spacing: 3"},
                      SpacingCase{nullptr, nullptr, -1, -1, nullptr}));

// text is the six ImageOrientationPatient numbers, x axis first; debugLines is the exact number of
// Debug messages expected.
struct OrientationCase
{
    const char *text;
    Tessal::Vector3d x;
    Tessal::Vector3d y;
    int debugLines;
};

class Orientation : public ::testing::TestWithParam<OrientationCase>
{
};

// Besides the expected axes, the final dot check requires the result to be orthogonal. It also
// holds for the five-number case, where both axes stay zero.
TEST_P(Orientation, AxesAreUnitAndOrthogonal)
{
    const OrientationCase &c = GetParam();
    ImageTags tags;
    tags.put(DCM_ImageOrientationPatient, c.text);
    LogRecorder log;
    const Tessal::ImageMetaData metaData = DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0);
    EXPECT_NEAR(metaData.xAxis().x, c.x.x, 1e-12);
    EXPECT_NEAR(metaData.xAxis().y, c.x.y, 1e-12);
    EXPECT_NEAR(metaData.xAxis().z, c.x.z, 1e-12);
    EXPECT_NEAR(metaData.yAxis().x, c.y.x, 1e-12);
    EXPECT_NEAR(metaData.yAxis().y, c.y.y, 1e-12);
    EXPECT_NEAR(metaData.yAxis().z, c.y.z, 1e-12);
    EXPECT_NEAR(metaData.xAxis().dot(metaData.yAxis()), 0.0, 1e-12);
    EXPECT_EQ(log.messages(Tessal::Log::Debug).size(), c.debugLines) << log.messages().join('\n').toStdString();
}

// In the non-orthogonal case y = (0.6,0.8,0) loses its part along x, (0.6,0.8,0) - 0.6*(1,0,0) =
// (0,0.8,0), and is scaled to (0,1,0). Five numbers are rejected with one message and both axes
// stay zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, Orientation,
    ::testing::Values(OrientationCase{"1\\0\\0\\0\\1\\0", {1, 0, 0}, {0, 1, 0}, 0},
                      OrientationCase{"2\\0\\0\\0\\1\\0", {1, 0, 0}, {0, 1, 0}, 1},
                      // x is long and leans towards y: it is rebuilt from y.
                      OrientationCase{"1\\0.1\\0\\0\\1\\0", {1, 0, 0}, {0, 1, 0}, 2},
                      // Both of unit length but not orthogonal: y is corrected.
                      OrientationCase{"1\\0\\0\\0.6\\0.8\\0", {1, 0, 0}, {0, 1, 0}, 1},
                      OrientationCase{"1\\0\\0\\0\\1", {0, 0, 0}, {0, 0, 0}, 1}));

// Pins the exact wording; the length is printed as 2 for the input (2,0,0).
TEST(DicomImageMetaDataReaderTest, OrientationMessagesNameTheAxis)
{
    ImageTags tags;
    tags.put(DCM_ImageOrientationPatient, "2\\0\\0\\0\\1\\0");
    LogRecorder log;
    DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0);
    EXPECT_EQ(log.messages(Tessal::Log::Debug).value(0),
              QStringLiteral("image orientation patient xaxis(2,0,0) is not normalized(length=2). xaxis will be "
                             "normalized"));
}

// Two numbers are not a position: the origin stays NaN and one Debug line quotes the raw text.
TEST(DicomImageMetaDataReaderTest, ImagePositionNeedsThreeNumbers)
{
    ImageTags tags;
    tags.put(DCM_ImagePositionPatient, "1\\2");
    LogRecorder log;
    EXPECT_TRUE(std::isnan(DicomImageMetaDataReader::readImageMetaData(tags.reader(), 0).origin().x));
    EXPECT_TRUE(log.messages(Tessal::Log::Debug).value(0).endsWith(QStringLiteral("invalid image position: 1\\2")));
}

// Spaces around a part are trimmed. An empty part, as in "1\\\\2", or any non-number empties the
// whole list rather than skipping that part, and so does a null string.
TEST(DicomImageMetaDataReaderTest, NumberListsRejectAnyBadPart)
{
    EXPECT_EQ(DicomImageMetaDataReader::parseNumberList(QStringLiteral(" 1.5 \\-2")), (QList<double>{1.5, -2}));
    EXPECT_TRUE(DicomImageMetaDataReader::parseNumberList(QStringLiteral("1\\\\2")).isEmpty());
    EXPECT_TRUE(DicomImageMetaDataReader::parseNumberList(QStringLiteral("1\\x")).isEmpty());
    EXPECT_TRUE(DicomImageMetaDataReader::parseNumberList(QString()).isEmpty());
}

} // namespace

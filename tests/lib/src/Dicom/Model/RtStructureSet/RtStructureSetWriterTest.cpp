/*
 * Writes ROIs with RtStructureSetWriter into an empty DCMTK dataset and reads them back through
 * RtStructureSetReader, comparing number, colour, contours, points and header. createSequences()
 * must come before writeRoi() and succeeds only once. With a null tag writer, both writeHeader()
 * and createSequences() fail. Contour Data text uses short decimal forms that fit DS values.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Dcmtk/DecimalNumberText.h"
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetReader.h"
#include "Dicom/Model/RtStructureSet/RtStructureSetWriter.h"

#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

using namespace Tessal::Dicom;

namespace {

// An ROI with two contours. The first has no geometric type, number 0 and very small and very
// large values. The second is a single point with number 7 and one image reference.
RtStructureSetRoi lungRoi()
{
    RtRoi roi;
    roi.number = 4;
    roi.name = QStringLiteral("lung");
    roi.frameOfReferenceUid = QStringLiteral("1.2.9");
    roi.generationAlgorithm = Manual;
    RtRoiContours contours;
    contours.displayColor = QColor(255, 0, 0);
    RtContour first;
    first.geometricType = NoGeometricType;
    first.number = 0;
    first.points = {RtPoint{0.5, 1, -2}, RtPoint{1e-20, 1e20, 3}};
    RtContour second;
    second.geometricType = Point;
    second.number = 7;
    second.points = {RtPoint{1, 2, 3}};
    second.images = {ImageReference(InstanceReference("1.2.3", "1.2.840.10008.5.1.4.1.1.2"), -1)};
    contours.contours = {first, second};
    return RtStructureSetRoi(roi, contours);
}

} // namespace

TEST(RtStructureSetWriterTest, RoisReadBackThroughTheReader)
{
    DcmDataset dataset;
    RtStructureSetWriter writer(std::make_shared<DcmtkDicomTagWriter>(&dataset, QString()));
    // writeRoi before createSequences fails and leaves the dataset empty. After that, a second
    // createSequences call and a default ROI both fail.
    EXPECT_FALSE(writer.writeRoi(lungRoi()));
    EXPECT_EQ(dataset.card(), 0u);
    ASSERT_TRUE(writer.createSequences());
    EXPECT_FALSE(writer.createSequences());
    EXPECT_FALSE(writer.writeRoi(RtStructureSetRoi()));
    ASSERT_TRUE(writer.writeRoi(lungRoi()));
    ASSERT_TRUE(writer.writeHeader(3, RtStructureSetInfo{"label", "20240101", "101010", "Ref^Doc", "UNAPPROVED", "Maker"}));

    const auto reader = std::make_shared<DcmtkDicomTagReader>(&dataset, QString());
    EXPECT_EQ(reader->readTagString(TagKey(0x0008, 0x0016)), QStringLiteral("1.2.840.10008.5.1.4.1.1.481.3"));
    EXPECT_EQ(reader->readTagString(TagKey(0x3006, 0x0002)), QStringLiteral("label"));
    const RtRoi roi = RtStructureSetReader::roi(reader, 0);
    EXPECT_EQ(roi.number, 4);
    EXPECT_EQ(roi.generationAlgorithm, Manual);
    const RtRoiContours contours = RtStructureSetReader::roiContours(reader, 0);
    EXPECT_EQ(contours.referencedRoiNumber, 4);
    EXPECT_EQ(contours.displayColor, QColor(255, 0, 0));
    ASSERT_EQ(contours.contours.size(), 2);
    // A contour written with NoGeometricType reads back as ClosedPlanar, and number 0 reads back
    // as -1, while number 7 keeps its value.
    EXPECT_EQ(contours.contours.at(0).geometricType, ClosedPlanar);
    EXPECT_EQ(contours.contours.at(0).number, -1);
    EXPECT_EQ(contours.contours.at(0).pointCount, 2);
    EXPECT_EQ(contours.contours.at(1).number, 7);
    EXPECT_EQ(contours.contours.at(1).images.size(), 1);
    EXPECT_EQ(RtStructureSetReader::readContourPoints(reader, 0, 0),
              (QVector<RtPoint>{RtPoint{0.5, 1, -2}, RtPoint{1e-20, 1e20, 3}}));
    // The (3006,0080) sequence holds one item for the one ROI written.
    EXPECT_EQ(reader->itemCount(TagKey(0x3006, 0x0080)), 1u);
}

TEST(RtStructureSetWriterTest, ContourDataUsesShortDecimalTexts)
{
    // Each value takes its shortest form: 1 rather than 1.0, and exponents for 1e-20 and 1e20. No
    // points give empty text.
    EXPECT_EQ(RtStructureSetWriter::contourDataText({RtPoint{0.5, 1, -2}, RtPoint{1e-20, 1e20, 3}}),
              QByteArray("0.5\\1\\-2\\1e-20\\1e+20\\3"));
    EXPECT_TRUE(RtStructureSetWriter::contourDataText({}).isEmpty());
    // Every value fits a DS value and reads back to a close double.
    for (const double value : {-123.45678901234567, 1.0 / 3.0, 6.02214076e23, -1.5e-300}) {
        const QByteArray text = formatDecimalString(value);
        EXPECT_LE(text.size(), 16) << text.constData();
        double back = 0;
        ASSERT_TRUE(textToDouble(text.constData(), text.size(), &back)) << text.constData();
        EXPECT_NEAR(back, value, std::abs(value) * 1e-12) << text.constData();
    }
    EXPECT_FALSE(RtStructureSetWriter(nullptr).writeHeader(1, RtStructureSetInfo()));
    EXPECT_FALSE(RtStructureSetWriter(nullptr).createSequences());
}

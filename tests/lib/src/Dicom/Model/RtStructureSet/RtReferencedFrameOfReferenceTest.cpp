/*
 * Tests what RtStructureSetWriter writes for a referenced frame of reference: one frame of
 * reference item holding study and series items, whose contour image items list the referenced
 * images in the requested layout order. One test writes through a DcmtkFileFormatContainer to a
 * temporary file, checks it with dcmdumpText and reads it back. The other tests write straight
 * into a DcmDataset and read it with DcmtkDicomTagReader. The image series are either three
 * generated slices or the multi-frame rtdose sample from ImageSeriesFixtures.
 */
#include "../Image/ImageSeriesFixtures.h"

#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Model/RtStructureSet/DicomRtStructureSetReader.h"
#include "Dicom/Model/RtStructureSet/RtStructureSetWriter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace ImageSeriesFixtures;

namespace {

// Keys of the nested sequences the writer emits, plus the referenced SOP instance UID used in both
// the study and the contour image items.
const TagKey referencedFrameOfReferenceSequence(0x3006, 0x0010);
const TagKey referencedStudySequence(0x3006, 0x0012);
const TagKey referencedSeriesSequence(0x3006, 0x0014);
const TagKey contourImageSequence(0x3006, 0x0016);
const TagKey referencedSopInstanceUid(0x0008, 0x1155);

// Slices at z 0, 5 and 10 with instance numbers 1 to 3.
std::shared_ptr<ImageSeries> sliceSeries()
{
    QVector<GeneratedImage> images;
    for (int i = 0; i < 3; ++i)
        images.append(GeneratedImage(QStringLiteral("1.2.3.1.%1").arg(i + 1), i + 1, {i * 5.0}));
    return std::make_shared<TestDicomImageSeries>(entriesOf(images));
}

// Lists each contour image item as uid:frame, where frame is the referenced frame number text; it
// stays empty when the item has none, e.g. 1.2.3.1.3: for a single-frame slice.
QStringList contourImages(const std::shared_ptr<DicomTagReader> &series)
{
    QStringList uids;
    for (unsigned i = 0; i < series->itemCount(contourImageSequence); ++i) {
        const auto item = series->itemReader(contourImageSequence, i);
        uids.append(item->readTagString(referencedSopInstanceUid) + QLatin1Char(':')
                    + item->readTagString(TagKey(0x0008, 0x1160)));
    }
    return uids;
}

RtStructureSetRoi pointRoi()
{
    RtRoi roi;
    roi.number = 1;
    roi.name = QStringLiteral("mark");
    roi.frameOfReferenceUid = QStringLiteral("1.2.3.9");
    RtRoiContours contours;
    RtContour contour;
    contour.geometricType = Point;
    contour.points = {RtPoint{0, 0, 10}};
    contour.images = {ImageReference(InstanceReference("1.2.3.1.3", ctClass), -1)};
    contours.contours = {contour};
    return RtStructureSetRoi(roi, contours);
}

} // namespace

TEST(RtReferencedFrameOfReferenceTest, ListsTheImagesOfALayoutInItsOrder)
{
    auto fileFormat = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer container(fileFormat);
    const std::shared_ptr<RtStructureSetWriter> writer = container.rtStructureSetWriter(QString());
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->tagWriter()->writeInstanceUids("1.2.3.8.1", "1.2.3.8", "1.2.3"));
    ASSERT_TRUE(writer->writeHeader(1, RtStructureSetInfo{"contours", "20240101", "101010", "", "UNAPPROVED", "Maker"}));
    ASSERT_TRUE(writer->writeReferencedFrameOfReference("1.2.3.9", "1.2.3", "1.2.3.1", sliceSeries(), ImageSeries::Volume));
    // A second write of the same frame of reference is refused.
    EXPECT_FALSE(writer->writeReferencedFrameOfReference("1.2.3.9", "1.2.3", "1.2.3.1", sliceSeries(), ImageSeries::Volume));
    // The sequences are created after the referenced frame of reference and before the ROI is
    // written.
    ASSERT_TRUE(writer->createSequences());
    ASSERT_TRUE(writer->writeRoi(pointRoi()));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("rt.dcm"));
    // The file goes into a QTemporaryDir, which removes it when folder goes out of scope.
    ASSERT_TRUE(container.copyTo(path));
    int exitCode = -1;
    // dcmdumpText returns the dump and sets the exit code; exit code 0 with the sequence name
    // present means DCMTK parsed the file.
    EXPECT_TRUE(dcmdumpText(path, &exitCode).contains(QStringLiteral("RTReferencedSeriesSequence")));
    EXPECT_EQ(exitCode, 0);

    DcmtkObjectFile file(path);
    ASSERT_TRUE(file.open(0));
    const std::shared_ptr<DicomTagReader> reader = file.tagReader(QStringLiteral("default"));
    // Exactly one frame of reference item, with its study and series items read as index 0 below.
    ASSERT_EQ(reader->itemCount(referencedFrameOfReferenceSequence), 1u);
    const auto frame = reader->itemReader(referencedFrameOfReferenceSequence, 0);
    EXPECT_EQ(frame->readTagString(TagKey(0x0020, 0x0052)), QStringLiteral("1.2.3.9"));
    const auto study = frame->itemReader(referencedStudySequence, 0);
    ASSERT_TRUE(study);
    EXPECT_EQ(study->readTagString(referencedSopInstanceUid), QStringLiteral("1.2.3"));
    EXPECT_EQ(study->readTagString(TagKey(0x0008, 0x1150)), QStringLiteral("1.2.840.10008.3.1.2.5.5"));
    const auto series = study->itemReader(referencedSeriesSequence, 0);
    ASSERT_TRUE(series);
    EXPECT_EQ(series->readTagString(TagKey(0x0020, 0x000E)), QStringLiteral("1.2.3.1"));
    // Volume order: the highest slice first; single frames carry no frame number.
    EXPECT_EQ(contourImages(series), (QStringList{"1.2.3.1.3:", "1.2.3.1.2:", "1.2.3.1.1:"}));
    // The ROI written after the sequences is read back from the same file.
    EXPECT_EQ(RtStructureSetReader::roiCount(reader), 1);
}

TEST(RtReferencedFrameOfReferenceTest, FramesOfAMultiFrameImageCarryTheirNumbers)
{
    const auto dose = sampleObject("rtdose.dcm");
    ASSERT_TRUE(dose);
    const auto images
        = std::make_shared<TestDicomImageSeries>(QVector<DicomImageSeries::ImageObjectEntry>{{dose, -1}});
    DcmDataset dataset;
    RtStructureSetWriter writer(std::make_shared<DcmtkDicomTagWriter>(&dataset, QString()));
    // SeriesOrder lists the dose's frames from first to last in one series item.
    ASSERT_TRUE(writer.writeReferencedFrameOfReference("2.22", "2.2", "2.2.1", images, ImageSeries::SeriesOrder));
    const auto reader = std::make_shared<DcmtkDicomTagReader>(&dataset, QString());
    const auto series = reader->itemReader(referencedFrameOfReferenceSequence, 0)
                            ->itemReader(referencedStudySequence, 0)
                            ->itemReader(referencedSeriesSequence, 0);
    const QStringList listed = contourImages(series);
    // One contour image item per frame, numbered from 1, so frame 0 is listed as :1 and frame 14
    // as :15.
    ASSERT_EQ(listed.size(), 15);
    EXPECT_EQ(listed.first(), dose->uid() + QStringLiteral(":1"));
    EXPECT_EQ(listed.last(), dose->uid() + QStringLiteral(":15"));
}

TEST(RtReferencedFrameOfReferenceTest, WritesNothingWithoutImagesToReference)
{
    const std::shared_ptr<ImageSeries> slices = sliceSeries();
    struct Case
    {
        const char *name;
        std::shared_ptr<ImageSeries> series;
        int kind;
    };
    // A null series and an unknown layout value of 5 both fail before anything is written.
    for (const Case &c : {Case{"no series", nullptr, ImageSeries::SeriesOrder}, Case{"no such layout", slices, 5}}) {
        SCOPED_TRACE(c.name);
        DcmDataset dataset;
        RtStructureSetWriter writer(std::make_shared<DcmtkDicomTagWriter>(&dataset, QString()));
        EXPECT_FALSE(writer.writeReferencedFrameOfReference("1.2.3.9", "1.2.3", "1.2.3.1", c.series, c.kind));
        // card is the DCMTK dataset's element count, so 0 means not even a partial sequence was
        // left behind.
        EXPECT_EQ(dataset.card(), 0u);
    }
    // A writer built without a tag writer also fails rather than writing.
    EXPECT_FALSE(RtStructureSetWriter(nullptr).writeReferencedFrameOfReference("1.2.3.9", "1.2.3", "1.2.3.1", slices,
                                                                               ImageSeries::SeriesOrder));
}

/*
 * Tests DerivedObjectSource, which writes new objects derived from a study and series (secondary
 * captures, encapsulated PDFs and text reports) into a DCMTK file format container, plus the
 * equipment writing helpers. A fixture holds a study with patient data, a series, equipment with
 * only a manufacturer, and a fresh DcmFileFormat. Each create call writes into that file format,
 * and the tests read the dataset directly with DCMTK. The tests check which tags are written or
 * left out, how source images are referenced and how pixel data is flattened. They also check that
 * failed preconditions leave the dataset empty and that the written file is accepted by the
 * dcmdump tool.
 */
#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkPdfReader.h"
#include "Dicom/Model/DicomSeries.h"
#include "Dicom/Model/DicomStructuredReportObject.h"
#include "Dicom/Model/DicomStudy.h"
#include "Dicom/Writers/DerivedObjectSource.h"
#include "Dicom/Writers/EquipmentWriting.h"
#include "Imaging/2D/PixData.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

// A minimal Series subclass whose createInstance returns a new TestSeries with the same UID.
class TestSeries : public Series
{
public:
    using Series::Series;
    std::unique_ptr<Series> createInstance() const override { return std::make_unique<TestSeries>(uid()); }
};

// Reads all values of a tag joined with backslashes, without searching nested items. A missing tag
// gives "<absent>", so it never compares equal to an empty value.
QString readString(DcmItem &item, const DcmTagKey &key)
{
    OFString value;
    if (item.findAndGetOFStringArray(key, value, OFFalse).bad())
        return QStringLiteral("<absent>");
    return QString::fromUtf8(value.c_str());
}

class DerivedObjectSourceTest : public ::testing::Test
{
protected:
    // The patient name has non-ASCII letters, so character set handling shows in the written name.
    DerivedObjectSourceTest()
    {
        PatientInfo patient;
        patient.patientId = QStringLiteral("PID7");
        patient.name = QStringLiteral("Müller^Jörg");
        study->setPatientInfo(patient);
        equipment.manufacturer = QStringLiteral("Maker");
    }

    // A new source is built on each call from the fixture members, so settings made on one copy do
    // not reach another.
    DerivedObjectSource source() const { return DerivedObjectSource(study, series, equipment); }
    // The container wraps this same file format, so writes through the container show up here.
    DcmDataset &dataset() { return *fileFormat->getDataset(); }

    static PixData greyImage()
    {
        // Six grey bytes for a 3 by 2 image, one byte per pixel.
        const uchar values[] = {1, 2, 3, 4, 5, 6};
        return PixData::create(QSize(3, 2), PixelType::Unsigned8, 1.0f, 0.0f, values);
    }

    std::shared_ptr<Study> study = std::make_shared<Study>(QStringLiteral("1.2.3"));
    std::shared_ptr<Series> series = std::make_shared<TestSeries>(QStringLiteral("1.2.3.1"));
    EquipmentRecord equipment;
    std::shared_ptr<DcmFileFormat> fileFormat = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer container{fileFormat};
    // The source image reference is built with frame -1; tests that reference a frame rebuild it
    // with their own frame number.
    const ImageReference sourceImage{InstanceReference(QStringLiteral("1.2.3.1.7"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2")), -1};
};

TEST_F(DerivedObjectSourceTest, PreconditionsRefuseBeforeWritingAnything)
{
    DerivedObjectSource withoutSeries(study, nullptr, equipment);
    // Without a series the source is invalid, and each create call fails.
    EXPECT_FALSE(withoutSeries.isValid());
    EXPECT_FALSE(withoutSeries.createSecondaryCapture(container, QStringLiteral("9.9"), QStringLiteral("1"), greyImage(),
                                                      QDateTime()));
    EXPECT_FALSE(withoutSeries.createEncapsulatedPdf(container, QStringLiteral("9.9"), QStringLiteral("1"), {}, QDateTime()));
    EXPECT_FALSE(withoutSeries.createTextReport(container, QStringLiteral("9.9"), QStringLiteral("1"), QStringLiteral("x"),
                                                QDateTime()));
    DerivedObjectSource valid = source();
    // An empty instance UID makes creation fail.
    EXPECT_FALSE(valid.createSecondaryCapture(container, QString(), QStringLiteral("1"), greyImage(), QDateTime()));
    EXPECT_FALSE(valid.createTextReport(container, QString(), QStringLiteral("1"), QStringLiteral("x"), QDateTime()));
    // A source image with an empty series UID blocks secondary captures.
    valid.setSourceImage(QString(), sourceImage);
    EXPECT_FALSE(valid.createSecondaryCapture(container, QStringLiteral("9.9"), QStringLiteral("1"), greyImage(),
                                              QDateTime()));
    // None of the failed calls left a tag in the dataset.
    EXPECT_EQ(dataset().card(), 0u);
    // The same source works for a report.
    EXPECT_TRUE(valid.createTextReport(container, QStringLiteral("9.9"), QStringLiteral("1"), QStringLiteral("Befund"),
                                       QDateTime()));
}

TEST_F(DerivedObjectSourceTest, SecondaryCaptureWithoutSourceImage)
{
    DerivedObjectSource capture = source();
    EXPECT_EQ(capture.charset, int(Utf8));
    // 0 is not taken as a character set, so the UTF-8 default stays.
    capture.setCharset(0);
    EXPECT_EQ(capture.charset, int(Utf8));
    ASSERT_TRUE(capture.createSecondaryCapture(container, QStringLiteral("1.2.3.1.99"), QStringLiteral("12"), greyImage(),
                                               QDateTime(QDate(2024, 3, 4), QTime(5, 6, 7))));
    DcmDataset &d = dataset();
    EXPECT_EQ(readString(d, DCM_SOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    EXPECT_EQ(readString(d, DCM_SOPInstanceUID), QStringLiteral("1.2.3.1.99"));
    EXPECT_EQ(readString(d, DCM_SeriesInstanceUID), QStringLiteral("1.2.3.1"));
    EXPECT_EQ(readString(d, DCM_StudyInstanceUID), QStringLiteral("1.2.3"));
    // UTF-8 is written as the ISO_IR 192 term.
    EXPECT_EQ(readString(d, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(readString(d, DCM_PatientName), QStringLiteral("Müller^Jörg"));
    EXPECT_EQ(readString(d, DCM_InstanceNumber), QStringLiteral("12"));
    // The content date and time come from the given QDateTime, in DA and TM form.
    EXPECT_EQ(readString(d, DCM_ContentDate), QStringLiteral("20240304"));
    EXPECT_EQ(readString(d, DCM_ContentTime), QStringLiteral("050607"));
    EXPECT_EQ(readString(d, DCM_ImageType), QStringLiteral("DERIVED\\SECONDARY"));
    EXPECT_EQ(readString(d, DCM_ConversionType), QStringLiteral("WSD"));
    EXPECT_EQ(readString(d, DCM_Manufacturer), QStringLiteral("Maker"));
    // Only non-empty equipment fields are written, and without a source image neither reference
    // sequence appears.
    EXPECT_FALSE(d.tagExists(DCM_ManufacturerModelName));
    EXPECT_FALSE(d.tagExists(DCM_SourceImageSequence));
    EXPECT_FALSE(d.tagExists(DCM_ReferencedSeriesSequence));
    EXPECT_EQ(readString(d, DCM_Rows), QStringLiteral("2"));
    // The grey source image is written as RGB, three samples per pixel.
    EXPECT_EQ(readString(d, DCM_PhotometricInterpretation), QStringLiteral("RGB"));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sc.dcm"));
    ASSERT_TRUE(container.copyTo(path));
    QProcess dump;
    // The file must parse with the external dcmdump tool, which QProcess looks up on the PATH. The
    // test waits up to 30 seconds and expects exit code 0.
    dump.start(QStringLiteral("dcmdump"), {QStringLiteral("-q"), path});
    ASSERT_TRUE(dump.waitForFinished(30000));
    EXPECT_EQ(dump.exitCode(), 0);
}

TEST_F(DerivedObjectSourceTest, SourceImageIsReferencedTwice)
{
    DerivedObjectSource capture = source();
    // 9 gives no conversion type term, so the tag is present but empty.
    capture.setConversionType(9);
    // Frame 0 of the source is referenced, and it is written as frame number 1.
    capture.setSourceImage(QStringLiteral("1.2.3.1"), ImageReference(sourceImage.instanceReference(), 0));
    ASSERT_TRUE(capture.createSecondaryCapture(container, QStringLiteral("1.2.3.1.99"), QStringLiteral("1"), greyImage(),
                                               QDateTime()));
    DcmDataset &d = dataset();
    EXPECT_EQ(readString(d, DCM_ConversionType), QString());
    // With an invalid QDateTime, the content date and time are left out.
    EXPECT_FALSE(d.tagExists(DCM_ContentDate));
    EXPECT_FALSE(d.tagExists(DCM_ContentTime));
    DcmItem *item = nullptr;
    // The source appears both as a source image item and under its series in the referenced series
    // sequence.
    ASSERT_TRUE(d.findAndGetSequenceItem(DCM_SourceImageSequence, item, 0).good());
    EXPECT_EQ(readString(*item, DCM_ReferencedSOPInstanceUID), QStringLiteral("1.2.3.1.7"));
    EXPECT_EQ(readString(*item, DCM_ReferencedFrameNumber), QStringLiteral("1"));
    DcmItem *seriesItem = nullptr;
    ASSERT_TRUE(d.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, seriesItem, 0).good());
    EXPECT_EQ(readString(*seriesItem, DCM_SeriesInstanceUID), QStringLiteral("1.2.3.1"));
    DcmItem *instance = nullptr;
    ASSERT_TRUE(seriesItem->findAndGetSequenceItem(DCM_ReferencedInstanceSequence, instance, 0).good());
    EXPECT_EQ(readString(*instance, DCM_ReferencedSOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
}

TEST_F(DerivedObjectSourceTest, FailedImageWriteFailsTheCapture)
{
    DerivedObjectSource capture = source();
    const uchar packed[] = {0xff};
    // A 2 by 2 Bit image with one packed byte cannot be written, so the capture fails and no pixel
    // data is left behind.
    EXPECT_FALSE(capture.createSecondaryCapture(container, QStringLiteral("1.2.3.1.99"), QStringLiteral("1"),
                                                PixData::create(QSize(2, 2), PixelType::Bit, 1.0f, 0.0f, packed),
                                                QDateTime()));
    EXPECT_FALSE(dataset().tagExists(DCM_PixelData));
    // A null QImage fails too.
    EXPECT_FALSE(capture.createSecondaryCapture(container, QStringLiteral("1.2.3.1.99"), QStringLiteral("1"), QImage(),
                                                QDateTime()));
}

TEST_F(DerivedObjectSourceTest, QImageCaptureIsFlattenedOverBlack)
{
    QImage image(2, 1, QImage::Format_ARGB32);
    // One opaque blue pixel and one fully transparent white pixel.
    image.setPixel(0, 0, qRgba(0, 0, 255, 255));
    image.setPixel(1, 0, qRgba(255, 255, 255, 0));
    ASSERT_TRUE(source().createSecondaryCapture(container, QStringLiteral("1.2.3.1.99"), QStringLiteral("1"), image,
                                                QDateTime()));
    const Uint8 *pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(dataset().findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    ASSERT_EQ(count, 6u);
    // Colour is blended over black: the opaque pixel keeps 0,0,255 and the transparent one becomes
    // 0,0,0, at three bytes per pixel.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(pixels), 6), QByteArray("\x00\x00\xff\x00\x00\x00", 6));
    // No pixel spacing is written for a QImage capture.
    EXPECT_FALSE(dataset().tagExists(DCM_PixelSpacing));
}

TEST_F(DerivedObjectSourceTest, PdfAndReportObjects)
{
    DerivedObjectSource derived = source();
    // Latin1 is written as the ISO_IR 100 term.
    derived.setCharset(Latin1);
    const QByteArray pdf("%PDF-1.4\n%%EOF\n");
    ASSERT_TRUE(derived.createEncapsulatedPdf(container, QStringLiteral("1.2.3.1.5"), QStringLiteral("3"),
                                              {QStringLiteral("Report"), pdf, QDateTime()}, QDateTime()));
    EXPECT_EQ(readString(dataset(), DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 100"));
    EXPECT_EQ(readString(dataset(), DCM_SOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1"));
    DcmtkPdfReader reader(fileFormat.get());
    // The buffer is sized from the document size the reader reports.
    QByteArray document(int(reader.documentSize()), '\0');
    ASSERT_TRUE(reader.readDocument(document.data()));
    // Only the first pdf.size() bytes are compared, so any bytes after the original document are
    // not checked.
    EXPECT_EQ(document.left(pdf.size()), pdf);

    // The report goes into a second file format so it does not overwrite the PDF dataset.
    auto reportFile = std::make_shared<DcmFileFormat>();
    DcmtkFileFormatContainer reportContainer(reportFile);
    ASSERT_TRUE(derived.createTextReport(reportContainer, QStringLiteral("1.2.3.1.6"), QStringLiteral("4"),
                                         QStringLiteral("Kein Befund"), QDateTime()));
    EXPECT_EQ(readString(*reportFile->getDataset(), DCM_SOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.1.1.88.11"));
    EXPECT_EQ(readString(*reportFile->getDataset(), DCM_InstanceNumber), QStringLiteral("4"));
}

TEST(EquipmentWritingTest, CompletenessAndEntries)
{
    EquipmentRecord equipment;
    EXPECT_FALSE(isCompleteEquipment(equipment));
    // Even an empty record yields one tag entry.
    EXPECT_EQ(equipment.toTagEntries().size(), 1);
    equipment.manufacturer = QStringLiteral("Maker");
    equipment.manufacturerModelName = QStringLiteral("Model");
    equipment.deviceSerialNumber = QStringLiteral("42");
    // Manufacturer, model and serial number are not enough; adding software versions makes the
    // record complete.
    EXPECT_FALSE(isCompleteEquipment(equipment));
    equipment.softwareVersions = QStringList{QStringLiteral("1.0"), QStringLiteral("2.3")};
    EXPECT_TRUE(isCompleteEquipment(equipment));

    DcmtkFileFormatContainer target(std::make_shared<DcmFileFormat>());
    const std::shared_ptr<DicomTagWriter> tags = target.tagWriter(QString());
    ASSERT_TRUE(writeEquipment(equipment, *tags));
    DcmDataset &d = *target.fileFormat()->getDataset();
    // Multiple software versions are written as one backslash-separated value.
    EXPECT_EQ(readString(d, DCM_SoftwareVersions), QStringLiteral("1.0\\2.3"));
    EXPECT_EQ(readString(d, DCM_DeviceSerialNumber), QStringLiteral("42"));
    // An unset station name is not written.
    EXPECT_FALSE(d.tagExists(DCM_StationName));
}

} // namespace

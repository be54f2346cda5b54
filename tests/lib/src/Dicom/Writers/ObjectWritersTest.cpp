/*
 * Checks that the DCMTK-based writers for images, segmentations, waveforms and PDF documents put
 * the expected elements into a DCMTK dataset. Each test wraps a writer around the fixture's
 * dataset or a fresh DcmFileFormat, calls one write method, then reads elements back through
 * readString and readBytes and compares their text or bytes. Writers built over a null target are
 * expected to refuse every write. Some results are saved to a temporary file and passed to the
 * external dcmdump tool, so that tool must be on the path for those checks to pass.
 */
#include "Dicom/Dcmtk/DcmtkDicomSegmentationWriter.h"
#include "Dicom/Dcmtk/DcmtkImageWriter.h"
#include "Dicom/Dcmtk/DcmtkPdfWriter.h"
#include "Dicom/Dcmtk/DcmtkWaveformWriter.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Tags/TagSequence.h"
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

// Returns the element's whole value as Latin-1 text, with the values of a multi-valued element
// joined by backslashes, as in "40\\300". Any failed lookup, including a missing element, yields
// the marker "<absent>", so a test can tell a missing element from one that exists but is empty.
QString readString(DcmItem &item, const DcmTagKey &key)
{
    OFString value;
    if (item.findAndGetOFStringArray(key, value, OFFalse).bad())
        return QStringLiteral("<absent>");
    return QString::fromLatin1(value.c_str());
}

// Copies the element's raw bytes. A missing element and a null value pointer both give an empty
// array, so an expected empty result cannot tell the two apart.
QByteArray readBytes(DcmItem &item, const DcmTagKey &key)
{
    const Uint8 *bytes = nullptr;
    unsigned long count = 0;
    if (item.findAndGetUint8Array(key, bytes, &count, OFFalse).bad() || !bytes)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(bytes), int(count));
}

// A 3x2 plane with its origin at (-10.5, 20.25, 30), rows along x, columns along y, and a spacing
// of 0.5 across by 0.75 down. The tests use it wherever geometry must be written.
ImageMetaData planeMetaData(int pixelType)
{
    ImageMetaData metaData(QSize(3, 2), pixelType, 1.0f, 0.0f);
    metaData.setOrigin({-10.5, 20.25, 30});
    metaData.setAxes({1, 0, 0}, {0, 1, 0});
    metaData.setPixelSpacing(QSizeF(0.5, 0.75));
    return metaData;
}

// Returns true only when dcmdump exits normally with code 0 within 30 seconds. If the program
// cannot be started, waitForFinished returns false and the check fails.
bool dcmdumpAccepts(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("dcmdump"), {QStringLiteral("-q"), path});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A new fixture is made for every TEST_F, so file and its dataset start empty in each test.
class ObjectWritersTest : public ::testing::Test
{
protected:
    // Owns the dataset that the reference below points to. It must stay declared first, because
    // members are initialised in declaration order and the reference is bound from it.
    DcmFileFormat file;
    DcmDataset &dataset = *file.getDataset();
};

TEST_F(ObjectWritersTest, PixelModuleFollowsThePixelType)
{
    // Expected values are strings because readString returns text, and "<absent>" marks an element
    // that must not be written. Unsigned16 with 12 bits requested gives 16 allocated, 12 stored
    // and high bit 11. Asking for 24 cannot exceed the 16 allocated, so 16 are stored and the high
    // bit is 15. Signed32 with 0 requested stores 20 bits. Rgba8 is written as three-sample RGB
    // with planar configuration 0, while single-sample types leave planar configuration out.
    const struct
    {
        int pixelType;
        int requestedBitsStored;
        const char *bitsAllocated, *bitsStored, *highBit, *representation, *samples, *planar, *photometric;
    } cases[] = {
        {PixelType::Unsigned16, 12, "16", "12", "11", "0", "1", "<absent>", "MONOCHROME2"},
        {PixelType::Unsigned16, 24, "16", "16", "15", "0", "1", "<absent>", "MONOCHROME2"},
        {PixelType::Signed8, 0, "8", "8", "7", "1", "1", "<absent>", "MONOCHROME2"},
        {PixelType::Signed32, 0, "32", "20", "19", "1", "1", "<absent>", "MONOCHROME2"},
        {PixelType::Rgb8, 0, "8", "8", "7", "0", "3", "0", "RGB"},
        {PixelType::Rgba8, 0, "8", "8", "7", "0", "3", "0", "RGB"},
    };
    for (const auto &c : cases) {
        // A fresh file for each case keeps the elements of one case out of the checks of the next.
        DcmFileFormat target;
        DcmtkImageWriter writer(target.getDataset());
        ASSERT_TRUE(writer.writeImageMetaData(ImageMetaData(QSize(3, 2), c.pixelType, 1.0f, 0.0f),
                                              QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), c.requestedBitsStored,
                                              nullptr))
            << c.pixelType;
        DcmItem &d = *target.getDataset();
        EXPECT_EQ(readString(d, DCM_Rows), QStringLiteral("2"));
        EXPECT_EQ(readString(d, DCM_Columns), QStringLiteral("3"));
        EXPECT_EQ(readString(d, DCM_BitsAllocated), QLatin1String(c.bitsAllocated)) << c.pixelType;
        EXPECT_EQ(readString(d, DCM_BitsStored), QLatin1String(c.bitsStored)) << c.pixelType;
        EXPECT_EQ(readString(d, DCM_HighBit), QLatin1String(c.highBit)) << c.pixelType;
        EXPECT_EQ(readString(d, DCM_PixelRepresentation), QLatin1String(c.representation)) << c.pixelType;
        EXPECT_EQ(readString(d, DCM_SamplesPerPixel), QLatin1String(c.samples)) << c.pixelType;
        EXPECT_EQ(readString(d, DCM_PlanarConfiguration), QLatin1String(c.planar)) << c.pixelType;
        EXPECT_EQ(readString(d, DCM_PhotometricInterpretation), QLatin1String(c.photometric)) << c.pixelType;
        // Single-frame metadata must not add NumberOfFrames.
        EXPECT_FALSE(d.tagExists(DCM_NumberOfFrames));
    }
    DcmtkImageWriter writer(&dataset);
    // An invalid pixel type is refused before anything is written, as the empty dataset afterwards
    // shows.
    EXPECT_FALSE(writer.writeImageMetaData(ImageMetaData(QSize(3, 2), PixelType::Invalid, 1.0f, 0.0f), QString(), 0,
                                           nullptr));
    EXPECT_EQ(dataset.card(), 0u);
    // An empty SOP class UID is accepted. A non-null last argument replaces the photometric
    // interpretation that the pixel type would give.
    EXPECT_TRUE(writer.writeImageMetaData(ImageMetaData(QSize(3, 2), PixelType::Unsigned8, 1.0f, 0.0f), QString(), 0,
                                          "MONOCHROME1"));
    EXPECT_EQ(readString(dataset, DCM_PhotometricInterpretation), QStringLiteral("MONOCHROME1"));
}

TEST_F(ObjectWritersTest, GeometryAndRescaleAreWrittenOnlyWhereTheyApply)
{
    DcmtkImageWriter writer(&dataset);
    // The metadata is built without plane geometry, so none of the elements listed below may
    // appear.
    ASSERT_TRUE(writer.writeImageMetaData(ImageMetaData(QSize(3, 2), PixelType::Unsigned8, 1.0f, 0.0f),
                                          QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), 0, nullptr));
    for (const DcmTagKey &key : {DCM_ImagePositionPatient, DCM_ImageOrientationPatient, DCM_SliceLocation,
                                 DCM_SliceThickness, DCM_PixelSpacing, DCM_RescaleIntercept, DCM_RescaleSlope})
        EXPECT_FALSE(dataset.tagExists(key)) << key.toString().c_str();

    DcmFileFormat ct;
    DcmtkImageWriter ctWriter(ct.getDataset());
    // planeMetaData supplies the geometry. Thickness stays unset, so SliceThickness is left out,
    // while rescale intercept 0 and slope 1 are written.
    ASSERT_TRUE(ctWriter.writeImageMetaData(planeMetaData(PixelType::Signed16), QStringLiteral("1.2.840.10008.5.1.4.1.1.2"),
                                            0, nullptr));
    DcmItem &d = *ct.getDataset();
    // Numbers are written in their shortest decimal form and joined by backslashes. Orientation
    // gives the row direction first, then the column direction.
    EXPECT_EQ(readString(d, DCM_ImagePositionPatient), QStringLiteral("-10.5\\20.25\\30"));
    EXPECT_EQ(readString(d, DCM_ImageOrientationPatient), QStringLiteral("1\\0\\0\\0\\1\\0"));
    // The slice location here equals the origin's z value, 30.
    EXPECT_EQ(readString(d, DCM_SliceLocation), QStringLiteral("30"));
    EXPECT_FALSE(d.tagExists(DCM_SliceThickness));
    // The row spacing (0.75, the vertical step) comes before the column spacing (0.5).
    EXPECT_EQ(readString(d, DCM_PixelSpacing), QStringLiteral("0.75\\0.5"));
    EXPECT_EQ(readString(d, DCM_RescaleIntercept), QStringLiteral("0"));
    EXPECT_EQ(readString(d, DCM_RescaleSlope), QStringLiteral("1"));

    DcmFileFormat thick;
    DcmtkImageWriter thickWriter(thick.getDataset());
    ImageMetaData withThickness = planeMetaData(PixelType::Unsigned16);
    withThickness.setThickness(1.25);
    // setRescale takes the slope first and then the intercept, as the readback of 2 and -100
    // shows.
    withThickness.setRescale(2.0f, -100.0f);
    ASSERT_TRUE(thickWriter.writeImageMetaData(withThickness, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), 0, nullptr));
    EXPECT_EQ(readString(*thick.getDataset(), DCM_SliceThickness), QStringLiteral("1.25"));
    EXPECT_EQ(readString(*thick.getDataset(), DCM_RescaleSlope), QStringLiteral("2"));
    EXPECT_EQ(readString(*thick.getDataset(), DCM_RescaleIntercept), QStringLiteral("-100"));
}

TEST_F(ObjectWritersTest, WindowsAreJoinedDecimalStrings)
{
    DcmtkImageWriter writer(&dataset);
    // An empty window list counts as success and writes no WindowCenter.
    EXPECT_TRUE(writer.writeWindows({}));
    EXPECT_FALSE(dataset.tagExists(DCM_WindowCenter));
    // Centres and widths are each joined in list order.
    ASSERT_TRUE(writer.writeWindows({Window(40, 400, 0), Window(300, 1500, 0)}));
    EXPECT_EQ(readString(dataset, DCM_WindowCenter), QStringLiteral("40\\300"));
    EXPECT_EQ(readString(dataset, DCM_WindowWidth), QStringLiteral("400\\1500"));
    // A single window replaces both earlier multi-valued elements. 1234567 is written with six
    // significant digits, as "1.23457e+06".
    ASSERT_TRUE(writer.writeWindow(Window(1234567, 2.5, 0)));
    EXPECT_EQ(readString(dataset, DCM_WindowCenter), QStringLiteral("1.23457e+06"));
    EXPECT_EQ(readString(dataset, DCM_WindowWidth), QStringLiteral("2.5"));

    // With no dataset there is no tag writer, and every write returns false.
    DcmtkImageWriter detached(nullptr);
    EXPECT_EQ(detached.tagWriter(), nullptr);
    EXPECT_FALSE(detached.writeWindow(Window(1, 1, 0)));
    EXPECT_FALSE(detached.writePixelData("ab", 2));
}

TEST_F(ObjectWritersTest, PixelDataIsReplacedOnRewrite)
{
    // The segmentation writer also takes a character set, which its tag writer reports back.
    DcmtkDicomSegmentationWriter writer(&dataset, QStringLiteral("ISO_IR 192"));
    ASSERT_TRUE(writer.writePixelData("abcd", 4));
    // A second write replaces the pixel data rather than appending to it, so only "xy" remains.
    ASSERT_TRUE(writer.writePixelData("xy", 2));
    EXPECT_EQ(readBytes(dataset, DCM_PixelData), QByteArray("xy"));
    EXPECT_EQ(writer.tagWriter()->characterSet(), QStringLiteral("ISO_IR 192"));
    // Null data is refused even when the length is non-zero.
    EXPECT_FALSE(writer.writePixelData(nullptr, 2));
}

TEST_F(ObjectWritersTest, WaveformDataGoesIntoTheIndexedItem)
{
    // This writer is built over the fixture file before any waveform sequence exists, so even
    // index 0 has no item to write into.
    DcmtkWaveformWriter missing(&file, QString());
    EXPECT_FALSE(missing.writeWaveformData(0, "ab", 2));

    DcmtkWaveformWriter writer(&file, QString());
    // Adds the sequence that is read back below as DCM_WaveformSequence, holding one item with one
    // element. Index 0 is then the only valid item.
    ASSERT_TRUE(writer.tagWriter()->addSequenceWithItem(TagKey(0x5400, 0x0100),
                                                        {TagEntry(TagKey(0x003A, 0x0005), 1)}));
    // Indexes past the last item and negative indexes are both refused.
    EXPECT_FALSE(writer.writeWaveformData(1, "ab", 2));
    EXPECT_FALSE(writer.writeWaveformData(-1, "ab", 2));
    // The four bytes are copied as given into WaveformData of item 0, zero bytes included.
    ASSERT_TRUE(writer.writeWaveformData(0, "\x01\x00\x02\x00", 4));
    DcmItem *item = nullptr;
    ASSERT_TRUE(dataset.findAndGetSequenceItem(DCM_WaveformSequence, item, 0).good());
    EXPECT_EQ(readBytes(*item, DCM_WaveformData), QByteArray("\x01\x00\x02\x00", 4));

    DcmtkWaveformWriter detached(nullptr, QString());
    EXPECT_EQ(detached.tagWriter(), nullptr);
    EXPECT_FALSE(detached.writeWaveformData(0, "ab", 2));
}

TEST_F(ObjectWritersTest, PdfDocumentWithItsModule)
{
    // writePdf takes two date-times, a title and the document bytes.
    DcmtkPdfWriter writer(&file, QStringLiteral("ISO_IR 192"));
    // The document is 15 bytes long, an odd length, so the pad check below applies.
    const QByteArray pdf("%PDF-1.4\n%odd!\n");
    // The first date-time is invalid, so ContentDate and ContentTime are created but left empty.
    // The second date-time is written to AcquisitionDateTime.
    ASSERT_TRUE(writer.writePdf(QDateTime(), QDateTime(QDate(2024, 1, 31), QTime(12, 30, 0)),
                                QStringLiteral("Befund für Müller"), pdf));
    EXPECT_EQ(readString(dataset, DCM_SOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1"));
    EXPECT_TRUE(dataset.tagExists(DCM_ContentDate));
    EXPECT_EQ(readString(dataset, DCM_ContentDate), QString());
    EXPECT_EQ(readString(dataset, DCM_ContentTime), QString());
    // Only the first 14 characters are compared, so anything the writer appends after the seconds
    // is not checked.
    EXPECT_EQ(readString(dataset, DCM_AcquisitionDateTime).left(14), QStringLiteral("20240131123000"));
    EXPECT_TRUE(dataset.tagExists(DCM_ConceptNameCodeSequence));
    EXPECT_EQ(readString(dataset, DCM_MIMETypeOfEncapsulatedDocument), QStringLiteral("application/pdf"));
    // With "ISO_IR 192" the title is stored as UTF-8 bytes. readString turns each byte into one
    // character, so the expected text is the UTF-8 encoding read as Latin-1.
    EXPECT_EQ(readString(dataset, DCM_DocumentTitle), QString::fromLatin1(QStringLiteral("Befund für Müller").toUtf8()));
    // An odd-sized document gets one pad byte.
    EXPECT_EQ(readBytes(dataset, DCM_EncapsulatedDocument), pdf + QByteArray(1, '\0'));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pdf.dcm"));
    // The file is saved with explicit little-endian transfer syntax, and dcmdump must then read it
    // without error.
    ASSERT_TRUE(file.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    EXPECT_TRUE(dcmdumpAccepts(path));

    DcmtkPdfWriter detached(nullptr, QString());
    // The null-target writer refuses even when the first date-time is valid.
    EXPECT_FALSE(detached.writePdf(QDateTime::currentDateTime(), QDateTime(), QString(), pdf));
}

TEST_F(ObjectWritersTest, SecondaryCaptureImages)
{
    DcmtkImageWriter writer(&dataset);
    // Two pixels: opaque red, and half-transparent white over black.
    const uchar rgba[] = {255, 0, 0, 255, 255, 255, 255, 128};
    // Two RGBA pixels in a single row.
    const PixData image = PixData::create(QSize(2, 1), PixelType::Rgba8, 1.0f, 0.0f, rgba);
    // The last argument is the background that alpha is blended against.
    ASSERT_TRUE(writer.writeImage(image, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), QString(), 0, Qt::black));
    // Alpha is dropped, so the result is three-sample RGB of 2 pixels × 3 bytes = 6 bytes.
    EXPECT_EQ(readString(dataset, DCM_PhotometricInterpretation), QStringLiteral("RGB"));
    EXPECT_EQ(readString(dataset, DCM_SamplesPerPixel), QStringLiteral("3"));
    const QByteArray pixels = readBytes(dataset, DCM_PixelData);
    ASSERT_EQ(pixels.size(), 6);
    EXPECT_EQ(QByteArray(pixels.constData(), 3), QByteArray("\xff\x00\x00", 3));
    // White at alpha 128 over black gives about 255 × 128 / 255 = 128 per channel. The tolerance
    // of 1 allows either rounding.
    EXPECT_NEAR(uchar(pixels[3]), 128, 1);
    // All channels of the grey blend must be equal.
    EXPECT_EQ(pixels[3], pixels[4]);

    DcmFileFormat grey;
    DcmtkImageWriter greyWriter(grey.getDataset());
    const quint16 values[] = {1, 2, 3, 4000, 5, 6};
    const PixData image16 = PixData::create(QSize(3, 2), PixelType::Unsigned16, 1.0f, 0.0f, values);
    // The six 16-bit values are copied unchanged as 12 bytes, and the requested 12 bits stored is
    // written.
    ASSERT_TRUE(greyWriter.writeImage(image16, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), QString(), 12, Qt::black));
    EXPECT_EQ(readBytes(*grey.getDataset(), DCM_PixelData), QByteArray(reinterpret_cast<const char *>(values), 12));
    EXPECT_EQ(readString(*grey.getDataset(), DCM_BitsStored), QStringLiteral("12"));
    grey.getDataset()->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
    grey.getDataset()->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("sc.dcm"));
    ASSERT_TRUE(grey.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    EXPECT_TRUE(dcmdumpAccepts(path));

    // A 1-bit image has no byte count to write: refused before anything is written.
    DcmFileFormat bits;
    DcmtkImageWriter bitWriter(bits.getDataset());
    const uchar packed[] = {0xff};
    EXPECT_FALSE(bitWriter.writeImage(PixData::create(QSize(2, 2), PixelType::Bit, 1.0f, 0.0f, packed),
                                      QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), QString(), 0, Qt::black));
    // card() of 0 confirms that nothing was written.
    EXPECT_EQ(bits.getDataset()->card(), 0u);
    // An empty image is refused as well.
    EXPECT_FALSE(bitWriter.writeImage(PixData(), QString(), QString(), 0, Qt::black));
}

} // namespace

/*
 * Tests DcmtkDicomTagWriter by writing tags into DCMTK datasets and checking the result in up to
 * three ways: through DcmtkDicomTagReader after a save and reload, through the text printed by the
 * dcmdump tool, and by reading the DCMTK elements directly. A table of RoundTripCase rows, one or
 * more per value representation, drives the main test. The other tests cover decimal-string
 * length, image-plane values, VR lookup failures, list conversion, replace-versus-append, sequence
 * and item writers, character sets, a null target and instance-reference grouping. The fixture
 * gives each test a new empty DcmFileFormat, and the writer under test targets its dataset.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkDicomTagWriter.h"
#include "Dicom/Tags/TagSequence.h"
#include "Imaging/2D/ImageMetaData.h"

#include "RecordingLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <cmath>

using namespace Tessal::Dicom;

namespace {

// Gets every value of the element as one backslash-joined string from the item's top level only
// (OFFalse). It returns the marker "<absent>" when the lookup fails, so an expectation of an empty
// string cannot pass by accident. fromLatin1 maps each byte to one character, so UTF-8 text is
// compared byte by byte, as in the series-description check.
QString readString(DcmItem &item, const DcmTagKey &key)
{
    OFString value;
    if (item.findAndGetOFStringArray(key, value, OFFalse).bad())
        return QStringLiteral("<absent>");
    return QString::fromLatin1(value.c_str());
}

// Gives the number of items in a top-level sequence. It returns 0 both when the sequence is absent
// and when it exists with no items, so tests that must tell these apart also call tagExists.
unsigned long itemCount(DcmItem &item, const DcmTagKey &key)
{
    DcmSequenceOfItems *sequence = nullptr;
    return item.findAndGetSequence(key, sequence, OFFalse).good() && sequence ? sequence->card() : 0;
}

// Runs dcmdump on the file and returns its standard output decoded as UTF-8. It returns an empty
// string if the tool does not finish within 30 seconds or exits non-zero, which makes the later
// contains checks fail with the dump shown.
QString dcmdump(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("dcmdump"), {QStringLiteral("+U8"), QStringLiteral("-M"), path});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// One row of the round-trip table. name labels failure messages and also becomes the file name. An
// invalid expected value skips the reader comparison. dumpValue only has to occur somewhere in
// dcmdump's output.
struct RoundTripCase
{
    const char *name;
    TagEntry entry;
    QVariant expected;  // as the tag reader gives it back
    QString dumpValue;  // the value as dcmdump prints it
};

// Several rows expect something other than the value written. IS given as the int 42 reads back as
// the string "42". OL and OV given as text read back as the byte arrays shown. SV text reads back
// as a qlonglong list. The OD and OF lists have no expected value, so only dcmdump checks them.
// The LT row matches only the text before the CR LF, because the printed value is split across
// that line break.
QVector<RoundTripCase> roundTripCases()
{
    TagSequence sequence;
    sequence.addItem({TagEntry(TagKey(0x0008, 0x1150), QStringLiteral("1.2.3")),
                      TagEntry(TagKey(0x0008, 0x1155), QStringLiteral("1.2.3.4"))});
    sequence.addItem({TagEntry(TagKey(0x0008, 0x1150), QStringLiteral("1.2.3")),
                      TagEntry(TagKey(0x0008, 0x1155), QStringLiteral("1.2.3.5"))});
    return {
        {"AE", TagEntry(TagKey(0x0008, 0x0054), QStringLiteral("STORE_SCP"), AE), QStringLiteral("STORE_SCP"), "[STORE_SCP]"},
        {"AS", TagEntry(TagKey(0x0010, 0x1010), QStringLiteral("042Y"), AS), QStringLiteral("042Y"), "[042Y]"},
        {"AT", TagEntry(TagKey(0x0028, 0x0009), QVariant::fromValue(TagKey(0x0018, 0x1063)), AT),
         QVariant::fromValue(TagKey(0x0018, 0x1063)), "(0018,1063)"},
        {"CS", TagEntry(TagKey(0x0008, 0x0060), QStringLiteral("MR"), CS), QStringLiteral("MR"), "[MR]"},
        {"DA", TagEntry(TagKey(0x0008, 0x0020), QStringLiteral("20240131"), DA), QStringLiteral("20240131"), "[20240131]"},
        {"DS", TagEntry(TagKey(0x0018, 0x0050), QStringLiteral("2.5"), DS), QStringLiteral("2.5"), "[2.5]"},
        {"DT", TagEntry(TagKey(0x0008, 0x002A), QStringLiteral("20240131123000.5"), DT),
         QStringLiteral("20240131123000.5"), "[20240131123000.5]"},
        {"FL", TagEntry(TagKey(0x0008, 0x9459), 12.5f, FL), 12.5f, "12.5"},
        {"FD", TagEntry(TagKey(0x0018, 0x9087), 1000.25, FD), 1000.25, "1000.25"},
        {"FD list", TagEntry(TagKey(0x0018, 0x9089), QVariantList{0.5, -0.25, 1.0}, FD), QVariantList{0.5, -0.25, 1.0},
         "0.5\\-0.25\\1"},
        {"IS", TagEntry(TagKey(0x0020, 0x0013), 42, IS), QStringLiteral("42"), "[42]"},
        {"LO", TagEntry(TagKey(0x0008, 0x1030), QStringLiteral("Grüße aus Köln"), LO), QStringLiteral("Grüße aus Köln"),
         "[Grüße aus Köln]"},
        {"LT", TagEntry(TagKey(0x0008, 0x0108), QStringLiteral("Line one\r\nline two"), LT),
         QStringLiteral("Line one\r\nline two"), "[Line one"},
        {"OB", TagEntry(TagKey(0x0042, 0x0011), QByteArray("\x01\x02\x03\x04", 4), OB), QByteArray("\x01\x02\x03\x04", 4),
         "01\\02\\03\\04"},
        {"OD list", TagEntry(TagKey(0x0066, 0x0022), QVariantList{1.5, 2.5}, OD), QVariant(), "1.5\\2.5"},
        {"OF list", TagEntry(TagKey(0x0018, 0x1638), QVariantList{0.5f, 4.0f}, OF), QVariant(), "0.5\\4"},
        {"OL", TagEntry(TagKey(0x0066, 0x0040), QStringLiteral("7\\8"), OL), QByteArray("\x07\0\0\0\x08\0\0\0", 8), "7\\8"},
        {"OV", TagEntry(TagKey(0x0072, 0x0081), QStringLiteral("9"), OV), QByteArray("\x09\0\0\0\0\0\0\0", 8), "9"},
        {"SV", TagEntry(TagKey(0x0072, 0x0082), QStringLiteral("-5000000000\\6"), SV),
         QVariantList{qlonglong(-5000000000), qlonglong(6)}, "-5000000000\\6"},
        {"UV", TagEntry(TagKey(0x0072, 0x0083), QStringLiteral("18446744073709551615"), UV),
         QVariant::fromValue(qulonglong(18446744073709551615ull)), "18446744073709551615"},
        {"OW", TagEntry(TagKey(0x0028, 0x1201), QByteArray("\x01\x00\x02\x00", 4), OW), QByteArray("\x01\x00\x02\x00", 4),
         "0001\\0002"},
        {"PN", TagEntry(TagKey(0x0010, 0x0010), QStringLiteral("Müller^Jürgen"), PN), QStringLiteral("Müller^Jürgen"),
         "[Müller^Jürgen]"},
        {"SH", TagEntry(TagKey(0x0008, 0x0050), QStringLiteral("ACC-ß1"), SH), QStringLiteral("ACC-ß1"), "[ACC-ß1]"},
        {"SL", TagEntry(TagKey(0x0018, 0x6020), -70000, SL), -70000, "-70000"},
        {"SL list", TagEntry(TagKey(0x0018, 0x6022), QVariantList{-1, 2}, SL), QVariantList{-1, 2}, "-1\\2"},
        {"SQ", TagEntry(TagKey(0x0008, 0x1115), QVariant::fromValue(sequence), SQ), QVariant::fromValue(sequence),
         "[1.2.3.5]"},
        {"SS", TagEntry(TagKey(0x0018, 0x9219), -12, SS), -12, "-12"},
        {"SS list", TagEntry(TagKey(0x0018, 0x9219), QVariantList{-12, 7}, SS), QVariantList{-12, 7}, "-12\\7"},
        {"ST", TagEntry(TagKey(0x0008, 0x0081), QStringLiteral("Hauptstraße 1"), ST), QStringLiteral("Hauptstraße 1"),
         "[Hauptstraße 1]"},
        {"TM", TagEntry(TagKey(0x0008, 0x0030), QStringLiteral("123000.5"), TM), QStringLiteral("123000.5"), "[123000.5]"},
        {"UC", TagEntry(TagKey(0x0008, 0x0119), QStringLiteral("a long code value"), UC),
         QStringLiteral("a long code value"), "[a long code value]"},
        {"UI", TagEntry(TagKey(0x0008, 0x0018), QStringLiteral("1.2.840.99.1"), UI), QStringLiteral("1.2.840.99.1"),
         "[1.2.840.99.1]"},
        {"UL", TagEntry(TagKey(0x0040, 0xA132), 4000000000u, UL), 4000000000u, "4000000000"},
        {"UL list", TagEntry(TagKey(0x0040, 0xA132), QVariantList{1u, 3u}, UL), QVariantList{1u, 3u}, "1\\3"},
        {"UR", TagEntry(TagKey(0x0008, 0x0120), QStringLiteral("urn:oid:1.2.3"), UR), QStringLiteral("urn:oid:1.2.3"),
         "[urn:oid:1.2.3]"},
        {"US", TagEntry(TagKey(0x0028, 0x0010), 512, US), 512, "512"},
        {"US list", TagEntry(TagKey(0x0018, 0x1310), QVariantList{0, 256, 256, 0}, US), QVariantList{0, 256, 256, 0},
         "0\\256\\256\\0"},
        {"UT", TagEntry(TagKey(0x0040, 0xA160), QStringLiteral("Befund: unauffällig"), UT),
         QStringLiteral("Befund: unauffällig"), "[Befund: unauffällig]"},
    };
}

// file is declared before dataset, so it is constructed first and dataset can bind to the dataset
// that file owns.
class TagWriterTest : public ::testing::Test
{
protected:
    DcmFileFormat file;
    DcmDataset &dataset = *file.getDataset();
};

// For each row the test writes Specific Character Set ISO_IR 192 and the tag, saves the file as
// explicit little endian, reloads it, and checks the VR and value through the reader. It then
// checks that dcmdump prints both the tag header and the value.
TEST_F(TagWriterTest, EveryVrReadsBackEqualThroughTheReaderAndDcmdump)
{
    const QVector<RoundTripCase> cases = roundTripCases();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const RoundTripCase &c : cases) {
        DcmFileFormat written;
        // A new file per row means each saved file holds only the character set and that row's
        // tag.
        DcmtkDicomTagWriter writer(written.getDataset(), QStringLiteral("ISO_IR 192"));
        ASSERT_TRUE(writer.writeSpecificCharacterSet()) << c.name;
        ASSERT_TRUE(writer.writeTag(c.entry)) << c.name;
        // Spaces in case names become underscores, e.g. "FD list" is saved as FD_list.dcm.
        const QString path = folder.filePath(QString::fromLatin1(c.name).replace(' ', '_') + ".dcm");
        ASSERT_TRUE(written.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good()) << c.name;

        DcmFileFormat read;
        ASSERT_TRUE(read.loadFile(path.toUtf8().constData()).good()) << c.name;
        DcmtkDicomTagReader reader(read.getDataset(), QStringLiteral("default"));
        const TagLookupResult found = reader.findTag(c.entry.key);
        ASSERT_TRUE(found.found) << c.name;
        EXPECT_EQ(found.vr, c.entry.vr) << c.name;
        // SQ rows are checked by item count and two item strings rather than by comparing whole
        // variants. Index 1 must hold the second item's UID, which shows that item order is kept.
        if (c.entry.vr == SQ) {
            const TagSequence items = found.value.value<TagSequence>();
            ASSERT_EQ(items.itemCount(), 2) << c.name;
            EXPECT_EQ(items.itemString(1, TagKey(0x0008, 0x1155), QString()), QStringLiteral("1.2.3.5"));
            EXPECT_EQ(items.itemString(0, TagKey(0x0008, 0x1150), QString()), QStringLiteral("1.2.3"));
        } else if (c.expected.isValid()) {
            EXPECT_EQ(found.value, c.expected) << c.name << ": " << found.value.toString().toStdString();
        }

        const QString dump = dcmdump(path);
        // Builds text such as "(0018,0050) DS": group and element as four hex digits padded with
        // zeros. The match ignores case because hex letters, as in 002a, may be printed in either
        // case.
        const QString tagText = QStringLiteral("(%1,%2) %3")
                                    .arg(c.entry.key.group, 4, 16, QLatin1Char('0'))
                                    .arg(c.entry.key.element, 4, 16, QLatin1Char('0'))
                                    .arg(QString::fromLatin1(vrName(c.entry.vr)));
        EXPECT_TRUE(dump.contains(tagText, Qt::CaseInsensitive)) << c.name << "\n" << dump.toStdString();
        EXPECT_TRUE(dump.contains(c.dumpValue)) << c.name << "\n" << dump.toStdString();
    }
}

// Each value is written into Slice Thickness as DS. Every backslash-separated part must be at most
// 16 characters long with no spaces, and the first part must parse back close to the expected
// value. The string case has a 22-character first component, so the writer must shorten strings
// too. 1e300 must fit without writing out its digits.
TEST_F(TagWriterTest, DecimalStringsStayWithinSixteenCharacters)
{
    DcmtkDicomTagWriter writer(&dataset, QString());
    const struct
    {
        QVariant value;
        double expected;
    } cases[] = {
        {1.0 / 3.0, 1.0 / 3.0},
        {0.1 + 0.2, 0.3},
        {-123456.789012345678, -123456.789012345678},
        {1.234567890123e-17, 1.234567890123e-17},
        {QStringLiteral("0.12345678901234567890\\2.5"), 0.12345678901234567890},
        {1e300, 1e300},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0018, 0x0050), c.value, DS)));
        const QString text = readString(dataset, DCM_SliceThickness);
        for (const QString &value : text.split('\\')) {
            EXPECT_LE(value.size(), 16) << text.toStdString();
            EXPECT_FALSE(value.contains(' ')) << text.toStdString();
        }
        // The tolerance is relative: for 1/3 it is about 3.3e-10, so roughly ten significant
        // digits must survive shortening.
        EXPECT_NEAR(text.split('\\').first().toDouble(), c.expected, std::abs(c.expected) * 1e-9) << text.toStdString();
    }
    // With 14 as the second argument, the same precision seen in the pixel-spacing expectation,
    // 2.5 stays "2.5" with no trailing zeros.
    EXPECT_EQ(decimalStringText(2.5, 14), QByteArray("2.5"));
    // A small negative value needs a sign, a mantissa and an exponent. It must still fit 16
    // characters and stay within 1e-13 of the input.
    const QByteArray small = decimalStringText(-1.2345678901234567e-5, 14);
    EXPECT_LE(small.size(), 16);
    EXPECT_NEAR(small.toDouble(), -1.2345678901234567e-5, 1e-13);
}

// Writes position, orientation, spacing, thickness and rescale from ImageMetaData, then checks
// that every value of every one of these elements is at most 16 characters long.
TEST_F(TagWriterTest, ImagePlaneValuesAreValidDecimalStrings)
{
    DcmtkDicomTagWriter writer(&dataset, QString());
    // The constructor's float 1/3 and -1024 come back below as Rescale Slope and Rescale
    // Intercept.
    Tessal::ImageMetaData metaData(QSize(4, 4), Tessal::PixelType::Signed16, 1.0f / 3.0f, -1024.0f);
    metaData.setOrigin({-123.456789012345678, 1.0 / 7.0, 1e-7 / 3.0});
    metaData.setAxes({0.999999999999123, 1.23456789e-9, 0}, {0, 1, 0});
    metaData.setPixelSpacing(QSizeF(0.48828125, 0.3333333333333333));
    metaData.setThickness(2.0 / 3.0);
    ASSERT_TRUE(writer.writeImagePosition(metaData));
    ASSERT_TRUE(writer.writeImageOrientation(metaData));
    ASSERT_TRUE(writer.writePixelSpacing(metaData));
    ASSERT_TRUE(writer.writeSliceThickness(metaData));
    ASSERT_TRUE(writer.writeRescale(metaData));
    for (const DcmTagKey &key : {DCM_ImagePositionPatient, DCM_ImageOrientationPatient, DCM_PixelSpacing,
                                 DCM_SliceThickness, DCM_RescaleIntercept, DCM_RescaleSlope}) {
        for (const QString &value : readString(dataset, key).split('\\'))
            EXPECT_LE(value.size(), 16) << value.toStdString();
    }
    // Row spacing first.
    EXPECT_EQ(readString(dataset, DCM_PixelSpacing), QStringLiteral("0.33333333333333\\0.48828125"));
    // The float slope is printed with six significant digits, unlike the fourteen used for
    // double-based values.
    EXPECT_EQ(readString(dataset, DCM_RescaleSlope), QStringLiteral("0.333333"));
    EXPECT_EQ(readString(dataset, DCM_RescaleIntercept), QStringLiteral("-1024"));
    // -123.456789012345678 cut to 14 significant digits rounds to -123.45678901235, exactly 16
    // characters including the sign and point.
    EXPECT_EQ(readString(dataset, DCM_ImagePositionPatient).split('\\').first(), QStringLiteral("-123.45678901235"));
}

// An entry built without a VR takes it from the dictionary. The private tag (0011,1010) has no
// dictionary VR, so that lookup fails.
TEST_F(TagWriterTest, UnknownVrFailsSingleWritesAndIsSkippedInLists)
{
    TestSupport::LogRecorder log;
    DcmtkDicomTagWriter writer(&dataset, QString());
    const TagEntry privateEntry(TagKey(0x0011, 0x1010), QStringLiteral("x"));
    // A single write fails and logs exactly one error that names the tag and the value.
    EXPECT_FALSE(writer.writeTag(privateEntry));
    ASSERT_EQ(log.messages(Tessal::Log::Error).filter("unknown vr of tag (0011, 1010) = x").size(), 1);
    // With true as the second argument, the list write still succeeds: the unknown entry is
    // skipped and Modality is written.
    EXPECT_TRUE(writer.writeTags({privateEntry, TagEntry(TagKey(0x0008, 0x0060), QStringLiteral("CT"))}, true));
    EXPECT_FALSE(dataset.tagExists(DcmTagKey(0x0011, 0x1010)));
    EXPECT_EQ(readString(dataset, DCM_Modality), QStringLiteral("CT"));
    // Dictionary VRs that depend on context need an explicit VR.
    EXPECT_FALSE(writer.writeTag(TagEntry(TagKey(0x0028, 0x0106), 0)));
    EXPECT_TRUE(writer.writeTag(TagEntry(TagKey(0x0028, 0x0106), 7, US)));
}

// A writer set to ISO_IR 100 stores the name as single-byte Latin-1 rather than UTF-8, and the
// untyped PN entry gets EVR_PN from the dictionary. Rows without a VR gets US from the dictionary,
// shown by reading it as a Uint16.
TEST_F(TagWriterTest, DictionaryVrAppliesToUnTypedEntries)
{
    DcmtkDicomTagWriter writer(&dataset, QStringLiteral("ISO_IR 100"));
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0010, 0x0010), QStringLiteral("Öberg^Åsa"))));
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0028, 0x0010), 256)));
    DcmElement *element = nullptr;
    ASSERT_TRUE(dataset.findAndGetElement(DCM_PatientName, element).good());
    EXPECT_EQ(element->getVR(), EVR_PN);
    char *bytes = nullptr;
    ASSERT_TRUE(element->getString(bytes).good());
    EXPECT_EQ(QByteArray(bytes), QByteArray("\xd6" "berg^\xc5" "sa"));
    Uint16 rows = 0;
    ASSERT_TRUE(dataset.findAndGetUint16(DCM_Rows, rows).good());
    EXPECT_EQ(rows, 256);
}

// Lists are converted element by element according to the VR, and some VRs reject lists outright;
// the writer's lastCondition records the reason.
TEST_F(TagWriterTest, ListValuesConvertOrFailByVr)
{
    DcmtkDicomTagWriter writer(&dataset, QString());
    // In [1, "x", 3] written as US, the "x" that cannot be converted is stored as 0 at index 1
    // instead of failing the whole write.
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0018, 0x1310), QVariantList{1, QStringLiteral("x"), 3}, US)));
    Uint16 value = 99;
    dataset.findAndGetUint16(DCM_AcquisitionMatrix, value, 1);
    EXPECT_EQ(value, 0);
    dataset.findAndGetUint16(DCM_AcquisitionMatrix, value, 2);
    EXPECT_EQ(value, 3);

    // A one-element list fails for CS with EC_InternalError and for OV with EC_NotYetImplemented.
    EXPECT_FALSE(writer.writeTag(TagEntry(TagKey(0x0008, 0x0060), QVariantList{QStringLiteral("CT")}, CS)));
    EXPECT_EQ(writer.lastCondition(), EC_InternalError);
    EXPECT_FALSE(writer.writeTag(TagEntry(TagKey(0x0072, 0x0081), QVariantList{1}, OV)));
    EXPECT_EQ(writer.lastCondition(), EC_NotYetImplemented);

    // A string list is not an array.
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0008, 0x0008),
                                         QStringList{QStringLiteral("DERIVED"), QStringLiteral("SECONDARY")}, CS)));
    // A QStringList is written as one multi-valued string. The expected text is QVariant's own
    // string conversion of the same list.
    EXPECT_EQ(readString(dataset, DCM_ImageType), QVariant(QStringList{"DERIVED", "SECONDARY"}).toString());

    // The five bytes written as OW end up with length 4, an even number of whole 16-bit words.
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0028, 0x1201), QByteArray("\x01\x02\x03\x04\x05", 5), OW)));
    DcmElement *element = nullptr;
    ASSERT_TRUE(dataset.findAndGetElement(DCM_RedPaletteColorLookupTableData, element).good());
    EXPECT_EQ(element->getLength(), 4u);
}

// Rewriting a plain tag replaces its value, but writing SQ to an existing sequence appends items:
// one item then another gives 2. An empty TagSequence adds nothing, yet the element is still
// present.
TEST_F(TagWriterTest, RewritingReplacesValuesButAppendsSequenceItems)
{
    DcmtkDicomTagWriter writer(&dataset, QString());
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0008, 0x0060), QStringLiteral("CT"))));
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0008, 0x0060), QStringLiteral("MR"))));
    EXPECT_EQ(readString(dataset, DCM_Modality), QStringLiteral("MR"));

    const TagSequence one = TagSequence::fromTags({TagEntry(TagKey(0x0008, 0x1155), QStringLiteral("1.1"))});
    const TagSequence two = TagSequence::fromTags({TagEntry(TagKey(0x0008, 0x1155), QStringLiteral("2.2"))});
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0008, 0x1140), QVariant::fromValue(one), SQ)));
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0008, 0x1140), QVariant::fromValue(two), SQ)));
    EXPECT_EQ(itemCount(dataset, DCM_ReferencedImageSequence), 2u);

    // Writing an empty TagSequence still creates or keeps the element, so the test must use
    // tagExists to tell this apart from an absent sequence.
    ASSERT_TRUE(writer.writeTag(TagEntry(TagKey(0x0008, 0x1140), QVariant::fromValue(TagSequence()), SQ)));
    EXPECT_TRUE(dataset.tagExists(DCM_ReferencedImageSequence));
    EXPECT_EQ(itemCount(dataset, DCM_ReferencedImageSequence), 0u);
}

// addSequence fails and logs when the key already exists, and addSequenceWithItem on that key
// returns null without adding an item. itemWriter returns null for an index with no item. An item
// writer inherits the parent writer's character set.
TEST_F(TagWriterTest, SequenceAndItemOperations)
{
    TestSupport::LogRecorder log;
    DcmtkDicomTagWriter writer(&dataset, QStringLiteral("ISO_IR 192"));
    ASSERT_TRUE(writer.addSequence(TagKey(0x0008, 0x1115)));
    EXPECT_FALSE(writer.addSequence(TagKey(0x0008, 0x1115)));
    EXPECT_EQ(log.messages(Tessal::Log::Error).filter("failed to add sequence: (0008, 1115), error: ").size(), 1);
    EXPECT_EQ(writer.addSequenceWithItem(TagKey(0x0008, 0x1115)), nullptr);
    EXPECT_EQ(itemCount(dataset, DCM_ReferencedSeriesSequence), 0u);

    EXPECT_EQ(writer.itemWriter(TagKey(0x0008, 0x1115), 0), nullptr);
    ASSERT_TRUE(writer.appendItem(TagKey(0x0008, 0x1115), {TagEntry(TagKey(0x0020, 0x000E), QStringLiteral("1.2"))}));
    const std::shared_ptr<DicomTagWriter> item = writer.itemWriter(TagKey(0x0008, 0x1115), 0);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->characterSet(), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(writer.itemWriter(TagKey(0x0008, 0x1115), 1), nullptr);
    EXPECT_EQ(writer.appendItem(TagKey(0x0008, 0x1140)), nullptr); // no such sequence

    // The item writer encodes UTF-8 for ISO_IR 192. Because readString maps bytes through Latin-1,
    // the expectation spells the UTF-8 bytes as Latin-1 characters.
    ASSERT_TRUE(item->writeText(TagKey(0x0008, 0x103E), QStringLiteral("Übersicht"), nullptr));
    DcmItem *raw = nullptr;
    ASSERT_TRUE(dataset.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, raw, 0).good());
    EXPECT_EQ(readString(*raw, DCM_SeriesDescription), QString::fromLatin1("\xc3\x9c" "bersicht"));

    // Removal: this item only, or everywhere.
    ASSERT_TRUE(writer.writeString(TagKey(0x0020, 0x000E), "9.9"));
    EXPECT_FALSE(writer.removeTag(TagKey(0x0008, 0x0060)));
    ASSERT_TRUE(writer.removeTag(TagKey(0x0020, 0x000E)));
    EXPECT_TRUE(raw->tagExists(DCM_SeriesInstanceUID));
    ASSERT_TRUE(writer.writeString(TagKey(0x0020, 0x000E), "9.9"));
    ASSERT_TRUE(writer.removeTagEverywhere(TagKey(0x0020, 0x000E)));
    EXPECT_FALSE(raw->tagExists(DCM_SeriesInstanceUID));
    EXPECT_FALSE(dataset.tagExists(DCM_SeriesInstanceUID));
}

// With "default", the writer adopts the dataset's Specific Character Set, so the German text is
// stored as Latin-1 bytes. A dataset without that element gives empty names, and plain ASCII text
// still writes.
TEST_F(TagWriterTest, DefaultCharacterSetComesFromTheDataset)
{
    dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    DcmtkDicomTagWriter latin(&dataset, QStringLiteral("default"));
    EXPECT_EQ(latin.characterSet(), QStringLiteral("ISO_IR 100"));
    EXPECT_EQ(latin.specificCharacterSet(), QStringLiteral("ISO_IR 100"));
    ASSERT_TRUE(latin.writeTag(TagEntry(TagKey(0x0008, 0x1030), QStringLiteral("Größe"))));
    EXPECT_EQ(readString(dataset, DCM_StudyDescription), QString::fromLatin1("Gr\xf6\xdf" "e"));

    DcmFileFormat other;
    DcmtkDicomTagWriter none(other.getDataset(), QStringLiteral("default"));
    EXPECT_TRUE(none.characterSet().isEmpty());
    EXPECT_TRUE(none.specificCharacterSet().isEmpty());
    EXPECT_TRUE(none.writeTag(TagEntry(TagKey(0x0008, 0x1030), QStringLiteral("plain"))));
}

// A writer over a null item reports failure or null from every call, including writeTags with an
// empty list.
TEST_F(TagWriterTest, NullItemFailsEveryOperation)
{
    DcmtkDicomTagWriter writer(nullptr, QStringLiteral("default"));
    EXPECT_FALSE(writer.writeTag(TagEntry(TagKey(0x0008, 0x0060), QStringLiteral("CT"))));
    EXPECT_FALSE(writer.writeTags({}, true));
    EXPECT_FALSE(writer.writeString(TagKey(0x0008, 0x0060), "CT"));
    EXPECT_FALSE(writer.writeText(TagKey(0x0008, 0x1030), QStringLiteral("x"), nullptr));
    EXPECT_FALSE(writer.addSequence(TagKey(0x0008, 0x1115)));
    EXPECT_EQ(writer.addSequenceWithItem(TagKey(0x0008, 0x1115)), nullptr);
    EXPECT_EQ(writer.appendItem(TagKey(0x0008, 0x1115)), nullptr);
    EXPECT_EQ(writer.itemWriter(TagKey(0x0008, 0x1115), 0), nullptr);
    EXPECT_FALSE(writer.removeTag(TagKey(0x0008, 0x0060)));
    EXPECT_FALSE(writer.removeTagEverywhere(TagKey(0x0008, 0x0060)));
    EXPECT_TRUE(writer.specificCharacterSet().isEmpty());
}

// Series S1 and S2 belong to the current study A, and S3 belongs to study B, with the lists paired
// by index. The A series go into Referenced Series Sequence (2 items). B goes into Studies
// Containing Other Referenced Instances Sequence as one study item holding one series.
TEST_F(TagWriterTest, CommonInstanceReferencesGroupSeriesByStudy)
{
    DcmtkDicomTagWriter writer(&dataset, QString());
    const ImageReference a1(InstanceReference(QStringLiteral("1.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2")), 0);
    const ImageReference a1b(InstanceReference(QStringLiteral("1.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2")), 1);
    const ImageReference a2(InstanceReference(QStringLiteral("1.1.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.2")), -1);
    ASSERT_TRUE(writer.writeCommonInstanceReferences(
        QStringLiteral("A"), {QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B")},
        {QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")}, {{a1, a1b, a2}, {a2}, {a1}}));
    ASSERT_EQ(itemCount(dataset, DCM_ReferencedSeriesSequence), 2u);
    ASSERT_EQ(itemCount(dataset, DCM_StudiesContainingOtherReferencedInstancesSequence), 1u);
    DcmItem *series = nullptr;
    ASSERT_TRUE(dataset.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, series, 0).good());
    // S1's images a1 and a1b share instance 1.1.1 and a2 is 1.1.2, giving 2 instance references.
    EXPECT_EQ(readString(*series, DCM_SeriesInstanceUID), QStringLiteral("S1"));
    // Frames of one instance collapse into one instance reference.
    EXPECT_EQ(itemCount(*series, DCM_ReferencedInstanceSequence), 2u);
    DcmItem *study = nullptr;
    ASSERT_TRUE(dataset.findAndGetSequenceItem(DCM_StudiesContainingOtherReferencedInstancesSequence, study, 0).good());
    EXPECT_EQ(readString(*study, DCM_StudyInstanceUID), QStringLiteral("B"));
    EXPECT_EQ(itemCount(*study, DCM_ReferencedSeriesSequence), 1u);

    DcmFileFormat other;
    DcmtkDicomTagWriter second(other.getDataset(), QString());
    // Empty lists fail, and so do lists of unequal length (one study UID but no series UID).
    EXPECT_FALSE(second.writeCommonInstanceReferences(QStringLiteral("A"), {}, {}, {}));
    EXPECT_FALSE(second.writeCommonInstanceReferences(QStringLiteral("A"), {QStringLiteral("A")}, {}, {{a1}}));
}

// Frame index -1 writes no Referenced Frame Number, and index 0 is written as frame number "1", so
// frame numbers are one-based.
TEST_F(TagWriterTest, ImageReferencesCarryFrameNumbersOnlyWhenSet)
{
    DcmtkDicomTagWriter writer(&dataset, QString());
    const InstanceReference instance(QStringLiteral("1.1.1"), QStringLiteral("1.2.840.10008.5.1.4.1.1.4"));
    ASSERT_TRUE(writer.addSeriesReference(TagKey(0x0008, 0x1115), QStringLiteral("1.5"), TagKey(0x0008, 0x1140),
                                          {ImageReference(instance, -1), ImageReference(instance, 0)}, true));
    DcmItem *series = nullptr;
    ASSERT_TRUE(dataset.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, series, 0).good());
    DcmItem *first = nullptr;
    DcmItem *second = nullptr;
    ASSERT_TRUE(series->findAndGetSequenceItem(DCM_ReferencedImageSequence, first, 0).good());
    ASSERT_TRUE(series->findAndGetSequenceItem(DCM_ReferencedImageSequence, second, 1).good());
    EXPECT_FALSE(first->tagExists(DCM_ReferencedFrameNumber));
    EXPECT_EQ(readString(*second, DCM_ReferencedFrameNumber), QStringLiteral("1"));
    EXPECT_EQ(readString(*second, DCM_ReferencedSOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.1.1.4"));
}

} // namespace

/*
 * Checks how DicomImageReader turns DICOM tags into display data: window center/width pairs,
 * overlay plane geometry, stored-bit cleanup of 16-bit pixel buffers, palette colour tables and
 * VOI lookup tables. Most tests build a flat tag list with the entry/numbers/bytesOf helpers and
 * wrap it in a TagsHierarchy through tagsOf. The window test reads real sample files through DCMTK
 * instead. Failure paths are checked by the log text: a LogRecorder is created before the call,
 * then the last error or debug message is compared by suffix.
 */
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/DicomTagsHierarchy/FrameTagView.h"
#include "Dicom/DicomTagsHierarchy/TagsHierarchy.h"
#include "Dicom/Image/DicomImageReader.h"
#include "Dicom/Tags/TagSequence.h"

#include "RecordingLog.h"

#include <gtest/gtest.h>

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

using namespace Tessal::Dicom;
using Tessal::RenderTable;
using Tessal::Window;
using TestSupport::LogRecorder;

namespace {

// Absolute location of the pydicom sample files; the window test asserts that each file loads, so
// it fails when they are not installed there.
const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

// Every entry passes -1 as the last TagEntry argument; only group, element, value and VR vary
// between tests.
TagEntry entry(quint16 group, quint16 element, const QVariant &value, Vr vr)
{
    return TagEntry(TagKey(group, element), value, vr, -1);
}

// Multi-valued numeric tags such as LUT descriptors and overlay origins are given as a
// QVariantList of ints.
QVariant numbers(std::initializer_list<int> values)
{
    QVariantList list;
    for (int value : values)
        list.append(value);
    return list;
}

// The hierarchy holds only the given dataset; the other create arguments are a default
// TagsHierarchy and nullptr.
TagsHierarchy tagsOf(const TagList &dataset)
{
    ObjectTags tags;
    tags.dataset = dataset;
    return TagsHierarchy::create(tags, TagsHierarchy(), nullptr);
}

// Returns an empty string when nothing was logged at error level, so a suffix check against a
// non-empty message then fails.
QString lastError(const LogRecorder &log)
{
    const QStringList errors = log.messages(Tessal::Log::Error);
    return errors.isEmpty() ? QString() : errors.last();
}

// --- Windows -------------------------------------------------------------

TEST(DisplayWindows, ComeFromTheSampleTags)
{
    // Each file lists its expected (center, width) pairs in order; an empty list means the file
    // must yield no windows.
    struct Case
    {
        const char *file;
        QVector<QPair<double, double>> windows;
    } cases[] = {
        {"MR_small.dcm", {{600, 1600}}},
        {"J2K_pixelrep_mismatch.dcm", {{40, 100}, {40, 100}, {40, 200}}},
        {"CT_small.dcm", {}},
    };
    for (const Case &c : cases) {
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(QFile::encodeName(sampleFolder + c.file).constData()).good());
        const QVector<Window> windows =
            DicomImageReader::readWindows(DcmtkDicomTagReader(file.getDataset(), QString()), 0);
        // Sizes are asserted first so the indexed loop below stays within both vectors.
        ASSERT_EQ(windows.size(), c.windows.size()) << c.file;
        for (int i = 0; i < windows.size(); ++i) {
            EXPECT_DOUBLE_EQ(windows[i].center(), c.windows[i].first);
            EXPECT_DOUBLE_EQ(windows[i].width(), c.windows[i].second);
        }
    }
}

// When the counts of centers and widths differ, only as many windows as the shorter list are
// built, and one debug message reports both counts and the raw strings.
TEST(DisplayWindows, UnevenListsKeepTheShorterCount)
{
    struct Case
    {
        const char *center;
        const char *width;
        int windows;
        const char *debug;
    } cases[] = {
        {"40\\400", "400", 1,
         "different multiplicity for WindowCenter/WindowWidth: (2/1) \"40\\400\"/\"400\""},
        {"40", nullptr, 0, nullptr},
        {"40\\50", "400\\\\500", 0,
         "different multiplicity for WindowCenter/WindowWidth: (2/0) \"40\\50\"/\"400\\\\500\""},
    };
    for (const Case &c : cases) {
        // (0028,1050) and (0028,1051) are Window Center and Window Width, DS strings whose values
        // are separated by backslashes.
        TagList tags{entry(0x0028, 0x1050, QString::fromLatin1(c.center), DS)};
        if (c.width)
            tags.append(entry(0x0028, 0x1051, QString::fromLatin1(c.width), DS));
        LogRecorder log;
        // readWindows accepts the tags hierarchy here, just as it took the DCMTK-backed reader
        // above.
        EXPECT_EQ(DicomImageReader::readWindows(tagsOf(tags), 0).size(), c.windows) << c.center;
        const QStringList debug = log.messages(Tessal::Log::Debug);
        if (c.debug) {
            // Exactly one debug line is expected, and it is matched by suffix because text may
            // precede it. In the third case the empty value between the doubled backslashes makes
            // the width count 0 (reported as 2/0), so no window is built. A missing width tag
            // yields no windows and no message at all.
            ASSERT_EQ(debug.size(), 1);
            EXPECT_TRUE(debug.first().endsWith(QString::fromLatin1(c.debug))) << debug.first().toStdString();
        } else {
            EXPECT_TRUE(debug.isEmpty());
        }
    }
}

// --- Overlay planes --------------------------------------------------------

TEST(OverlayPlanes, DescriptionDefaultsAndGroup)
{
    // Group 6002 sets only rows, columns and a one-valued origin. Group 6004 adds a two-valued
    // origin and (6004,0015), the frame count, as an IS string.
    const TagsHierarchy tags = tagsOf({entry(0x6002, 0x0010, 5, US), entry(0x6002, 0x0011, 3, US),
                                       entry(0x6002, 0x0050, numbers({7}), SS), entry(0x6004, 0x0010, 9, US),
                                       entry(0x6004, 0x0011, 9, US), entry(0x6004, 0x0050, numbers({2, 3}), SS),
                                       entry(0x6004, 0x0015, QString("4"), IS)});
    // The second argument is the offset from 0x6000: 2 reads group 6002, 4 reads 6004 and 0x1E
    // reads 601E.
    const OverlayPlaneInfo second = DicomImageReader::readOverlayPlaneInfo(tags, 2);
    EXPECT_EQ(second.rows, 5);
    EXPECT_EQ(second.columns, 3);
    // The frame count and image frame origin are absent for group 6002 and default to 1.
    EXPECT_EQ(second.numberOfFrames, 1);
    EXPECT_EQ(second.imageFrameOrigin, 1);
    // The origin holds a single value, 7, so it is not used and both coordinates stay 0.
    EXPECT_EQ(second.originRow, 0);
    EXPECT_EQ(second.originColumn, 0);
    EXPECT_TRUE(second.isValid());

    const OverlayPlaneInfo third = DicomImageReader::readOverlayPlaneInfo(tags, 4);
    // The IS string "4" is read as the frame count, and origin {2, 3} gives row 2 and column 3.
    EXPECT_EQ(third.numberOfFrames, 4);
    EXPECT_EQ(third.originRow, 2);
    EXPECT_EQ(third.originColumn, 3);

    // Group 6000 has no tags, so it yields an invalid plane.
    EXPECT_FALSE(DicomImageReader::readOverlayPlaneInfo(tags, 0).isValid());

    // An odd group holds a private creator at (gggg,0010), not overlay rows.
    const TagsHierarchy privateGroup = tagsOf({entry(0x6003, 0x0010, QString("VENDOR"), LO),
                                               entry(0x6003, 0x0011, 9, US)});
    EXPECT_FALSE(DicomImageReader::readOverlayPlaneInfo(privateGroup, 3).isValid());
    // Nothing from the odd group is read, not even its (6003,0011) value of 9.
    EXPECT_EQ(DicomImageReader::readOverlayPlaneInfo(privateGroup, 3).columns, 0);
    const TagsHierarchy lastGroup = tagsOf({entry(0x601E, 0x0010, 2, US), entry(0x601E, 0x0011, 2, US)});
    EXPECT_TRUE(DicomImageReader::readOverlayPlaneInfo(lastGroup, 0x1E).isValid());
}

// --- Stored-bit normalisation ---------------------------------------------

TEST(StoredBits, AreClearedOrSignExtended)
{
    // Each case gives the pixel format and two 16-bit words before and after normalisation.
    struct Case
    {
        int samples, bitsAllocated, bitsStored, highBit, representation;
        std::vector<uint16_t> before, after;
    } cases[] = {
        {1, 16, 12, 11, 1, {0x0800, 0xF7FF}, {0xF800, 0x07FF}},
        {1, 16, 12, 11, 0, {0xF123, 0x0FFF}, {0x0123, 0x0FFF}},
        {1, 16, 16, 15, 0, {0xF123, 0x0FFF}, {0xF123, 0x0FFF}},
        {3, 16, 12, 11, 0, {0xF123, 0x0FFF}, {0xF123, 0x0FFF}},
    };
    for (const Case &c : cases) {
        ImagePixelFormat format;
        format.numberOfFrames = 1;
        format.rows = 1;
        format.columns = 2;
        format.samplesPerPixel = c.samples;
        format.bitsAllocated = c.bitsAllocated;
        format.bitsStored = c.bitsStored;
        format.highBit = c.highBit;
        format.pixelRepresentation = c.representation;
        std::vector<uint16_t> buffer = c.before;
        // The size is in bytes, which is two per uint16_t word.
        DicomImageReader::normalizeStoredBits(format, buffer.data(), int64_t(buffer.size() * 2));
        EXPECT_EQ(buffer, c.after);
    }
}

// --- Palette colour -----------------------------------------------------

QByteArray bytesOf(std::initializer_list<int> values)
{
    // Each int is truncated to one byte, so the values are meant to be 0–255.
    QByteArray bytes;
    for (int value : values)
        bytes.append(char(value));
    return bytes;
}

TEST(PaletteColor, BuildsOnePointPerColourChange)
{
    // Each descriptor {4, 10, 8} means 4 entries, first mapped value 10 and 8 bits. Entries 10–12
    // are black and entry 13 is (255, 128, 0).
    const TagsHierarchy tags = tagsOf(
        {entry(0x0028, 0x0004, QString("PALETTE COLOR"), CS), entry(0x0028, 0x1101, numbers({4, 10, 8}), US),
         entry(0x0028, 0x1102, numbers({4, 10, 8}), US), entry(0x0028, 0x1103, numbers({4, 10, 8}), US),
         entry(0x0028, 0x1201, bytesOf({0, 0, 0, 255}), OW), entry(0x0028, 0x1202, bytesOf({0, 0, 0, 128}), OW),
         entry(0x0028, 0x1203, bytesOf({0, 0, 0, 0}), OW)});
    const FrameTagView view(tags, 0);
    EXPECT_TRUE(DicomImageReader::isPaletteColor(view));
    const RenderTable chart = DicomImageReader::paletteColorTable(view, QStringLiteral("palette"));
    ASSERT_FALSE(chart.isNull());
    EXPECT_EQ(chart.name(), QStringLiteral("palette"));
    EXPECT_EQ(chart.type(), RenderTable::Type::Absolute);
    // The black run gives a point at its start (10) and at its end (12), and the colour change
    // gives a third point at 13.
    ASSERT_EQ(chart.chartPoints(RenderTable::mainChartName()).size(), 3);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[0].density.toDouble(), 10);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[1].density.toDouble(), 12); // end of the black run
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[2].density.toDouble(), 13);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[2].r.toDouble(), 255);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[2].g.toDouble(), 128);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[2].opacity.toDouble(), 1);
}

// Each case varies the red descriptor, the green descriptor (which blue copies) and the red data;
// green and blue data are always 256 bytes.
TEST(PaletteColor, RefusesInconsistentOrShortTables)
{
    struct Case
    {
        QVariant redDescriptor;
        QVariant greenDescriptor;
        QByteArray red;
        const char *error;
    } cases[] = {
        {numbers({256, 0, 8}), numbers({256, 0, 16}), QByteArray(256, 'x'),
         "(Red/Green/Blue)PaletteColorLookupTableDescriptor tags are not equal"},
        {numbers({256, 0}), numbers({256, 0}), QByteArray(256, 'x'), "missing or invalid PaletteColorLookupTableDescriptor"},
        {numbers({256, 0, 8}), numbers({256, 0, 8}), QByteArray(), "(Red/Green/Blue)PaletteColorLookupTableData tag not found. Tag is conditionally required"},
        {numbers({256, 0, 8}), numbers({256, 0, 8}), QByteArray(4, 'x'), "Lookup tables have different size"},
        // Descriptor promises 65536 16-bit entries, the data holds 256 bytes.
        {numbers({0, 0, 16}), numbers({0, 0, 16}), QByteArray(256, 'x'), "lookup table data too short: 256 bytes for 65536 entries"},
    };
    for (const Case &c : cases) {
        const QVariant blueDescriptor = c.greenDescriptor;
        TagList list{entry(0x0028, 0x1101, c.redDescriptor, US), entry(0x0028, 0x1102, c.greenDescriptor, US),
                     entry(0x0028, 0x1103, blueDescriptor, US), entry(0x0028, 0x1202, QByteArray(256, 'x'), OW),
                     entry(0x0028, 0x1203, QByteArray(256, 'x'), OW)};
        // Only a null QByteArray leaves the red data tag out, which is how the "not found" case is
        // built.
        if (!c.red.isNull())
            list.append(entry(0x0028, 0x1201, c.red, OW));
        LogRecorder log;
        EXPECT_TRUE(DicomImageReader::paletteColorTable(FrameTagView(tagsOf(list), 0), "p").isNull()) << c.error;
        EXPECT_TRUE(lastError(log).endsWith(QString::fromLatin1(c.error))) << lastError(log).toStdString();
    }
}

// All 100 entries hold the same colour, so the single run collapses to one point. Unlike the black
// run above, no end point is added, because no colour change follows.
TEST(PaletteColor, OneColourGivesOnePoint)
{
    const RenderTable chart = DicomImageReader::colorTableFromLut8(
        "flat", QByteArray(100, char(7)), QByteArray(100, char(7)), QByteArray(100, char(7)), 100, 0, 255);
    ASSERT_FALSE(chart.isNull());
    EXPECT_EQ(chart.chartPoints(RenderTable::mainChartName()).size(), 1);
}

// --- VOI lookup tables -------------------------------------------------------

TagsHierarchy voiTags(const TagList &item, const QString &photometric = QStringLiteral("MONOCHROME2"),
                      int bitsStored = -1)
{
    // The VOI LUT Sequence (0028,3010) holds exactly one item. Bits Stored (0028,0101) is added
    // only for a non-negative argument, so the default of -1 leaves it out.
    TagList dataset{entry(0x0028, 0x0004, photometric, CS),
                    entry(0x0028, 0x3010, TagSequence::fromItems({item}).toVariant(), SQ)};
    if (bitsStored >= 0)
        dataset.append(entry(0x0028, 0x0101, bitsStored, US));
    return tagsOf(dataset);
}

// Builds a linear ramp from 0 to 255 over count entries; count must be at least 2 because the step
// divides by count - 1. For 201 entries, entry i is i * 255 / 200.
QByteArray ramp8(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(i * 255 / (count - 1)));
    return bytes;
}

// The same four levels are stored once as OW bytes and once as US values, and both must give
// identical tables.
TEST(VoiLut, EightBitTableFromOwOrUs)
{
    QVariantList usValues;
    for (int i = 0; i < 4; ++i)
        usValues.append(i * 85);
    const TagsHierarchy ow = voiTags({entry(0x0028, 0x3002, numbers({4, 0, 8}), US),
                                      entry(0x0028, 0x3006, bytesOf({0, 85, 170, 255}), OW)});
    const TagsHierarchy us = voiTags({entry(0x0028, 0x3002, numbers({4, 0, 8}), US),
                                      entry(0x0028, 0x3006, usValues, US)});
    for (const TagsHierarchy &tags : {ow, us}) {
        const FrameTagView view(tags, 0);
        EXPECT_EQ(DicomImageReader::voiLutCount(view), 1);
        const RenderTable chart = DicomImageReader::voiLutTable(view, 0, Window(), "voi");
        ASSERT_FALSE(chart.isNull());
        ASSERT_EQ(chart.chartPoints(RenderTable::mainChartName()).size(), 4);
        // Point 1 has level 85, and 85 / 255 is 0.333 at the three-decimal precision the
        // comparison expects.
        EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[1].opacity.toDouble(), 0.333);
        // The density is the first mapped value (0) plus the entry index (3).
        EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName())[3].density.toDouble(), 3);
        EXPECT_EQ(chart.type(), RenderTable::Type::Absolute);
    }
}

TEST(VoiLut, SixteenBitEntriesScaleByBitsStored)
{
    QByteArray data;
    // Each value's two bytes are appended in host byte order.
    for (uint16_t value : {uint16_t(0), uint16_t(4095)})
        data.append(reinterpret_cast<const char *>(&value), 2);
    const TagList item{entry(0x0028, 0x3002, numbers({2, 0, 16}), US), entry(0x0028, 0x3006, data, OW)};
    const RenderTable withBits = DicomImageReader::voiLutTable(FrameTagView(voiTags(item, "MONOCHROME2", 12), 0), 0, Window(), "v");
    ASSERT_EQ(withBits.chartPoints(RenderTable::mainChartName()).size(), 2);
    // With Bits Stored 12 the maximum is 4095, so entry 4095 maps to opacity 1.
    EXPECT_DOUBLE_EQ(withBits.chartPoints(RenderTable::mainChartName())[1].opacity.toDouble(), 1.0);
    const RenderTable withoutBits = DicomImageReader::voiLutTable(FrameTagView(voiTags(item), 0), 0, Window(), "v");
    ASSERT_EQ(withoutBits.chartPoints(RenderTable::mainChartName()).size(), 2);
    // Without Bits Stored the 16-bit descriptor sets the scale: 4095 / 65535 gives 0.062 at three
    // decimals.
    EXPECT_DOUBLE_EQ(withoutBits.chartPoints(RenderTable::mainChartName())[1].opacity.toDouble(), 0.062);
    // Bits Stored 0 gives a maximum of 0: every level is 0, nothing divides by zero.
    const RenderTable zero = DicomImageReader::voiLutTable(FrameTagView(voiTags(item, "MONOCHROME2", 0), 0), 0, Window(), "v");
    // Both entries land on level 0, so they collapse into a single point.
    ASSERT_EQ(zero.chartPoints(RenderTable::mainChartName()).size(), 1);
}

TEST(VoiLut, Monochrome1InvertsAndWindowMakesDensityRelative)
{
    const TagList item{entry(0x0028, 0x3002, numbers({201, 0, 8}), US), entry(0x0028, 0x3006, ramp8(201), OW)};
    // MONOCHROME1 reverses the ramp, so entry 0 becomes fully opaque. Passing a window switches
    // the table type to WindowLevel, and the densities become relative, with the last of the 201
    // entries landing at 100.
    const RenderTable chart =
        DicomImageReader::voiLutTable(FrameTagView(voiTags(item, "MONOCHROME1"), 0), 0, Window(100, 200, 0), "v");
    ASSERT_FALSE(chart.isNull());
    EXPECT_EQ(chart.type(), RenderTable::Type::WindowLevel);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName()).first().density.toDouble(), 0);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName()).first().opacity.toDouble(), 1);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName()).last().density.toDouble(), 100);
    EXPECT_DOUBLE_EQ(chart.chartPoints(RenderTable::mainChartName()).last().opacity.toDouble(), 0);
}

TEST(VoiLut, RefusesBrokenItems)
{
    // Each case is one broken sequence item, the item index asked for, and the suffix of the error
    // that must be logged.
    struct Case
    {
        TagList item;
        int index;
        const char *error;
    } cases[] = {
        {{entry(0x0028, 0x3006, bytesOf({1, 2}), OW)}, 0, "LUTDescriptor tag missing"},
        {{entry(0x0028, 0x3002, numbers({2, 0}), US), entry(0x0028, 0x3006, bytesOf({1, 2}), OW)}, 0, "invalid LUTDescriptor"},
        {{entry(0x0028, 0x3002, numbers({2, 0, 8}), US)}, 0, "LUTData tag not found"},
        {{entry(0x0028, 0x3002, numbers({2, 0, 8}), US), entry(0x0028, 0x3006, bytesOf({1, 2}), OB)}, 0, "invalid LUTData tag VR"},
        {{entry(0x0028, 0x3002, numbers({4, 0, 8}), US), entry(0x0028, 0x3006, bytesOf({1, 2}), OW)}, 0, "invalid LUTData size"},
        {{entry(0x0028, 0x3002, numbers({0, 0, 16}), US), entry(0x0028, 0x3006, bytesOf({1, 2}), OW)}, 0, "invalid LUTData size"},
        {{entry(0x0028, 0x3002, numbers({1, 0, 24}), US), entry(0x0028, 0x3006, bytesOf({1, 2, 3}), OW)}, 0, "invalid LUTData item size"},
        {{entry(0x0028, 0x3002, numbers({2, 0, 8}), US), entry(0x0028, 0x3006, bytesOf({1, 2}), OW)}, 1, "invalid VOI Lut index: 1/1"},
    };
    for (const Case &c : cases) {
        LogRecorder log;
        EXPECT_TRUE(DicomImageReader::voiLutTable(FrameTagView(voiTags(c.item), 0), c.index, Window(), "v").isNull())
            << c.error;
        EXPECT_TRUE(lastError(log).endsWith(QString::fromLatin1(c.error))) << lastError(log).toStdString();
    }
    LogRecorder log;
    // With no VOI LUT Sequence the table is null, an error is logged, and the count below is 0.
    EXPECT_TRUE(DicomImageReader::voiLutTable(FrameTagView(tagsOf({}), 0), 0, Window(), "v").isNull());
    EXPECT_TRUE(lastError(log).endsWith(QStringLiteral("VOILUTSequence tag missing")));
    EXPECT_EQ(DicomImageReader::voiLutCount(FrameTagView(tagsOf({}), 0)), 0);
}

} // namespace

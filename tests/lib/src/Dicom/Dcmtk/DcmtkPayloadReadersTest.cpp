/*
 * Checks the DCMTK-backed payload readers and writers against pydicom and dcmdump, both run as
 * child processes. Sample files come from pydicom's installed test data. Written files are saved
 * as explicit little endian into a temporary folder, must pass dcmdump, and are then loaded again
 * and read back. Each payload read is compared byte for byte with what pydicom returns for the
 * same element. The readers are also given bad indices, false descriptions, files lacking the
 * payload and null files, and must fail or report nothing for each.
 */
#include "Dicom/Dcmtk/DcmtkDicomSegmentationReader.h"
#include "Dicom/Dcmtk/DcmtkDicomSegmentationWriter.h"
#include "Dicom/Dcmtk/DcmtkDicomTagReader.h"
#include "Dicom/Dcmtk/DcmtkPdfReader.h"
#include "Dicom/Dcmtk/DcmtkPdfWriter.h"
#include "Dicom/Dcmtk/DcmtkWaveformReader.h"
#include "Dicom/DicomTagWriter.h"
#include "Dicom/Model/Waveform/DicomWaveformReader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <vector>

using namespace Tessal;
using namespace Tessal::Dicom;

namespace {

// Fixed install path of pydicom's test data; a test reading from it fails at load() when the file
// is absent.
const QString sampleFolder = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files/");

bool load(DcmFileFormat &file, const QString &path)
{
    // The existence check turns a missing sample into a plain false before DCMTK is asked to open
    // it.
    return QFileInfo::exists(path) && file.loadFile(path.toUtf8().constData()).good();
}

// The bytes of one element as pydicom reads them; empty when pydicom fails.
QByteArray pydicomBytes(const QString &path, const QString &expression)
{
    // The temporary folder and the out.bin inside it are removed when this function returns, after
    // the bytes have been read.
    QTemporaryDir folder;
    const QString output = folder.filePath(QStringLiteral("out.bin"));
    QProcess process;
    // The script reads the file named by the first argument, evaluates the given Python expression
    // against the dataset d, and writes bytes() of the result to the file named by the second
    // argument.
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-c"),
                   QStringLiteral("import sys, pydicom\nd = pydicom.dcmread(sys.argv[1])\n"
                                  "open(sys.argv[2], 'wb').write(bytes(%1))\n")
                       .arg(expression),
                   path, output});
    // A timeout after 60 s or a nonzero exit yields an empty array, which is also what an empty
    // element would give, so callers assert that the result is not empty.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QByteArray();
    QFile file(output);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Accepted means dcmdump -q exits with 0 within 30 s on the given file.
bool dcmdumpAccepts(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("dcmdump"), {QStringLiteral("-q"), path});
    return process.waitForFinished(30000) && process.exitCode() == 0;
}

TEST(DcmtkPayloadReadersTest, WaveformGroupsReadAsPydicomReadsThem)
{
    const QString path = sampleFolder + QStringLiteral("waveform_ecg.dcm");
    DcmFileFormat file;
    ASSERT_TRUE(load(file, path));
    const DcmtkDicomTagReader tags(file.getDataset(), QStringLiteral("default"));
    DcmtkWaveformReader reader(&file);
    // Each of groups 0 and 1 is described through the tag reader, read through the waveform reader
    // and compared with pydicom's WaveformData for the same index.
    for (int index : {0, 1}) {
        const WaveformMetaData group = readWaveformGroup(tags, index);
        ASSERT_TRUE(group.isValid()) << index;
        // The buffer is sized from the group's own byte size, and readWaveform fills it.
        std::vector<char> samples(size_t(group.byteSize()));
        ASSERT_TRUE(reader.readWaveform(index, group, samples.data())) << index;
        const QByteArray expected = pydicomBytes(path, QStringLiteral("d.WaveformSequence[%1].WaveformData").arg(index));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(QByteArray(samples.data(), int(samples.size())), expected) << index;
    }
    const WaveformMetaData first = readWaveformGroup(tags, 0);
    // Group 0's size is fixed at 12 × 10000 × 2 = 240000 bytes; a buffer of that size is reused
    // for the failing calls below.
    EXPECT_EQ(first.byteSize(), 12 * 10000 * 2);
    std::vector<char> buffer(size_t(first.byteSize()));
    // Only indices 0 and 1 were read above; 2 and -1 must be refused.
    EXPECT_FALSE(reader.readWaveform(2, first, buffer.data()));
    EXPECT_FALSE(reader.readWaveform(-1, first, buffer.data()));

    WaveformMetaData empty = first;
    empty.samplesPerChannel = 0;
    // Zero samples per channel is refused even though every other field still describes group 0
    // correctly.
    EXPECT_FALSE(reader.readWaveform(0, empty, buffer.data()));
    // A description that claims more samples than the file holds.
    WaveformMetaData lying = readWaveformGroup(tags, 1);
    lying.samplesPerChannel = 2000;
    EXPECT_FALSE(reader.readWaveform(1, lying, buffer.data()));

    // A reader built on no file refuses every read.
    EXPECT_FALSE(DcmtkWaveformReader(nullptr).readWaveform(0, first, buffer.data()));
}

TEST(DcmtkPayloadReadersTest, PdfDocumentReadsBackFromAWrittenFile)
{
    // 50 bytes, an even length, so no pad byte is expected.
    const QByteArray pdf("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    DcmFileFormat written;
    DcmtkPdfWriter writer(&written, QStringLiteral("ISO_IR 192"));
    ASSERT_TRUE(writer.tagWriter()->writeInstanceUids(QStringLiteral("1.2.3.4.5"), QStringLiteral("1.2.3.4"),
                                                      QStringLiteral("1.2.3")));
    ASSERT_TRUE(writer.writePdf(QDateTime(QDate(2024, 2, 1), QTime(8, 0)), QDateTime(), QStringLiteral("Report"), pdf));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.dcm"));
    ASSERT_TRUE(written.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    ASSERT_TRUE(dcmdumpAccepts(path));

    DcmFileFormat file;
    ASSERT_TRUE(load(file, path));
    DcmtkPdfReader reader(&file);
    // The reported size is the length rounded up to even: 50 stays 50, while a 51-byte document
    // would give 51 + 1 = 52.
    ASSERT_EQ(reader.documentSize(), uint32_t(pdf.size() + (pdf.size() & 1)));
    // Filled with 0xff first so the comparison shows the reader wrote the document bytes; only the
    // first pdf.size() bytes are compared, which leaves any pad byte out.
    QByteArray document(int(reader.documentSize()), '\xff');
    ASSERT_TRUE(reader.readDocument(document.data()));
    EXPECT_EQ(document.left(pdf.size()), pdf);
    EXPECT_EQ(pydicomBytes(path, QStringLiteral("d.EncapsulatedDocument")).left(pdf.size()), pdf);

    DcmFileFormat other;
    // CT_small.dcm holds no encapsulated document, so the reader reports size 0 and reading fails.
    ASSERT_TRUE(load(other, sampleFolder + QStringLiteral("CT_small.dcm")));
    DcmtkPdfReader none(&other);
    EXPECT_EQ(none.documentSize(), 0u);
    EXPECT_FALSE(none.readDocument(document.data()));
    EXPECT_EQ(DcmtkPdfReader(nullptr).documentSize(), 0u);
}

ImagePixelFormat bitFormat(int rows, int columns)
{
    ImagePixelFormat format;
    format.numberOfFrames = 1;
    format.rows = rows;
    format.columns = columns;
    format.samplesPerPixel = 1;
    format.bitsAllocated = 1;
    format.bitsStored = 1;
    format.highBit = 0;
    format.pixelRepresentation = 0;
    return format;
}

TEST(DcmtkPayloadReadersTest, SegmentationFramesAndTags)
{
    const QString path = sampleFolder + QStringLiteral("liver_1frame.dcm");
    DcmFileFormat file;
    ASSERT_TRUE(load(file, path));
    DcmtkDicomSegmentationReader reader(&file);
    const std::shared_ptr<DicomTagReader> tags = reader.tagReader();
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(tags->readTagString(TagKey(0x0008, 0x0060)), QStringLiteral("SEG"));
    // 512 × 512 one-bit pixels; the frame must equal pydicom's whole PixelData, since this file
    // holds a single frame.
    const ImagePixelFormat format = bitFormat(512, 512);
    QByteArray frame(int(format.frameByteSize()), '\0');
    ASSERT_TRUE(reader.readFrame(0, format, frame.data()));
    EXPECT_EQ(frame, pydicomBytes(path, QStringLiteral("d.PixelData")));
    // Without a file there is no tag reader at all, rather than an empty one.
    EXPECT_EQ(DcmtkDicomSegmentationReader(nullptr).tagReader(), nullptr);
}

TEST(DcmtkPayloadReadersTest, WrittenSegmentationReadsBack)
{
    DcmFileFormat written;
    // Unlike the PDF writer, this writer takes the dataset rather than the file format.
    DcmtkDicomSegmentationWriter writer(written.getDataset(), QStringLiteral("ISO_IR 192"));
    DicomTagWriter *tags = writer.tagWriter();
    ASSERT_TRUE(tags->writeTagList({TagEntry(TagKey(0x0008, 0x0016), QStringLiteral("1.2.840.10008.5.1.4.1.1.66.4")),
                                    TagEntry(TagKey(0x0008, 0x0060), QStringLiteral("SEG"))}));
    ASSERT_TRUE(tags->writeInstanceUids(QStringLiteral("1.2.3.4.5"), QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3")));
    // 4 × 4 pixels at one bit each make 16 bits, the 2 bytes written below and read back into a
    // 2-byte frame.
    ImagePixelFormat format = bitFormat(4, 4);
    ASSERT_TRUE(writer.writePixelFormat(format));
    ASSERT_TRUE(tags->writeString(TagKey(0x0028, 0x0004), "MONOCHROME2"));
    const QByteArray bits("\xa5\x0f", 2);
    ASSERT_TRUE(writer.writePixelData(bits.constData(), bits.size()));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("seg.dcm"));
    ASSERT_TRUE(written.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    ASSERT_TRUE(dcmdumpAccepts(path));

    DcmFileFormat file;
    ASSERT_TRUE(load(file, path));
    DcmtkDicomSegmentationReader reader(&file);
    QByteArray frame(2, '\0');
    ASSERT_TRUE(reader.readFrame(0, format, frame.data()));
    EXPECT_EQ(frame, bits);
    EXPECT_EQ(pydicomBytes(path, QStringLiteral("d.PixelData")), bits);
}

} // namespace

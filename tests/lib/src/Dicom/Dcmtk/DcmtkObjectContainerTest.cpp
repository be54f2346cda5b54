/*
 * Tests the DCMTK-backed object containers: DcmtkObjectFile over a file on disk,
 * DdmtkObjectFileInZip over a zip entry, and DcmtkFileFormatContainer over a new or wrapped
 * DcmFileFormat. They check open counting and which readers exist in each state, logged and status
 * errors from failed opens, truncated files and oversized lengths, and byte-exact copies through
 * writeTo and copyTo. They also check how archive ownership passes between zip entries, password
 * results, meta-header creation on save, and DCMTK VR mapping. Tests that need sample files skip
 * when DcmtkTest::sample returns an empty path.
 */
#include "DcmtkTestSupport.h"

#include "Dicom/Dcmtk/DcmtkFileFormatContainer.h"
#include "Dicom/Dcmtk/DcmtkObjectFile.h"
#include "Dicom/Dcmtk/DcmtkVr.h"
#include "Dicom/Dcmtk/DdmtkObjectFileInZip.h"
#include "Dicom/Readers/PdfReader.h"
#include "Dicom/Tags/TagValue.h"
#include "Utils/Zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcvr.h>

using namespace Tessal::Dicom;
using DcmtkTest::CapturedLog;

namespace {

// Patient Name and Pixel Data keys, shared by several tests.
const TagKey patientName(0x0010, 0x0010);
const TagKey pixelData(0x7FE0, 0x0010);
// pydicom's digest of CT_small.dcm's Pixel Data.
const QByteArray ctPixelDigest("45df16134454b381f79cc64eecdb072c");

// Produces lower-case hex MD5, the same form as the pixel digest constant.
QByteArray md5(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Returns the whole file contents, or empty when the file cannot be opened, so a missing copy
// never equals a non-empty source.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads Transfer Syntax UID (0002,0010) from the meta header, trimmed of padding. It is empty when
// the container gives no meta-header reader.
QString metaTransferSyntax(ObjectContainer &container)
{
    const auto meta = container.metaHeaderTagReader(QString());
    return meta ? meta->readTagString(TagKey(0x0002, 0x0010)).trimmed() : QString();
}

// A file container that keeps objects cut short when their UIDs survived.
class TruncationTolerantFile : public DcmtkObjectFile
{
public:
    using DcmtkObjectFile::DcmtkObjectFile;

protected:
    // Overriding this hook is the only change from DcmtkObjectFile. The truncation tests show that
    // the base class refuses a file this subclass can open.
    bool acceptsTruncatedData() const override { return true; }
};

} // namespace

// Reader accessors return null while the container is closed. Opens nest: after two opens, one
// close leaves the container open, and the final close drops the readers and makes size report 0.
TEST(DcmtkObjectContainerTest, OpensAreCountedAndTheLastCloseReleasesTheObject)
{
    const QString ct = DcmtkTest::sample("test_files/CT_small.dcm");
    if (ct.isEmpty())
        GTEST_SKIP() << "sample files not installed";
    DcmtkObjectFile file(ct);
    EXPECT_EQ(file.tagReader(QString()), nullptr);
    EXPECT_EQ(file.imageReader(), nullptr);
    // Payload readers exist while closed, and fail.
    const auto pdf = file.pdfReader();
    ASSERT_NE(pdf, nullptr);
    char byte = 0;
    // Reading a document through the PDF reader of a closed container fails instead of reading
    // anything.
    EXPECT_FALSE(pdf->readDocument(&byte));
    EXPECT_NE(file.waveformReader(), nullptr);
    EXPECT_NE(file.segmentationReader(), nullptr);
    file.close();
    EXPECT_FALSE(file.isOpen());

    ASSERT_TRUE(file.open(0));
    ASSERT_TRUE(file.open(0));
    EXPECT_EQ(file.size(), QFileInfo(ct).size());
    // This close matches only the second open, so the container stays open.
    file.close();
    ASSERT_TRUE(file.isOpen());
    const auto reader = file.tagReader(QStringLiteral("default"));
    ASSERT_NE(reader, nullptr);
    EXPECT_NE(file.imageReader(), nullptr);
    EXPECT_EQ(reader->readTagString(patientName), QStringLiteral("CompressedSamples^CT1"));
    // The pixel data stayed in the file until now.
    EXPECT_EQ(md5(reader->find(pixelData).value.toByteArray()), ctPixelDigest);
    EXPECT_EQ(metaTransferSyntax(file), QStringLiteral("1.2.840.10008.1.2.1"));
    // This close balances the remaining open, so readers and size go away.
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(file.tagReader(QString()), nullptr);
    EXPECT_EQ(file.size(), 0);
    // A closed container opens again.
    EXPECT_TRUE(file.open(0));
}

// Opening a missing path logs the path even with Quiet, and sets a status whose text and code are
// checked. A text file that is not DICOM fails silently under Quiet, and logs only on a later open
// with flags 0.
TEST(DcmtkObjectContainerTest, FailedOpensExplainThemselves)
{
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("missing.dcm"));
    const QString text = folder.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a DICOM object at all, just some words\n");
    }
    {
        CapturedLog log;
        DcmtkObjectFile file(missing);
        EXPECT_FALSE(file.open(ObjectContainer::Quiet));
        EXPECT_FALSE(file.isOpen());
        EXPECT_TRUE(log.contains(QStringLiteral("failed to open object container: ") + missing + " ("));
        EXPECT_TRUE(QString::fromLocal8Bit(file.status().text()).startsWith("(unable to open device for reading: "));
        EXPECT_EQ(file.status().code(), 18);
    }
    {
        CapturedLog log;
        DcmtkObjectFile file(text);
        EXPECT_FALSE(file.open(ObjectContainer::Quiet));
        // Quiet suppresses the load-failure log, unlike the missing-file failure above, which logs
        // despite Quiet.
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
        EXPECT_TRUE(file.status().bad());
        EXPECT_FALSE(file.open(0));
        EXPECT_TRUE(log.contains(QStringLiteral("failed to load dicom object from container: ") + text));
        // The first captured line begins with the source path of the device code that logged it.
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("lib/src/Dicom/Dcmtk/DcmtkObjectDevice")));
        EXPECT_FALSE(file.isOpen());
    }
}

// The same truncated file fails in a strict DcmtkObjectFile but opens in TruncationTolerantFile,
// and its SOP Instance UID (0008,0018) can still be read.
TEST(DcmtkObjectContainerTest, TruncatedObjectsAreKeptOnlyWhenAllowedAndIdentified)
{
    const QString truncated = DcmtkTest::sample("test_files/MR_truncated.dcm");
    if (truncated.isEmpty())
        GTEST_SKIP() << "sample files not installed";
    CapturedLog log;
    DcmtkObjectFile strict(truncated);
    EXPECT_FALSE(strict.open(ObjectContainer::Quiet));
    TruncationTolerantFile tolerant(truncated);
    ASSERT_TRUE(tolerant.open(0));
    EXPECT_FALSE(tolerant.tagReader(QString())->readTagString(TagKey(0x0008, 0x0018)).isEmpty());
}

// Patches the length of Pixel Data in a copy of CT_small.dcm to a value far beyond the file's end.
// Both containers must refuse it: the strict one with status code 10, and the tolerant one with a
// status text naming the tag.
TEST(DcmtkObjectContainerTest, ValueLengthsBeyondTheDataAreRefusedBeforeAnyBufferIsSized)
{
    const QString ct = DcmtkTest::sample("test_files/CT_small.dcm");
    if (ct.isEmpty())
        GTEST_SKIP() << "sample files not installed";
    QByteArray bytes = fileBytes(ct);
    // Finds the last explicit-VR OW header of (7FE0,0010), made of tag, VR and two reserved bytes.
    // The 4-byte length follows those 8 bytes, hence the offset header + 8.
    const int header = bytes.lastIndexOf(QByteArray("\xe0\x7f\x10\x00OW\x00\x00", 8));
    ASSERT_GT(header, 0);
    // Pixel Data now claims almost 2 GiB.
    const char lie[4] = {'\xf0', '\xff', '\xff', '\x7f'};
    bytes.replace(header + 8, 4, QByteArray(lie, 4));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("lying.dcm"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    CapturedLog log;
    DcmtkObjectFile strict(path);
    EXPECT_FALSE(strict.open(0));
    EXPECT_EQ(strict.status().code(), 10) << strict.status().text();
    TruncationTolerantFile tolerant(path);
    EXPECT_FALSE(tolerant.open(0));
    EXPECT_STREQ(tolerant.status().text(), "(value of tag (7fe0, 0010) longer than the data)");
    EXPECT_TRUE(log.contains(QStringLiteral("longer than the data")));
}

// writeTo on a closed file streams the raw bytes and leaves the file closed. copyTo produces a
// byte-identical copy. A zero-byte file writes nothing and still succeeds. A zip entry whose
// archive is absent fails and leaves no target file.
TEST(DcmtkObjectContainerTest, CopiesAreByteExactAndNeverLeavePartialFiles)
{
    const QString ct = DcmtkTest::sample("test_files/CT_small.dcm");
    if (ct.isEmpty())
        GTEST_SKIP() << "sample files not installed";
    QTemporaryDir folder;
    DcmtkObjectFile file(ct);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(file.writeTo(&buffer));
    EXPECT_EQ(buffer.data(), fileBytes(ct));
    EXPECT_FALSE(file.isOpen());

    const QString copy = folder.filePath(QStringLiteral("copy.dcm"));
    ASSERT_TRUE(file.copyTo(copy));
    EXPECT_EQ(fileBytes(copy), fileBytes(ct));
    // A second copy to a path that now exists fails.
    EXPECT_FALSE(file.copyTo(copy));

    const QString empty = folder.filePath(QStringLiteral("empty.dcm"));
    QFile(empty).open(QIODevice::WriteOnly);
    QBuffer nothing;
    nothing.open(QIODevice::WriteOnly);
    EXPECT_TRUE(DcmtkObjectFile(empty).writeTo(&nothing));
    EXPECT_TRUE(nothing.data().isEmpty());

    // The default copy (a zip entry's) of a source that cannot be read.
    CapturedLog log;
    Tessal::ZipArchiveSource source;
    source.path = folder.filePath(QStringLiteral("absent.zip"));
    // Uses a default ZipEntryInfo and an archive path that does not exist.
    DdmtkObjectFileInZip entry(source, Tessal::ZipEntryInfo());
    const QString target = folder.filePath(QStringLiteral("from-zip.dcm"));
    EXPECT_FALSE(entry.copyTo(target));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(log.contains(QStringLiteral("unable to open dicom file container for reading")));
}

// Builds a zip with MR first and CT under a/b.dcm. It reads the CT entry first from a
// ZipArchiveSource, then from an already opened archive whose ownership moves into the entry and
// can be taken back through archiveHolder.
TEST(DcmtkObjectContainerTest, ZipEntriesReadLikeFilesAndKeepTheirArchiveOpen)
{
    const QString ct = DcmtkTest::sample("test_files/CT_small.dcm");
    const QString mr = DcmtkTest::sample("test_files/MR_small.dcm");
    if (ct.isEmpty() || mr.isEmpty())
        GTEST_SKIP() << "sample files not installed";
    QTemporaryDir folder;
    const QString zipPath = folder.filePath(QStringLiteral("x.zip"));
    ASSERT_TRUE(DcmtkTest::makeZip(zipPath, {{mr, QStringLiteral("first.dcm")}, {ct, QStringLiteral("a/b.dcm")}}));

    auto archive = std::make_unique<Tessal::ZipArchive>(zipPath);
    ASSERT_TRUE(archive->open());
    const QList<Tessal::ZipEntryInfo> entries = archive->entries(true);
    ASSERT_EQ(entries.size(), 2);
    const Tessal::ZipEntryInfo ctEntry = entries.at(1);
    ASSERT_EQ(ctEntry.name, QStringLiteral("a/b.dcm"));

    DdmtkObjectFileInZip fromSource(archive->source(), ctEntry);
    // name() joins the archive path and the entry name with a colon, while fileName() is the entry
    // name alone.
    EXPECT_EQ(fromSource.name(), zipPath + QStringLiteral(":a/b.dcm"));
    EXPECT_EQ(fromSource.fileName(), QStringLiteral("a/b.dcm"));
    EXPECT_EQ(fromSource.containerFileName(), zipPath);
    ASSERT_TRUE(fromSource.open(0));
    EXPECT_EQ(fromSource.size(), QFileInfo(ct).size());
    const auto reader = fromSource.tagReader(QStringLiteral("default"));
    EXPECT_EQ(reader->readTagString(patientName), QStringLiteral("CompressedSamples^CT1"));
    // Read after the parse ran to the end: the entry is read again from its start.
    EXPECT_EQ(md5(reader->find(pixelData).value.toByteArray()), ctPixelDigest);
    fromSource.close();

    // An opened archive passes to the entry device and back.
    DdmtkObjectFileInZip fromArchive(std::move(archive), ctEntry);
    ASSERT_NE(fromArchive.archiveHolder(), nullptr);
    ASSERT_TRUE(fromArchive.open(0));
    EXPECT_EQ(fromArchive.tagReader(QString())->readTagString(patientName), QStringLiteral("CompressedSamples^CT1"));
    fromArchive.close();
    // archiveHolder returns a reference, so moving from it below leaves fromArchive's holder
    // empty.
    std::unique_ptr<Tessal::ZipArchive> &holder = fromArchive.archiveHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(holder->isOpen());

    // The archive moves on to the next entry without being opened again.
    DdmtkObjectFileInZip next(std::move(holder), entries.at(0));
    EXPECT_EQ(fromArchive.archiveHolder(), nullptr);
    ASSERT_TRUE(next.open(0));
    // Rows of 64 comes from MR_small, which shows the moved archive now serves entries.at(0).
    EXPECT_EQ(next.tagReader(QString())->intValue(TagKey(0x0028, 0x0010), 0), 64);
    QBuffer copy;
    copy.open(QIODevice::WriteOnly);
    EXPECT_TRUE(next.writeTo(&copy));
    EXPECT_EQ(copy.data(), fileBytes(mr));

    // The clone keeps the same archive path and entry name and opens on its own.
    const std::unique_ptr<ObjectContainer> clone = next.clone();
    EXPECT_EQ(clone->name(), zipPath + QStringLiteral(":first.dcm"));
    ASSERT_TRUE(clone->open(0));
    EXPECT_EQ(clone->tagReader(QString())->intValue(TagKey(0x0028, 0x0011), 0), 64);
}

// lastError is 0 before any open and 1 after the open fails on an absent archive. The log names
// the path and the entry joined by a colon.
TEST(DcmtkObjectContainerTest, MissingArchiveRecordsTheEntryDeviceError)
{
    QTemporaryDir folder;
    Tessal::ZipArchiveSource source;
    source.path = folder.filePath(QStringLiteral("absent.zip"));
    Tessal::ZipEntryInfo entry;
    entry.name = QStringLiteral("a.dcm");
    CapturedLog log;
    DdmtkObjectFileInZip file(source, entry);
    EXPECT_EQ(file.lastError(), 0);
    EXPECT_FALSE(file.open(ObjectContainer::Quiet));
    EXPECT_EQ(file.lastError(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("failed to open object container: ") + source.path + ":a.dcm"));
}

// Builds a password-protected zip with the external zip tool. It then opens the entry with no
// password, a wrong one and the right one; each case has its own expected lastError, and only the
// right password opens.
TEST(DcmtkObjectContainerTest, EncryptedEntriesTellAMissingFromAWrongPassword)
{
    const QString ct = DcmtkTest::sample("test_files/CT_small.dcm");
    if (ct.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty())
        GTEST_SKIP() << "sample files or zip not installed";
    QTemporaryDir folder;
    const QString zipPath = folder.filePath(QStringLiteral("locked.zip"));
    QProcess zip;
    // Running in the sample's folder stores the entry under the bare file name.
    zip.setWorkingDirectory(QFileInfo(ct).absolutePath());
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("secret"), zipPath,
                                      QFileInfo(ct).fileName()});
    ASSERT_TRUE(zip.waitForFinished(30000));
    ASSERT_EQ(zip.exitCode(), 0);
    Tessal::ZipArchive archive(zipPath);
    ASSERT_TRUE(archive.open());
    const Tessal::ZipEntryInfo entry = archive.entries(true).value(0);
    struct Case
    {
        QString password; // null: none
        int lastError;
        bool opens;
    };
    const Case cases[] = {{QString(), 3, false}, {QStringLiteral("wrong"), 2, false}, {QStringLiteral("secret"), 0, true}};
    for (const Case &c : cases) {
        CapturedLog log;
        Tessal::ZipArchiveSource source = archive.source();
        source.password = c.password;
        DdmtkObjectFileInZip file(source, entry);
        EXPECT_EQ(file.open(0), c.opens) << c.lastError;
        EXPECT_EQ(file.lastError(), c.lastError);
        if (c.opens) {
            EXPECT_EQ(file.tagReader(QString())->readTagString(patientName), QStringLiteral("CompressedSamples^CT1"));
        }
    }
}

// A new empty DcmFileFormat reports size -1 and a fixed name. Tags written through its tagWriter
// are visible through a clone, which shares the dataset.
TEST(DcmtkObjectContainerTest, InMemoryObjectsAreWrittenWithANewMetaHeader)
{
    QTemporaryDir folder;
    DcmtkFileFormatContainer created(std::make_shared<DcmFileFormat>());
    EXPECT_EQ(created.size(), -1);
    EXPECT_EQ(created.name(), QStringLiteral("in memory dicom object representation"));
    ASSERT_TRUE(created.open(0));
    const auto writer = created.tagWriter(QString());
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->writeTags({TagEntry(TagKey(0x0008, 0x0016), QStringLiteral("1.2.840.10008.5.1.4.1.1.7"), UI, -1),
                                   TagEntry(TagKey(0x0008, 0x0018), QStringLiteral("1.2.3.4.5"), UI, -1),
                                   TagEntry(patientName, QStringLiteral("Doe^John"), PN, -1)},
                                  false));
    // A clone shares the dataset.
    const std::unique_ptr<ObjectContainer> clone = created.clone();
    ASSERT_TRUE(clone->open(0));
    EXPECT_EQ(clone->tagReader(QString())->readTagString(patientName), QStringLiteral("Doe^John"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // writeTo into a buffer fails for the in-memory object, while copyTo below saves a file.
    EXPECT_FALSE(created.writeTo(&buffer));

    const QString path = folder.filePath(QStringLiteral("new.dcm"));
    ASSERT_TRUE(created.copyTo(path));
    DcmtkObjectFile written(path);
    ASSERT_TRUE(written.open(0));
    // The saved file gets a meta header with explicit VR little endian as its transfer syntax.
    EXPECT_EQ(metaTransferSyntax(written), QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_EQ(written.tagReader(QString())->readTagString(patientName), QStringLiteral("Doe^John"));
    // The meta-header group length (0002,0000) is present in the saved file.
    EXPECT_TRUE(written.metaHeaderTagReader(QString())->find(TagKey(0x0002, 0x0000)).found);
}

// A wrapped JPEG 2000 file keeps its transfer syntax when copied. After
// setTransferSyntax(EXS_BigEndianExplicit), CT_small is saved as explicit big endian, yet its
// pixel bytes read back with the same digest.
TEST(DcmtkObjectContainerTest, SharedDatasetsKeepTheirTransferSyntaxUnlessTold)
{
    const QString jpeg = DcmtkTest::sample("test_files/JPEG2000.dcm");
    const QString ct = DcmtkTest::sample("test_files/CT_small.dcm");
    if (jpeg.isEmpty() || ct.isEmpty())
        GTEST_SKIP() << "sample files not installed";
    QTemporaryDir folder;
    DcmtkFileFormatContainer shared(std::make_unique<DcmtkObjectFile>(jpeg));
    ASSERT_TRUE(shared.open(0));
    const QString kept = folder.filePath(QStringLiteral("kept.dcm"));
    ASSERT_TRUE(shared.copyTo(kept));
    DcmtkObjectFile keptFile(kept);
    ASSERT_TRUE(keptFile.open(0));
    EXPECT_EQ(metaTransferSyntax(keptFile), QStringLiteral("1.2.840.10008.1.2.4.91"));

    DcmtkFileFormatContainer big(std::make_unique<DcmtkObjectFile>(ct));
    big.setTransferSyntax(EXS_BigEndianExplicit);
    const QString bigPath = folder.filePath(QStringLiteral("big.dcm"));
    ASSERT_TRUE(big.copyTo(bigPath));
    DcmtkObjectFile bigFile(bigPath);
    ASSERT_TRUE(bigFile.open(0));
    EXPECT_EQ(metaTransferSyntax(bigFile), QStringLiteral("1.2.840.10008.1.2.2"));
    EXPECT_EQ(md5(bigFile.tagReader(QString())->find(pixelData).value.toByteArray()), ctPixelDigest);
}

// A null DcmFileFormat reports size -1, fails to open, returns null from every writer and reader
// accessor, and fails copyTo without DCMTK's save-failure text in the log. Wrapping a missing file
// logs the usual open failure.
TEST(DcmtkObjectContainerTest, ContainerWithoutDatasetRefusesEverythingQuietly)
{
    QTemporaryDir folder;
    CapturedLog log;
    DcmtkFileFormatContainer empty{std::shared_ptr<DcmFileFormat>()};
    EXPECT_EQ(empty.size(), -1);
    EXPECT_FALSE(empty.open(0));
    EXPECT_EQ(empty.tagWriter(QString()), nullptr);
    EXPECT_EQ(empty.imageWriter(), nullptr);
    EXPECT_EQ(empty.pdfWriter(QString()), nullptr);
    EXPECT_EQ(empty.waveformWriter(QString()), nullptr);
    EXPECT_EQ(empty.rtStructureSetWriter(QString()), nullptr);
    EXPECT_EQ(empty.spatialRegistrationWriter(QString()), nullptr);
    EXPECT_EQ(empty.segmentationWriter(QString()), nullptr);
    EXPECT_EQ(empty.tagReader(QString()), nullptr);
    EXPECT_FALSE(empty.copyTo(folder.filePath(QStringLiteral("x.dcm"))));
    DcmtkFileFormatContainer unreadable(std::make_unique<DcmtkObjectFile>(folder.filePath(QStringLiteral("none.dcm"))));
    EXPECT_FALSE(unreadable.open(0));
    EXPECT_TRUE(log.contains(QStringLiteral("failed to open object container")));
    EXPECT_FALSE(log.contains(QStringLiteral("Failed to save file")));
}

// vrFromDcmtk maps DCMTK VR enums to Vr and sets known. DCMTK's internal EVR_xs and EVR_lt map to
// US and OW as known, while EVR_PixelData, EVR_ox and EVR_item give UN with known false.
TEST(DcmtkObjectContainerTest, ToolkitVrsMapToTheirNames)
{
    struct Case
    {
        DcmEVR dcmtk;
        Vr vr;
        bool known;
    };
    const Case cases[] = {{EVR_PN, PN, true},      {EVR_UV, UV, true},    {EVR_xs, US, true},
                          {EVR_lt, OW, true},      {EVR_UN, UN, true},    {EVR_UNKNOWN2B, UN, true},
                          {EVR_PixelData, UN, false}, {EVR_ox, UN, false}, {EVR_item, UN, false}};
    for (const Case &c : cases) {
        // known starts as the opposite of the expected result, so the check passes only if the
        // call sets it.
        bool known = !c.known;
        EXPECT_EQ(vrFromDcmtk(c.dcmtk, &known), c.vr) << DcmVR(c.dcmtk).getVRName();
        EXPECT_EQ(known, c.known) << DcmVR(c.dcmtk).getVRName();
    }
}

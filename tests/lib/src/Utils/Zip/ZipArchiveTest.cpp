/*
 * Checks that ZipArchive lists entries and that ZipContentDevice reads them back byte for byte.
 * The sample archives and their expected contents come from the ZipTestArchives singleton, and
 * each test skips if that singleton could not build them. A ZipArchive is opened first and its
 * entries are listed. Each entry is then read through a ZipContentDevice, which either borrows the
 * open archive through a unique_ptr and hands it back by releaseArchive, or opens its own from a
 * ZipArchiveSource. The tests cover password errors, corruption, missing files, writing, and a
 * rotated layout where the central directory comes first and the file may have only partly
 * arrived. TestSupport::LogRecorder catches what is logged while each case runs.
 */
#include "Utils/Zip/ZipArchive.h"
#include "Utils/Zip/ZipContentDevice.h"

#include "RecordingLog.h"
#include "TestSupport.h"
#include "ZipTestArchives.h"

#include <QBuffer>
#include <QFile>
#include <QSet>
#include <QtEndian>

#include <minizip/unzip.h>

#include <gtest/gtest.h>

using namespace Tessal;

namespace {

// One archive to read: its file name under the sample folder, its password, and how its central
// directory is located.
struct ArchiveCase
{
    const char *file;
    const char *password; // null: none
    qint64 centralDirectoryPosition; // -1: compute for the rotated layout
};

// Builds a reading source. For a negative position, the central directory offset and total size
// are taken from plain.zip. The offset is read 16 bytes into its end-of-central-directory record.
// This means the rotated file is described by the plain archive's own numbers.
ZipArchiveSource sourceFor(const ArchiveCase &c)
{
    ZipTestArchives &archives = ZipTestArchives::instance();
    ZipArchiveSource source;
    source.path = archives.archive(QString::fromLatin1(c.file));
    source.password = c.password ? QString::fromLatin1(c.password) : QString();
    if (c.centralDirectoryPosition < 0) {
        const QByteArray plain = TestSupport::readFile(archives.archive(QStringLiteral("plain.zip")));
        const int end = plain.lastIndexOf(QByteArray("PK\x05\x06", 4));
        source.centralDirectoryPosition = qFromLittleEndian<quint32>(plain.constData() + end + 16);
        source.archiveSize = plain.size();
    }
    return source;
}

class ZipArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ZipTestArchives::instance().ready())
            << "could not build the sample archives: " << ZipTestArchives::instance().failure().toStdString();
    }

    const QMap<QString, QByteArray> &files() const { return ZipTestArchives::instance().files(); }
};

const ArchiveCase everyKind[] = {
    {"plain.zip", nullptr, 0},
    {"stored.zip", nullptr, 0},
    {"classic.zip", "secret", 0},
    {"split.zip", nullptr, 0},
    {"aes256.zip", "secret", 0},
    {"aes128-stored.zip", "secret", 0},
    {"cdfirst.bin", nullptr, -1},
};

} // namespace

// One reader is handed from device to device, as the import does.
TEST_F(ZipArchiveTest, ReadsEveryKindOfArchiveByteIdentical)
{
    // For each kind, each non-empty entry must read back exactly, and nothing may be logged.
    for (const ArchiveCase &c : everyKind) {
        SCOPED_TRACE(c.file);
        TestSupport::LogRecorder log;
        auto archive = std::make_unique<ZipArchive>(sourceFor(c));
        ASSERT_TRUE(archive->open());
        const QList<ZipEntryInfo> entries = archive->entries(true);

        QSet<QString> seen;
        for (const ZipEntryInfo &entry : entries) {
            // The device takes the archive out of the unique_ptr, which the next check confirms by
            // expecting null.
            ZipContentDevice device(archive, entry);
            EXPECT_EQ(archive, nullptr);
            ASSERT_TRUE(device.open(QIODevice::ReadOnly)) << entry.name.toStdString() << " error " << device.errorCode();
            EXPECT_EQ(device.size(), entry.uncompressedSize);
            const QByteArray content = device.readAll();
            ASSERT_TRUE(files().contains(entry.name)) << entry.name.toStdString();
            EXPECT_EQ(content, files().value(entry.name)) << entry.name.toStdString();
            EXPECT_EQ(device.errorCode(), ZipContentDevice::NoError);
            EXPECT_EQ(device.entryName(), entry.name);
            seen.insert(entry.name);
            // Takes the archive back so the next entry's device can borrow the same open reader.
            archive = std::move(device.releaseArchive());
        }
        // entries(true) leaves out entries with no content, so the expected names are only the
        // files with non-empty data.
        QSet<QString> expected;
        for (auto it = files().cbegin(); it != files().cend(); ++it) {
            if (!it.value().isEmpty())
                expected.insert(it.key());
        }
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(ZipArchiveTest, ReadsEntriesWithDataDescriptorsAndZip64Headers)
{
    ZipArchive archive(ZipTestArchives::instance().archive(QStringLiteral("streamed.zip")));
    ASSERT_TRUE(archive.open());
    const QList<ZipEntryInfo> entries = archive.entries(false);
    ASSERT_EQ(entries.size(), 1);
    // The device gets only the source, so it opens its own archive rather than sharing this one.
    ZipContentDevice device(archive.source(), entries.first());
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_EQ(device.readAll(), files().value(QStringLiteral("folder/text.txt")));
}

TEST_F(ZipArchiveTest, ListingKeepsDirectoryOrderAndSkipsEmptyEntriesOnRequest)
{
    ZipArchive archive(ZipTestArchives::instance().archive(QStringLiteral("plain.zip")));
    ASSERT_TRUE(archive.open());
    QStringList all;
    // entries(false) must follow central directory order, directory entries and zero-length files
    // included.
    for (const ZipEntryInfo &entry : archive.entries(false))
        all.append(entry.name);
    EXPECT_EQ(all, (QStringList{QStringLiteral("empty.txt"), QStringLiteral("one.txt"), QStringLiteral("folder/"),
                                QStringLiteral("folder/text.txt"), QStringLiteral("random.bin"),
                                QStringLiteral("n\u00e4me.txt")}));
    QStringList nonEmpty;
    // The same listing with empty entries dropped. This removes empty.txt and folder/ but keeps
    // the order.
    for (const ZipEntryInfo &entry : archive.entries(true))
        nonEmpty.append(entry.name);
    EXPECT_EQ(nonEmpty, (QStringList{QStringLiteral("one.txt"), QStringLiteral("folder/text.txt"),
                                     QStringLiteral("random.bin"), QStringLiteral("n\u00e4me.txt")}));
}

// The position records must be minizip's own, and the local header offsets
// must point at local headers, in every layout.
TEST_F(ZipArchiveTest, PositionRecordsAndLocalHeaderOffsetsAreExact)
{
    const QString plainPath = ZipTestArchives::instance().archive(QStringLiteral("plain.zip"));
    ZipArchive archive(plainPath);
    ASSERT_TRUE(archive.open());
    const QList<ZipEntryInfo> entries = archive.entries(false);

    // minizip walks the same file as a reference. The two listings advance together, and the final
    // count check catches extra entries on either side.
    unzFile reference = unzOpen64(plainPath.toUtf8().constData());
    ASSERT_NE(reference, nullptr);
    int index = 0;
    for (int result = unzGoToFirstFile(reference); result == UNZ_OK; result = unzGoToNextFile(reference), ++index) {
        unz64_file_pos position {};
        ASSERT_EQ(unzGetFilePos64(reference, &position), UNZ_OK);
        ASSERT_LT(index, entries.size());
        EXPECT_EQ(entries[index].directoryPosition, position.pos_in_zip_directory);
        EXPECT_EQ(entries[index].entryNumber, position.num_of_file);
    }
    unzClose(reference);
    EXPECT_EQ(index, entries.size());

    const QByteArray plain = TestSupport::readFile(plainPath);
    // Each offset must land on a local file header signature.
    for (const ZipEntryInfo &entry : entries)
        EXPECT_EQ(plain.mid(static_cast<int>(entry.localHeaderOffset), 4), QByteArray("PK\x03\x04", 4));

    ZipArchive split(ZipTestArchives::instance().archive(QStringLiteral("split.zip")));
    ASSERT_TRUE(split.open());
    // The split archive opens but exposes no handle.
    EXPECT_EQ(split.handle(), nullptr);
    QByteArray joined;
    // The volumes are concatenated in order, and any part that was not produced is skipped.
    // Offsets into a split archive are treated as positions in that joined byte stream.
    for (const char *part : {"split.z01", "split.z02", "split.z03", "split.z04", "split.z05", "split.zip"}) {
        const QString path = ZipTestArchives::instance().archive(QString::fromLatin1(part));
        if (QFile::exists(path))
            joined += TestSupport::readFile(path);
    }
    for (const ZipEntryInfo &entry : split.entries(false))
        EXPECT_EQ(joined.mid(static_cast<int>(entry.localHeaderOffset), 4), QByteArray("PK\x03\x04", 4));
}

// Offsets and positions from the rotated file must equal the plain archive's. They are reported in
// the plain layout's terms, not as positions in the rotated file.
TEST_F(ZipArchiveTest, CentralDirectoryFirstLayoutListsTheSameEntries)
{
    ZipArchive plain(ZipTestArchives::instance().archive(QStringLiteral("plain.zip")));
    ZipArchive rotated(sourceFor({"cdfirst.bin", nullptr, -1}));
    ASSERT_TRUE(plain.open());
    ASSERT_TRUE(rotated.open());
    const QList<ZipEntryInfo> a = plain.entries(false);
    const QList<ZipEntryInfo> b = rotated.entries(false);
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].directoryPosition, b[i].directoryPosition);
        EXPECT_EQ(a[i].localHeaderOffset, b[i].localHeaderOffset);
        EXPECT_EQ(a[i].uncompressedSize, b[i].uncompressedSize);
    }
}

TEST_F(ZipArchiveTest, PasswordProblemsAreReportedByCodeWithoutMessages)
{
    struct Case { const char *file; const char *password; int expected; };
    const Case cases[] = {
        {"classic.zip", nullptr, ZipContentDevice::PasswordNeeded},
        {"classic.zip", "wrong", ZipContentDevice::WrongPassword},
        {"aes256.zip", nullptr, ZipContentDevice::PasswordNeeded},
        {"aes256.zip", "wrong", ZipContentDevice::WrongPassword},
        {"aes128-stored.zip", "wrong", ZipContentDevice::WrongPassword},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.password ? c.password : "(none)"));
        TestSupport::LogRecorder log;
        ZipArchive archive(sourceFor({c.file, c.password, 0}));
        ASSERT_TRUE(archive.open());
        // Encryption is detected from the listing alone, with or without a password.
        EXPECT_TRUE(archive.hasEncryptedEntries());
        bool checkByteCollided = false;
        for (const ZipEntryInfo &entry : archive.entries(true)) {
            ZipContentDevice device(archive.source(), entry);
            const bool opened = device.open(QIODevice::ReadOnly);
            // Classic encryption checks a single byte of the decrypted
            // header, so one wrong password in 256 passes the open; the
            // entry's CRC then catches it when the entry is read.
            if (opened && c.expected == ZipContentDevice::WrongPassword && QLatin1String(c.file) == "classic.zip") {
                checkByteCollided = true;
                device.readAll();
                device.close();
                continue;
            }
            EXPECT_FALSE(opened);
            EXPECT_EQ(device.errorCode(), c.expected);
        }
        // A colliding classic password can only be caught by the CRC check, which logs. Every
        // other case must fail silently and report only a code.
        if (checkByteCollided)
            EXPECT_FALSE(log.messages().isEmpty());
        else
            EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(QLatin1Char('\n')).toStdString();
    }
    // An unencrypted archive must not claim encrypted entries.
    ZipArchive plain(ZipTestArchives::instance().archive(QStringLiteral("plain.zip")));
    ASSERT_TRUE(plain.open());
    EXPECT_FALSE(plain.hasEncryptedEntries());
}

TEST_F(ZipArchiveTest, SeeksBackwardAndForwardWithinAnEntry)
{
    const QByteArray expected = files().value(QStringLiteral("random.bin"));
    // Every kind is tried, so seeking is checked through compression, encryption and the rotated
    // layout alike.
    for (const ArchiveCase &c : everyKind) {
        SCOPED_TRACE(c.file);
        ZipArchive archive(sourceFor(c));
        ASSERT_TRUE(archive.open());
        ZipEntryInfo target;
        for (const ZipEntryInfo &entry : archive.entries(true)) {
            if (entry.name == QLatin1String("random.bin"))
                target = entry;
        }
        // The device is built from a fresh source rather than the listing archive.
        ZipContentDevice device(sourceFor(c), target);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        const QByteArray first = device.read(100);
        EXPECT_EQ(first, expected.left(100));
        // Goes back to the start, then jumps forward to byte 200000, then back to byte 150. Every
        // read must match the same slice of the expected data.
        ASSERT_TRUE(device.seek(0));
        EXPECT_EQ(device.read(100), first);
        ASSERT_TRUE(device.seek(200000));
        EXPECT_EQ(device.read(5000), expected.mid(200000, 5000));
        ASSERT_TRUE(device.seek(150));
        EXPECT_EQ(device.readAll(), expected.mid(150));
        EXPECT_TRUE(device.atEnd());
    }
}

TEST_F(ZipArchiveTest, AnEmptyEntryOpensAndReadsNothing)
{
    ZipArchive archive(ZipTestArchives::instance().archive(QStringLiteral("plain.zip")));
    ASSERT_TRUE(archive.open());
    const ZipEntryInfo empty = archive.entries(false).first();
    ASSERT_EQ(empty.name, QStringLiteral("empty.txt"));
    ZipContentDevice device(archive.source(), empty);
    // An empty entry opens normally and reads zero bytes.
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    char buffer[16];
    EXPECT_EQ(device.read(buffer, sizeof buffer), 0);
    EXPECT_TRUE(device.atEnd());
    device.close();
    EXPECT_FALSE(device.isOpen());
    ASSERT_TRUE(device.open(QIODevice::ReadOnly)); // opens its archive anew from the source
    EXPECT_EQ(device.read(buffer, sizeof buffer), 0);
}

TEST_F(ZipArchiveTest, RefusesEveryModeButReadOnly)
{
    ZipArchive archive(ZipTestArchives::instance().archive(QStringLiteral("plain.zip")));
    ASSERT_TRUE(archive.open());
    const ZipEntryInfo entry = archive.entries(true).first();
    // Text or Unbuffered added to ReadOnly is refused as well as WriteOnly. Only the plain
    // ReadOnly mode opens.
    for (const QIODevice::OpenMode mode : {QIODevice::ReadOnly | QIODevice::Text,
                                           QIODevice::ReadOnly | QIODevice::Unbuffered,
                                           QIODevice::OpenMode(QIODevice::WriteOnly)}) {
        TestSupport::LogRecorder log;
        ZipContentDevice device(archive.source(), entry);
        EXPECT_FALSE(device.open(mode));
        EXPECT_EQ(device.errorCode(), ZipContentDevice::Failure);
        // Exactly one error is logged per refusal, and its text includes the numeric mode. The
        // whole string is matched, prefix included, so the logged wording must not change.
        EXPECT_EQ(log.messages(Log::Error),
                  QStringList{QStringLiteral("lib/src/Utils/Zip/ZipContentDevice:123 OpenMode %1 not implemented. "
                                             "ReadOnlyMode available only ").arg(int(mode))});
    }
}

TEST_F(ZipArchiveTest, CorruptedDataIsDeliveredButReported)
{
    struct Case { const char *file; const char *password; };
    // Two cases: stored.zip, where the damage can be placed by searching the plain text, and
    // aes128-stored.zip, where the data is encrypted.
    for (const Case &c : {Case{"stored.zip", nullptr}, Case{"aes128-stored.zip", "secret"}}) {
        SCOPED_TRACE(c.file);
        const QString damaged = ZipTestArchives::instance().archive(QStringLiteral("damaged-") + QString::fromLatin1(c.file));
        QByteArray bytes = TestSupport::readFile(ZipTestArchives::instance().archive(QString::fromLatin1(c.file)));
        const int at = bytes.indexOf(QByteArray("line 1000\n"));
        ASSERT_TRUE(at > 0 || c.password);
        // The encrypted text cannot be searched for; damage the middle of the largest entry instead.
        ZipArchive original(sourceFor({c.file, c.password, 0}));
        ASSERT_TRUE(original.open());
        qint64 middle = 0;
        for (const ZipEntryInfo &entry : original.entries(true)) {
            if (entry.name == QLatin1String("folder/text.txt"))
                middle = entry.localHeaderOffset + 200;
        }
        // Flips one bit 200 bytes past the local header of folder/text.txt. For example, an offset
        // of 1000 gives byte 1200.
        bytes[static_cast<int>(middle)] = static_cast<char>(bytes[static_cast<int>(middle)] ^ 0x20);
        TestSupport::writeFile(damaged, bytes);

        TestSupport::LogRecorder log;
        ZipArchive archive(damaged, c.password ? QString::fromLatin1(c.password) : QString());
        ASSERT_TRUE(archive.open());
        for (const ZipEntryInfo &entry : archive.entries(true)) {
            if (entry.name != QLatin1String("folder/text.txt"))
                continue;
            ZipContentDevice device(archive.source(), entry);
            // The damaged entry still opens and yields its full size. The only sign of damage is
            // the single CRC error that is logged.
            ASSERT_TRUE(device.open(QIODevice::ReadOnly));
            EXPECT_EQ(device.readAll().size(), entry.uncompressedSize);
            device.close();
        }
        EXPECT_EQ(log.messages(Log::Error),
                  QStringList{QStringLiteral("lib/src/Utils/Zip/ZipContentDevice:189 The file was read but CRC is not correct")});
    }
}

TEST_F(ZipArchiveTest, MissingArchivesAndDevicesWithoutArchiveFailCleanly)
{
    // The three errors must appear in this order. The failed open logs first, listing an unopened
    // archive logs second, and a device built with no archive logs third, when it is constructed
    // and before open.
    TestSupport::LogRecorder log;
    const QString missing = ZipTestArchives::instance().archive(QStringLiteral("missing.zip"));
    ZipArchive archive(missing);
    EXPECT_FALSE(archive.open());
    // An archive that failed to open lists nothing.
    EXPECT_TRUE(archive.entries(false).isEmpty());
    std::unique_ptr<ZipArchive> none;
    ZipContentDevice device(none, ZipEntryInfo());
    EXPECT_EQ(device.errorCode(), ZipContentDevice::Failure);
    EXPECT_EQ(log.messages(Log::Error),
              (QStringList{QStringLiteral("lib/src/Utils/Zip/ZipArchive:340 Unable to open zip archive: %1").arg(missing),
                           QStringLiteral("lib/src/Utils/Zip/ZipArchive:399 Zip archive is not opened"),
                           QStringLiteral("lib/src/Utils/Zip/ZipContentDevice:48 Zip archive is not opened")}));

    const QString notZip = ZipTestArchives::instance().archive(QStringLiteral("not-a-zip.zip"));
    // A file of 1000 'z' bytes has no end record, so open must fail.
    TestSupport::writeFile(notZip, QByteArray(1000, 'z'));
    EXPECT_FALSE(ZipArchive(notZip).open());
}

TEST_F(ZipArchiveTest, WritesArchivesThatOtherToolsAccept)
{
    const QString path = ZipTestArchives::instance().archive(QStringLiteral("written.zip"));
    ZipArchive writer(path);
    // An archive opened for writing refuses to be opened for reading as well.
    ASSERT_TRUE(writer.openForWriting());
    EXPECT_FALSE(writer.open());
    for (const QString &name : {QStringLiteral("folder/text.txt"), QStringLiteral("random.bin")}) {
        QBuffer buffer;
        buffer.setData(files().value(name));
        buffer.open(QIODevice::ReadOnly);
        // Each buffer is added under its name, with a null third argument.
        EXPECT_TRUE(writer.addFile(name, &buffer, nullptr));
    }
    // Closing completes the archive, so unzip -tq must only run after this call.
    writer.close();
    EXPECT_TRUE(ZipTestArchives::run(QStringLiteral("unzip"), {QStringLiteral("-tq"), path},
                                     ZipTestArchives::instance().folder()));

    ZipArchive reader(path);
    ASSERT_TRUE(reader.open());
    // The reverse also holds: an archive opened for reading cannot be opened for writing.
    EXPECT_FALSE(reader.openForWriting());
    for (const ZipEntryInfo &entry : reader.entries(false)) {
        ZipContentDevice device(reader.source(), entry);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        EXPECT_EQ(device.readAll(), files().value(entry.name));
    }
}

// While an upload arrives, the directory is there first; entries read once
// their bytes are, and the others fail cleanly.
TEST_F(ZipArchiveTest, CentralDirectoryFirstArchiveReadsWhatHasArrived)
{
    ZipArchiveSource source = sourceFor({"cdfirst.bin", nullptr, -1});
    const QByteArray whole = TestSupport::readFile(source.path);
    ZipArchive complete(source);
    ASSERT_TRUE(complete.open());
    const QList<ZipEntryInfo> entries = complete.entries(true);
    const ZipEntryInfo first = entries.first();   // one.txt, near the archive's start
    const ZipEntryInfo last = entries.last();     // after random.bin, not yet arrived
    ASSERT_EQ(first.name, QStringLiteral("one.txt"));

    // Example: a file of 300000 bytes whose directory starts at 299500 has 500 directory bytes in
    // front. An entry at offset 30 is then fully present once 500 + 30 + 200 = 730 bytes have
    // arrived.
    const qint64 directoryBytes = source.archiveSize - source.centralDirectoryPosition;
    const qint64 arrived = directoryBytes + first.localHeaderOffset + 200;
    // The cut must fall before the last entry's local header, so that entry cannot be read.
    ASSERT_LT(arrived, directoryBytes + last.localHeaderOffset);
    source.path = ZipTestArchives::instance().archive(QStringLiteral("arriving.bin"));
    TestSupport::writeFile(source.path, whole.left(static_cast<int>(arrived)));

    TestSupport::LogRecorder log;
    ZipArchive partial(source);
    ASSERT_TRUE(partial.open());
    // The partial file still lists every entry, because the whole directory has arrived.
    EXPECT_EQ(partial.entries(true).size(), entries.size());
    ZipContentDevice readable(source, first);
    ASSERT_TRUE(readable.open(QIODevice::ReadOnly));
    EXPECT_EQ(readable.readAll(), QByteArray("x"));

    ZipContentDevice missing(source, last);
    const bool opened = missing.open(QIODevice::ReadOnly);
    // The device may open or fail for the missing entry. Either way, no byte may be read, a
    // Failure code must be set, and an error must be logged.
    if (opened) {
        EXPECT_LT(missing.read(16).size(), 1);
    }
    EXPECT_EQ(missing.errorCode(), ZipContentDevice::Failure);
    EXPECT_FALSE(log.messages(Log::Error).isEmpty());
}

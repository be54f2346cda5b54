/*
 * Opens zip archives for listing and reading, and writes new ones through minizip. Reading goes
 * through a ZipByteSource: a plain file, a layout whose central directory comes first, or the
 * parts of a split archive. ZipCentralDirectory parses its entries. For a complete single-part
 * archive, minizip also reads through the same source by way of the source* callbacks, and
 * createEntryStream gives plain entries to it and all others to ZipEntryDecoder. Writing is a
 * separate mode: openForWriting is refused once the archive is open for reading, and open() is
 * refused while writing.
 */
#include "Utils/Zip/ZipArchive.h"

#include "Log/Log.h"
#include "Threading/MethodController.h"
#include "Utils/Zip/MinizipEntryStream.h"
#include "Utils/Zip/ZipByteSource.h"
#include "Utils/Zip/ZipCentralDirectory.h"
#include "Utils/Zip/ZipEntryDecoder.h"

#include <QFile>
#include <QFileInfo>

#include <unzip.h>
#include <zip.h>

#include <limits>

namespace Tessal {

namespace {

void logError(int line, const QString &text)
{
    Log::error(QStringLiteral("%1:%2 %3").arg(QStringLiteral("lib/src/Utils/Zip/ZipArchive")).arg(line).arg(text));
}

} // namespace

struct ZipArchive::Private
{
    // The fields of source are fixed at construction; openBytes and fileOpen take the path from
    // here.
    ZipArchiveSource source;
    std::unique_ptr<ZipByteSource> bytes;
    ZipCentralDirectory directory;
    bool directoryRead = false;
    unzFile reader = nullptr;
    zipFile writer = nullptr;
    // minizip's view of the archive: one stream at a time.
    qint64 readerPosition = 0;
    bool readerStreamOpen = false;
    std::unique_ptr<QFile> writeFile;

    bool openBytes();
    void closeAll();
};

namespace {

// Callbacks that let minizip read through the byte source, whatever the layout.
voidpf ZCALLBACK sourceOpen(voidpf opaque, const void *, int mode)
{
    auto *d = static_cast<ZipArchive::Private *>(opaque);
    // The Private object itself serves as minizip's stream handle, and only one such stream may be
    // open at a time.
    if (!d || !d->bytes || !(mode & ZLIB_FILEFUNC_MODE_READ) || d->readerStreamOpen)
        return nullptr;
    d->readerStreamOpen = true;
    d->readerPosition = 0;
    return d;
}

uLong ZCALLBACK sourceRead(voidpf opaque, voidpf stream, void *buffer, uLong size)
{
    auto *d = static_cast<ZipArchive::Private *>(stream);
    // Reads continue from the tracked position; an error or the end of the source returns 0
    // without moving it.
    const qint64 got = d->bytes->readAt(d->readerPosition, static_cast<char *>(buffer), static_cast<qint64>(size));
    if (got <= 0)
        return 0;
    d->readerPosition += got;
    return static_cast<uLong>(got);
}

uLong ZCALLBACK sourceWrite(voidpf, voidpf, const void *, uLong)
{
    // The reading callbacks never write.
    return 0;
}

ZPOS64_T ZCALLBACK sourceTell(voidpf, voidpf stream)
{
    auto *d = static_cast<ZipArchive::Private *>(stream);
    return d ? static_cast<ZPOS64_T>(d->readerPosition) : static_cast<ZPOS64_T>(-1);
}

long ZCALLBACK sourceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *d = static_cast<ZipArchive::Private *>(stream);
    if (!d)
        return -1;
    qint64 target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = static_cast<qint64>(offset); break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = d->readerPosition + static_cast<qint64>(offset); break;
    case ZLIB_FILEFUNC_SEEK_END: target = d->bytes->size() - static_cast<qint64>(offset); break;
    default: return -1;
    }
    // A target outside the source leaves the position unchanged and returns 1; an unknown origin
    // returns -1.
    if (target < 0 || target > d->bytes->size())
        return 1;
    d->readerPosition = target;
    return 0;
}

int ZCALLBACK sourceClose(voidpf, voidpf stream)
{
    auto *d = static_cast<ZipArchive::Private *>(stream);
    if (!d)
        return -1;
    d->readerStreamOpen = false;
    return 0;
}

int ZCALLBACK sourceError(voidpf, voidpf)
{
    return 0;
}

// Callbacks for writing an archive into a file.
voidpf ZCALLBACK fileOpen(voidpf opaque, const void *, int mode)
{
    auto *d = static_cast<ZipArchive::Private *>(opaque);
    QIODevice::OpenMode openMode = QIODevice::NotOpen;
    if (mode & ZLIB_FILEFUNC_MODE_READ)
        openMode |= QIODevice::ReadOnly;
    if (mode & ZLIB_FILEFUNC_MODE_WRITE)
        openMode |= QIODevice::WriteOnly;
    if (mode & ZLIB_FILEFUNC_MODE_CREATE)
        openMode |= QIODevice::Truncate;
    // The QFile is owned by Private, and its pointer is minizip's stream until fileClose releases
    // it.
    auto file = std::make_unique<QFile>(d->source.path);
    if (!file->open(openMode))
        return nullptr;
    d->writeFile = std::move(file);
    return d->writeFile.get();
}

uLong ZCALLBACK fileRead(voidpf, voidpf stream, void *buffer, uLong size)
{
    const qint64 got = static_cast<QFile *>(stream)->read(static_cast<char *>(buffer), static_cast<qint64>(size));
    return got < 0 ? 0 : static_cast<uLong>(got);
}

uLong ZCALLBACK fileWrite(voidpf, voidpf stream, const void *buffer, uLong size)
{
    const qint64 put = static_cast<QFile *>(stream)->write(static_cast<const char *>(buffer), static_cast<qint64>(size));
    return put < 0 ? 0 : static_cast<uLong>(put);
}

ZPOS64_T ZCALLBACK fileTell(voidpf, voidpf stream)
{
    return static_cast<ZPOS64_T>(static_cast<QFile *>(stream)->pos());
}

long ZCALLBACK fileSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *file = static_cast<QFile *>(stream);
    qint64 target = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = static_cast<qint64>(offset); break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = file->pos() + static_cast<qint64>(offset); break;
    case ZLIB_FILEFUNC_SEEK_END: target = file->size() - static_cast<qint64>(offset); break;
    default: return -1;
    }
    return file->seek(target) ? 0 : 1;
}

int ZCALLBACK fileClose(voidpf opaque, voidpf)
{
    auto *d = static_cast<ZipArchive::Private *>(opaque);
    d->writeFile.reset();
    return 0;
}

int ZCALLBACK fileError(voidpf, voidpf stream)
{
    // Any non-empty error string on the file counts as an error.
    return static_cast<QFile *>(stream)->errorString().isEmpty() ? 0 : -1;
}

QStringList splitPartPaths(const QString &path, quint32 lastDisk)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // Without an extension in the last path component there is no name to derive parts from, so
    // the result is empty.
    if (dot <= path.lastIndexOf(QLatin1Char('/')))
        return {};
    QStringList parts;
    // "dir/a.zip" with lastDisk 2 gives "dir/a.z01", "dir/a.z02", "dir/a.zip": the named file
    // holds the last disk and the directory's end.
    for (quint32 disk = 0; disk < lastDisk; ++disk)
        parts.append(path.left(dot) + QStringLiteral(".z%1").arg(disk + 1, 2, 10, QLatin1Char('0')));
    parts.append(path);
    return parts;
}

} // namespace

bool ZipArchive::Private::openBytes()
{
    bytes = source.isCentralDirectoryFirst()
                ? ZipByteSource::openCentralDirectoryFirst(source.path, source.centralDirectoryPosition, source.archiveSize)
                : ZipByteSource::openPlain(source.path);
    // The end record is read first to learn whether the archive spans several disks.
    if (!bytes || !directory.readEnd(*bytes))
        return false;
    // A spanned archive is opened again as its ordered parts, and the end record is read again
    // from the joined source; the central-directory-first layout cannot be spanned.
    if (directory.diskNumber() > 0) {
        if (source.isCentralDirectoryFirst())
            return false;
        const QStringList parts = splitPartPaths(source.path, directory.diskNumber());
        if (parts.isEmpty())
            return false;
        bytes = ZipByteSource::openParts(parts);
        if (!bytes || !directory.readEnd(*bytes))
            return false;
    }
    if (!directory.readEntries(*bytes))
        return false;
    // Entries are usable from here even when no minizip reader is made; a failure below still
    // returns false, and open() then clears this state.
    directoryRead = true;

    // minizip reads complete single-file archives; while an upload arrives it
    // would search for the directory's end among bytes not yet there.
    if (bytes->diskCount() == 1 && !source.isCentralDirectoryFirst()) {
        zlib_filefunc64_def functions {};
        functions.zopen64_file = sourceOpen;
        functions.zread_file = sourceRead;
        functions.zwrite_file = sourceWrite;
        functions.ztell64_file = sourceTell;
        functions.zseek64_file = sourceSeek;
        functions.zclose_file = sourceClose;
        functions.zerror_file = sourceError;
        // The callbacks receive this Private object and read through its byte source.
        functions.opaque = this;
        const QByteArray path = source.path.toUtf8();
        reader = unzOpen2_64(path.constData(), &functions);
        if (!reader)
            return false;
    }
    return true;
}

void ZipArchive::Private::closeAll()
{
    // minizip is closed before the byte source is dropped, because its close goes through the
    // source callbacks.
    if (reader)
        unzClose(reader);
    reader = nullptr;
    if (writer)
        zipClose(writer, nullptr);
    writer = nullptr;
    bytes.reset();
    // Resetting the directory and the flag lets open() start afresh.
    directory = ZipCentralDirectory();
    directoryRead = false;
}

ZipArchive::ZipArchive(const QString &path, const QString &password, qint64 centralDirectoryPosition,
                       qint64 archiveSize)
    : ZipArchive(ZipArchiveSource{path, password, centralDirectoryPosition, archiveSize})
{
}

ZipArchive::ZipArchive(const ZipArchiveSource &source)
    : d(std::make_unique<Private>())
{
    d->source = source;
}

ZipArchive::~ZipArchive()
{
    d->closeAll();
}

bool ZipArchive::open()
{
    if (d->writer)
        return false;
    // A second open() of an archive already read does nothing and succeeds.
    if (d->directoryRead)
        return true;
    if (!d->openBytes()) {
        // A failed open leaves nothing half open, so a later open() retries from the start.
        d->closeAll();
        logError(340, QStringLiteral("Unable to open zip archive: %1").arg(d->source.path));
        return false;
    }
    return true;
}

bool ZipArchive::isOpen() const
{
    return d->directoryRead;
}

QList<ZipEntryInfo> ZipArchive::entries(bool skipEmpty) const
{
    QList<ZipEntryInfo> list;
    if (!d->directoryRead) {
        logError(399, QStringLiteral("Zip archive is not opened"));
        return list;
    }
    for (const ZipCentralEntry &entry : d->directory.entries()) {
        // skipEmpty drops every entry whose uncompressed size is zero.
        if (skipEmpty && entry.uncompressedSize == 0)
            continue;
        ZipEntryInfo info;
        info.directoryPosition = entry.directoryPosition;
        info.entryNumber = entry.entryNumber;
        info.localHeaderOffset = entry.localHeaderOffset;
        info.uncompressedSize = entry.uncompressedSize;
        info.name = entry.name();
        info.encrypted = entry.isEncrypted();
        list.append(info);
    }
    return list;
}

bool ZipArchive::hasEncryptedEntries() const
{
    if (!d->directoryRead) {
        logError(441, QStringLiteral("Zip archive is not opened"));
        return false;
    }
    for (const ZipCentralEntry &entry : d->directory.entries()) {
        if (entry.isEncrypted())
            return true;
    }
    return false;
}

const ZipArchiveSource &ZipArchive::source() const
{
    return d->source;
}

QString ZipArchive::path() const
{
    return d->source.path;
}

unzFile ZipArchive::handle() const
{
    return d->reader;
}

const ZipCentralEntry *ZipArchive::centralEntry(quint64 directoryPosition, quint64 entryNumber) const
{
    // Null when the archive is not open or no entry matches the position and number.
    return d->directoryRead ? d->directory.entry(directoryPosition, entryNumber) : nullptr;
}

std::unique_ptr<ZipEntryStream> ZipArchive::createEntryStream(const ZipCentralEntry &entry)
{
    if (!d->directoryRead)
        return nullptr;
    // The returned stream uses the archive's minizip reader or byte source, so it must be
    // destroyed before close() or the archive's destruction.
    if (d->reader && !entry.isEncrypted() && !entry.isAes())
        return std::make_unique<MinizipEntryStream>(d->reader, entry.directoryPosition, entry.entryNumber);
    // Encrypted and AES entries, and every entry of a spanned or central-directory-first archive,
    // are decoded from the byte source.
    return std::make_unique<ZipEntryDecoder>(*d->bytes, entry);
}

bool ZipArchive::openForWriting()
{
    // Writing needs a path and an archive that was never opened; APPEND_STATUS_CREATE makes
    // fileOpen truncate any existing file.
    if (d->reader || d->directoryRead || d->writer || d->source.path.isEmpty())
        return false;
    zlib_filefunc64_def functions {};
    functions.zopen64_file = fileOpen;
    functions.zread_file = fileRead;
    functions.zwrite_file = fileWrite;
    functions.ztell64_file = fileTell;
    functions.zseek64_file = fileSeek;
    functions.zclose_file = fileClose;
    functions.zerror_file = fileError;
    functions.opaque = d.get();
    const QByteArray path = d->source.path.toUtf8();
    d->writer = zipOpen2_64(path.constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    return d->writer != nullptr;
}

bool ZipArchive::addFile(const QString &name, QIODevice *device, MethodController *controller)
{
    if (!d->writer || !device)
        return false;
    const zip_fileinfo info {};
    const QByteArray utf8Name = name.toUtf8();
    // The zeroed file info stores no timestamps; the entry is deflated at level 1.
    if (zipOpenNewFileInZip(d->writer, utf8Name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1)
        != ZIP_OK) {
        return false;
    }
    QByteArray chunk(32768, '\0');
    bool ok = true;
    // A stop request or a read error ends the copy early, and the function then returns false.
    while (ok && !device->atEnd()) {
        if (MethodController::isStopped(controller)) {
            ok = false;
            break;
        }
        const qint64 got = device->read(chunk.data(), chunk.size());
        if (got < 0)
            ok = false;
        else if (got > 0 && zipWriteInFileInZip(d->writer, chunk.constData(), static_cast<unsigned>(got)) != ZIP_OK)
            ok = false;
        else if (got == 0)
            break;
    }
    // The entry is closed on every path after it was opened, so a failed add leaves the archive
    // ready for the next entry.
    const bool closed = zipCloseFileInZip(d->writer) == ZIP_OK;
    return ok && closed;
}

void ZipArchive::close()
{
    d->closeAll();
}

} // namespace Tessal

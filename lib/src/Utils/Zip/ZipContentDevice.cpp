/*
 * Presents one archive entry as a read-only QIODevice. The device either takes over an already
 * opened ZipArchive or, on open, builds its own from a ZipArchiveSource. m_reader points at
 * whichever archive serves the entry and is null while none does. open finds the entry by
 * directory position and number, checks the password and creates a ZipEntryStream. readData then
 * decompresses from that stream, restarting it for a position behind what was decoded and
 * discarding output to reach one ahead. errorCode records why the last call failed, and
 * releaseArchive ends the entry but keeps the archive for another device.
 */
#include "Utils/Zip/ZipContentDevice.h"

#include "Log/Log.h"
#include "Utils/Zip/ZipArchive.h"
#include "Utils/Zip/ZipCentralDirectory.h"
#include "Utils/Zip/ZipEntryStream.h"

#include <QByteArray>

#include <algorithm>

namespace Tessal {

namespace {

// Size of the scratch buffer used when decoded bytes are discarded to reach a forward position.
constexpr qint64 skipChunk = 32768;
// AES passwords longer than this many UTF-8 bytes are refused before any decryption is tried.
constexpr int maximumAesPasswordLength = 128;

void logError(int line, const QString &text)
{
    Log::error(QStringLiteral("%1:%2 %3").arg(QStringLiteral("lib/src/Utils/Zip/ZipContentDevice")).arg(line).arg(text));
}

} // namespace

// The holder is always moved from, even when the archive turns out unusable; the source is copied
// first so that later error messages can name the path.
ZipContentDevice::ZipContentDevice(std::unique_ptr<ZipArchive> &archive, const ZipEntryInfo &entry)
    : m_archive(std::move(archive)),
      m_directoryPosition(entry.directoryPosition),
      m_entryNumber(entry.entryNumber),
      m_uncompressedSize(entry.uncompressedSize)
{
    if (m_archive)
        m_source = m_archive->source();
    // m_reader stays null here, so a later open returns false and errorCode keeps Failure.
    if (!m_archive || !m_archive->isOpen()) {
        logError(48, QStringLiteral("Zip archive is not opened"));
        m_errorCode = Failure;
        return;
    }
    m_reader = m_archive.get();
}

// Nothing is opened yet; open builds the archive from the source the first time it is called.
ZipContentDevice::ZipContentDevice(const ZipArchiveSource &source, const ZipEntryInfo &entry)
    : m_directoryPosition(entry.directoryPosition),
      m_entryNumber(entry.entryNumber),
      m_uncompressedSize(entry.uncompressedSize),
      m_source(source)
{
}

ZipContentDevice::~ZipContentDevice()
{
    endEntryRead();
}

qint64 ZipContentDevice::size() const
{
    return m_uncompressedSize;
}

// Shared by open and by the restart in readData. It finds the entry again and opens a fresh
// stream, passing the source's password, or an empty byte array when the password is null.
int ZipContentDevice::openStream()
{
    const ZipCentralEntry *entry = m_reader->centralEntry(m_directoryPosition, m_entryNumber);
    if (!entry)
        return ZipEntryStream::Failed;
    m_stream = m_reader->createEntryStream(*entry);
    if (!m_stream)
        return ZipEntryStream::Failed;
    const QByteArray password = m_source.password.isNull() ? QByteArray() : m_source.password.toUtf8();
    return m_stream->open(password);
}

bool ZipContentDevice::open(OpenMode mode)
{
    if (mode != QIODevice::ReadOnly) {
        logError(123, QStringLiteral("OpenMode %1 not implemented. ReadOnlyMode available only ").arg(int(mode)));
        m_errorCode = Failure;
        return false;
    }
    // Reached only by a device built from a source, or one whose archive was released; if the
    // archive fails to open, the device stays closed with Failure.
    if (!m_archive && !m_reader) {
        auto archive = std::make_unique<ZipArchive>(m_source);
        if (!archive->open()) {
            m_errorCode = Failure;
            return false;
        }
        m_archive = std::move(archive);
        m_reader = m_archive.get();
    }
    if (!m_reader)
        return false;

    const ZipCentralEntry *entry = m_reader->centralEntry(m_directoryPosition, m_entryNumber);
    if (!entry) {
        logError(134, QStringLiteral("Unable to go to zip content. pos_in_zip_directory = %1 num_of_file = %2 zip archive %3")
                          .arg(m_directoryPosition)
                          .arg(m_entryNumber)
                          .arg(m_source.path));
        m_errorCode = Failure;
        return false;
    }
    const QByteArray password = m_source.password.isNull() ? QByteArray() : m_source.password.toUtf8();
    // Both the encryption flag and the AES method demand a password; an empty but non-null
    // password is still tried.
    if ((entry->isEncrypted() || entry->isAes()) && m_source.password.isNull()) {
        m_errorCode = PasswordNeeded;
        return false;
    }
    if (entry->isAes() && password.size() > maximumAesPasswordLength) {
        m_errorCode = WrongPassword;
        return false;
    }

    const int result = openStream();
    // Only BadPassword becomes WrongPassword; any other stream failure is reported as Failure.
    if (result == ZipEntryStream::BadPassword) {
        m_stream.reset();
        m_errorCode = WrongPassword;
        return false;
    }
    if (result != ZipEntryStream::Ok) {
        m_stream.reset();
        logError(172, QStringLiteral("Unable to open zip content"));
        m_errorCode = Failure;
        return false;
    }
    m_entryOpen = true;
    m_errorCode = NoError;
    // QIODevice::open sets the position to 0, which matches the freshly opened stream.
    return QIODevice::open(mode);
}

void ZipContentDevice::endEntryRead()
{
    if (!m_entryOpen || !m_stream)
        return;
    const int result = m_stream->close();
    // After a CRC mismatch or a failed close, the stream and m_entryOpen are kept. Callers such as
    // close and releaseArchive clear them afterwards regardless.
    if (result == ZipEntryStream::CrcMismatch) {
        logError(189, QStringLiteral("The file was read but CRC is not correct"));
    } else if (result != ZipEntryStream::Ok) {
        logError(191, QStringLiteral("Unable to close zip archive content file correctly."));
    } else {
        m_entryOpen = false;
        m_stream.reset();
    }
}

void ZipContentDevice::close()
{
    endEntryRead();
    // A failed close leaves nothing worth keeping: the archive goes with it.
    m_entryOpen = false;
    m_stream.reset();
    m_archive.reset();
    m_reader = nullptr;
    // Reads after closing fail like reads before opening.
    QIODevice::close();
}

// Returns the member itself. Once the caller moves from it, the device holds no archive, and a
// later open builds a new one from m_source.
std::unique_ptr<ZipArchive> &ZipContentDevice::releaseArchive()
{
    endEntryRead();
    m_entryOpen = false;
    m_stream.reset();
    m_reader = nullptr;
    return m_archive;
}

QString ZipContentDevice::entryName()
{
    const ZipCentralEntry *entry = m_reader ? m_reader->centralEntry(m_directoryPosition, m_entryNumber) : nullptr;
    if (!entry) {
        logError(78, QStringLiteral("Unable to get file info for zip content"));
        m_errorCode = Failure;
        return QString();
    }
    m_errorCode = NoError;
    return entry->name();
}

qint64 ZipContentDevice::readData(char *data, qint64 maxSize)
{
    if (!m_entryOpen || !m_stream)
        return -1;

    // pos() is where QIODevice wants the next byte, and tell() is how far the stream has decoded.
    // After 100 bytes, a seek to 40 gives position 40 and tell 100, so the stream restarts and 40
    // bytes are skipped.
    const qint64 position = pos();
    qint64 already = m_stream->tell();
    if (position < already) {
        // A CRC mismatch means nothing here: the entry was not read to its end.
        const int closed = m_stream->close();
        if (closed != ZipEntryStream::Ok && closed != ZipEntryStream::CrcMismatch) {
            logError(231, QStringLiteral("Unable to close zip archive"));
            m_errorCode = Failure;
            return -1;
        }
        const int result = openStream();
        if (result != ZipEntryStream::Ok) {
            logError(239, QStringLiteral("Unable to open zip content"));
            m_errorCode = Failure;
            return -1;
        }
        already = 0;
    }
    if (position > already) {
        QByteArray scratch(static_cast<int>(skipChunk), Qt::Uninitialized);
        qint64 left = position - already;
        while (left > 0) {
            const int got = m_stream->read(scratch.data(), static_cast<unsigned>(std::min(left, skipChunk)));
            // A read of 0 during the skip means the entry ended before the requested position,
            // which counts as failure like an error does.
            if (got < 1) {
                logError(260, QStringLiteral("Unable to skip zip content data"));
                m_errorCode = Failure;
                return -1;
            }
            left -= got;
        }
    }

    m_errorCode = NoError;
    qint64 done = 0;
    while (done < maxSize) {
        // Each stream read is capped at what an unsigned count holds; the loop keeps going until
        // maxSize is filled or the stream returns 0 at the entry's end.
        const qint64 room = std::min<qint64>(maxSize - done, 0xffffffffLL);
        const int got = m_stream->read(data + done, static_cast<unsigned>(room));
        if (got == 0)
            break;
        if (got < 0) {
            logError(280, QStringLiteral("Unable to read zip content"));
            m_errorCode = Failure;
            return done > 0 ? done : -1;
        }
        done += got;
    }
    return done;
}

qint64 ZipContentDevice::writeData(const char *, qint64)
{
    // Writes always fail; open accepts only ReadOnly.
    logError(296, QStringLiteral("Write data not implemented"));
    m_errorCode = Failure;
    return -1;
}

} // namespace Tessal

/*
 * Streams a zip archive into a ZipOutput without ever seeking back. Each entry is a local header
 * with CRC and sizes left unset, then raw deflate data, then a data descriptor that carries the
 * real values. addEntry reads the device and passes chunks to deflateChunk, which hands the
 * compressed bytes to put; put buffers them in m_pending and sends each full 64 KiB block to the
 * output, while m_offset counts every byte accepted. Finished entries are kept in m_entries so
 * that finish can write the central directory, the ZIP64 end record and locator when needed, and
 * the end record. Any failure goes through fail, and after that put, addEntry and finish all
 * return false.
 */
#include "Utils/Zip/ZipStreamWriter.h"

#include "Threading/MethodController.h"
#include "Utils/Zip/ZipOutput.h"

#include <QDate>
#include <QIODevice>
#include <QTime>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace Tessal {

namespace {

// Output leaves in blocks of this size; m_pending is reserved to it and m_deflated is resized to
// it.
constexpr qint64 outputChunk = 65536;
// Bytes read from the device per loop pass and fed to one deflateChunk call.
constexpr qint64 inputChunk = 32768;
// A 32-bit field holding this value tells readers that the real value is in a ZIP64 record, so any
// value at or above it cannot be stored directly.
constexpr quint64 max32 = 0xffffffffULL;
// Deflate may grow incompressible data a little; entries this close to 4 GiB
// get ZIP64 records from the start.
constexpr qint64 zip64Threshold = 0xffffffffLL - 0x1000000LL;
// Tells readers that the CRC and sizes follow the data in a descriptor, which is what lets the
// local header go out before the data is known.
constexpr quint16 flagDataDescriptor = 0x0008;
// Marks names as UTF-8, which matches the toUtf8 conversion in addEntry.
constexpr quint16 flagUtf8Name = 0x0800;

// Builds one record in little-endian order, as zip requires; each call appends to a single byte
// array and returns the builder so calls can chain.
class Bytes
{
public:
    Bytes &u16(quint16 value)
    {
        char b[2];
        qToLittleEndian(value, b);
        m_data.append(b, 2);
        return *this;
    }
    Bytes &u32(quint32 value)
    {
        char b[4];
        qToLittleEndian(value, b);
        m_data.append(b, 4);
        return *this;
    }
    Bytes &u64(quint64 value)
    {
        char b[8];
        qToLittleEndian(value, b);
        m_data.append(b, 8);
        return *this;
    }
    Bytes &raw(const QByteArray &bytes)
    {
        m_data.append(bytes);
        return *this;
    }
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

// Value for a 32-bit field: 0xffffffff or more becomes 0xffffffff, the marker that finish pairs
// with an 8-byte value in the ZIP64 extra block.
quint32 clamp32(quint64 value)
{
    return value >= max32 ? static_cast<quint32>(max32) : static_cast<quint32>(value);
}

} // namespace

ZipStreamWriter::ZipStreamWriter(ZipOutput &output, int compressionLevel)
    : m_output(output), m_level(compressionLevel)
{
    m_pending.reserve(static_cast<int>(outputChunk));
}

ZipStreamWriter::~ZipStreamWriter()
{
    if (m_deflating)
        deflateEnd(&m_zstream);
}

// Drops unsent bytes, so nothing partial goes out after an error, and returns false so callers can
// write return fail().
bool ZipStreamWriter::fail()
{
    m_failed = true;
    m_pending.clear();
    return false;
}

bool ZipStreamWriter::flush()
{
    if (m_pending.isEmpty())
        return true;
    // A receiver that is gone counts as a failed write; the buffered bytes are dropped, not
    // retried.
    if (!m_output.isWritable() || !m_output.write(m_pending.constData(), m_pending.size()))
        return fail();
    m_pending.clear();
    return true;
}

bool ZipStreamWriter::put(const char *data, qint64 size)
{
    if (m_failed)
        return false;
    // Advances by the full size before buffering, so m_offset is the archive position of the next
    // byte even while bytes wait in m_pending; local header and directory offsets are read from
    // it.
    m_offset += static_cast<quint64>(size);
    while (size > 0) {
        // Fills the block up to 64 KiB and flushes each time it is full, so 100000 bytes into an
        // empty buffer send 65536 and keep 34464.
        const qint64 room = outputChunk - m_pending.size();
        const qint64 part = std::min(room, size);
        m_pending.append(data, static_cast<int>(part));
        data += part;
        size -= part;
        if (m_pending.size() >= outputChunk && !flush())
            return false;
    }
    return true;
}

bool ZipStreamWriter::deflateChunk(const char *data, qint64 size, int mode, Entry &entry)
{
    m_zstream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_zstream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    // One pass per output buffer: a completely filled m_deflated means deflate may hold more, and
    // under Z_FINISH passes go on until the stream ends.
    do {
        m_zstream.next_out = reinterpret_cast<Bytef *>(m_deflated.data());
        m_zstream.avail_out = static_cast<uInt>(m_deflated.size());
        status = deflate(&m_zstream, mode);
        if (status == Z_STREAM_ERROR)
            return false;
        // The compressed size is the sum of the bytes produced across all passes and calls.
        const qint64 produced = m_deflated.size() - static_cast<qint64>(m_zstream.avail_out);
        entry.compressedSize += static_cast<quint64>(produced);
        if (produced > 0 && !put(m_deflated.constData(), produced))
            return false;
    } while (m_zstream.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
    return true;
}

bool ZipStreamWriter::addEntry(const QString &name, QIODevice &device, MethodController *controller,
                               const QDateTime &modified, bool *readFailed)
{
    if (readFailed)
        *readFailed = false;
    if (m_failed || m_finished)
        return false;

    // Value-initialised, so both sizes start at zero before the read loop adds to them.
    Entry entry {};
    entry.name = name.toUtf8();
    if (entry.name.size() > 0xffff)
        return fail();
    const QDateTime localTime = modified.toLocalTime();
    const int year = std::max(1980, localTime.date().year());
    // DOS dates count years from 1980, so earlier years clamp to 1980; the time keeps two-second
    // steps, so 14:37:58 gives (14<<11)|(37<<5)|29 = 29885.
    entry.dosDate = static_cast<quint16>(((year - 1980) << 9) | (localTime.date().month() << 5) | localTime.date().day());
    entry.dosTime = static_cast<quint16>((localTime.time().hour() << 11) | (localTime.time().minute() << 5) | (localTime.time().second() / 2));
    // crc32 with no data returns the starting value; the loop updates it chunk by chunk.
    entry.crc = static_cast<quint32>(crc32(0, nullptr, 0));
    entry.localHeaderOffset = m_offset;
    // An unknown size (a sequential device) may turn out to need ZIP64.
    entry.zip64 = device.isSequential() || device.size() >= zip64Threshold;

    Bytes local;
    // Needs version 45 with ZIP64 and 20 without. CRC and sizes are zero, or 0xffffffff with
    // ZIP64, because the descriptor flag defers them; an extra length of 20 covers the ZIP64 block
    // added below.
    local.u32(0x04034b50)
        .u16(entry.zip64 ? 45 : 20)
        .u16(flagDataDescriptor | flagUtf8Name)
        .u16(Z_DEFLATED)
        .u16(entry.dosTime)
        .u16(entry.dosDate)
        .u32(0)
        .u32(entry.zip64 ? static_cast<quint32>(max32) : 0)
        .u32(entry.zip64 ? static_cast<quint32>(max32) : 0)
        .u16(static_cast<quint16>(entry.name.size()))
        .u16(entry.zip64 ? 20 : 0)
        .raw(entry.name);
    // ZIP64 extra block: tag 1 with 16 bytes of zero sizes; the real sizes come later in the
    // descriptor.
    if (entry.zip64)
        local.u16(0x0001).u16(16).u64(0).u64(0);
    if (!put(local.data()))
        return false;

    // Negative window bits make zlib write raw deflate with no zlib header or checksum, which is
    // the form zip method 8 data takes.
    if (deflateInit2(&m_zstream, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail();
    // Lets the destructor end a stream that is still open if the writer is destroyed mid-entry.
    m_deflating = true;
    m_deflated.resize(static_cast<int>(outputChunk));

    QByteArray chunk(static_cast<int>(inputChunk), Qt::Uninitialized);
    bool ok = true;
    for (;;) {
        if (MethodController::isStopped(controller)) {
            ok = false;
            break;
        }
        // A negative count, or zero from a random-access device before it reaches its size, counts
        // as a read failure.
        const qint64 got = device.read(chunk.data(), chunk.size());
        // A file that yields nothing before its end has failed too.
        const bool deviceFailed =
            got < 0 || (got == 0 && !device.isSequential() && device.pos() < device.size());
        if (deviceFailed) {
            // Without readFailed a read failure aborts the archive; with it, ok stays true and the
            // entry is closed below with the bytes read so far, which the CRC covers.
            if (!readFailed) {
                ok = false;
                break;
            }
            *readFailed = true;
            break;
        }
        // Zero bytes end the entry at the device's end or for a random-access device; a sequential
        // device gets up to 30 seconds for more data, and silence ends the entry.
        if (got == 0 && (device.atEnd() || !device.isSequential() || !device.waitForReadyRead(30000)))
            break;
        entry.crc = static_cast<quint32>(crc32(entry.crc, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<uInt>(got)));
        entry.uncompressedSize += static_cast<quint64>(got);
        if (!deflateChunk(chunk.constData(), got, Z_NO_FLUSH, entry)) {
            ok = false;
            break;
        }
    }
    // The stream is finished only when nothing failed, but deflateEnd runs either way to release
    // zlib's state.
    ok = ok && deflateChunk(nullptr, 0, Z_FINISH, entry);
    deflateEnd(&m_zstream);
    m_deflating = false;
    if (!ok)
        return fail();

    // Without ZIP64 records the 32-bit fields must hold the real sizes.
    if (!entry.zip64 && (entry.compressedSize >= max32 || entry.uncompressedSize >= max32))
        return fail();

    // Signature, CRC, then sizes of 8 bytes each for ZIP64 entries and 4 bytes otherwise, matching
    // what the local header declared.
    Bytes descriptor;
    descriptor.u32(0x08074b50).u32(entry.crc);
    if (entry.zip64)
        descriptor.u64(entry.compressedSize).u64(entry.uncompressedSize);
    else
        descriptor.u32(static_cast<quint32>(entry.compressedSize)).u32(static_cast<quint32>(entry.uncompressedSize));
    if (!put(descriptor.data()))
        return false;
    // An entry is recorded only after its descriptor was accepted, so the directory lists only
    // complete entries.
    m_entries.push_back(entry);
    return true;
}

bool ZipStreamWriter::finish()
{
    if (m_failed || m_finished)
        return false;
    // Set before any writing, so a second finish or a later addEntry returns false even if this
    // call fails partway.
    m_finished = true;

    const quint64 directoryOffset = m_offset;
    for (const Entry &entry : m_entries) {
        Bytes extra;
        // ZIP64 values go in this order (uncompressed, compressed, offset), each only when its
        // header field was clamped; an entry at offset 5 GiB with small sizes gets one 8-byte
        // value and an extra length of 4 + 8 = 12.
        if (entry.uncompressedSize >= max32)
            extra.u64(entry.uncompressedSize);
        if (entry.compressedSize >= max32)
            extra.u64(entry.compressedSize);
        if (entry.localHeaderOffset >= max32)
            extra.u64(entry.localHeaderOffset);
        const bool needsZip64 = !extra.data().isEmpty();

        Bytes header;
        header.u32(0x02014b50)
            .u16((3 << 8) | 45) // made on Unix, by a ZIP64-aware writer
            .u16(entry.zip64 || needsZip64 ? 45 : 20)
            .u16(flagDataDescriptor | flagUtf8Name)
            .u16(Z_DEFLATED)
            .u16(entry.dosTime)
            .u16(entry.dosDate)
            .u32(entry.crc)
            .u32(clamp32(entry.compressedSize))
            .u32(clamp32(entry.uncompressedSize))
            .u16(static_cast<quint16>(entry.name.size()))
            .u16(needsZip64 ? static_cast<quint16>(4 + extra.data().size()) : 0)
            .u16(0)
            .u16(0)
            .u16(0)
            .u32(0100644u << 16) // a regular file, rw-r--r--
            .u32(clamp32(entry.localHeaderOffset))
            .raw(entry.name);
        if (needsZip64)
            header.u16(0x0001).u16(static_cast<quint16>(extra.data().size())).raw(extra.data());
        if (!put(header.data()))
            return false;
    }
    const quint64 directorySize = m_offset - directoryOffset;
    const quint64 count = m_entries.size();

    // The classic end record has 16-bit counts and 32-bit size and offset, so overflowing any of
    // them adds the ZIP64 end record and its locator first.
    if (count >= 0xffff || directorySize >= max32 || directoryOffset >= max32) {
        const quint64 recordOffset = m_offset;
        Bytes record;
        // A size of 44 counts the bytes after the size field itself: 2+2+4+4+8+8+8+8.
        record.u32(0x06064b50)
            .u64(44)
            .u16((3 << 8) | 45)
            .u16(45)
            .u32(0)
            .u32(0)
            .u64(count)
            .u64(count)
            .u64(directorySize)
            .u64(directoryOffset);
        // Locator: disk 0 holds the ZIP64 end record at recordOffset, out of one disk in total.
        record.u32(0x07064b50).u32(0).u64(recordOffset).u32(1);
        if (!put(record.data()))
            return false;
    }
    Bytes end;
    // The classic end record always comes last; 0xffff and clamped values send ZIP64-aware readers
    // to the record before it.
    end.u32(0x06054b50)
        .u16(0)
        .u16(0)
        .u16(count >= 0xffff ? 0xffff : static_cast<quint16>(count))
        .u16(count >= 0xffff ? 0xffff : static_cast<quint16>(count))
        .u32(clamp32(directorySize))
        .u32(clamp32(directoryOffset))
        .u16(0);
    // flush sends the final partial block, which put alone leaves buffered.
    return put(end.data()) && flush();
}

} // namespace Tessal

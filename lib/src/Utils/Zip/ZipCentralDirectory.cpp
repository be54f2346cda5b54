/*
 * Parses a zip archive's end record, follows a ZIP64 locator when one sits right before it, and
 * decodes every central directory header into a ZipCentralEntry. readEnd must succeed first,
 * because it fills in the directory disk, offset, size and entry count that readEntries relies on.
 * Offsets become archive offsets through the byte source. For a split archive they are measured
 * from the start of the disk they name. For a single file they are shifted by any bytes found in
 * front of the archive. Each entry keeps its position within the directory and its index, and
 * entry() requires both to match.
 */
#include "Utils/Zip/ZipCentralDirectory.h"

#include "Utils/Zip/ZipByteSource.h"

#include <QtEndian>

#include <algorithm>

namespace Tessal {

namespace {

constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr qint64 endRecordSize = 22;
constexpr qint64 maximumCommentSize = 0xffff;

quint16 u16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 u32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

quint64 u64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

} // namespace

bool ZipCentralDirectory::readEnd(ZipByteSource &source)
{
    // The end record starts at most 22 plus 65535 bytes before the end. With the central directory
    // first, only the tail is readable in one piece, so the search window is the smallest of the
    // three limits.
    const qint64 tailSize = std::min({source.size(), source.tailLength(), endRecordSize + maximumCommentSize});
    if (tailSize < endRecordSize)
        return false;
    QByteArray tail(static_cast<int>(tailSize), '\0');
    const qint64 tailStart = source.size() - tailSize;
    if (source.readAt(tailStart, tail.data(), tailSize) != tailSize)
        return false;

    qint64 found = -1;
    // Scans backwards from the last place a full 22-byte record fits, so the candidate nearest the
    // archive's end is taken.
    for (qint64 i = tailSize - endRecordSize; i >= 0; --i) {
        if (u32(tail.constData() + i) == endSignature) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return false;

    const char *end = tail.constData() + found;
    m_endOffset = tailStart + found;
    m_diskNumber = u16(end + 4);
    m_directoryDisk = u16(end + 6);
    // The total entry count at offset 10 is kept; the count for this disk alone, at offset 8, is
    // not read.
    m_entryCount = u16(end + 10);
    m_directorySize = u32(end + 12);
    m_directoryOffset = u32(end + 16);

    // A ZIP64 locator sits right before the end record when any field overflowed.
    if (m_endOffset >= 20) {
        char locator[20];
        // The 20-byte locator gives the ZIP64 record's disk at offset 4 and its 64-bit offset at
        // offset 8; in a split archive that offset is relative to the disk's start.
        if (source.readAt(m_endOffset - 20, locator, 20) == 20 && u32(locator) == zip64LocatorSignature) {
            const quint32 recordDisk = u32(locator + 4);
            const qint64 recordOffset = static_cast<qint64>(u64(locator + 8));
            const qint64 diskStart = source.diskCount() > 1 ? source.diskStart(recordDisk) : 0;
            char record[56];
            if (diskStart < 0 || source.readAt(diskStart + recordOffset, record, 56) != 56
                || u32(record) != zip64EndSignature) {
                // Once the locator matches, an unreadable or unsigned ZIP64 record fails the whole
                // read instead of falling back to the classic values.
                return false;
            }
            // Every classic field is replaced, and m_endOffset moves to the ZIP64 record, so
            // readEntries measures any leading bytes from there.
            m_zip64 = true;
            m_diskNumber = u32(record + 16);
            m_directoryDisk = u32(record + 20);
            m_entryCount = u64(record + 32);
            m_directorySize = static_cast<qint64>(u64(record + 40));
            m_directoryOffset = static_cast<qint64>(u64(record + 48));
            m_endOffset = diskStart + recordOffset;
        }
    }
    // 64-bit sizes and offsets cast to signed can turn negative; such values are rejected here.
    return m_directorySize >= 0 && m_directoryOffset >= 0;
}

bool ZipCentralDirectory::readEntries(ZipByteSource &source)
{
    m_entries.clear();
    const bool split = source.diskCount() > 1;
    qint64 directoryStart = 0;
    qint64 bytesBefore = 0;
    if (split) {
        directoryStart = source.diskStart(m_directoryDisk);
        if (directoryStart < 0)
            return false;
        directoryStart += m_directoryOffset;
    } else {
        // Bytes in front of the archive (a self-extractor stub) shift every offset.
        bytesBefore = m_endOffset - (m_directoryOffset + m_directorySize);
        // Example: an end record at 1100 with a directory recorded at offset 900 and size 100
        // means 100 leading bytes, so the directory is read at 1000.
        if (bytesBefore < 0)
            return false;
        directoryStart = m_directoryOffset + bytesBefore;
    }
    // The size is checked alone first, so a directory claiming more bytes than the whole archive
    // fails before the sum is formed or any buffer is allocated.
    if (m_directorySize > source.size() || directoryStart + m_directorySize > source.size())
        return false;

    QByteArray directory(static_cast<int>(m_directorySize), '\0');
    if (source.readAt(directoryStart, directory.data(), m_directorySize) != m_directorySize)
        return false;

    qint64 at = 0;
    // Every header has a 46-byte fixed part. Parsing stops at the first block without the central
    // header signature, and the count check at the end decides whether that is acceptable.
    for (quint64 number = 0; at + 46 <= m_directorySize; ++number) {
        const char *h = directory.constData() + at;
        if (u32(h) != centralSignature)
            break;
        ZipCentralEntry entry;
        // Measured from the recorded directory offset rather than from the archive start, so the
        // position does not depend on bytes in front of the archive.
        entry.directoryPosition = static_cast<quint64>(m_directoryOffset + at);
        entry.entryNumber = number;
        entry.flags = u16(h + 8);
        entry.method = u16(h + 10);
        entry.dosTime = u16(h + 12);
        entry.crc = u32(h + 16);
        entry.compressedSize = u32(h + 20);
        entry.uncompressedSize = u32(h + 24);
        const int nameLength = u16(h + 28);
        const int extraLength = u16(h + 30);
        const int commentLength = u16(h + 32);
        quint32 disk = u16(h + 34);
        qint64 localOffset = u32(h + 42);
        // The name, extra field and comment must fit inside the directory, or the whole read
        // fails.
        if (at + 46 + nameLength + extraLength + commentLength > m_directorySize)
            return false;
        entry.rawName = QByteArray(h + 46, nameLength);

        const char *extra = h + 46 + nameLength;
        // Extra fields are id, size and data blocks; a block running past the extra area ends the
        // scan without failing the entry.
        for (int e = 0; e + 4 <= extraLength;) {
            const quint16 id = u16(extra + e);
            const int size = u16(extra + e + 2);
            if (e + 4 + size > extraLength)
                break;
            const char *data = extra + e + 4;
            // ZIP64 extra data holds 64-bit values only for the fields whose classic value is all
            // ones, in the order uncompressed size, compressed size, local offset, disk. If only
            // the compressed size overflowed, its value is the first 8 bytes. A value absent from
            // the block leaves the classic value in place.
            if (id == 0x0001) {
                int field = 0;
                auto next64 = [&](qint64 &value) {
                    if (field + 8 <= size) {
                        value = static_cast<qint64>(u64(data + field));
                        field += 8;
                    }
                };
                if (entry.uncompressedSize == 0xffffffffLL)
                    next64(entry.uncompressedSize);
                if (entry.compressedSize == 0xffffffffLL)
                    next64(entry.compressedSize);
                if (localOffset == 0xffffffffLL)
                    next64(localOffset);
                if (disk == 0xffff && field + 4 <= size)
                    disk = u32(data + field);
            } else if (id == 0x9901 && size >= 7) {
                entry.aesVersion = u16(data);
                entry.aesStrength = static_cast<quint8>(data[4]);
                entry.aesMethod = u16(data + 5);
            }
            e += 4 + size;
        }

        const qint64 diskStart = split ? source.diskStart(disk) : 0;
        if (diskStart < 0 || entry.compressedSize < 0 || entry.uncompressedSize < 0 || localOffset < 0)
            return false;
        // In a split archive the local offset is counted from its disk, so disk 1 starting at 5000
        // with local offset 20 gives 5020. In a single file the leading bytes are added instead.
        entry.localHeaderOffset = diskStart + localOffset + bytesBefore;
        m_entries.push_back(std::move(entry));
        at += 46 + nameLength + extraLength + commentLength;
    }
    // A short count is accepted for ZIP64 archives, or when the classic count is all ones.
    return m_entries.size() == m_entryCount || m_zip64 || m_entryCount == 0xffff;
}

const ZipCentralEntry *ZipCentralDirectory::entry(quint64 directoryPosition, quint64 entryNumber) const
{
    // Looks up by index, then requires the recorded position to agree; a mismatch on either gives
    // null.
    if (entryNumber >= m_entries.size())
        return nullptr;
    const ZipCentralEntry &found = m_entries[entryNumber];
    return found.directoryPosition == directoryPosition ? &found : nullptr;
}

} // namespace Tessal

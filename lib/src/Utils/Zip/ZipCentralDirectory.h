#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace Tessal {

class ZipByteSource;

// One entry as the central directory records it, with offsets already
// turned into archive offsets.
struct ZipCentralEntry
{
    quint64 directoryPosition = 0; // the entry's header, relative to the directory's recorded offset
    quint64 entryNumber = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 dosTime = 0;
    quint32 crc = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    qint64 localHeaderOffset = 0;
    QByteArray rawName;
    // WinZip AES: method 99 with the real method and key strength in an extra field.
    quint16 aesVersion = 0;
    quint8 aesStrength = 0;
    quint16 aesMethod = 0;

    bool isEncrypted() const { return flags & 1; }
    bool isAes() const { return method == 99; }
    QString name() const { return QString::fromUtf8(rawName); }
};

// Reads the end records and the central directory of an archive itself:
// minizip cannot open split archives and keeps the local header offset private.
class ZipCentralDirectory
{
public:
    // Reads the end records only; false when the source holds no archive end.
    bool readEnd(ZipByteSource &source);
    // Reads every entry; readEnd must have succeeded on a source that holds
    // the directory's disk.
    bool readEntries(ZipByteSource &source);

    quint32 diskNumber() const { return m_diskNumber; }
    const std::vector<ZipCentralEntry> &entries() const { return m_entries; }
    const ZipCentralEntry *entry(quint64 directoryPosition, quint64 entryNumber) const;

private:
    quint32 m_diskNumber = 0;
    quint32 m_directoryDisk = 0;
    quint64 m_entryCount = 0;
    qint64 m_directorySize = 0;
    qint64 m_directoryOffset = 0;
    qint64 m_endOffset = 0; // where the (ZIP64) end record begins
    bool m_zip64 = false;
    std::vector<ZipCentralEntry> m_entries;
};

} // namespace Tessal

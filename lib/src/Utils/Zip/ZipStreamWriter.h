#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <zlib.h>

#include <vector>

class QIODevice;

namespace Tessal {

class MethodController;
class ZipOutput;

// Writes a zip archive strictly forward into an output: every entry carries
// a data descriptor after its data (so no header is rewritten once sent),
// ZIP64 records appear where sizes or offsets need them, and the central
// directory follows the last entry. Memory use stays bounded whatever the
// archive's size.
class ZipStreamWriter
{
public:
    explicit ZipStreamWriter(ZipOutput &output, int compressionLevel = 1);
    ~ZipStreamWriter();

    ZipStreamWriter(const ZipStreamWriter &) = delete;
    ZipStreamWriter &operator=(const ZipStreamWriter &) = delete;

    // Deflates the device's bytes (read to its end) into a new entry. False
    // when the output is gone, the controller stops, or the device fails;
    // the writer then refuses everything after. Given readFailed, a device
    // that fails mid-read instead ends its entry with the bytes read so far,
    // sets the flag, and the archive goes on.
    bool addEntry(const QString &name, QIODevice &device, MethodController *controller = nullptr,
                  const QDateTime &modified = QDateTime::currentDateTime(), bool *readFailed = nullptr);
    // Writes the central directory and the end records.
    bool finish();

    bool hasFailed() const { return m_failed; }
    qint64 bytesWritten() const { return m_offset; }

private:
    struct Entry
    {
        QByteArray name;
        quint16 dosTime;
        quint16 dosDate;
        quint32 crc;
        quint64 compressedSize;
        quint64 uncompressedSize;
        quint64 localHeaderOffset;
        bool zip64;
    };

    bool put(const char *data, qint64 size);
    bool put(const QByteArray &bytes) { return put(bytes.constData(), bytes.size()); }
    bool flush();
    bool fail();
    bool deflateChunk(const char *data, qint64 size, int flush, Entry &entry);

    ZipOutput &m_output;
    int m_level;
    QByteArray m_pending;
    QByteArray m_deflated;
    z_stream m_zstream {};
    bool m_deflating = false;
    std::vector<Entry> m_entries;
    quint64 m_offset = 0;
    bool m_failed = false;
    bool m_finished = false;
};

} // namespace Tessal

#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Tessal {

// Random access to an archive's bytes wherever they lie: one plain file, a
// file stored with its central directory first, or the parts of a split
// archive laid end to end. Offsets are archive offsets.
class ZipByteSource
{
public:
    static std::unique_ptr<ZipByteSource> openPlain(const QString &path);
    static std::unique_ptr<ZipByteSource> openCentralDirectoryFirst(const QString &path, qint64 centralDirectoryPosition,
                                                                    qint64 archiveSize);
    // The parts of a split archive, first disk first.
    static std::unique_ptr<ZipByteSource> openParts(const QStringList &paths);

    qint64 size() const { return m_size; }
    // How many bytes at the archive's end are readable, in one piece. With
    // the central directory first these arrive before the rest.
    qint64 tailLength() const { return m_tailLength; }
    // The archive offset at which the given disk starts; -1 when there is none.
    qint64 diskStart(quint32 disk) const;
    quint32 diskCount() const { return static_cast<quint32>(m_diskStarts.size()); }

    // Reads up to length bytes; fewer at the end of the archive, -1 on failure.
    qint64 readAt(qint64 offset, char *data, qint64 length);

private:
    struct Segment
    {
        qint64 archiveOffset;
        qint64 length;
        qint64 fileOffset;
        std::size_t file;
    };

    ZipByteSource() = default;
    bool addFile(const QString &path);

    std::vector<std::unique_ptr<QFile>> m_files;
    std::vector<Segment> m_segments;
    std::vector<qint64> m_diskStarts;
    qint64 m_size = 0;
    qint64 m_tailLength = 0;
};

} // namespace Tessal

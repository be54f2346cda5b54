/*
 * Maps archive offsets onto file positions through a list of segments, each a run of archive bytes
 * stored at some offset of one opened file. The three factory functions build that list for a
 * plain file, for a file whose tail part was stored first, and for the parts of a split archive
 * laid end to end. They also record where each disk begins and how much of the archive's end can
 * be read in one piece. readAt walks the segments, so one read can cross from one part into the
 * next or over the wrap point of a central-directory-first file.
 */
#include "Utils/Zip/ZipByteSource.h"

#include <algorithm>

namespace Tessal {

bool ZipByteSource::addFile(const QString &path)
{
    // Each file stays open for the source's lifetime; its index in m_files is what a segment's
    // file field refers to.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return false;
    m_files.push_back(std::move(file));
    return true;
}

std::unique_ptr<ZipByteSource> ZipByteSource::openPlain(const QString &path)
{
    std::unique_ptr<ZipByteSource> source(new ZipByteSource());
    if (!source->addFile(path))
        return nullptr;
    source->m_size = source->m_files[0]->size();
    // The whole file maps one to one onto the archive, as its only disk starting at 0, and all of
    // it counts as readable tail.
    source->m_segments.push_back({0, source->m_size, 0, 0});
    source->m_diskStarts.push_back(0);
    source->m_tailLength = source->m_size;
    return source;
}

std::unique_ptr<ZipByteSource> ZipByteSource::openCentralDirectoryFirst(const QString &path, qint64 position,
                                                                        qint64 archiveSize)
{
    std::unique_ptr<ZipByteSource> source(new ZipByteSource());
    if (!source->addFile(path) || position > archiveSize)
        return nullptr;
    // The file may still be arriving; bytes beyond its end read as missing.
    source->m_size = archiveSize;
    // Example: position 100 and size 1000 put archive bytes [0, 100) at file offset 900 and
    // archive bytes [100, 1000) at file offset 0.
    source->m_segments.push_back({0, position, archiveSize - position, 0});
    source->m_segments.push_back({position, archiveSize - position, 0, 0});
    source->m_diskStarts.push_back(0);
    source->m_tailLength = archiveSize - position;
    return source;
}

std::unique_ptr<ZipByteSource> ZipByteSource::openParts(const QStringList &paths)
{
    std::unique_ptr<ZipByteSource> source(new ZipByteSource());
    for (const QString &path : paths) {
        if (!source->addFile(path))
            return nullptr;
        const qint64 length = source->m_files.back()->size();
        // Each part is one disk starting where the earlier parts end; parts of 50 and 30 bytes
        // give disk starts 0 and 50 and a size of 80.
        source->m_diskStarts.push_back(source->m_size);
        source->m_segments.push_back({source->m_size, length, 0, source->m_files.size() - 1});
        source->m_size += length;
    }
    source->m_tailLength = source->m_size;
    return source;
}

qint64 ZipByteSource::diskStart(quint32 disk) const
{
    return disk < m_diskStarts.size() ? m_diskStarts[disk] : -1;
}

qint64 ZipByteSource::readAt(qint64 offset, char *data, qint64 length)
{
    if (offset < 0 || length < 0)
        return -1;
    qint64 done = 0;
    // A gap in the segments or a short read of a file that is still growing ends the loop with a
    // short count, not an error.
    while (done < length && offset + done < m_size) {
        const qint64 at = offset + done;
        auto segment = std::find_if(m_segments.begin(), m_segments.end(), [at](const Segment &s) {
            return at >= s.archiveOffset && at < s.archiveOffset + s.length;
        });
        if (segment == m_segments.end())
            break;
        QFile &file = *m_files[segment->file];
        const qint64 inSegment = at - segment->archiveOffset;
        const qint64 wanted = std::min(length - done, segment->length - inSegment);
        // Once some bytes were copied, a later failure still reports them, so -1 means nothing at
        // all could be read.
        if (!file.seek(segment->fileOffset + inSegment))
            return done > 0 ? done : -1;
        const qint64 got = file.read(data + done, wanted);
        if (got < 0)
            return done > 0 ? done : -1;
        done += got;
        if (got < wanted)
            break;
    }
    return done;
}

} // namespace Tessal

#pragma once

#include "Utils/Zip/ZipArchiveSource.h"
#include "Utils/Zip/ZipEntryInfo.h"

#include <QList>
#include <QString>

#include <memory>

class QIODevice;

typedef void *unzFile;
typedef void *zipFile;

namespace Tessal {

class MethodController;
struct ZipCentralEntry;
class ZipEntryStream;

// One zip archive: plain, split into parts (a.z01, a.z02, ..., a.zip), or
// stored with its central directory first while an upload arrives. Lists its
// entries and serves their bytes to ZipContentDevice. One thread at a time.
class ZipArchive
{
public:
    ZipArchive(const QString &path, const QString &password = QString(), qint64 centralDirectoryPosition = 0,
               qint64 archiveSize = 0);
    explicit ZipArchive(const ZipArchiveSource &source);
    ~ZipArchive();

    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool open();
    bool isOpen() const;
    QList<ZipEntryInfo> entries(bool skipEmpty) const;
    bool hasEncryptedEntries() const;

    const ZipArchiveSource &source() const;
    QString path() const;
    // minizip's reader of a plain single-file archive; null for split archives
    // and the central-directory-first layout, which the own reader serves.
    unzFile handle() const;

    bool openForWriting();
    bool addFile(const QString &name, QIODevice *device, MethodController *controller);
    void close();

    // For entry devices: the entry at a listed position, and a reader for it.
    const ZipCentralEntry *centralEntry(quint64 directoryPosition, quint64 entryNumber) const;
    std::unique_ptr<ZipEntryStream> createEntryStream(const ZipCentralEntry &entry);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace Tessal

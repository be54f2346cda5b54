#pragma once

#include "Thread/Thread.h"
#include "Utils/Zip/ZipEntryInfo.h"

#include <QJsonObject>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Tessal {
class ZipArchive;
}

namespace Nimbra::Storage {

class ImportContext;
class TmpFileHolder;

// Takes the entries out of one zip archive while the archive is still
// arriving: the intake publishes how many bytes of the local part are on
// disk, and each entry is read once all bytes up to the next entry are.
// DICOM files are added to the import; everything else is skipped.
class ImportFilesThread final : public Thread
{
public:
    // The context outlives the thread: it stops and waits for it first.
    ImportFilesThread(ImportContext &context, std::unique_ptr<Tessal::ZipArchive> archive,
                      const QList<Tessal::ZipEntryInfo> &entries);
    ~ImportFilesThread() override;

    void setCentralDirectoryPosition(qint64 position) { m_centralDirectoryPosition = position; }
    void setArchiveFile(std::shared_ptr<TmpFileHolder> holder);

    // Sets the stop flag and wakes the thread.
    void cancel();
    void setAvailable(qint64 bytes);

    // After the run: "filesImported" always, the other counters when not 0,
    // "error" for a password problem, "canceled" when stopped.
    QJsonObject countersJson() const;
    // The entry device's code of the last entry that failed to open or read.
    int zipError() const { return m_zipError.load(); }
    bool hasPasswordError() const;

protected:
    void run() override;

private:
    enum class EntryOutcome { Imported, Skipped, ReadError, WriteError, StopWalk };

    // False when the walk must end.
    bool waitForBytes(qint64 bound);
    EntryOutcome extract(const Tessal::ZipEntryInfo &entry);
    bool refusesToWrite(const Tessal::ZipEntryInfo &entry, bool *stopWalk);
    void postProgress();

    ImportContext &m_context;
    std::unique_ptr<Tessal::ZipArchive> m_archive;
    const QList<Tessal::ZipEntryInfo> m_entries;
    qint64 m_centralDirectoryPosition = 0;
    std::shared_ptr<TmpFileHolder> m_archiveFile;

    // Written by this thread; read by others after it ended.
    quint32 m_filesImported = 0;
    quint32 m_filesSkipped = 0;
    quint32 m_readErrors = 0;
    quint32 m_writeErrors = 0;
    qint64 m_lastProgress = 0;
    std::atomic<int> m_zipError{0};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    qint64 m_available = 0;
};

} // namespace Nimbra::Storage

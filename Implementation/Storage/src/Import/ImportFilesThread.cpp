/*
 * Runs a zip import on its own thread while the archive body is still arriving. The loop waits,
 * for each entry, until setAvailable reports enough bytes; it then copies the entry into a
 * temporary file when it starts with a DICOM prefix and passes within the size caps, and hands
 * that file to the context's addFile. cancel and setAvailable share m_mutex and m_wake with the
 * waiting loop. Counters go out as throttled progress events on the context's own queue, and a
 * final flush and completion event end every run.
 */
#include "Import/ImportFilesThread.h"

#include "Import/ImportContext.h"
#include "Import/TmpFileHolder.h"
#include "Log/Log.h"
#include "Settings/FreeSpaceReserve.h"
#include "Settings/StorageSettings.h"
#include "Utils/Zip/ZipArchive.h"
#include "Utils/Zip/ZipContentDevice.h"

#include <QFile>

#include <algorithm>

namespace Nimbra::Storage {

namespace {

// Each device read takes at most this many bytes, and the DICOM prefix test only ever sees the
// first read of an entry.
constexpr qint64 chunkSize = 32768;
// A DICOM file: a 128-byte preamble, then "DICM".
constexpr int prefixEnd = 132;

bool isDicomPrefix(const QByteArray &chunk)
{
    // Bytes 128 to 131 must read "DICM"; a first read shorter than 132 bytes fails the test.
    return chunk.size() >= prefixEnd && chunk.mid(128, 4) == "DICM";
}

} // namespace

ImportFilesThread::ImportFilesThread(ImportContext &context, std::unique_ptr<Tessal::ZipArchive> archive,
                                     const QList<Tessal::ZipEntryInfo> &entries)
    : m_context(context)
    , m_archive(std::move(archive))
    , m_entries(entries)
{
}

ImportFilesThread::~ImportFilesThread()
{
    // Blocks until run returns, so the context, archive and entries outlive the running loop.
    wait();
}

void ImportFilesThread::setArchiveFile(std::shared_ptr<TmpFileHolder> holder)
{
    m_archiveFile = std::move(holder);
}

void ImportFilesThread::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stopping and notifying under the mutex lets a waiter check its predicate and sleep without
    // missing the wake-up.
    methodController()->stopMethod();
    m_wake.notify_all();
}

void ImportFilesThread::setAvailable(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_available = bytes;
    m_wake.notify_all();
}

bool ImportFilesThread::hasPasswordError() const
{
    const int code = m_zipError.load();
    return code == Tessal::ZipContentDevice::WrongPassword || code == Tessal::ZipContentDevice::PasswordNeeded;
}

QJsonObject ImportFilesThread::countersJson() const
{
    // filesImported is always present and the other counters only when non-zero: 3 imported and 1
    // skipped give {"filesImported":3,"filesSkipped":1}.
    QJsonObject json{{QStringLiteral("filesImported"), qint64(m_filesImported)}};
    const std::pair<const char *, quint32> counters[] = {
        {"filesSkipped", m_filesSkipped}, {"readErrors", m_readErrors}, {"writeErrors", m_writeErrors}};
    for (const auto &counter : counters) {
        if (counter.second != 0)
            json.insert(QLatin1String(counter.first), qint64(counter.second));
    }
    if (hasPasswordError())
        json.insert(QStringLiteral("error"), QStringLiteral("invalidArchivePassword"));
    if (isStopped())
        json.insert(QStringLiteral("canceled"), true);
    return json;
}

bool ImportFilesThread::waitForBytes(qint64 bound)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false when woken by a stop, true once the available bytes reach the bound.
    m_wake.wait(lock, [&] { return isStopped() || m_available >= bound; });
    return !isStopped();
}

void ImportFilesThread::postProgress()
{
    if (m_context.eventQueueId() < 1)
        return;
    const qint64 now = m_context.now();
    // Same throttle as the context's change events; without an own queue no progress is posted.
    if (now < m_lastProgress + eventDelay(EventDelayKind::FileImport))
        return;
    m_context.postOwnEvent(countersJson());
    m_lastProgress = now;
}

// The caps keep a small archive from filling the storage volume.
bool ImportFilesThread::refusesToWrite(const Tessal::ZipEntryInfo &entry, bool *stopWalk)
{
    // A negative cap turns the per-entry limit off; an oversized entry is refused but the walk
    // goes on.
    const qint64 entryCap = maxExtractedEntrySize();
    if (entryCap >= 0 && entry.uncompressedSize > entryCap) {
        Tessal::Log::error(QStringLiteral("import #%1: zip entry '%2' of %3 bytes is larger than %4 bytes, not extracted")
                               .arg(m_context.id())
                               .arg(entry.name)
                               .arg(entry.uncompressedSize)
                               .arg(entryCap));
        return true;
    }
    // Crossing the free space reserve is the only refusal that ends the whole walk.
    if (!leavesFreeSpaceReserve(entry.uncompressedSize)) {
        Tessal::Log::error(QStringLiteral("import #%1: zip entry '%2' would cross the storage's free space reserve, "
                                          "import stopped")
                               .arg(m_context.id())
                               .arg(entry.name));
        *stopWalk = true;
        return true;
    }
    // Checked last, so an entry refused by an earlier cap never counts against the import's total.
    if (!m_context.reserveExtractedBytes(entry.uncompressedSize)) {
        Tessal::Log::error(QStringLiteral("import #%1: zip entry '%2' would take the import past %3 extracted bytes, "
                                          "not extracted")
                               .arg(m_context.id())
                               .arg(entry.name)
                               .arg(maxExtractedImportSize()));
        return true;
    }
    return false;
}

ImportFilesThread::EntryOutcome ImportFilesThread::extract(const Tessal::ZipEntryInfo &entry)
{
    Tessal::ZipContentDevice device(m_archive, entry);
    // A failed open keeps the device's error code and takes the archive back from the device; a
    // password failure stops the walk, since later entries would fail alike.
    if (!device.open(QIODevice::ReadOnly)) {
        m_zipError = device.errorCode();
        m_archive = std::move(device.releaseArchive());
        return hasPasswordError() ? EntryOutcome::StopWalk : EntryOutcome::ReadError;
    }

    EntryOutcome outcome = EntryOutcome::Skipped;
    QString written;
    QFile file;
    QByteArray buffer(int(chunkSize), Qt::Uninitialized);
    const qint64 size = entry.uncompressedSize;
    qint64 copied = 0;
    bool stopWalk = false;
    while (!isStopped() && copied < size) {
        const qint64 read = device.read(buffer.data(), std::min(size - copied, chunkSize));
        if (read <= 0) {
            m_zipError = device.errorCode();
            outcome = EntryOutcome::ReadError;
            break;
        }
        // The first chunk decides the entry: a non-DICOM start breaks out as a skip with no file
        // written and no cap touched, and only a DICOM start opens a temporary file.
        if (copied == 0) {
            if (!isDicomPrefix(QByteArray::fromRawData(buffer.constData(), int(read))))
                break;
            if (refusesToWrite(entry, &stopWalk)) {
                outcome = EntryOutcome::WriteError;
                break;
            }
            written = m_context.nextTempFilePath();
            file.setFileName(written);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                outcome = EntryOutcome::WriteError;
                break;
            }
        }
        if (file.write(buffer.constData(), read) != read) {
            outcome = EntryOutcome::WriteError;
            break;
        }
        copied += read;
    }
    file.close();
    m_archive = std::move(device.releaseArchive());

    // Only a complete copy that no stop cut short is offered to the context; an empty entry never
    // got a file and stays a skip.
    if (outcome == EntryOutcome::Skipped && !written.isEmpty() && copied == size && !isStopped()) {
        // Anything but 201 (no usable DICOM file, the import finished) is a skip.
        if (m_context.addFile(written, methodController()).kind == Result::Created) {
            outcome = EntryOutcome::Imported;
            // Clearing the path keeps the imported file from the removal below.
            written.clear();
        }
    }
    if (!written.isEmpty())
        QFile::remove(written);
    // A crossed reserve reports StopWalk whatever outcome the copy loop set.
    return stopWalk ? EntryOutcome::StopWalk : outcome;
}

void ImportFilesThread::run()
{
    if (m_context.eventQueueId() >= 1) {
        m_context.postOwnEvent(QJsonObject{
            {QStringLiteral("zipFileImportStarted"), QJsonObject{{QStringLiteral("files"), m_entries.size()}}}});
    }
    for (int i = 0; i < m_entries.size(); ++i) {
        // An entry's bytes end at the next entry's local header, the last entry's at the central
        // directory: with entries at 0 and 5000 and the directory at 9000, entry 0 waits for 5000
        // bytes and entry 1 for 9000.
        const qint64 end =
            i + 1 < m_entries.size() ? m_entries.at(i + 1).localHeaderOffset : m_centralDirectoryPosition;
        if (!waitForBytes(std::min(end, m_centralDirectoryPosition)))
            break;
        const EntryOutcome outcome = extract(m_entries.at(i));
        // A file the import took before the stop is counted: the completion
        // event must not report fewer files than the import holds.
        if (isStopped() && outcome != EntryOutcome::Imported)
            break;
        switch (outcome) {
        case EntryOutcome::Imported: ++m_filesImported; break;
        case EntryOutcome::Skipped: ++m_filesSkipped; break;
        case EntryOutcome::ReadError: ++m_readErrors; break;
        case EntryOutcome::WriteError: ++m_writeErrors; break;
        case EntryOutcome::StopWalk:
            // A password problem is a read error; a crossed reserve a write error.
            if (hasPasswordError())
                ++m_readErrors;
            else
                ++m_writeErrors;
            break;
        }
        if (outcome == EntryOutcome::StopWalk || isStopped())
            break;
        postProgress();
    }
    // This thread's hold on the archive and its temporary file is dropped before the final events.
    m_archive.reset();
    m_archiveFile.reset();
    // Flushed before the completion event, so the page gets the last batched changes first.
    m_context.flushPendingEvents();
    if (m_context.eventQueueId() >= 1)
        m_context.postOwnEvent(QJsonObject{{QStringLiteral("zipFileImportComplete"), countersJson()}});
}

} // namespace Nimbra::Storage

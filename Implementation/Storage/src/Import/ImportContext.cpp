/*
 * Runs one import of files into the user's storage. Files uploaded one by one, and zip archives
 * streamed in a request, are written to numbered temporary files and added to an in-memory study
 * list that posts progress events; finish() then stores that list into the user's storage. A zip
 * upload starts a background ImportFilesThread and then feeds it the archive's entry data as it
 * arrives, telling it how far the file can be read. The mutex guards the finished flag, the
 * current series, the thread slot, the clock and event posting. The thread must be stopped before
 * the temporary folder is removed.
 */
#include "Import/ImportContext.h"

#include "Errors/StorageErrors.h"
#include "Http/HttpRequestParser.h"
#include "Import/ImportFilesThread.h"
#include "Import/TmpFileHolder.h"
#include "Log/Log.h"
#include "Settings/FreeSpaceReserve.h"
#include "Settings/StorageSettings.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "StorageWriter/StorageWriter.h"
#include "Utils/Zip/ZipArchive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace Nimbra::Storage {

namespace {

// Bodies are read in pieces of at most 32 KiB.
constexpr qint64 chunkSize = 32768;

// Copies count body bytes to the file; what went wrong as the intake's
// error text, empty on success. Advances by what was really written.
enum class CopyFailure { None, Read, Write };

// Example: a count of 70000 reads 32768, 32768 and 4464 bytes. A failed or empty read gives Read;
// a short write gives Write only after counting the bytes that did land, so *copied, when given,
// tracks the bytes written so far, also on failure.
CopyFailure copyBody(HttpRequestParser &request, QFile &file, qint64 count, qint64 *copied = nullptr)
{
    QByteArray chunk;
    qint64 done = 0;
    while (done < count) {
        if (!request.readBodyChunk(chunk, std::min(count - done, chunkSize)) || chunk.isEmpty())
            return CopyFailure::Read;
        const qint64 written = file.write(chunk);
        if (written > 0)
            done += written;
        if (copied)
            *copied = done;
        if (written != chunk.size())
            return CopyFailure::Write;
    }
    return CopyFailure::None;
}

} // namespace

QString receiverDataSourceType()
{
    return QStringLiteral("receiver");
}

ImportContext::ImportContext(qint64 id, const std::shared_ptr<Context> &pageContext, int userId, qint64 eventQueueId)
    : Context(id, pageContext)
    , m_userId(userId)
    , m_eventQueueId(eventQueueId)
    , m_creationTime(QDateTime::currentMSecsSinceEpoch())
    , m_studyList(std::make_shared<DicomStudyList>(userId))
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

// The thread is stopped first, so no extraction writes into the folder while it is being removed.
// Files are removed by number from 1 up to the counter, since every path handed out came from it;
// the folder itself is removed only once it is empty.
ImportContext::~ImportContext()
{
    stopImportThread();
    const QString folder = tempFolderPath();
    const int last = m_tempFileCounter.load();
    for (int n = 1; n <= last; ++n) {
        const QString path = folder + QDir::separator() + QString::number(n);
        if (QFile::exists(path) && !QFile::remove(path))
            Tessal::Log::error(QStringLiteral("unable to remove temporary file: %1").arg(path));
    }
    if (QFileInfo::exists(folder) && !QDir().rmdir(folder))
        Tessal::Log::error(QStringLiteral("unable to remove temporary folder: %1").arg(folder));
    // Wakes upload threads still waiting for objects of these series.
    for (const std::shared_ptr<DicomStudy> &study : m_studyList->studies()) {
        for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList()) {
            if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
                storage->markComplete();
        }
    }
}

QString ImportContext::staticTypeName()
{
    return QStringLiteral("ImportContext");
}

std::unique_ptr<ContextManager> ImportContext::createManager()
{
    return ContextManager::create(staticTypeName(), QStringLiteral("StoragePageContext"));
}

std::shared_ptr<ImportContext> ImportContext::find(qint64 id)
{
    // find, retain and release all go to the manager registered under staticTypeName().
    return std::dynamic_pointer_cast<ImportContext>(ContextManager::findContext(staticTypeName(), id));
}

bool ImportContext::retain(const std::shared_ptr<ImportContext> &context)
{
    return ContextManager::retainContext(staticTypeName(), context);
}

bool ImportContext::release(const std::shared_ptr<ImportContext> &context)
{
    return ContextManager::releaseContext(staticTypeName(), context);
}

EventSource ImportContext::eventSource() const
{
    return EventSource{id(), receiverDataSourceType()};
}

DataSource ImportContext::dataSource() const
{
    return DataSource(receiverDataSourceType(), id());
}

bool ImportContext::isFinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

QString ImportContext::tempFolderPath() const
{
    // Example: id 42 created at time t gives import_0000000042_t; the creation time keeps a later
    // context with the same id out of this folder.
    const QString name =
        QStringLiteral("import_%1_%2").arg(id(), 10, 10, QLatin1Char('0')).arg(m_creationTime);
    return storageRootPath() + QDir::separator() + tempFolderName() + QDir::separator() + name;
}

QString ImportContext::nextTempFilePath()
{
    // The counter goes up even when the file is never written; the destructor simply skips numbers
    // that have no file.
    return tempFolderPath() + QDir::separator() + QString::number(++m_tempFileCounter);
}

bool ImportContext::createTempFolder() const
{
    return QDir().mkpath(tempFolderPath());
}

qint64 ImportContext::now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clock();
}

void ImportContext::setClock(Clock clock)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(clock);
}

bool ImportContext::reserveExtractedBytes(qint64 bytes)
{
    // A negative cap means no limit. The test avoids forming current + bytes before it is known to
    // fit: with cap 100, current 60 and bytes 50 it fails because 60 > 50. A failed exchange
    // reloads current, and the test runs again.
    const qint64 cap = maxExtractedImportSize();
    qint64 current = m_extractedBytes.load();
    do {
        if (cap >= 0 && (bytes > cap || current > cap - bytes))
            return false;
    } while (!m_extractedBytes.compare_exchange_weak(current, current + bytes));
    return true;
}

QList<qint64> ImportContext::ownQueue() const
{
    // Queue ids below 1 mean the import has no event queue of its own.
    return m_eventQueueId >= 1 ? QList<qint64>{m_eventQueueId} : QList<qint64>();
}

bool ImportContext::postError(const ApiError &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return postEvent(ownQueue(), error.toJson());
}

Result ImportContext::badRequest(const ApiError &error)
{
    // The error goes both to the import's queue and to the reply, and the reply closes the
    // connection.
    postError(error);
    return Result::badRequest(error).closingConnection();
}

Result ImportContext::internalError(const ApiError &error)
{
    postError(error);
    return Result::internalError(error).closingConnection();
}

Result ImportContext::addUploadedFile(HttpRequestParser &request)
{
    const QString path = nextTempFilePath();
    if (!createTempFolder())
        return Result::internalError("unable to create temporary files folder").closingConnection();
    // Checked against the declared body length before any byte is written.
    if (!leavesFreeSpaceReserve(request.contentLength())) {
        Tessal::Log::error(QStringLiteral("import #%1: the file of %2 bytes would cross the storage's free space "
                                          "reserve")
                               .arg(id())
                               .arg(request.contentLength()));
        return Result::internalError("unable to write file data").closingConnection();
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Result::internalError("unable to open file for writing").closingConnection();
    const CopyFailure copied = copyBody(request, file, request.contentLength());
    if (copied != CopyFailure::None) {
        // A partial file would wait for the import's end and fill the disk meanwhile.
        file.close();
        QFile::remove(path);
        if (copied == CopyFailure::Read)
            return Result::badRequest("failed to read request body").closingConnection();
        return Result::internalError("unable to write file data").closingConnection();
    }
    file.close();
    // Any result other than Created, such as a finished import or a file the list refused, removes
    // the temporary file now.
    const Result result = addFile(path, nullptr);
    if (result.kind != Result::Created)
        QFile::remove(path);
    return result;
}

Result ImportContext::addFile(const QString &path, Tessal::MethodController *controller)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return addFileLocked(path, controller);
}

Result ImportContext::addFileLocked(const QString &path, Tessal::MethodController *controller)
{
    if (m_finished)
        return Result::badRequest("import already finished");
    AddFileResult added;
    // A file the study list refuses is not an HTTP error: the reply is 200 with {"error": ...}.
    if (!m_studyList->addFile(path, ObjectState(ObjectState::Imported), added, controller))
        return Result::ok(QJsonObject{{QStringLiteral("error"), added.error}});

    // The early post needs more than 10 files and complete() returning true; either way, the count
    // restarts when the series changes.
    if (m_currentSeries && m_currentSeries != added.series) {
        // A long series gets its counts and thumbnail as soon as the import moves on.
        if (m_filesInCurrentSeries > 10 && m_currentSeries->complete()) {
            AddFileResult completed;
            completed.study = m_currentStudy;
            completed.series = m_currentSeries;
            postFileEvents(completed);
        }
        m_filesInCurrentSeries = 0;
    }
    m_currentStudy = added.study;
    m_currentSeries = added.series;
    ++m_filesInCurrentSeries;
    postFileEvents(added);

    StudyChanges reply;
    reply.add(added);
    return Result::created(reply.toJson());
}

std::shared_ptr<ImportFilesThread> ImportContext::runningImportThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_importThread && !m_importThread->isFinished() ? m_importThread : nullptr;
}

Result ImportContext::addZipArchive(HttpRequestParser &request, qint64 cdPosition, const QString &password)
{
    const qint64 size = request.contentLength();
    // cdPosition must fall inside the body: with size 2300, a value of 2300 is refused while 0
    // through 2299 pass.
    if (cdPosition < 0 || cdPosition >= size)
        return badRequest(zipArchiveProcessingError(QStringLiteral("invalid zip file CD position")));
    const QString path = nextTempFilePath();
    if (!createTempFolder())
        return internalError(zipArchiveProcessingError(QStringLiteral("unable to create temporary files folder")));
    if (!leavesFreeSpaceReserve(size)) {
        Tessal::Log::error(QStringLiteral("import #%1: the zip archive of %2 bytes would cross the storage's free "
                                          "space reserve")
                               .arg(id())
                               .arg(size));
        return internalError(zipArchiveProcessingError(QStringLiteral("unable to write zip CD data")));
    }
    const auto holder = std::make_shared<TmpFileHolder>();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return internalError(zipArchiveProcessingError(QStringLiteral("unable to open file for writing")));
    // The holder takes the path and goes to the thread along with the archive.
    holder->setPath(path);

    // The body brings the central directory first: its size - cdPosition bytes are written and
    // opened before any entry data arrives.
    switch (copyBody(request, file, size - cdPosition)) {
    case CopyFailure::Read: return badRequest(zipArchiveProcessingError(QStringLiteral("failed to read request body")));
    case CopyFailure::Write: return internalError(zipArchiveProcessingError(QStringLiteral("unable to write zip CD data")));
    case CopyFailure::None: break;
    }
    if (!file.flush())
        return internalError(zipArchiveProcessingError(QStringLiteral("unable to flush zip file data")));

    auto archive = std::make_unique<Tessal::ZipArchive>(path, password, cdPosition, size);
    if (!archive->open())
        return badRequest(invalidZipArchiveError());
    QList<Tessal::ZipEntryInfo> entries = archive->entries(true);
    if (entries.isEmpty())
        return badRequest(emptyZipArchiveError());
    // Without a password, any encrypted entry refuses the whole archive up front.
    if (password.isEmpty()
        && std::any_of(entries.cbegin(), entries.cend(), [](const Tessal::ZipEntryInfo &e) { return e.encrypted; }))
        return badRequest(archivePasswordRequiredError());
    // Sorted by local header offset, the entries' boundaries grow with the body, so each entry can
    // be published as soon as it is complete.
    std::sort(entries.begin(), entries.end(), [](const Tessal::ZipEntryInfo &a, const Tessal::ZipEntryInfo &b) {
        return a.localHeaderOffset < b.localHeaderOffset;
    });

    // This request keeps the thread it started even when a later upload
    // replaces it in the context.
    std::shared_ptr<ImportFilesThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only one extraction runs at a time: a finished thread may be replaced, while a running
        // one makes this upload fail.
        if (m_importThread && !m_importThread->isFinished()) {
            // The lock is given back before posting.
            thread = nullptr;
        } else {
            thread = std::make_shared<ImportFilesThread>(*this, std::move(archive), entries);
            thread->setCentralDirectoryPosition(cdPosition);
            thread->setArchiveFile(holder);
            m_importThread = thread;
            thread->start(QThread::InheritPriority);
        }
    }
    if (!thread)
        return badRequest(
            zipArchiveProcessingError(QStringLiteral("another zip file import is already in progress")));

    // The local part, published entry boundary by entry boundary.
    qint64 received = 0;
    // received counts the local-part bytes written; it stays right through copyBody's copied even
    // when a copy fails part way.
    const auto publish = [&](qint64 bound) -> Result {
        while (received < bound) {
            qint64 copied = 0;
            const CopyFailure failure = copyBody(request, file, bound - received, &copied);
            received += copied;
            if (failure == CopyFailure::Read) {
                thread->cancel();
                return badRequest(zipArchiveProcessingError(QStringLiteral("failed to read request body")));
            }
            if (failure == CopyFailure::Write) {
                thread->cancel();
                return internalError(zipArchiveProcessingError(QStringLiteral("unable to write zip archive data")));
            }
            if (thread->hasPasswordError())
                return badRequest(invalidArchivePasswordError());
        }
        if (!file.flush()) {
            thread->cancel();
            return internalError(zipArchiveProcessingError(QStringLiteral("unable to flush zip archive data")));
        }
        thread->setAvailable(received);
        return Result();
    };
    for (int i = 0; i < entries.size(); ++i) {
        // Example: entries at 0, 500 and 1200 with cdPosition 2000 publish up to 500, then 1200,
        // then 2000. Each entry is released once all bytes before the next entry's header are in.
        const qint64 end = i + 1 < entries.size() ? entries.at(i + 1).localHeaderOffset : size;
        const Result step = publish(std::min(end, cdPosition));
        if (step.isError())
            return step;
    }
    // Bytes past the last entry, up to the central directory, belong to the body too.
    const Result rest = publish(cdPosition);
    if (rest.isError())
        return rest;
    file.close();

    // With an event queue, the request ends with 202 while extraction goes on and results arrive
    // as events; without one, it waits and replies with the counters.
    if (m_eventQueueId >= 1)
        return Result::accepted();
    thread->wait();
    const QJsonObject counters = thread->countersJson();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The slot is cleared only if no later upload has taken it.
        if (m_importThread == thread)
            m_importThread.reset();
    }
    return Result::ok(counters);
}

Result ImportContext::finish()
{
    // A zip import still extracting goes into this finish, not past it.
    while (const std::shared_ptr<ImportFilesThread> thread = runningImportThread())
        thread->wait();

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A still-open current series is completed here, so its events go out before the pending
        // ones are flushed.
        if (m_currentSeries && !m_currentSeries->isComplete() && m_currentSeries->complete()) {
            AddFileResult completed;
            completed.study = m_currentStudy;
            completed.series = m_currentSeries;
            postFileEvents(completed);
        }
        flushPendingEventsLocked();
    }
    for (const std::shared_ptr<DicomStudy> &study : m_studyList->studies()) {
        for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList()) {
            if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
                storage->complete();
        }
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // The finished check comes after the waiting and completion above, so a second finish repeats
    // that work and only then gets 400.
    if (m_finished)
        return Result::badRequest("import already finished");
    // An import with nothing in it yet is the page's state, not a fault.
    if (m_studyList->studies().isEmpty())
        return Result::badRequest("no files imported so far");
    QHash<QString, std::shared_ptr<DicomStudy>> newStudies;
    QHash<QString, std::shared_ptr<DicomSeries>> newSeries;
    const Result stored = Writer::storeStudyList(*m_studyList, m_userId, &newStudies, &newSeries, nullptr);
    // A Failure kind also stops the finish and leaves m_finished unset, so finish can be called
    // again.
    if (stored.isError() || stored.kind == Result::Failure)
        return stored;
    m_finished = true;

    QJsonArray reply;
    // The reply lists each study with its series; "new": true marks a study or series that the
    // store just created, and every series also gets a file event.
    for (const std::shared_ptr<DicomStudy> &study : m_studyList->studies()) {
        QJsonObject studyJson = study->toJson(AnonymizationFlags());
        if (newStudies.contains(study->uid()))
            studyJson.insert(QStringLiteral("new"), true);
        QJsonArray seriesJson;
        for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList()) {
            const auto storage = std::dynamic_pointer_cast<DicomSeries>(series);
            if (!storage)
                continue;
            QJsonObject json = storage->toJson();
            if (newSeries.contains(storage->uid()))
                json.insert(QStringLiteral("new"), true);
            seriesJson.append(json);
            AddFileResult change;
            change.study = study;
            change.series = storage;
            postFileEvents(change);
        }
        studyJson.insert(QStringLiteral("series"), seriesJson);
        reply.append(studyJson);
    }

    flushPendingEventsLocked();
    const qint64 time = m_clock();
    QSet<qint64> notified;
    // The finished event goes once to each queue, collected in a set: the import's own queue and
    // every watcher's. Each watch's last-sent time becomes now.
    if (m_eventQueueId >= 1)
        notified.insert(m_eventQueueId);
    for (StudyWatch &watch : m_studyWatches) {
        notified.unite(watch.queues);
        watch.lastSent = time;
    }
    for (SeriesWatch &watch : m_seriesWatches) {
        notified.unite(watch.queues);
        watch.lastSent = time;
    }
    postEvent(notified, QJsonObject{{QStringLiteral("finished"), true}});
    return Result::ok(reply);
}

void ImportContext::stopImportThread()
{
    std::shared_ptr<ImportFilesThread> thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving the thread out empties the slot, so runningImportThread and finish no longer see
        // it.
        thread = std::move(m_importThread);
    }
    // Waited for without the mutex: the thread takes it for every file.
    if (thread && !thread->isFinished()) {
        thread->cancel();
        thread->wait();
    }
}

// Stops a running extraction and waits for it; a finished or missing thread is only dropped.
void stopEventSourceWork(ImportContext &context)
{
    context.stopImportThread();
}

} // namespace Nimbra::Storage

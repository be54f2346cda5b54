/*
 * Moves objects of a remote study from a PACS into a temporary folder and into the context's
 * DicomStudy. downloadSeries creates a series task, or joins one already running, and schedules it
 * under the mutex. retrieveSeries carries out one series' retrieval: it connects, asks by C-GET or
 * C-MOVE for the missing objects or for the whole series, and posts status events to the queues
 * subscribed to it. Every received file, whatever route brought it, goes through loadRetrievedFile
 * and then addRetrievedObject, which check its UIDs, add it to the study and post a study update.
 * File names collect in m_tempFiles, and retrieveObject fetches single objects on demand.
 */
#include "Remote/RemoteStudyContext.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/DicomTagReader.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/CMoveNetworkTask.h"
#include "Dicom/Network/DicomIdentifiers.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/ObjectFile.h"
#include "Log/Log.h"
#include "Errors/StorageErrors.h"
#include "Remote/ReceivedFileLoader.h"
#include "Remote/RemoteStudyTask.h"
#include "Sessions/StorageEventQueue.h"
#include "Settings/StorageSettings.h"
#include "StorageModel/DicomObjectFactory.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"
#include "Threading/MethodController.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace Nimbra::Storage {

namespace {

using Tessal::Dicom::NetworkResult;

// The state shared by every object that loadRetrievedFile creates from a received file.
const ObjectState receivedState(ObjectState::Remote | ObjectState::Received,
                                ObjectState::Remote | ObjectState::Received);

// Used as the starting value of results, so that a path which never assigns one is reported as a
// failure.
NetworkResult failedResult(const QString &message = QString())
{
    return NetworkResult{NetworkResult::Failure, message, -1, 0};
}

// DICOM pads values to an even length with a trailing space or NUL. Both are stripped, so a UID
// stored with one trailing NUL reads without it and can pass isDicomUid.
QString readText(const Tessal::Dicom::DicomTagReader &reader, quint16 group, quint16 element)
{
    QString text = reader.readTagString(Tessal::Dicom::TagKey(group, element));
    while (!text.isEmpty() && (text.endsWith(QLatin1Char(' ')) || text.endsWith(QChar(0))))
        text.chop(1);
    return text;
}

} // namespace

// Creates remote_<id>_<seconds> under the storage root's temporary folder, with the id zero-padded
// to ten digits; id 42 at second S gives remote_0000000042_S. On either failure it logs the error
// and leaves m_tempFolder empty.
bool RemoteStudyContext::tempFolder()
{
    const QString parent = storageRootPath() + QDir::separator() + tempFolderName();
    if (!QDir().mkpath(parent)) {
        Tessal::Log::error(QStringLiteral("unable to create temporary files folder: %1").arg(parent));
        return false;
    }
    const QString name = QStringLiteral("remote_%1_%2")
                             .arg(id(), 10, 10, QLatin1Char('0'))
                             .arg(QDateTime::currentSecsSinceEpoch());
    if (!QDir(parent).mkdir(name)) {
        Tessal::Log::error(QStringLiteral("unable to create downloaded files temporary files folder: %1%2%3")
                               .arg(parent, QDir::separator(), name));
        return false;
    }
    m_tempFolder = parent + QDir::separator() + name;
    return true;
}

QString RemoteStudyContext::ensureTempFolderLocked()
{
    // The folder is made only on first need. After a failed attempt m_tempFolder stays empty, the
    // empty string is returned and the next call tries again.
    if (m_tempFolder.isEmpty())
        tempFolder();
    return m_tempFolder;
}

QString RemoteStudyContext::retrievedFilePath(const QString &name)
{
    QString folder;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The mutex covers only the folder. The file counter is atomic, so concurrent callers each
        // get their own number.
        folder = ensureTempFolderLocked();
    }
    if (folder.isEmpty())
        return QString();
    // Numbers start at 1 and never repeat within a context. Series UID 1.2.3 with number 7 gives
    // <folder>/1.2.3_00000007, and a name that is not a UID gives series_00000007.
    const int number = m_fileCounter.fetch_add(1);
    // The name comes from a peer: only a DICOM UID may become part of a path.
    const QString prefix = Tessal::Dicom::isDicomUid(name) ? name : QStringLiteral("series");
    return folder + QDir::separator() + QStringLiteral("%1_%2").arg(prefix).arg(number, 8, 10, QLatin1Char('0'));
}

void RemoteStudyContext::recordReceivedFile(const QString &path)
{
    // An empty path, which comes from a container that is not a file, is skipped.
    if (path.isEmpty())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only the file name is kept, since the folder is the context's own. It is a set, so recording
    // the same file from several routes is harmless.
    m_tempFiles.insert(QFileInfo(path).fileName());
}

bool RemoteStudyContext::addReceivedFile(const QString &path, Tessal::MethodController *controller)
{
    const std::unique_ptr<Tessal::Dicom::ObjectContainer> container = Tessal::Dicom::openObjectFile(path);
    // A file that cannot be opened is still recorded alongside the other received files, and it
    // counts as refused.
    if (!container) {
        recordReceivedFile(path);
        return false;
    }
    return loadRetrievedFile(*container, controller);
}

bool RemoteStudyContext::loadRetrievedFile(const Tessal::Dicom::ObjectContainer &received,
                                           Tessal::MethodController *controller)
{
    const auto *file = dynamic_cast<const Tessal::Dicom::ObjectFile *>(&received);
    const QString path = file ? file->fileName() : QString();
    // The path is recorded before any check, so a refused file stays listed among the received
    // ones.
    recordReceivedFile(path);

    std::unique_ptr<Tessal::Dicom::ObjectContainer> container = received.clone();
    QString sopInstanceUid;
    QString sopClassUid;
    QString seriesUid;
    QString studyUid;
    std::shared_ptr<Tessal::Dicom::Object> object;
    Tessal::Dicom::ObjectTags tags;
    // The UIDs are read from a clone, which is opened and closed here. A failed open or a missing
    // reader leaves them empty, and the check below then refuses the file.
    if (container && container->open(0)) {
        const std::shared_ptr<Tessal::Dicom::DicomTagReader> reader = container->tagReader(QStringLiteral("default"));
        if (reader) {
            sopInstanceUid = readText(*reader, 0x0008, 0x0018);
            sopClassUid = readText(*reader, 0x0008, 0x0016);
            seriesUid = readText(*reader, 0x0020, 0x000E);
            studyUid = readText(*reader, 0x0020, 0x000D);
        }
        // Its UIDs become names in the storage tree once the study is stored.
        const bool usable = !sopClassUid.isEmpty() && Tessal::Dicom::isDicomUid(sopInstanceUid)
            && Tessal::Dicom::isDicomUid(seriesUid) && Tessal::Dicom::isDicomUid(studyUid);
        if (reader && usable) {
            tags = Tessal::Dicom::Object::loadFromTagReader(container.get(), QStringLiteral("default"), controller,
                                                            nullptr, reader.get());
            // The object is given its own clone of the container, and the one read here is closed
            // just after.
            object = createDicomObjectFromContainer(container->clone(), sopInstanceUid, sopClassUid, receivedState);
        }
        container->close();
    }
    // A stop outweighs a good load: the object is dropped and false is returned.
    if (Tessal::MethodController::isStopped(controller))
        return false;
    if (!object) {
        Tessal::Log::error(QStringLiteral("failed to load downloaded file %1 (uid=%2, series=%3)")
                               .arg(path, sopInstanceUid, seriesUid));
        return false;
    }
    // A file of another study is refused even though it was recorded above.
    if (studyUid != m_study->uid()) {
        Tessal::Log::error(QStringLiteral("downloaded file %1 belongs to another study: %2").arg(path, studyUid));
        return false;
    }
    return addRetrievedObject(seriesUid, object, tags);
}

bool RemoteStudyContext::addRetrievedObject(const QString &seriesUid,
                                            const std::shared_ptr<Tessal::Dicom::Object> &object,
                                            const Tessal::Dicom::ObjectTags &tags)
{
    if (!object)
        return false;
    // The object's file is recorded here too, which covers objects that did not come through
    // loadRetrievedFile.
    if (const std::unique_ptr<Tessal::Dicom::ObjectContainer> container = object->container()) {
        if (const auto *file = dynamic_cast<const Tessal::Dicom::ObjectFile *>(container.get()))
            recordReceivedFile(file->fileName());
    }
    AddFileResult added;
    // The study is changed before the mutex is taken. When the add is refused, neither
    // subscriptions nor events change.
    if (!m_study->addObject(object, tags, seriesUid, added))
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ensureSeriesState(seriesUid, false);
    markSeriesChanged(seriesUid);
    // The update is unforced, so a stream of arriving objects causes no more study updates than
    // the event delay allows.
    sendStudyUpdate(false);
    return true;
}

Result RemoteStudyContext::downloadSeries(const QString &seriesUid, qint64 *taskId)
{
    // With no queue the request's queue id is -1, so no task status is sent and no subscription or
    // source registration is undone for it when it finishes.
    return downloadSeries(seriesUid, nullptr, AnonymizationFlags(), taskId);
}

Result RemoteStudyContext::downloadSeries(const QString &seriesUid, const std::shared_ptr<EventQueue> &queue,
                                          const AnonymizationFlags &flags, qint64 *taskId)
{
    if (taskId)
        *taskId = -1;
    qint64 requestId = -1;
    {
        // Declared before the lock guard, so the lock is released first and any retired task is
        // destroyed afterwards, outside the mutex.
        RetiredWork retired;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_closing)
            return Result::notFound("remote study context not found");
        const std::shared_ptr<DicomSeries> series = m_study->dicomSeries(seriesUid);
        if (!series)
            return Result::notFound("no such series in the study");
        if (!series->needsRetrieval())
            return Result::ok("nothing to download");
        // The task holds the context through this pointer. It is null while the context is being
        // destroyed or when no shared_ptr owns it, and then nothing is scheduled.
        const std::shared_ptr<RemoteStudyContext> self = weak_from_this().lock();
        if (!self)
            return Result::notFound("remote study context not found");

        std::shared_ptr<RemoteStudySeriesTask> task = m_seriesTasks.value(seriesUid);
        // An unfinished task of the series takes the request as one more download request; a
        // negative id means it has nothing left to fetch. A finished or missing task is retired
        // and replaced by a new one, which hands back the request id.
        if (task && task->state() != RemoteStudyTask::Finished) {
            requestId = task->addDownloadRequest();
            if (requestId < 0)
                return Result::ok("nothing to download");
        } else {
            retired.add(m_seriesTasks.take(seriesUid));
            task = RemoteStudySeriesTask::createForDownload(self, seriesUid, &requestId);
            m_seriesTasks.insert(seriesUid, task);
        }
        // Forced, so followers learn at once, whatever the delay, that the series is being
        // retrieved.
        sendStudyUpdate(true);
        const qint64 queueId = queue ? queue->id() : -1;
        // Only a request whose queue id is positive is later told "finished" and has its
        // subscription and source released, in downloadRequestFinished.
        m_downloadRequests.insert(requestId, DownloadRequest{seriesUid, queueId});
        subscribeSeries(seriesUid, queueId, flags);
        if (queue)
            queue->registerSource(staticTypeName(), id());
        RemoteStudyTask::schedule(task, self, retired);
    }
    if (taskId)
        *taskId = requestId;
    return Result::ok(QJsonObject{{"task", requestId}});
}

void RemoteStudyContext::downloadRequestFinished(qint64 requestId)
{
    // Called under the mutex when a request ends. An unknown id is ignored, so a second call for
    // the same request does nothing.
    const auto request = m_downloadRequests.constFind(requestId);
    if (request == m_downloadRequests.cend())
        return;
    if (request->queueId > 0) {
        sendTaskStatus(request->queueId, requestId, QStringLiteral("finished"));
        unsubscribeSeries(request->seriesUid, request->queueId);
        releaseQueueSource(request->queueId);
    }
    m_downloadRequests.remove(requestId);
}

bool RemoteStudyContext::retrieveSeries(const QString &seriesUid, Tessal::MethodController *controller)
{
    const std::shared_ptr<DicomSeries> series = m_study->dicomSeries(seriesUid);
    if (!series)
        return false;
    QList<qint64> queues;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The subscribers are read once, so a queue that subscribes later gets no status events
        // from this retrieval.
        queues = subscribedQueues(seriesUid);
    }
    // Each early exit marks the series aborted and posts the given content to the queues read
    // above.
    const auto fail = [&](const QJsonObject &content) {
        series->setAborted(true);
        postEvent(queues, content);
        return false;
    };
    postSeriesStatus(queues, seriesUid, QStringLiteral("downloading"));
    // Cleared before the attempt, so an abort left by an earlier attempt does not stand for this
    // one.
    series->setAborted(false);

    const std::shared_ptr<Tessal::Dicom::ScuConnection> connection =
        Tessal::Dicom::createScuConnection(m_server.connectionParameters());
    NetworkResult result = failedResult();
    std::unique_ptr<Tessal::Dicom::NetworkTask> task =
        createConnectedRetrieveTask(m_server, connection, m_study->uid(), *series, result, controller);
    // A stop during the connection is reported as canceled even when a task was made.
    if (Tessal::MethodController::isStopped(controller))
        return fail(seriesStatusJson(seriesUid, QStringLiteral("canceled")));
    if (!task) {
        QJsonObject content = networkFailureStatusJson(result);
        content.insert("seriesUid", seriesUid);
        return fail(content);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The folder must exist before any object arrives, since received files are named inside
        // it by retrievedFilePath.
        if (ensureTempFolderLocked().isEmpty()) {
            const QString message = QStringLiteral("failed to create folder for downloaded files");
            Tessal::MethodController::fail(controller, message);
            return fail(seriesStatusJson(seriesUid, QStringLiteral("failed"), message));
        }
        ensureSeriesState(seriesUid, false);
    }

    const SeriesLoadingState state = series->loadingState();
    const QStringList pending = series->remoteOnlyObjectUids();
    result = failedResult();
    bool imageLevel = false;
    ReceivedFileLoader loader([this, controller](std::unique_ptr<Tessal::Dicom::ObjectContainer> container) {
        loadReceivedFile(*container, controller);
    });
    // Image level is used only when the counts agree: with 10 expected, 4 received and 6 UIDs
    // still remote-only, those 6 are asked for, but with 5 listed the whole series is asked for.
    // Nothing received yet also means the whole series.
    if (state.receivedCount >= 1 && pending.size() == state.expectedCount - state.receivedCount) {
        // When nothing is listed and the counts agree, no request is made and the default result
        // stands.
        if (pending.isEmpty()) {
            result = NetworkResult();
        } else {
            imageLevel = true;
            result = retrieveObjects(task.get(), m_study->uid(), seriesUid, pending, controller, &loader);
        }
    }
    QString failure;
    // The whole series is the fallback when the image level failed or was not tried. When both
    // levels fail, the image-level result is kept for the report.
    if (!result.isSuccess() && !Tessal::MethodController::isStopped(controller)) {
        const NetworkResult seriesLevel =
            retrieveWholeSeries(task.get(), m_study->uid(), seriesUid, controller, &loader);
        if (seriesLevel.isSuccess() || !imageLevel)
            result = seriesLevel;
    }
    // What arrived is counted only once it is loaded.
    loader.finish();
    if (result.isSuccess() && !Tessal::MethodController::isStopped(controller)) {
        // A PACS may answer success (or a warning) without sending all, or
        // any, of the objects: readers waiting for them must not wait on.
        if (series->objectCount() == 0)
            failure = QStringLiteral("no objects received");
        else if (series->needsRetrieval())
            failure = QStringLiteral("not all objects received");
        else if (!series->complete())
            failure = QStringLiteral("no objects received");
    }
    // Read once, so the success test and the status posted below agree.
    const bool stopped = Tessal::MethodController::isStopped(controller);
    const bool succeeded = result.isSuccess() && failure.isEmpty() && !stopped;
    if (!succeeded)
        series->setAborted(true);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (succeeded)
            markSeriesChanged(seriesUid);
        sendStudyUpdate(true);
    }
    // Exactly one final status is posted: canceled, downloaded, failed with the reason, or
    // otherwise the network failure of the result.
    if (stopped) {
        postSeriesStatus(queues, seriesUid, QStringLiteral("canceled"));
    } else if (succeeded) {
        postSeriesStatus(queues, seriesUid, QStringLiteral("downloaded"));
    } else if (!failure.isEmpty()) {
        postSeriesStatus(queues, seriesUid, QStringLiteral("failed"), failure);
    } else {
        QJsonObject content = networkFailureStatusJson(result);
        content.insert("seriesUid", seriesUid);
        postEvent(queues, content);
    }
    return succeeded;
}

Tessal::Dicom::CGetNetworkTask::PathCallback RemoteStudyContext::pathCallback(const QString &seriesUid)
{
    // Each C-GET object of the series is named from the series UID and the context's counter; the
    // instance reference is not used.
    return [this, seriesUid](const Tessal::Dicom::InstanceReference &) { return retrievedFilePath(seriesUid); };
}

Tessal::Dicom::CGetNetworkTask::ReceivedCallback RemoteStudyContext::receivedCallback(
    Tessal::MethodController *controller, ReceivedFileLoader *loader)
{
    // A file that cannot be loaded is logged and the retrieval goes on.
    return [this, controller, loader](const Tessal::Dicom::InstanceReference &,
                                      std::unique_ptr<Tessal::Dicom::ObjectContainer> &&container) {
        // A null container is skipped, and the retrieval still goes on.
        if (!container)
            return true;
        // With a loader the container is handed over to it; without one the file is loaded before
        // the callback returns.
        if (loader)
            loader->add(std::move(container));
        else
            loadReceivedFile(*container, controller);
        return true;
    };
}

void RemoteStudyContext::loadReceivedFile(const Tessal::Dicom::ObjectContainer &container,
                                          Tessal::MethodController *controller)
{
    if (!Tessal::MethodController::isStopped(controller)) {
        loadRetrievedFile(container, controller);
        return;
    }
    // Stopped: the file is only remembered, for the clean-up.
    if (const auto *file = dynamic_cast<const Tessal::Dicom::ObjectFile *>(&container))
        recordReceivedFile(file->fileName());
}

NetworkResult RemoteStudyContext::retrieveObjects(Tessal::Dicom::NetworkTask *task, const QString &studyUid,
                                                  const QString &seriesUid, const QStringList &sopInstanceUids,
                                                  Tessal::MethodController *controller, ReceivedFileLoader *loader)
{
    // C-GET receives objects through the callbacks above. C-MOVE only asks the PACS to send them,
    // so its objects reach the context through the DICOM listener. Any other task type fails
    // without a request.
    if (auto *get = dynamic_cast<Tessal::Dicom::CGetNetworkTask *>(task)) {
        return get->getImages(studyUid, seriesUid, sopInstanceUids, pathCallback(seriesUid),
                              receivedCallback(controller, loader), Tessal::Dicom::CGetNetworkTask::FailureCallback(),
                              controller);
    }
    if (auto *move = dynamic_cast<Tessal::Dicom::CMoveNetworkTask *>(task))
        return move->moveImages(studyUid, seriesUid, sopInstanceUids, {}, controller);
    return failedResult(QStringLiteral("unknown download task type"));
}

NetworkResult RemoteStudyContext::retrieveWholeSeries(Tessal::Dicom::NetworkTask *task, const QString &studyUid,
                                                      const QString &seriesUid, Tessal::MethodController *controller,
                                                      ReceivedFileLoader *loader)
{
    // Same split as retrieveObjects, but for the whole series; only C-GET is given a loader and
    // callbacks.
    if (auto *get = dynamic_cast<Tessal::Dicom::CGetNetworkTask *>(task)) {
        // An object that cannot be written ends the retrieval of the series.
        return get->getSeries(studyUid, seriesUid, pathCallback(seriesUid), receivedCallback(controller, loader),
                              [](const Tessal::Dicom::InstanceReference &, const QString &) { return false; },
                              controller);
    }
    if (auto *move = dynamic_cast<Tessal::Dicom::CMoveNetworkTask *>(task))
        return move->moveSeries(studyUid, seriesUid, {}, controller);
    return failedResult(QStringLiteral("unknown download task type"));
}

Result RemoteStudyContext::retrieveObject(const QString &seriesUid, const QString &sopInstanceUid,
                                          std::shared_ptr<Tessal::Dicom::Object> &object,
                                          Tessal::MethodController *controller)
{
    // One object on demand. It comes straight from the series when local data exists, and
    // otherwise by a retrieval of that single UID.
    const std::shared_ptr<DicomSeries> series = m_study->dicomSeries(seriesUid);
    if (!series)
        return Result::notFound("series not found");
    ObjectState state;
    const ObjectRecord record = series->objectRecord(sopInstanceUid, &state);
    if (state.hasLocalData()) {
        if ((object = series->object(sopInstanceUid)))
            return Result();
    }
    // The record the series returns must carry the asked UID; otherwise the object is reported as
    // not found.
    if (record.sopInstanceUid != sopInstanceUid)
        return Result::notFound("object not found");

    const std::shared_ptr<Tessal::Dicom::ScuConnection> connection =
        Tessal::Dicom::createScuConnection(m_server.connectionParameters());
    NetworkResult result = failedResult();
    std::unique_ptr<Tessal::Dicom::NetworkTask> task = createRetrieveTask(m_server, connection, result, controller);
    // A C-GET association is negotiated for this object's SOP class only. A failed connect drops
    // the task, and the result's error is returned.
    if (auto *get = dynamic_cast<Tessal::Dicom::CGetNetworkTask *>(task.get())) {
        result = get->connect(QStringList{record.sopClassUid}, controller);
        if (!result.isSuccess())
            task.reset();
    }
    if (!task)
        return Result::internalError(networkResultError(result));
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (ensureTempFolderLocked().isEmpty()) {
            Tessal::MethodController::fail(controller, QStringLiteral("failed to create folder for downloaded files"));
            return Result::internalError("unable to create downloading files folder");
        }
        ensureSeriesState(seriesUid, false);
    }
    // No loader is passed, so with C-GET the object is loaded before this call returns.
    result = retrieveObjects(task.get(), m_study->uid(), seriesUid, QStringList{sopInstanceUid}, controller);
    if (!result.isSuccess())
        return Result::internalError(networkResultError(result));
    SeriesLoadingState loading;
    const SeriesRecord counts = series->seriesCounts(&loading);
    // The series is completed when this object brings the received count up to the object count,
    // for example the 10th of 10.
    if (loading.receivedCount == counts.objectCount)
        series->complete();
    sendStudyUpdateLocked();
    // The object is read back from the series; if it is missing after a successful retrieval, an
    // internal error is returned.
    if ((object = series->object(sopInstanceUid)))
        return Result();
    return Result::internalError("unknown internal error");
}

} // namespace Nimbra::Storage

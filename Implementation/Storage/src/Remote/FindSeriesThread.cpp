/*
 * Loads a remote study's series over DICOM query and retrieve on a worker thread and reports
 * progress to event queues. RemoteStudyContext::findSeries starts or restarts a FindSeriesThread
 * under the context's recursive mutex. The thread's run calls searchSeries, which queries the
 * series, then lists each series' objects and retrieves one image of it, sending study updates as
 * it goes. A second request while a search runs stops that search and reruns it for the new queue
 * instead of starting another thread. The remaining functions answer series, object and study
 * lookups with direct C-FIND queries.
 */
#include "Remote/FindSeriesThread.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/Network/CFindNetworkTask.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Model/TagQuery.h"
#include "Dicom/Tables/SopClasses.h"
#include "Errors/StorageErrors.h"
#include "Errors/StorageErrors.h"
#include "Remote/RemoteStudyContext.h"
#include "Remote/RemoteStudyTask.h"
#include "Sessions/StorageEventQueue.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "Threading/MethodController.h"

namespace Nimbra::Storage {

namespace {

using Tessal::Dicom::NetworkResult;

SeriesRecord seriesRecordOf(const Tessal::Dicom::SeriesListRecord &found)
{
    SeriesRecord record;
    record.seriesUid = found.seriesInstanceUid;
    record.info = found.series;
    record.thumbnail = found.thumbnail;
    record.objectCount = found.objectCount;
    record.imageCount = found.imageCount;
    record.volumeCount = found.volumeCount;
    return record;
}

ObjectRecord objectRecordOf(const Tessal::Dicom::ObjectListRecord &found)
{
    ObjectRecord record;
    record.sopInstanceUid = found.sopInstanceUid;
    record.sopClassUid = found.sopClassUid;
    // A missing or zero frame count is stored as -1.
    record.frameCount = found.numberOfFrames > 0 ? found.numberOfFrames : -1;
    return record;
}

} // namespace

FindSeriesThread::FindSeriesThread(RemoteStudyContext *context, std::shared_ptr<EventQueue> queue,
                                   const AnonymizationFlags &flags, const QString &firstSeriesUid)
    : m_context(context)
    , m_queue(std::move(queue))
    , m_flags(flags)
    , m_firstSeriesUid(firstSeriesUid)
{
}

// Clearing the restart flag makes run leave its loop once the stopped search returns.
void FindSeriesThread::cancel()
{
    methodController()->stopMethod();
    m_restart = false;
}

// The running search is stopped either way. If run has already finished, the caller must start a
// new thread. Otherwise run picks up the pending queue at its next check.
bool FindSeriesThread::restart(std::shared_ptr<EventQueue> queue)
{
    cancel();
    if (m_finished)
        return false;
    m_pendingQueue = std::move(queue);
    m_restart = true;
    return true;
}

// Each pass drops the mutex during the search so requests can call restart meanwhile, then takes
// it again to check for one. A restart swaps in the pending queue and clears the stop that
// restart's cancel set, so the search runs again from the start.
void FindSeriesThread::run()
{
    Tessal::MethodController *controller = methodController();
    std::shared_ptr<EventQueue> queue;
    std::unique_lock<std::recursive_mutex> lock(m_context->mutex());
    queue = m_queue;
    do {
        m_restart = false;
        lock.unlock();
        m_context->searchSeries(queue, m_flags, m_firstSeriesUid, controller);
        lock.lock();
        if (!m_restart)
            break;
        queue = std::move(m_pendingQueue);
        controller->resumeMethod();
    } while (m_restart && !controller->stopFlag());
    // Finishing is marked under the mutex, so a later restart sees it and returns false rather
    // than leaving a queue that no pass will serve.
    m_finished = true;
    m_queue.reset();
    lock.unlock();
    // The last hold on a queue may destroy it, which calls back into the context.
    queue.reset();
}

// Returns success both when a running search took the restart and when a new thread was started;
// only a closing context is an error.
Result RemoteStudyContext::findSeries(const std::shared_ptr<EventQueue> &queue, const AnonymizationFlags &flags,
                                      const QString &firstSeriesUid)
{
    std::unique_ptr<FindSeriesThread> finished;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_closing)
            return Result::internalError("remote study context is destroying");
        if (m_findSeriesThread) {
            if (m_findSeriesThread->restart(queue))
                return Result();
            // A finished thread cannot restart, so it is replaced, and it is waited for only after
            // the mutex is released, since its last step may call back into the context.
            finished = std::move(m_findSeriesThread);
        }
        m_findSeriesThread = std::make_unique<FindSeriesThread>(this, queue, flags, firstSeriesUid);
        m_findSeriesThread->start(QThread::InheritPriority);
    }
    // It set its finished flag; it only has its queue to drop.
    if (finished)
        finished->wait();
    return Result();
}

// Posts searching first, then exactly one closing event. A connect failure closes with its failure
// status; otherwise the search closes as canceled, finished or failed, by the last result.
void RemoteStudyContext::searchSeries(const std::shared_ptr<EventQueue> &queue, const AnonymizationFlags &flags,
                                      const QString &firstSeriesUid, Tessal::MethodController *controller)
{
    const qint64 queueId = queue ? queue->id() : -1;
    postToQueue(queueId, QJsonObject{{"status", "searching"}});

    const std::shared_ptr<Tessal::Dicom::ScuConnection> connection =
        Tessal::Dicom::createScuConnection(m_server.connectionParameters());
    std::unique_ptr<Tessal::Dicom::CFindNetworkTask> find = Tessal::Dicom::createFindTaskOnConnection(connection);
    NetworkResult result = find->connect(controller);
    if (!result.isSuccess()) {
        postToQueue(queueId, networkFailureStatusJson(result));
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The queue is registered for updates only after the connection succeeds.
        sendStudyUpdate(true);
        addEventQueue(queue.get(), flags, staticTypeName(), id());
    }
    const QString studyUid = m_study->uid();
    result = find->findSeries(
        studyUid,
        [&](const Tessal::Dicom::SeriesListRecord &found) {
            if (Tessal::MethodController::isStopped(controller))
                return false;
            SeriesLoadingState loading;
            // The object count in the answer becomes the number of objects the series expects,
            // which is checked later to skip series that are already fully known.
            loading.expectedCount = found.objectCount;
            const std::shared_ptr<DicomSeries> series = m_study->seriesForRecord(seriesRecordOf(found), loading);
            if (series) {
                std::lock_guard<std::recursive_mutex> lock(m_mutex);
                ensureSeriesState(series->uid(), true);
                markSeriesChanged(series->uid());
                sendStudyUpdate(false);
            }
            return !Tessal::MethodController::isStopped(controller);
        },
        controller);
    sendStudyUpdateLocked();

    if (result.isSuccess() && !Tessal::MethodController::isStopped(controller)) {
        std::unique_ptr<Tessal::Dicom::NetworkTask> retrieve = createRetrieveTask(m_server, connection, result, controller);
        if (retrieve) {
            QVector<std::shared_ptr<Tessal::Dicom::Series>> order = m_study->seriesList();
            // Moving the requested series to the front makes it the first to be handled, and the
            // swap puts the former first series in its place.
            if (!firstSeriesUid.isEmpty()) {
                for (int p = 1; p < order.size(); ++p) {
                    if (order.at(p)->uid() == firstSeriesUid) {
                        std::swap(order[0], order[p]);
                        break;
                    }
                }
            }
            QString connectedSopClass;
            for (const std::shared_ptr<Tessal::Dicom::Series> &entry : std::as_const(order)) {
                const auto series = std::dynamic_pointer_cast<DicomSeries>(entry);
                if (!series)
                    continue;
                const SeriesLoadingState loading = series->loadingState();
                // A series is skipped when every expected object is already listed and it has a
                // thumbnail, so finished series are not queried again.
                if (loading.remoteCount == loading.expectedCount && !series->thumbnail().isEmpty())
                    continue;
                if (Tessal::MethodController::isStopped(controller))
                    break;
                QVector<AnnouncedObject> listed;
                const NetworkResult imageQuery = find->findImages(
                    studyUid, series->uid(),
                    [&](const Tessal::Dicom::ObjectListRecord &object) {
                        listed.append(AnnouncedObject{objectRecordOf(object),
                                                      ObjectState(ObjectState::Remote, ObjectState::Remote)});
                        return !Tessal::MethodController::isStopped(controller);
                    },
                    controller);
                if (Tessal::MethodController::isStopped(controller))
                    break;
                // A failed or empty image query is dropped along with its messages and does not
                // stop the other series.
                if (!imageQuery.isSuccess() || listed.isEmpty()) {
                    result = NetworkResult();
                    controller->clearMessages();
                    continue;
                }
                series->announceObjects(listed);
                {
                    std::lock_guard<std::recursive_mutex> lock(m_mutex);
                    markSeriesChanged(series->uid());
                    sendStudyUpdate(false);
                }
                if (!series->thumbnail().isEmpty())
                    continue;
                // The object retrieved is the first image object, falling back to the first
                // object, so a series with no image object gets no retrieve.
                const AnnouncedObject *chosen = &listed.first();
                for (const AnnouncedObject &object : std::as_const(listed)) {
                    if (Tessal::Dicom::isImageSopClass(object.record.sopClassUid)) {
                        chosen = &object;
                        break;
                    }
                }
                const QString sopClass = chosen->record.sopClassUid;
                if (!Tessal::Dicom::isImageSopClass(sopClass))
                    continue;
                // A C-GET association must offer the SOP class it retrieves, so a new one is
                // connected whenever the class differs from the last one. Since the connected
                // class starts empty, the first retrieve over C-GET always connects. Other
                // retrieve tasks are kept as they are.
                if (sopClass != connectedSopClass && dynamic_cast<Tessal::Dicom::CGetNetworkTask *>(retrieve.get())) {
                    retrieve.reset();
                    std::unique_ptr<Tessal::Dicom::CGetNetworkTask> get = Tessal::Dicom::createGetTask(connection);
                    result = get->connect(QStringList{sopClass}, controller);
                    if (!result.isSuccess())
                        break;
                    retrieve = std::move(get);
                    connectedSopClass = sopClass;
                }
                {
                    std::lock_guard<std::recursive_mutex> lock(m_mutex);
                    // Retrieved files need the temporary folder, and failing to create it fails
                    // the whole search, not just this series.
                    if (ensureTempFolderLocked().isEmpty()) {
                        const QString message = QStringLiteral("failed to create thumbnail files folder");
                        result = NetworkResult{NetworkResult::Failure, message, -1, 0};
                        Tessal::MethodController::fail(controller, message);
                        break;
                    }
                }
                // Only the chosen object is retrieved for this series.
                result = retrieveObjects(retrieve.get(), studyUid, series->uid(),
                                         QStringList{chosen->record.sopInstanceUid}, controller);
                if (result.isSuccess()) {
                    SeriesLoadingState state;
                    const SeriesRecord counts = series->seriesCounts(&state);
                    // The series is marked changed again only when all its objects are received,
                    // it is complete and it has a volume.
                    if (state.receivedCount == counts.objectCount && series->complete() && series->volumeCount() > 0) {
                        std::lock_guard<std::recursive_mutex> lock(m_mutex);
                        markSeriesChanged(series->uid());
                    }
                }
            }
            sendStudyUpdateLocked();
        }
    }

    if (Tessal::MethodController::isStopped(controller))
        postToQueue(queueId, QJsonObject{{"status", "canceled"}});
    else if (result.isSuccess())
        postToQueue(queueId, QJsonObject{{"status", "finished"}});
    else
        postToQueue(queueId, networkFailureStatusJson(result));
}

// Registers the queue for updates, then returns only the study's series that are DicomSeries,
// skipping other series types.
QVector<std::shared_ptr<DicomSeries>> RemoteStudyContext::seriesList(const std::shared_ptr<EventQueue> &queue,
                                                                     const AnonymizationFlags &flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    sendStudyUpdate(true);
    addEventQueue(queue.get(), flags, staticTypeName(), id());
    QVector<std::shared_ptr<DicomSeries>> list;
    for (const std::shared_ptr<Tessal::Dicom::Series> &series : m_study->seriesList()) {
        if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
            list.append(storage);
    }
    return list;
}

// Answers from the series' known records when it has any, and otherwise runs an image C-FIND.
// result is written only when that query runs, and an unknown series gives an empty list.
QVector<ObjectRecord> RemoteStudyContext::objectRecords(const QString &seriesUid, NetworkResult &result,
                                                        Tessal::MethodController *controller)
{
    const std::shared_ptr<DicomSeries> series = m_study->dicomSeries(seriesUid);
    if (!series)
        return {};
    QVector<ObjectRecord> records = series->objectRecords();
    if (!records.isEmpty())
        return records;
    std::unique_ptr<Tessal::Dicom::CFindNetworkTask> find =
        Tessal::Dicom::createFindTask(m_server.connectionParameters());
    result = find->connect(controller);
    if (!result.isSuccess())
        return {};
    result = find->findImages(m_study->uid(), seriesUid,
                              [&records](const Tessal::Dicom::ObjectListRecord &object) {
                                  records.append(objectRecordOf(object));
                                  return true;
                              },
                              controller);
    return records;
}

} // namespace Nimbra::Storage

namespace Nimbra::Storage {

// Each answer overwrites record, so with several matches the last one is kept, and no answer at
// all gives not found.
Result findRemoteStudy(const Tessal::Dicom::TagQuery &query, const PacsServer &server,
                       Tessal::Dicom::StudyListRecord &record, Tessal::MethodController *controller)
{
    std::unique_ptr<Tessal::Dicom::CFindNetworkTask> find =
        Tessal::Dicom::createFindTaskOnConnection(Tessal::Dicom::createScuConnection(server.connectionParameters()));
    Tessal::Dicom::NetworkResult result = find->connect(controller);
    if (!result.isSuccess())
        return Result::internalError(networkResultError(result));
    bool found = false;
    result = find->findStudies(
        query,
        [&](const Tessal::Dicom::StudyListRecord &answer) {
            record = answer;
            found = true;
            return true;
        },
        controller);
    if (!result.isSuccess())
        return Result::internalError(networkResultError(result));
    return found ? Result() : Result::notFound(studyNotFoundError());
}

} // namespace Nimbra::Storage

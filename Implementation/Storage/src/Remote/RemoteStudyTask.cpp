/*
 * Runs the work for one series of a remote study on a dedicated thread and reports the result to
 * the study's context. RemoteStudyTask holds a state, a weak context and a RemoteStudyTaskThread.
 * schedule either starts that thread or asks a running one for another pass. The thread loop calls
 * execute, decides under the context mutex whether to end, and reports through threadEnded, which
 * leads to finish and notifyFinished. RemoteStudySeriesTask carries sets of download and store
 * request ids: execute retrieves the series when needed and then stores it. The free functions
 * build a C-GET or C-MOVE retrieve task from the server's mode.
 */
#include "Remote/RemoteStudyTask.h"

#include "Dicom/BackendImplementation.h"
#include "Dicom/Network/CFindNetworkTask.h"
#include "Dicom/Network/CGetNetworkTask.h"
#include "Dicom/Network/CMoveNetworkTask.h"
#include "Log/Log.h"
#include "Query/PacsServer.h"
#include "Remote/RemoteStudyContext.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "Threading/MethodController.h"

#include <QThread>

#include <atomic>

namespace Nimbra::Storage {

RetiredWork::~RetiredWork()
{
    // Tasks first: a task's destructor waits for its own thread.
    m_tasks.clear();
    for (std::unique_ptr<RemoteStudyTaskThread> &thread : m_threads) {
        // A thread cannot wait on itself, so the current thread is skipped.
        if (thread->isRunning() && thread.get() != QThread::currentThread())
            thread->wait();
    }
    m_threads.clear();
}

void RetiredWork::add(std::unique_ptr<RemoteStudyTaskThread> thread)
{
    // Null entries are ignored, so callers can pass whatever take() returned.
    if (thread)
        m_threads.push_back(std::move(thread));
}

void RetiredWork::add(std::shared_ptr<RemoteStudyTask> task)
{
    if (task)
        m_tasks.push_back(std::move(task));
}

RemoteStudyTask::RemoteStudyTask(const std::shared_ptr<RemoteStudyContext> &context)
    : m_context(context)
{
}

RemoteStudyTask::~RemoteStudyTask()
{
    stopThread();
}

void RemoteStudyTask::stopThread()
{
    if (!m_thread)
        return;
    if (m_thread.get() == QThread::currentThread()) {
        // The thread dropped the last hold on its own task; it ends right
        // after, so it is left to the process rather than waited for.
        Tessal::Log::warning(QStringLiteral("remote study task released on its own thread"));
        m_thread.release();
        return;
    }
    // A thread that is still running is stopped and joined before reset deletes it.
    if (!m_thread->isFinished()) {
        m_thread->stop();
        m_thread->wait();
    }
    m_thread.reset();
}

qint64 RemoteStudyTask::nextId()
{
    // One process-wide counter serves every task and request id; the first id is 1 and increments
    // are atomic.
    static std::atomic<qint64> counter{0};
    return ++counter;
}

void RemoteStudyTask::cancel()
{
    // Because the state becomes Finished here, a later finish() returns early and notifyFinished
    // does not run for a canceled task.
    m_canceled = true;
    m_state = Finished;
    if (m_thread)
        m_thread->stop();
}

void RemoteStudyTask::requestAnotherPass()
{
    // With no thread there is no pass to repeat, so nothing happens.
    if (m_thread)
        m_thread->runAgain();
}

void RemoteStudyTask::finish(const std::shared_ptr<RemoteStudyContext> &context, RetiredWork &retired)
{
    // finish reports at most once; any later call returns here.
    if (m_state == Finished)
        return;
    m_state = Finished;
    notifyFinished(context, retired);
}

void RemoteStudyTask::schedule(const std::shared_ptr<RemoteStudyTask> &task,
                               const std::shared_ptr<RemoteStudyContext> &context, RetiredWork &retired)
{
    if (!context || !task)
        return;
    // Completeness is checked before the thread is touched, so a finished job is reported instead
    // of being run again.
    const bool complete = task->isComplete(context);
    if (task->m_thread) {
        // runAgain sets the thread's flag and returns true while its loop has not ended; a live
        // thread with work left just takes another pass.
        const bool running = task->m_thread->runAgain();
        if (running && !complete)
            return;
        // A thread that has ended, or is not needed because the task is complete, is moved to
        // retired and joined later.
        retired.add(std::move(task->m_thread));
    }
    if (complete) {
        task->m_state = Finished;
        // This path calls notifyFinished directly, without finish's guard.
        task->notifyFinished(context, retired);
        return;
    }
    // start runs only on the first schedule, so the "started" statuses for download requests go
    // out once.
    if (task->m_state == Created) {
        task->m_state = Started;
        task->start(context);
    }
    // The thread keeps a raw pointer; the task's destructor stops and joins the thread before the
    // task goes away.
    task->m_thread = std::make_unique<RemoteStudyTaskThread>(task.get());
    task->m_thread->start(QThread::InheritPriority);
}

void RemoteStudyTask::threadEnded(bool stopped, RetiredWork &retired)
{
    const std::shared_ptr<RemoteStudyContext> context = m_context.lock();
    // With the context gone there is no one to report to.
    if (!context)
        return;
    // A stopped thread cancels the task and reports nothing; only a pass that ends normally
    // reaches finish.
    if (stopped) {
        if (!m_canceled)
            cancel();
        return;
    }
    finish(context, retired);
}

RemoteStudySeriesTask::RemoteStudySeriesTask(const std::shared_ptr<RemoteStudyContext> &context,
                                             const QString &seriesUid)
    : RemoteStudyTask(context)
    , m_seriesUid(seriesUid)
{
}

RemoteStudySeriesTask::~RemoteStudySeriesTask()
{
    // Repeated here so the thread is stopped while the derived members it uses in execute still
    // exist; the base destructor runs after they are destroyed.
    stopThread();
}

std::shared_ptr<RemoteStudySeriesTask> RemoteStudySeriesTask::createForDownload(
    const std::shared_ptr<RemoteStudyContext> &context, const QString &seriesUid, qint64 *requestId)
{
    auto task = std::make_shared<RemoteStudySeriesTask>(context, seriesUid);
    const qint64 id = nextId();
    task->m_downloadRequests.insert(id);
    // The new id is handed back only when the caller passed a pointer.
    if (requestId)
        *requestId = id;
    return task;
}

std::shared_ptr<RemoteStudySeriesTask> RemoteStudySeriesTask::createForStore(
    const std::shared_ptr<RemoteStudyContext> &context, const QString &seriesUid, qint64 storeRequestId)
{
    auto task = std::make_shared<RemoteStudySeriesTask>(context, seriesUid);
    task->m_storeRequests.insert(storeRequestId);
    return task;
}

qint64 RemoteStudySeriesTask::addDownloadRequest()
{
    // Returns -1 once the series is downloaded or further along, so no new download request is
    // added.
    if (state() == Downloaded || state() == Storing || state() == Stored)
        return -1;
    // A task with no requests left has its failure cleared, so a new request can retry it.
    if (m_downloadRequests.isEmpty() && m_storeRequests.isEmpty())
        setFailed(false);
    const qint64 id = nextId();
    m_downloadRequests.insert(id);
    return id;
}

bool RemoteStudySeriesTask::addStoreRequest(qint64 requestId)
{
    // Everything up to Storing can still take the request; only a Stored task refuses it.
    if (state() == Stored)
        return false;
    if (m_downloadRequests.isEmpty() && m_storeRequests.isEmpty())
        setFailed(false);
    m_storeRequests.insert(requestId);
    // A pass that already looked at the store requests must look again.
    requestAnotherPass();
    return true;
}

void RemoteStudySeriesTask::removeDownloadRequest(qint64 requestId)
{
    m_downloadRequests.remove(requestId);
    cancelWhenIdle();
}

void RemoteStudySeriesTask::removeStoreRequest(qint64 requestId)
{
    m_storeRequests.remove(requestId);
    cancelWhenIdle();
}

void RemoteStudySeriesTask::cancelWhenIdle()
{
    // Removing the last request of either kind cancels the task.
    if (m_downloadRequests.isEmpty() && m_storeRequests.isEmpty())
        cancel();
}

// Failed, canceled or Finished tasks are complete. Store requests need Stored, and download-only
// tasks need Downloaded or Stored. For example, a task with a store request at Downloaded is not
// complete, so schedule keeps it running.
bool RemoteStudySeriesTask::isComplete(const std::shared_ptr<RemoteStudyContext> &) const
{
    if (isFailed() || isCanceled() || state() == Finished)
        return true;
    if (!m_storeRequests.isEmpty())
        return state() == Stored;
    if (!m_downloadRequests.isEmpty())
        return state() == Downloaded || state() == Stored;
    return true;
}

void RemoteStudySeriesTask::start(const std::shared_ptr<RemoteStudyContext> &context)
{
    // Only download requests the context still knows get a "started" status; store requests get
    // theirs from storeSeriesList.
    for (qint64 id : std::as_const(m_downloadRequests)) {
        const auto request = context->m_downloadRequests.constFind(id);
        if (request != context->m_downloadRequests.cend())
            context->sendTaskStatus(request->queueId, id, QStringLiteral("started"));
    }
}

void RemoteStudySeriesTask::notifyFinished(const std::shared_ptr<RemoteStudyContext> &context, RetiredWork &retired)
{
    // The loop works on a copy, so changes to the set during the calls do not affect it.
    const QSet<qint64> downloads = m_downloadRequests;
    for (qint64 id : downloads)
        context->downloadRequestFinished(id);
    // Store requests are reported through storeRequestProgress.
    if (!m_storeRequests.isEmpty())
        context->storeRequestProgress(m_seriesUid, m_storeRequests, retired);
}

void RemoteStudySeriesTask::execute(const std::shared_ptr<RemoteStudyContext> &context,
                                    Tessal::MethodController *controller)
{
    RetiredWork retired;
    std::unique_lock<std::recursive_mutex> lock(context->mutex());
    // The download step runs only while the task has not yet reached Downloading.
    if (state() < Downloading) {
        const std::shared_ptr<DicomSeries> series = context->study()->dicomSeries(m_seriesUid);
        if (!series) {
            // The failure status is posted only when a store was requested.
            if (!m_storeRequests.isEmpty()) {
                context->postSeriesStatus(context->subscribedQueues(m_seriesUid), m_seriesUid,
                                          QStringLiteral("failed"), QStringLiteral("series has no objects"));
            }
            setFailed(true);
            finish(context, retired);
            return;
        }
        if (series->needsRetrieval()) {
            setState(Downloading);
            // The context mutex is released during retrieval so requests can attach to the task
            // meanwhile.
            lock.unlock();
            const bool retrieved = context->retrieveSeries(m_seriesUid, controller);
            // A stopped retrieval returns without marking failure; the thread then cancels the
            // task through threadEnded.
            if (Tessal::MethodController::isStopped(controller))
                return;
            lock.lock();
            if (!retrieved) {
                setFailed(true);
                finish(context, retired);
                return;
            }
            // The state is checked again because it may have changed while the lock was released,
            // for example when cancel set it to Finished.
            if (state() == Downloading)
                setState(Downloaded);
        } else {
            setState(Downloaded);
        }
    }
    // Download-only tasks stop at Downloaded; storing happens only when store requests exist.
    if (!m_storeRequests.isEmpty() && state() == Downloaded) {
        // The queue list is read under the lock before it is released for the store.
        const QList<qint64> queueIds = context->subscribedQueues(m_seriesUid);
        setState(Storing);
        lock.unlock();
        const bool stored = context->storeStudy(m_seriesUid, queueIds, controller) == Writer::StoreOutcome::Stored;
        lock.lock();
        if (!stored) {
            setFailed(true);
            finish(context, retired);
        } else if (state() == Storing) {
            setState(Stored);
        }
    }
}

RemoteStudyTaskThread::RemoteStudyTaskThread(RemoteStudyTask *task)
    : m_task(task)
{
    setObjectName(QStringLiteral("RemoteStudyTaskThread"));
}

bool RemoteStudyTaskThread::runAgain()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runAgain = true;
    // The result is true while the loop has not yet set m_finished.
    return !m_finished;
}

void RemoteStudyTaskThread::run()
{
    Tessal::MethodController *controller = methodController();
    // Held across passes: were the last hold let go between two passes, the
    // context's end would take the task with it while this loop still runs.
    std::shared_ptr<RemoteStudyContext> context;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The flag is cleared before each pass, so a request that arrives during the pass
            // triggers one more.
            m_runAgain = false;
        }
        context = m_task->m_context.lock();
        // When the context is gone the loop ends without calling threadEnded.
        if (!context) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
            return;
        }
        m_task->execute(context, controller);

        // Requests attach under the context mutex, so the choice to end is
        // made under it too: a request either gets another pass or finds
        // the task finished, never one that ends without serving it.
        RetiredWork retired;
        // retired is declared before this lock, so work discarded by threadEnded is destroyed
        // after the context mutex is released.
        std::lock_guard<std::recursive_mutex> contextLock(context->mutex());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A stop request wins over a pending runAgain.
            if (m_runAgain && !controller->stopFlag())
                continue;
            m_finished = true;
        }
        m_task->threadEnded(controller->stopFlag(), retired);
        return;
    }
}

std::unique_ptr<Tessal::Dicom::NetworkTask> createRetrieveTask(const PacsServer &server,
                                                               const std::shared_ptr<Tessal::Dicom::ScuConnection> &connection,
                                                               Tessal::Dicom::NetworkResult &result,
                                                               Tessal::MethodController *controller)
{
    const Tessal::Dicom::ConnectionParameters parameters = server.connectionParameters();
    // Mode 1 gives a C-GET task left unconnected, and mode 0 gives a C-MOVE task connected here.
    // Any other mode returns null, with result set to Success and the failure recorded only on the
    // controller.
    switch (parameters.mode) {
    case 1:
        return Tessal::Dicom::createGetTask(connection);
    case 0: {
        std::unique_ptr<Tessal::Dicom::CMoveNetworkTask> task =
            Tessal::Dicom::createMoveTask(connection, parameters.callingAeTitle);
        result = task->connect(controller);
        if (!result.isSuccess())
            return nullptr;
        return task;
    }
    default:
        result = Tessal::Dicom::NetworkResult{Tessal::Dicom::NetworkResult::Success, QString(), -1, 0};
        Tessal::MethodController::fail(controller, QStringLiteral("unknown server retrive mode"));
        return nullptr;
    }
}

std::unique_ptr<Tessal::Dicom::NetworkTask> createConnectedRetrieveTask(
    const PacsServer &server, const std::shared_ptr<Tessal::Dicom::ScuConnection> &connection, const QString &studyUid,
    const DicomSeries &series, Tessal::Dicom::NetworkResult &result, Tessal::MethodController *controller)
{
    std::unique_ptr<Tessal::Dicom::NetworkTask> task = createRetrieveTask(server, connection, result, controller);
    auto *get = dynamic_cast<Tessal::Dicom::CGetNetworkTask *>(task.get());
    // A C-MOVE task, or a null one, is returned as it is; only C-GET needs the SOP class list.
    if (!get)
        return task;

    // SOP classes are gathered from the series' class counts and object records, with empty UIDs
    // dropped.
    QSet<QString> sopClasses;
    const QHash<QString, int> counts = series.sopClassCounts();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        sopClasses.insert(it.key());
    for (const ObjectRecord &record : series.objectRecords())
        sopClasses.insert(record.sopClassUid);
    sopClasses.remove(QString());
    // When the series knows no SOP classes, a C-FIND for its images on the same connection
    // supplies them.
    if (sopClasses.isEmpty()) {
        std::unique_ptr<Tessal::Dicom::CFindNetworkTask> find = Tessal::Dicom::createFindTaskOnConnection(connection);
        result = find->connect(controller);
        if (!result.isSuccess())
            return nullptr;
        result = find->findImages(studyUid, series.uid(),
                                  [&sopClasses](const Tessal::Dicom::ObjectListRecord &record) {
                                      sopClasses.insert(record.sopClassUid);
                                      return true;
                                  },
                                  controller);
        sopClasses.remove(QString());
        // A failed query or an empty result ends in failure; a successful but empty query is
        // turned into a Failure result.
        if (!result.isSuccess() || sopClasses.isEmpty()) {
            Tessal::MethodController::fail(controller, QStringLiteral("series instance sop class uids unknown"));
            if (result.isSuccess())
                result = Tessal::Dicom::NetworkResult{Tessal::Dicom::NetworkResult::Failure,
                                                      QStringLiteral("series instance sop class uids unknown"), -1, 0};
            return nullptr;
        }
    }
    QStringList list = sopClasses.values();
    // Sorting gives the same class order on every connection for the same series.
    list.sort();
    result = get->connect(list, controller);
    if (!result.isSuccess())
        return nullptr;
    return task;
}

} // namespace Nimbra::Storage

/*
 * Holds one remote study and the work on it: download and store requests, series tasks, a series
 * search thread, and per-series subscriptions of event queues. Changes mark a series, then
 * collectSeriesUpdates compares each marked series with what was last sent and groups its
 * destinations by anonymization mask. sendStudyUpdate posts one study event per group, throttled
 * by a delay shared by all contexts. cancelAll ends all work, reports canceled requests and leaves
 * the event queues. The recursive mutex lets locked methods call other locked methods.
 */
#include "Remote/RemoteStudyContext.h"

#include "Context/ContextManager.h"
#include "Contexts/EventSourceContext.h"
#include "Contexts/UserTaskContextManager.h"
#include "Dicom/Model/DicomObject.h"
#include "Log/Log.h"
#include "Remote/FindSeriesThread.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Remote/RemoteStudyTask.h"
#include "Sessions/StorageEventQueue.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

namespace Nimbra::Storage {

namespace {

// Milliseconds between unforced study updates. It is shared by every context and can be read and
// set from any thread.
std::atomic<qint64> studyEventDelay{100};

} // namespace

// Forgetting what was sent makes the next update resend every field and the thumbnail of the
// series.
void SeriesSubscription::resetSent()
{
    changed = false;
    thumbnailSent = false;
    description.clear();
    date.clear();
    time.clear();
    number.clear();
    modality.clear();
    region.clear();
    frameOfReferenceUid.clear();
}

// The error key is present only when an error text is given.
QJsonObject seriesStatusJson(const QString &seriesUid, const QString &status, const QString &error)
{
    QJsonObject json{{"status", status}, {"seriesUid", seriesUid}};
    if (!error.isEmpty())
        json.insert("error", error);
    return json;
}

RemoteStudyContext::RemoteStudyContext(qint64 id, const std::shared_ptr<DicomStudy> &study, const PacsServer &server,
                                       int serverUserId, int userId)
    : Context(id, 0, 0)
    , m_study(study)
    , m_server(server)
    , m_serverUserId(serverUserId)
    , m_userId(userId)
{
}

// Only files this context recorded are removed. rmdir then removes the folder only if it is empty,
// and any failure is only logged.
RemoteStudyContext::~RemoteStudyContext()
{
    if (m_tempFolder.isEmpty())
        return;
    QDir folder(m_tempFolder);
    for (const QString &name : std::as_const(m_tempFiles)) {
        if (folder.exists(name) && !folder.remove(name)) {
            Tessal::Log::error(QStringLiteral("unable to remove stored file: %1")
                                   .arg(m_tempFolder + QDir::separator() + name));
        }
    }
    // Files kept for the next start keep their folder.
    if (!m_filesKept && !QDir().rmdir(m_tempFolder))
        Tessal::Log::error(QStringLiteral("unable to remove stored files folder: %1").arg(m_tempFolder));
}

std::shared_ptr<RemoteStudyContext> makeRemoteStudyContext(qint64 id, const std::shared_ptr<DicomStudy> &study,
                                                           const PacsServer &server, int serverUserId, int userId)
{
    return makeEventSourceContext<RemoteStudyContext>(id, study, server, serverUserId, userId);
}

void stopEventSourceWork(RemoteStudyContext &context)
{
    context.cancelAll();
}

void RemoteStudyContext::onClosed()
{
}

QString RemoteStudyContext::staticTypeName()
{
    return QStringLiteral("RemoteStudyContext");
}

std::shared_ptr<RemoteStudyContext> RemoteStudyContext::find(qint64 id)
{
    return std::dynamic_pointer_cast<RemoteStudyContext>(ContextManager::findContext(staticTypeName(), id));
}

// The context is retained through the manager. When the id belongs to a context of another type,
// that retain is released again so nothing stays held.
std::shared_ptr<RemoteStudyContext> RemoteStudyContext::findAndRetain(qint64 id)
{
    ContextManager *manager = ContextManager::managerFor(staticTypeName());
    const std::shared_ptr<Context> found = manager ? manager->findAndRetain(id) : nullptr;
    auto remote = std::dynamic_pointer_cast<RemoteStudyContext>(found);
    if (!remote && found)
        manager->release(found);
    return remote;
}

QString RemoteStudyContext::dataSourceType()
{
    return QStringLiteral("remote");
}

void RemoteStudyContext::setEventDelay(qint64 milliseconds)
{
    studyEventDelay.store(milliseconds);
}

qint64 RemoteStudyContext::eventDelay()
{
    return studyEventDelay.load();
}

bool RemoteStudyContext::isClosing() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_closing;
}

QString RemoteStudyContext::temporaryFolder() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_tempFolder;
}

EventSource RemoteStudyContext::eventSource() const
{
    return EventSource{id(), QStringLiteral("remoteStudyContext")};
}

// Work is canceled only after the base class has handled the removal.
void RemoteStudyContext::onRemoved()
{
    Context::onRemoved();
    cancelAll();
}

// Requests are copied, and all work is canceled and cleared under the lock; the thread wait and
// the status reports happen outside it.
void RemoteStudyContext::cancelAll()
{
    QHash<qint64, DownloadRequest> downloads;
    QHash<qint64, StoreRequest> stores;
    std::unique_ptr<FindSeriesThread> searchThread;
    {
        // Declared before the lock, so it is destroyed after the lock is released and the last
        // references to the tasks are dropped outside the mutex.
        RetiredWork retired;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        downloads = m_downloadRequests;
        stores = m_storeRequests;
        if (m_findSeriesThread)
            m_findSeriesThread->cancel();
        for (const std::shared_ptr<RemoteStudySeriesTask> &task : std::as_const(m_seriesTasks)) {
            if (task->state() != RemoteStudyTask::Finished)
                task->cancel();
            retired.add(task);
        }
        m_downloadRequests.clear();
        m_storeRequests.clear();
        m_seriesTasks.clear();
        // The thread is moved out so it is waited on only after the mutex is released.
        searchThread = std::move(m_findSeriesThread);
        m_closing = true;
    }
    if (searchThread)
        searchThread->wait();
    searchThread.reset();

    // Requests whose queue was removed hold -1 and get no status, since sendTaskStatus drops ids
    // of zero or less.
    for (auto it = downloads.cbegin(); it != downloads.cend(); ++it)
        sendTaskStatus(it->queueId, it.key(), QStringLiteral("canceled"));
    for (auto it = stores.cbegin(); it != stores.cend(); ++it)
        sendTaskStatus(it->queueId, it.key(), QStringLiteral("canceled"));
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The context then leaves the event queues it posted to, and onClosed runs last.
        removeFromEventQueues(staticTypeName(), id());
    }
    onClosed();
}

Result RemoteStudyContext::cancelTask(qint64 requestId)
{
    // A strong reference keeps the context alive while the user task hold is released below.
    const std::shared_ptr<RemoteStudyContext> self = weak_from_this().lock();
    bool releaseHold = false;
    {
        RetiredWork retired;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A download request is removed from its series task and finished; nothing else changes on
        // this path.
        if (m_downloadRequests.contains(requestId)) {
            const DownloadRequest request = m_downloadRequests.value(requestId);
            if (const std::shared_ptr<RemoteStudySeriesTask> task = m_seriesTasks.value(request.seriesUid))
                task->removeDownloadRequest(requestId);
            downloadRequestFinished(requestId);
            return Result();
        }
        const auto store = m_storeRequests.constFind(requestId);
        if (store == m_storeRequests.cend())
            return Result::notFound("no such task for study context");
        const StoreRequest request = *store;
        // Each pending series of the store drops the request and one subscription count of its
        // queue.
        for (const QString &seriesUid : request.pending) {
            if (const std::shared_ptr<RemoteStudySeriesTask> task = m_seriesTasks.value(seriesUid))
                task->removeStoreRequest(requestId);
            if (request.queueId >= 0)
                unsubscribeSeries(seriesUid, request.queueId);
        }
        releaseQueueSource(request.queueId);
        m_storeRequests.remove(requestId);
        releaseHold = m_storeRequests.isEmpty();
    }
    // The hold is released only when the last store request is gone, and only after the mutex is
    // released.
    if (releaseHold && self)
        UserTaskContextManager::releaseRemoteStudyContext(m_study->userId(), self);
    return Result();
}

// Subscriptions are counted per queue. Two requests from queue 7 for one series give count 2, and
// each request merges its flags into the entry.
void RemoteStudyContext::subscribeSeries(const QString &seriesUid, qint64 queueId, const AnonymizationFlags &flags)
{
    if (queueId < 0)
        return;
    SeriesSubscription &subscription = m_subscriptions[seriesUid];
    auto queue = subscription.queues.find(queueId);
    if (queue == subscription.queues.end()) {
        subscription.queues.insert(queueId, SeriesSubscription::Queue{1, flags});
    } else {
        ++queue->count;
        queue->flags.merge(flags);
    }
}

void RemoteStudyContext::unsubscribeSeries(const QString &seriesUid, qint64 queueId)
{
    if (queueId < 0)
        return;
    auto subscription = m_subscriptions.find(seriesUid);
    if (subscription == m_subscriptions.end())
        return;
    auto queue = subscription->queues.find(queueId);
    // The queue entry is removed when its count reaches zero; the series entry itself stays.
    if (queue != subscription->queues.end() && --queue->count <= 0)
        subscription->queues.erase(queue);
}

void RemoteStudyContext::releaseQueueSource(qint64 queueId)
{
    if (queueId < 0)
        return;
    if (const std::shared_ptr<EventQueue> queue = EventQueue::find(queueId))
        queue->releaseSource(staticTypeName(), id());
}

QList<qint64> RemoteStudyContext::subscribedQueues(const QString &seriesUid) const
{
    return m_subscriptions.value(seriesUid).queueIds();
}

// Subscribers and whether a series task exists are read in one locked step.
bool RemoteStudyContext::seriesRetrieval(const QString &seriesUid, QList<qint64> *subscribers) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *subscribers = subscribedQueues(seriesUid);
    return m_seriesTasks.contains(seriesUid);
}

// A new series gets empty last-sent state; an existing one is reset only when asked.
void RemoteStudyContext::ensureSeriesState(const QString &seriesUid, bool reset)
{
    auto subscription = m_subscriptions.find(seriesUid);
    if (subscription == m_subscriptions.end())
        m_subscriptions.insert(seriesUid, SeriesSubscription());
    else if (reset)
        subscription->resetSent();
}

void RemoteStudyContext::markSeriesChanged(const QString &seriesUid)
{
    m_subscriptions[seriesUid].changed = true;
}

bool RemoteStudyContext::sendStudyUpdateLocked()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return sendStudyUpdate(true);
}

// An unforced call within the delay does nothing. With the last event at 1000 ms, a delay of 100
// and now 1050, it returns false, and the series stay marked so a later call sends them. The time
// moves only when events are posted.
bool RemoteStudyContext::sendStudyUpdate(bool forced)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!forced && now < m_lastStudyEventTime + eventDelay())
        return false;
    const UpdateGroups groups = collectSeriesUpdates();
    if (groups.isEmpty())
        return false;
    // One event goes to each anonymization group, each with the study JSON built using that
    // group's flags.
    for (const auto &group : groups)
        postEvent(group.second, QJsonObject{{"study", m_study->toJson(group.first)}});
    m_lastStudyEventTime = now;
    return true;
}

RemoteStudyContext::UpdateGroups RemoteStudyContext::collectSeriesUpdates()
{
    UpdateGroups groups;
    const QHash<qint64, Target> &contextQueues = eventTargets();
    for (auto entry = m_subscriptions.begin(); entry != m_subscriptions.end(); ++entry) {
        SeriesSubscription &subscription = entry.value();
        // Series with no change are skipped, as are series with neither series subscribers nor
        // context-wide targets.
        if (!subscription.changed || (subscription.queues.isEmpty() && contextQueues.isEmpty()))
            continue;
        const std::shared_ptr<DicomSeries> series = m_study->dicomSeries(entry.key());
        if (!series)
            continue;
        SeriesRecord snapshot = series->seriesRecord();
        // The full values are kept to record as last sent before unchanged fields are blanked in
        // the snapshot.
        const Tessal::Dicom::SeriesInfo sent = snapshot.info;
        const QString frameOfReference = snapshot.frameOfReferenceUid;
        // A field equal to the last value sent is blanked: a description sent as "Chest" and still
        // "Chest" goes out empty.
        const auto dropUnchanged = [](QString &value, const QString &last) {
            if (value == last)
                value.clear();
        };
        dropUnchanged(snapshot.info.description, subscription.description);
        dropUnchanged(snapshot.info.date, subscription.date);
        dropUnchanged(snapshot.info.time, subscription.time);
        dropUnchanged(snapshot.info.number, subscription.number);
        dropUnchanged(snapshot.info.modality, subscription.modality);
        dropUnchanged(snapshot.info.bodyPart, subscription.region);
        dropUnchanged(snapshot.frameOfReferenceUid, subscription.frameOfReferenceUid);
        // A thumbnail is sent once, until resetSent clears the mark.
        if (subscription.thumbnailSent)
            snapshot.thumbnail.clear();

        // Destinations are grouped by flags mask, so queues with the same flags share one row.
        QMap<int, QPair<AnonymizationFlags, std::vector<qint64>>> destinations;
        const auto addDestination = [&destinations](qint64 queueId, const AnonymizationFlags &flags) {
            auto &group = destinations[flags.mask()];
            group.first = flags;
            group.second.push_back(queueId);
        };
        for (auto queue = subscription.queues.cbegin(); queue != subscription.queues.cend(); ++queue)
            addDestination(queue.key(), queue->flags);
        // Context-wide targets are added only for queues with no subscription to this series, so
        // the subscription's flags take precedence.
        for (auto queue = contextQueues.cbegin(); queue != contextQueues.cend(); ++queue) {
            if (!subscription.queues.contains(queue.key()))
                addDestination(queue.key(), queue->flags);
        }
        for (auto group = destinations.cbegin(); group != destinations.cend(); ++group) {
            EventMatrixRow row;
            row.destinations = group->second;
            addEventMatrixContent(row, QStringLiteral("series"), snapshot.toJson());
            // Rows from every series with the same mask go into one group.
            auto &target = groups[group.key()];
            target.first = group->first;
            target.second.push_back(row);
        }

        subscription.changed = false;
        if (!snapshot.thumbnail.isEmpty())
            subscription.thumbnailSent = true;
        // The last-sent state takes the full values, not the blanked ones, so a field that did not
        // change stays remembered.
        subscription.description = sent.description;
        subscription.date = sent.date;
        subscription.time = sent.time;
        subscription.number = sent.number;
        subscription.modality = sent.modality;
        subscription.region = sent.bodyPart;
        subscription.frameOfReferenceUid = frameOfReference;
    }
    return groups;
}

// The queue is dropped from targets and subscriptions. Requests from it keep running, but their
// queue is set to -1 so no status is posted to it.
void RemoteStudyContext::onEventQueueRemoved(qint64 queueId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    dropEventTarget(queueId);
    for (SeriesSubscription &subscription : m_subscriptions)
        subscription.queues.remove(queueId);
    for (DownloadRequest &request : m_downloadRequests) {
        if (request.queueId == queueId)
            request.queueId = -1;
    }
    for (StoreRequest &request : m_storeRequests) {
        if (request.queueId == queueId)
            request.queueId = -1;
    }
}

bool RemoteStudyContext::postToQueue(qint64 queueId, const QJsonObject &content)
{
    // Queue ids of zero or less are rejected.
    if (queueId <= 0)
        return false;
    return postEvent(QList<qint64>{queueId}, content);
}

bool RemoteStudyContext::sendTaskStatus(qint64 queueId, qint64 requestId, const QString &status)
{
    if (queueId <= 0)
        return false;
    return postToQueue(queueId, QJsonObject{{"task", requestId}, {"status", status}});
}

bool RemoteStudyContext::postSeriesStatus(const QList<qint64> &queueIds, const QString &seriesUid,
                                          const QString &status, const QString &error)
{
    return postEvent(queueIds, seriesStatusJson(seriesUid, status, error));
}

void RemoteStudyContext::addCapturedObject(const SeriesRecord &record,
                                           const std::shared_ptr<Tessal::Dicom::Object> &object, bool markComplete)
{
    // The clone is merged outside the mutex. Only the change mark and the throttled update take
    // the lock.
    const std::shared_ptr<DicomSeries> series = m_study->seriesForRecord(record, SeriesLoadingState());
    if (!series)
        return;
    series->mergeObject(object->clone());
    if (markComplete)
        series->markComplete();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ensureSeriesState(series->uid(), false);
    markSeriesChanged(series->uid());
    sendStudyUpdate(false);
}

void RemoteStudyContext::postRemovalRequest()
{
    // The posted event holds the context until the manager handles it. Nothing is posted when no
    // shared owner remains or there is no manager.
    const std::shared_ptr<RemoteStudyContext> self = weak_from_this().lock();
    RemoteStudyContextManager *manager = RemoteStudyContextManager::instance();
    if (self && manager)
        QCoreApplication::postEvent(manager, new RemoveRemoteStudyContextEvent(self));
}

QList<qint64> RemoteStudyContext::downloadRequestIds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_downloadRequests.keys();
}

QList<qint64> RemoteStudyContext::storeRequestIds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_storeRequests.keys();
}

int RemoteStudyContext::seriesTaskState(const QString &seriesUid) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::shared_ptr<RemoteStudySeriesTask> task = m_seriesTasks.value(seriesUid);
    // -1 means no task exists for that series.
    return task ? task->state() : -1;
}

} // namespace Nimbra::Storage

/*
 * Stores the series of a remote study through per-series tasks and tracks each store request until
 * its series are done. storeAllSeries and storeSelectedSeries both go through storeSeriesList.
 * That function picks the series that still have unstored objects, attaches or creates a task for
 * each, records a StoreRequest under a fresh id and schedules one task. As tasks report back,
 * storeRequestProgress removes series from each request's pending set and uses
 * continueStoreRequest to start the next task, closing the request when nothing is left.
 * storeStudy performs the write from a task thread, and RetiredWork objects collect tasks and
 * threads to be destroyed once the context mutex is released.
 */
#include "Remote/RemoteStudyContext.h"

#include "Dicom/Model/DicomObject.h"
#include "Dicom/ObjectContainer.h"
#include "Dicom/ObjectFile.h"
#include "Contexts/UserTaskContextManager.h"
#include "Remote/RemoteStudyContextManager.h"
#include "Remote/RemoteStudyTask.h"
#include "Sessions/StorageEventQueue.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageWriter/StorageWriter.h"

#include <QFileInfo>

namespace Nimbra::Storage {

// An empty UID list is what storeSeriesList reads as "every series of the study".
Result RemoteStudyContext::storeAllSeries(const std::shared_ptr<RemoteStudyContext> &context,
                                          const std::shared_ptr<EventQueue> &queue)
{
    return storeSeriesList(context, QStringList(), queue);
}

Result RemoteStudyContext::storeSelectedSeries(const std::shared_ptr<RemoteStudyContext> &context,
                                               const QStringList &seriesUids, const std::shared_ptr<EventQueue> &queue)
{
    return storeSeriesList(context, seriesUids, queue);
}

Result RemoteStudyContext::storeSeriesList(const std::shared_ptr<RemoteStudyContext> &context,
                                           const QStringList &seriesUids, const std::shared_ptr<EventQueue> &queue)
{
    if (!context)
        return Result::notFound("remote study context not found");
    // Declared before the lock, so its destructor, which may wait for task threads, runs only
    // after the context mutex is released.
    RetiredWork retired;
    std::lock_guard<std::recursive_mutex> lock(context->m_mutex);
    // A closing context answers exactly as a missing one.
    if (context->m_closing)
        return Result::notFound("remote study context not found");
    // -1 means no queue; storeRequestProgress unsubscribes and releases a queue only when the id
    // is 0 or more.
    const qint64 queueId = queue ? queue->id() : -1;
    context->sendStudyUpdate(true);
    // Store ids come from the same counter as download ids, so the two kinds never share a value.
    const qint64 requestId = RemoteStudyTask::nextId();

    QVector<std::shared_ptr<DicomSeries>> chosen;
    if (seriesUids.isEmpty()) {
        for (const std::shared_ptr<Tessal::Dicom::Series> &series : context->m_study->seriesList()) {
            // Entries that are not DicomSeries are skipped without error.
            if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
                chosen.append(storage);
        }
    } else {
        // Every UID is checked before any task is touched, so a refused
        // list leaves no unscheduled tasks behind.
        for (const QString &uid : seriesUids) {
            const std::shared_ptr<DicomSeries> series = context->m_study->dicomSeries(uid);
            if (!series)
                return Result::notFound(QStringLiteral("no such series: %1").arg(uid));
            chosen.append(series);
        }
    }

    QSet<QString> pending;
    for (const std::shared_ptr<DicomSeries> &series : std::as_const(chosen)) {
        // Series with nothing left to store add no work; if every series is skipped the call
        // returns "nothing to store" and no task id.
        if (!series->hasUnstoredObjects())
            continue;
        const QString uid = series->uid();
        std::shared_ptr<RemoteStudySeriesTask> task = context->m_seriesTasks.value(uid);
        // A live task takes the new request, but addStoreRequest refuses once the task is Stored,
        // and such a series is then left out of pending.
        if (task && task->state() != RemoteStudyTask::Finished) {
            if (!task->addStoreRequest(requestId))
                continue;
        } else {
            // A missing or Finished task is replaced; the old one goes to retired (null is
            // ignored) so its thread is joined after the lock is dropped.
            retired.add(context->m_seriesTasks.take(uid));
            task = RemoteStudySeriesTask::createForStore(context, uid, requestId);
            context->m_seriesTasks.insert(uid, task);
        }
        context->subscribeSeries(uid, queueId, AnonymizationFlags());
        pending.insert(uid);
    }
    if (pending.isEmpty())
        return Result::ok("nothing to store");
    // The hold keeps the context while store requests run, page or not. It
    // is taken before the request can be seen, so neither a cancel nor a
    // quick task can give it back first.
    if (context->m_storeRequests.isEmpty())
        UserTaskContextManager::addRemoteStudyContext(context->study()->userId(), context);
    // pending is copied into the request; later progress edits this copy, not the local set.
    context->m_storeRequests.insert(requestId, StoreRequest{pending, queueId});
    if (queue)
        queue->registerSource(staticTypeName(), context->id());
    // Only one task is started here; the other pending series start one after another through
    // storeRequestProgress. When nothing can run, no "started" status is sent, but the id is still
    // returned.
    if (context->continueStoreRequest(pending, retired))
        context->sendTaskStatus(queueId, requestId, QStringLiteral("started"));
    return Result::ok(QJsonObject{{"task", requestId}});
}

// Returns true when a pending series already has a task between Started and Stored. Otherwise it
// schedules one task still in Created, the first met in set order, and returns true. It returns
// false when the context is closing or no pending task is running or startable, which the caller
// takes to mean the request is done.
bool RemoteStudyContext::continueStoreRequest(const QSet<QString> &pending, RetiredWork &retired)
{
    if (m_closing)
        return false;
    std::shared_ptr<RemoteStudySeriesTask> waiting;
    for (const QString &uid : pending) {
        const std::shared_ptr<RemoteStudySeriesTask> task = m_seriesTasks.value(uid);
        if (!task)
            continue;
        const int state = task->state();
        if (state >= RemoteStudyTask::Started && state <= RemoteStudyTask::Stored)
            return true;
        if (state == RemoteStudyTask::Created && !waiting)
            waiting = task;
    }
    if (!waiting)
        return false;
    // schedule does nothing when the context pointer is null.
    RemoteStudyTask::schedule(waiting, weak_from_this().lock(), retired);
    return true;
}

// Called with every store request a finished series task carried; each request loses that series
// and either moves on to its next series or is closed.
void RemoteStudyContext::storeRequestProgress(const QString &seriesUid, const QSet<qint64> &requestIds,
                                              RetiredWork &retired)
{
    for (qint64 requestId : requestIds) {
        auto request = m_storeRequests.find(requestId);
        // An id unknown here gets an empty request, which has nothing left to run and so is
        // reported "finished" at once.
        if (request == m_storeRequests.end())
            request = m_storeRequests.insert(requestId, StoreRequest());
        request->pending.remove(seriesUid);
        if (continueStoreRequest(request->pending, retired))
            continue;
        const qint64 queueId = request->queueId;
        sendTaskStatus(queueId, requestId, QStringLiteral("finished"));
        if (queueId >= 0) {
            // Only the series that just progressed is unsubscribed from the queue.
            unsubscribeSeries(seriesUid, queueId);
            releaseQueueSource(queueId);
        }
        m_storeRequests.remove(requestId);
    }
    // The hold is taken when the map goes from empty to one entry; removal is posted once the map
    // is empty again.
    if (m_storeRequests.isEmpty())
        postRemovalRequest();
}

Writer::StoreOutcome RemoteStudyContext::storeStudy(const QString &seriesUid, const QList<qint64> &queueIds,
                                                    Tessal::MethodController *controller, QString *failure,
                                                    Writer::RefusedObjects *refused)
{
    postSeriesStatus(queueIds, seriesUid, QStringLiteral("storing"));
    const std::shared_ptr<DicomSeries> series = m_study->dicomSeries(seriesUid);
    // Refused when the series is missing, or is not complete and complete() cannot make it so.
    if (!series || (!series->isComplete() && !series->complete())) {
        const QString message = QStringLiteral("series has no objects");
        postSeriesStatus(queueIds, seriesUid, QStringLiteral("failed"), message);
        if (failure)
            *failure = message;
        return Writer::StoreOutcome::Refused;
    }

    // The writer gets a clone inside a fresh DicomStudy built from the same user and study record,
    // not the live series.
    const std::shared_ptr<Tessal::Dicom::Series> copy = series->clone(true);
    const auto seriesCopy = std::dynamic_pointer_cast<DicomSeries>(copy);
    const std::shared_ptr<DicomStudy> target = DicomStudy::create(m_study->userId(), m_study->studyRecord());
    // Stays internalError when the clone is not a DicomSeries or addSeries fails, so the writer is
    // never called.
    Result result = Result::internalError("failed to copy series");
    Writer::RefusedObjects dropped;
    {
        // Only m_storeMutex is held while writing; stores for different series run one at a time
        // while the context mutex stays free.
        std::lock_guard<std::mutex> storeLock(m_storeMutex);
        if (seriesCopy && target->addSeries(seriesCopy))
            result = Writer::storeSeriesList(*target, Writer::SeriesList{seriesCopy}, controller, &dropped);
        if (Writer::outcomeOf(result) == Writer::StoreOutcome::Stored) {
            // The import time is taken from the first successful store only.
            if (!m_study->importDateTime().isValid())
                m_study->setImportDateTime(target->importDateTime());
            // Objects the writer refused are left out; every other object of the copy is announced
            // to the live series as Stored.
            QSet<QString> left;
            for (const Writer::RefusedObject &object : std::as_const(dropped))
                left.insert(object.sopInstanceUid);
            QVector<AnnouncedObject> stored;
            for (const std::shared_ptr<Tessal::Dicom::Object> &object : seriesCopy->objectList()) {
                if (left.contains(object->uid()))
                    continue;
                const ObjectRecord record = seriesCopy->objectRecord(object->uid());
                stored.append(AnnouncedObject{record, ObjectState(ObjectState::Stored, ObjectState::Stored)});
            }
            series->announceObjects(stored);
        }
    }
    {
        // Taken only after m_storeMutex is released, so the two locks are never held together
        // here.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        markSeriesChanged(seriesUid);
        sendStudyUpdate(true);
    }
    // Refused objects are added to the caller's list whatever the outcome.
    if (refused)
        *refused += dropped;
    const Writer::StoreOutcome outcome = Writer::outcomeOf(result);
    // Outcomes other than Refused and Stored post no final series status.
    if (outcome == Writer::StoreOutcome::Refused) {
        const QString message = QString::fromUtf8(result.body);
        postSeriesStatus(queueIds, seriesUid, QStringLiteral("failed"), message);
        if (failure)
            *failure = message;
    } else if (outcome == Writer::StoreOutcome::Stored) {
        postSeriesStatus(queueIds, seriesUid, QStringLiteral("stored"));
    }
    return outcome;
}

// Every object of the series that is backed by an ObjectFile is removed from m_tempFiles by its
// bare file name, and m_filesKept is set; objects with other containers are left as they are.
void RemoteStudyContext::keepReceivedFiles(const QString &seriesUid)
{
    const std::shared_ptr<DicomSeries> series = m_study->dicomSeries(seriesUid);
    if (!series)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : series->objectList()) {
        const std::unique_ptr<Tessal::Dicom::ObjectContainer> container = object->container();
        if (const auto *file = dynamic_cast<const Tessal::Dicom::ObjectFile *>(container.get())) {
            m_tempFiles.remove(QFileInfo(file->fileName()).fileName());
            m_filesKept = true;
        }
    }
}

} // namespace Nimbra::Storage

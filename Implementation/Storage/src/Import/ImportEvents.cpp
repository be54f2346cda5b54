// The import context's change events, watches and live lookups.

#include "Import/ImportContext.h"

#include "Contexts/ContextFactories.h"
#include "Dicom/Model/DicomObject.h"
#include "Dicom/Model/TagQuery.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSession.h"
#include "Settings/StorageSettings.h"
#include "StorageModel/DicomSeries.h"
#include "StorageModel/DicomStudy.h"
#include "StorageModel/DicomStudyList.h"

#include <QJsonArray>

namespace Nimbra::Storage {

namespace {

// Throttle interval for import change events; every event kind in this file uses it, as do the
// thread's progress events.
qint64 importEventDelay()
{
    return eventDelay(EventDelayKind::FileImport);
}

// Children and references alike: a page holds the imports it made and the
// ones it refers to.
QList<std::shared_ptr<Context>> contextsOf(const Context &holder, const QString &kind)
{
    // Children come first, then referenced ids that still resolve to a live context; ids that
    // resolve to nothing, and contexts already listed as children, are skipped.
    QList<std::shared_ptr<Context>> contexts = holder.children(kind);
    for (const qint64 id : holder.referencedIds(kind)) {
        const std::shared_ptr<Context> context = ContextManager::findContext(kind, id);
        if (context && !contexts.contains(context))
            contexts.append(context);
    }
    return contexts;
}

} // namespace

std::shared_ptr<ImportContext> ImportContext::create(qint64 id, const std::shared_ptr<Context> &pageContext, int userId,
                                                     qint64 eventQueueId)
{
    ContextManager *manager = ContextManager::managerFor(staticTypeName());
    // Without a registered manager or a page there is nothing to attach to, so no context is built
    // at all.
    if (!manager || !pageContext)
        return nullptr;
    const std::shared_ptr<ImportContext> context = makeImportContext(id, pageContext, userId, eventQueueId);
    // The context is only handed out once the manager accepted it, so a refused id never yields a
    // half-registered object.
    return manager->add(context) ? context : nullptr;
}

// Called with m_mutex held for each added file. It batches the change for the own queue, for the
// study's watchers and for series watchers, and posts a batch when the throttle delay has passed.
// For example, with a delay of 500 and lastSent 1000, a change at 1400 is only batched, and one at
// 1500 posts the batch including itself.
void ImportContext::postFileEvents(const AddFileResult &change)
{
    const qint64 now = m_clock();
    const qint64 delay = importEventDelay();

    if (m_eventQueueId >= 1) {
        const bool added = m_pending.add(change);
        // When the batch refuses the change, the batch so far is posted regardless of the delay,
        // and the change then starts the fresh batch.
        if (!added || now >= m_lastSent + delay) {
            postEvent(ownQueue(), m_pending.toJson());
            m_pending.clear();
            m_lastSent = now;
            if (!added)
                m_pending.add(change);
        }
    }

    // Study changes are collected only while some queue watches the study.
    const auto study = m_studyWatches.find(change.study->uid());
    if (study != m_studyWatches.end() && !study->queues.isEmpty()) {
        const bool added = study->changes.add(change);
        if (!added || now >= study->lastSent + delay) {
            sendStudyWatch(*study, now);
            if (!added)
                study->changes.add(change);
        }
    }

    const QString seriesUid = change.series->uid();
    // Every series watch is checked against the delay, not only the one matching this file, so one
    // file can also post other series' collected objects.
    for (auto watch = m_seriesWatches.begin(); watch != m_seriesWatches.end(); ++watch) {
        if (watch.key() == seriesUid) {
            // The series pointer is set by the first object after each send, because sending
            // resets it.
            if (!watch->series)
                watch->series = change.series;
            if (change.object)
                watch->objects.append(change.object);
        }
        if (now >= watch->lastSent + delay)
            sendSeriesWatch(watch.key(), *watch, now);
    }
}

void ImportContext::sendStudyWatch(StudyWatch &watch, qint64 now)
{
    // Nothing is posted while the batch holds no study; lastSent then stays unchanged, so the next
    // change can post at once.
    if (!watch.changes.hasStudy())
        return;
    postEvent(watch.queues, watch.changes.toJson());
    watch.changes.clear();
    watch.lastSent = now;
}

void ImportContext::sendSeriesWatch(const QString &seriesUid, SeriesWatch &watch, qint64 now)
{
    // A watch that received no object since the last send posts nothing.
    if (!watch.series || watch.objects.isEmpty())
        return;
    QJsonArray objects;
    for (const std::shared_ptr<Tessal::Dicom::Object> &object : watch.objects)
        objects.append(QJsonObject{{QStringLiteral("uid"), object->uid()}, {QStringLiteral("class"), object->sopClassUid()}});
    postEvent(watch.queues, QJsonObject{{QStringLiteral("seriesUid"), seriesUid}, {QStringLiteral("objects"), objects}});
    watch.series.reset();
    watch.objects.clear();
    watch.lastSent = now;
}

// Posts everything collected, ignoring the delay; the import thread calls this through
// flushPendingEvents once its walk ends, so no batched change is left unsent.
void ImportContext::flushPendingEventsLocked()
{
    const qint64 now = m_clock();
    if (m_eventQueueId >= 1 && m_pending.hasStudy()) {
        postEvent(ownQueue(), m_pending.toJson());
        m_pending.clear();
        m_lastSent = now;
    }
    for (StudyWatch &watch : m_studyWatches)
        sendStudyWatch(watch, now);
    for (auto watch = m_seriesWatches.begin(); watch != m_seriesWatches.end(); ++watch)
        sendSeriesWatch(watch.key(), *watch, now);
}

void ImportContext::flushPendingEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    flushPendingEventsLocked();
}

bool ImportContext::postOwnEvent(const QJsonObject &content)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The mutex is held while posting, as for every event of this context, so own-queue events
    // keep one order across threads.
    return postEvent(ownQueue(), content);
}

std::shared_ptr<DicomStudy> ImportContext::findStudy(const QString &studyUid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_studyList->study(studyUid);
}

QVector<std::shared_ptr<DicomStudy>> ImportContext::findStudies(const Tessal::Dicom::TagQuery &filter) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<std::shared_ptr<DicomStudy>> found;
    for (const std::shared_ptr<DicomStudy> &study : m_studyList->studies()) {
        if (filter.matches(*study))
            found.append(study);
    }
    return found;
}

QVector<std::shared_ptr<DicomSeries>> ImportContext::findStudySeries(const QString &studyUid, qint64 queueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::shared_ptr<DicomStudy> study = m_studyList->study(studyUid);
    if (!study)
        return {};
    QVector<std::shared_ptr<DicomSeries>> found;
    // Series entries that are not DicomSeries are left out of the result.
    for (const std::shared_ptr<Tessal::Dicom::Series> &series : study->seriesList()) {
        if (auto storage = std::dynamic_pointer_cast<DicomSeries>(series))
            found.append(storage);
    }
    // Subscribing is refused for queue ids below 1 and once the import finished; operator[]
    // creates the watch on first use, and adding a queue twice changes nothing.
    if (queueId >= 1 && !m_finished) {
        StudyWatch &watch = m_studyWatches[studyUid];
        // Earlier watchers get what was collected before the newcomer joins.
        if (!watch.queues.isEmpty())
            sendStudyWatch(watch, m_clock());
        watch.queues.insert(queueId);
    }
    return found;
}

QVector<std::shared_ptr<Tessal::Dicom::Object>> ImportContext::findObjects(const QString &studyUid,
                                                                           const QString &seriesUid, qint64 queueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::shared_ptr<DicomStudy> study = m_studyList->study(studyUid);
    const std::shared_ptr<DicomSeries> series = study ? study->dicomSeries(seriesUid) : nullptr;
    if (!series)
        return {};
    // The objects present now are returned; anything added later reaches the queue only through
    // series events.
    const QVector<std::shared_ptr<Tessal::Dicom::Object>> objects = series->objectList();
    if (queueId >= 1 && !m_finished) {
        // As with studies, earlier watchers first get what was collected, so the newcomer sees no
        // objects that its list already holds.
        SeriesWatch &watch = m_seriesWatches[seriesUid];
        if (!watch.queues.isEmpty())
            sendSeriesWatch(seriesUid, watch, m_clock());
        watch.queues.insert(queueId);
    }
    return objects;
}

bool ImportContext::unsubscribe(const QString &studyUid, qint64 queueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto watch = m_studyWatches.find(studyUid);
    // Only study watches are touched; a queue stays subscribed to any series watch. The result is
    // true only if the queue was in the set.
    return watch != m_studyWatches.end() && watch->queues.remove(queueId);
}

std::shared_ptr<DicomSeries> ImportContext::findSeries(const QString &seriesUid) const
{
    // Linear walk over all studies; the first study that holds the series uid wins.
    for (const std::shared_ptr<DicomStudy> &study : m_studyList->studies()) {
        if (std::shared_ptr<DicomSeries> series = study->dicomSeries(seriesUid))
            return series;
    }
    return nullptr;
}

QVector<std::shared_ptr<ImportContext>> importContextsOfSession(const Session &session)
{
    QVector<std::shared_ptr<ImportContext>> imports;
    for (const std::shared_ptr<Context> &page : contextsOf(session, PageContext::staticTypeName())) {
        for (const std::shared_ptr<Context> &context : contextsOf(*page, ImportContext::staticTypeName())) {
            auto import = std::dynamic_pointer_cast<ImportContext>(context);
            // A page can both own and refer to the same import, and two pages can share one, so
            // duplicates are dropped.
            if (import && !imports.contains(import))
                imports.append(import);
        }
    }
    return imports;
}

} // namespace Nimbra::Storage

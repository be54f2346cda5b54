/*
 * Posts events to storage event queues and tracks which queues receive this context's events. Each
 * target queue id keeps a reference count and merged anonymization flags, while the queue itself
 * is told about each source registered or released. addEventQueue and removeEventQueue pair per
 * source, and removeFromEventQueues drops every target at once.
 */
#include "Api/EventContext.h"

#include "Sessions/StorageEventQueue.h"

namespace Nimbra::Storage {

EventContext::~EventContext() = default;

void EventContext::onEventQueueRemoved(qint64)
{
}

bool EventContext::postEvent(const QSet<qint64> &queueIds, const QJsonObject &content)
{
    // An empty destination set sends nothing and returns false; the matrix overload sends even an
    // empty matrix.
    if (queueIds.isEmpty())
        return false;
    return sendEvent(eventToJsonWithDst(queueIds, Event{eventSource(), {}}, content));
}

bool EventContext::postEvent(const QList<qint64> &queueIds, const QJsonObject &content)
{
    if (queueIds.isEmpty())
        return false;
    const std::vector<qint64> destinations(queueIds.cbegin(), queueIds.cend());
    return sendEvent(eventToJsonWithDst(destinations, Event{eventSource(), {}}, content));
}

bool EventContext::postEvent(const std::vector<EventMatrixRow> &matrix, const QJsonObject &content)
{
    return sendEvent(eventToJsonWithMatrix(matrix, Event{eventSource(), {}}, content));
}

void EventContext::addEventQueue(EventQueue *queue, const AnonymizationFlags &flags, const QString &sourceKind,
                                 qint64 sourceId)
{
    if (!queue)
        return;
    auto found = m_targets.find(queue->id());
    if (found == m_targets.end()) {
        // A first registration takes its flags as given and later ones AND theirs in, so {study}
        // then {} leaves none required; removing a reference does not bring a level back.
        m_targets.insert(queue->id(), Target{1, flags});
    } else {
        ++found->references;
        found->flags.merge(flags);
    }
    queue->registerSource(sourceKind, sourceId);
}

void EventContext::removeEventQueue(EventQueue *queue, const QString &sourceKind, qint64 sourceId)
{
    if (!queue)
        return;
    auto found = m_targets.find(queue->id());
    // A queue id that is not among the targets returns without releasing the source on the queue.
    if (found == m_targets.end())
        return;
    queue->releaseSource(sourceKind, sourceId);
    // The entry is erased once its count reaches zero.
    if (--found->references <= 0)
        m_targets.erase(found);
}

void EventContext::removeFromEventQueues(const QString &sourceKind, qint64 sourceId)
{
    for (auto target = m_targets.cbegin(); target != m_targets.cend(); ++target) {
        // Queues that EventQueue::find no longer returns are skipped, and all targets are cleared
        // whatever their counts.
        if (const std::shared_ptr<EventQueue> queue = EventQueue::find(target.key()))
            queue->removeSource(sourceKind, sourceId);
    }
    m_targets.clear();
}

} // namespace Nimbra::Storage

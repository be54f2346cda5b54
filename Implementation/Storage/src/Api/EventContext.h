#pragma once

#include "Api/AnonymizationFlags.h"
#include "Event/Event.h"
#include "Event/EventSource.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <vector>

namespace Nimbra::Storage {

class EventQueue;

// The second base of every storage context that reports progress to the
// event queues of pages: its target queues, each with the anonymization its
// receivers need, and the envelopes its events travel in.
class EventContext
{
public:
    struct Target
    {
        int references = 0;
        AnonymizationFlags flags;
    };

    virtual ~EventContext();

    // Called by a queue record being destroyed; contexts that keep the queue
    // in tables of their own drop it there.
    virtual void onEventQueueRemoved(qint64 queueId);
    virtual EventSource eventSource() const = 0;
    // Hands the envelope to the control role's event-queue logic; false
    // when that refused it.
    virtual bool sendEvent(const QJsonObject &envelope) = 0;

    // False, and nothing sent, without destinations.
    bool postEvent(const QSet<qint64> &queueIds, const QJsonObject &content);
    bool postEvent(const QList<qint64> &queueIds, const QJsonObject &content);
    // Sent even when the matrix names no queue.
    bool postEvent(const std::vector<EventMatrixRow> &matrix, const QJsonObject &content);

    // The owning context serialises these; the queue side locks itself.
    void addEventQueue(EventQueue *queue, const AnonymizationFlags &flags, const QString &sourceKind, qint64 sourceId);
    void removeEventQueue(EventQueue *queue, const QString &sourceKind, qint64 sourceId);
    // Every registration of the source in every target queue that still exists.
    void removeFromEventQueues(const QString &sourceKind, qint64 sourceId);
    // For a queue that is going away: only the target is forgotten.
    void dropEventQueue(qint64 queueId) { m_targets.remove(queueId); }

    const QHash<qint64, Target> &eventTargets() const { return m_targets; }
    // For a queue that is going away: its entry goes, nothing is released.
    void dropEventTarget(qint64 queueId) { m_targets.remove(queueId); }

private:
    QHash<qint64, Target> m_targets;
};

} // namespace Nimbra::Storage

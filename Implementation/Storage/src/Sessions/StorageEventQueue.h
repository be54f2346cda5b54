#pragma once

#include "Context/Context.h"
#include "Context/ContextManager.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <memory>

namespace Nimbra::Storage {

class PageContext;

// The storage role's record of a page's event queue. It carries no events;
// it tells the storage contexts that report into the queue when it goes
// away, so they stop addressing it.
class EventQueue final : public Context
{
public:
    EventQueue(qint64 id, const std::shared_ptr<PageContext> &pageContext);
    // Tells every registered context that still exists (onEventQueueRemoved).
    ~EventQueue() override;

    static QString staticTypeName();
    static QString contextTypeName() { return staticTypeName(); }
    static std::unique_ptr<ContextManager> createContextManager();

    // Null when the id is taken or the page context is no longer registered.
    static std::shared_ptr<EventQueue> create(qint64 id, const std::shared_ptr<PageContext> &pageContext);
    static std::shared_ptr<EventQueue> find(qint64 id);

    // Sources are counted per (manager kind, context id).
    void registerSource(const QString &kind, qint64 contextId);
    static void registerSource(EventQueue *queue, const QString &kind, qint64 contextId);
    void releaseSource(const QString &kind, qint64 contextId);
    // Every registration of the source at once.
    void removeSource(const QString &kind, qint64 contextId);
    // 0 when the source is not registered.
    int sourceCount(const QString &kind, qint64 contextId) const;

private:
    // Guarded by referenceMutex().
    QHash<QPair<QString, qint64>, int> m_sources;
};

// The record a request's "eventQueue" item names, or null: a negative id or
// an unknown one never fails the request, it only leaves it without events.
std::shared_ptr<EventQueue> findEventQueue(qint64 id);

} // namespace Nimbra::Storage

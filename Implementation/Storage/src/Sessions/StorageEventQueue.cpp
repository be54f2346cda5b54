/*
 * Keeps, per event queue record, a count of registrations for each (manager kind, context id) that
 * reports into the queue, changed under the context's reference mutex. Queues are created and
 * found through the manager registered under "StorageEventQueue", whose parent kind is the page
 * context. On destruction each source is looked up again and told the queue is gone.
 */
#include "Sessions/StorageEventQueue.h"

#include "Api/EventContext.h"
#include "Sessions/StoragePageContext.h"

#include <mutex>

namespace Nimbra::Storage {

EventQueue::EventQueue(qint64 id, const std::shared_ptr<PageContext> &pageContext)
    : Context(id, pageContext)
{
}

EventQueue::~EventQueue()
{
    // The last holder is letting go: nobody else reaches the table.
    for (auto source = m_sources.cbegin(); source != m_sources.cend(); ++source) {
        // A source may have ended meanwhile; findContext then gives null and the cast skips it.
        // Each source is told once, whatever its count.
        const std::shared_ptr<Context> context = ContextManager::findContext(source.key().first, source.key().second);
        if (auto *target = dynamic_cast<EventContext *>(context.get()))
            target->onEventQueueRemoved(id());
    }
}

QString EventQueue::staticTypeName()
{
    return QStringLiteral("StorageEventQueue");
}

std::unique_ptr<ContextManager> EventQueue::createContextManager()
{
    return ContextManager::create(staticTypeName(), PageContext::staticTypeName());
}

std::shared_ptr<EventQueue> EventQueue::create(qint64 id, const std::shared_ptr<PageContext> &pageContext)
{
    ContextManager *manager = ContextManager::managerFor(staticTypeName());
    if (!manager || !pageContext)
        return nullptr;
    auto queue = std::make_shared<EventQueue>(id, pageContext);
    // When add fails because the id is taken, the queue built here is dropped.
    return manager->add(queue) ? queue : nullptr;
}

std::shared_ptr<EventQueue> EventQueue::find(qint64 id)
{
    return std::dynamic_pointer_cast<EventQueue>(ContextManager::findContext(staticTypeName(), id));
}

void EventQueue::registerSource(const QString &kind, qint64 contextId)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    // operator[] inserts 0 for a new pair, so the first registration counts 1.
    ++m_sources[qMakePair(kind, contextId)];
}

void EventQueue::registerSource(EventQueue *queue, const QString &kind, qint64 contextId)
{
    if (queue)
        queue->registerSource(kind, contextId);
}

void EventQueue::releaseSource(const QString &kind, qint64 contextId)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    auto found = m_sources.find(qMakePair(kind, contextId));
    // An unknown pair is ignored. For example, a source registered twice and released twice
    // reaches 0 and its entry is removed, so sourceCount then reports 0.
    if (found != m_sources.end() && --*found <= 0)
        m_sources.erase(found);
}

void EventQueue::removeSource(const QString &kind, qint64 contextId)
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    m_sources.remove(qMakePair(kind, contextId));
}

int EventQueue::sourceCount(const QString &kind, qint64 contextId) const
{
    std::lock_guard<std::mutex> lock(referenceMutex());
    // value gives 0 for a pair never registered.
    return m_sources.value(qMakePair(kind, contextId));
}

std::shared_ptr<EventQueue> findEventQueue(qint64 id)
{
    // A negative id returns at once, without a registry lookup.
    return id < 0 ? nullptr : EventQueue::find(id);
}

} // namespace Nimbra::Storage

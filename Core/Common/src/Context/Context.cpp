/*
 * Each context keeps its identity (own id, owner id, session id), a closed flag, a bandwidth
 * limiter and two id tables. Both tables are guarded by one reference mutex: one holds child ids
 * per kind, the other holds counted references per kind. A manager fills the child table through
 * addChild when it adds a context under this owner, and clears entries through removeChild on
 * release. The destructor hands both tables to the managers of their kinds, found by name through
 * ContextManager::managerFor.
 */
#include "Context/Context.h"

#include "Context/ContextManager.h"

namespace Nimbra {

Context::Context(qint64 id, qint64 ownerId, qint64 sessionId)
    : m_id(id)
    , m_ownerId(ownerId)
    , m_sessionId(sessionId)
{
}

// With an owner, the owner id comes from it and the session id is inherited. With a null owner,
// the owner id is 0 and the session id is the context's own id, so Session(5) gets owner 0 and
// session 5.
Context::Context(qint64 id, const std::shared_ptr<Context> &owner)
    : m_id(id)
    , m_ownerId(owner ? owner->id() : 0)
    , m_sessionId(owner ? owner->sessionId() : id)
{
}

Context::~Context()
{
    // Nobody else can reach this object any more, so the tables are read
    // without the reference mutex. Kinds whose role has shut down are skipped.
    for (auto kind = m_children.cbegin(); kind != m_children.cend(); ++kind) {
        if (ContextManager *manager = ContextManager::managerFor(kind.key()))
            manager->closeContexts(kind.value());
    }
    // The whole count of each id goes back in one call, so an id referenced three times gives back
    // three uses at once.
    for (auto kind = m_references.cbegin(); kind != m_references.cend(); ++kind) {
        if (ContextManager *manager = ContextManager::managerFor(kind.key()))
            manager->releaseReferences(kind.value());
    }
}

void Context::markClosed()
{
    m_closed = true;
}

void Context::onAdded()
{
}

void Context::onRemoved()
{
}

std::shared_ptr<BandwidthLimiter> Context::bandwidthLimiterOf(const std::shared_ptr<Context> &context)
{
    if (!context)
        return {};
    // The aliasing constructor makes the handle share ownership with the context while pointing at
    // its limiter member. The context therefore stays alive until the last handle is dropped.
    return std::shared_ptr<BandwidthLimiter>(context, &context->m_bandwidthLimiter);
}

void Context::addChild(const QString &kind, qint64 id)
{
    std::lock_guard<std::mutex> lock(m_referenceMutex);
    // operator[] creates the kind's set on first use. A child id added twice is stored once, since
    // children are a set and are not counted.
    m_children[kind].insert(id);
}

bool Context::removeChild(const QString &kind, qint64 id)
{
    std::lock_guard<std::mutex> lock(m_referenceMutex);
    auto found = m_children.find(kind);
    // False when the kind never had children or the id is not listed. A kind's set stays in the
    // table even once it is empty.
    return found != m_children.end() && found->remove(id);
}

QList<std::shared_ptr<Context>> Context::children(const QString &kind) const
{
    ContextManager *manager = ContextManager::managerFor(kind);
    if (!manager)
        return {};
    QSet<qint64> ids;
    {
        std::lock_guard<std::mutex> lock(m_referenceMutex);
        // The set is copied under the lock so the lookups below can run without it. Ids the
        // manager no longer finds are left out of the result.
        ids = m_children.value(kind);
    }
    // Looked up without our lock: a context lock is never held together
    // with a manager lock.
    QList<std::shared_ptr<Context>> result;
    for (qint64 id : ids) {
        if (std::shared_ptr<Context> child = manager->find(id))
            result.append(child);
    }
    return result;
}

bool Context::addReference(const QString &kind, qint64 id)
{
    std::lock_guard<std::mutex> lock(m_referenceMutex);
    return addReferenceUnlocked(kind, id);
}

QList<qint64> Context::referencedIds(const QString &kind) const
{
    std::lock_guard<std::mutex> lock(m_referenceMutex);
    return m_references.value(kind).keys();
}

bool Context::removeReference(const QString &kind, qint64 id)
{
    std::lock_guard<std::mutex> lock(m_referenceMutex);
    return removeReferenceUnlocked(kind, id);
}

bool Context::addReferenceUnlocked(const QString &kind, qint64 id)
{
    // operator[] creates both levels on demand with the count starting at 0, so the first add
    // gives 1. The call always returns true.
    ++m_references[kind][id];
    return true;
}

bool Context::removeReferenceUnlocked(const QString &kind, qint64 id)
{
    auto references = m_references.find(kind);
    if (references == m_references.end())
        return false;
    auto count = references->find(id);
    if (count == references->end())
        return false;
    // True only when the last reference goes. With a count of 2, the first remove leaves 1 and
    // returns false; the second erases the id and returns true. An unknown kind or id also gives
    // false, and the kind's inner hash stays even when emptied.
    if (--*count >= 1)
        return false;
    references->erase(count);
    return true;
}

// The null owner makes the session its own root.
Session::Session(qint64 id)
    : Context(id, std::shared_ptr<Context>())
{
}

} // namespace Nimbra

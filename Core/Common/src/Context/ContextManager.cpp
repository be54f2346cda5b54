/*
 * A process-wide map owns one manager per kind name, guarded by a shared mutex: registration and
 * removal take it exclusively, lookups take it shared. Each manager keeps a table from id to an
 * entry holding the shared pointer and a use count, under its own mutex. add links a new context
 * to its owner in the parent kind's manager, and the release paths count down and erase at zero.
 * onRemove runs under the manager lock, and onRemoved runs only after the lock is dropped.
 * closeContexts and releaseReferences serve a Context being destroyed, while clear drops every
 * entry at once.
 */
#include "Context/ContextManager.h"

#include <QList>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace Nimbra {

namespace {

// Filled while the roles start and emptied while they stop; read by every
// context destructor in between.
std::shared_mutex registryMutex;
// The function-local static builds the map on first use.
std::map<QString, std::unique_ptr<ContextManager>> &registry()
{
    static std::map<QString, std::unique_ptr<ContextManager>> managers;
    return managers;
}

// Called after the manager lock is released, so onRemoved overrides may reach managers again.
void notifyRemoved(const QList<std::shared_ptr<Context>> &contexts)
{
    for (const std::shared_ptr<Context> &context : contexts)
        context->onRemoved();
}

} // namespace

ContextManager::ContextManager(const QString &kindName, const QString &parentKindName)
    : m_kindName(kindName)
    , m_parentKindName(parentKindName)
{
}

ContextManager::~ContextManager() = default;

std::unique_ptr<ContextManager> ContextManager::create(const QString &kindName, const QString &parentKindName)
{
    return std::make_unique<ContextManager>(kindName, parentKindName);
}

bool ContextManager::registerManager(const QString &kindName, std::unique_ptr<ContextManager> manager)
{
    std::unique_lock<std::shared_mutex> lock(registryMutex);
    // try_emplace does not move from the argument when the key exists, so a rejected manager stays
    // in the parameter and is destroyed when this call returns.
    return registry().try_emplace(kindName, std::move(manager)).second;
}

void ContextManager::unregisterManager(const QString &kindName)
{
    std::unique_ptr<ContextManager> removed;
    {
        std::unique_lock<std::shared_mutex> lock(registryMutex);
        auto found = registry().find(kindName);
        if (found == registry().end())
            return;
        // The entry is moved out and erased under the exclusive lock; the manager itself is
        // destroyed after the lock is released.
        removed = std::move(found->second);
        registry().erase(found);
    }
    // Contexts it still holds may close children of other kinds, which
    // needs the registry.
    removed.reset();
}

ContextManager *ContextManager::managerFor(const QString &kindName)
{
    // An empty name gives null without locking. parentManager relies on this for a kind with no
    // parent, which makes add skip the owner lookup.
    if (kindName.isEmpty())
        return nullptr;
    std::shared_lock<std::shared_mutex> lock(registryMutex);
    auto found = registry().find(kindName);
    // The raw pointer is valid only while the kind stays registered, because unregisterManager
    // destroys the manager.
    return found == registry().end() ? nullptr : found->second.get();
}

std::shared_ptr<Context> ContextManager::findContext(const QString &kindName, qint64 id)
{
    ContextManager *manager = managerFor(kindName);
    return manager ? manager->find(id) : nullptr;
}

bool ContextManager::retainContext(const QString &kindName, const std::shared_ptr<Context> &context)
{
    ContextManager *manager = managerFor(kindName);
    // False when the kind is not registered or the context has no entry in it.
    return manager && manager->retain(context);
}

bool ContextManager::releaseContext(const QString &kindName, const std::shared_ptr<Context> &context)
{
    ContextManager *manager = managerFor(kindName);
    return manager && manager->release(context);
}

ContextManager *ContextManager::parentManager() const
{
    return managerFor(m_parentKindName);
}

bool ContextManager::accept(const std::shared_ptr<Context> &)
{
    return true;
}

void ContextManager::onRemove(const std::shared_ptr<Context> &)
{
}

void ContextManager::onCleared()
{
}

std::shared_ptr<Context> ContextManager::add(const std::shared_ptr<Context> &context)
{
    if (!context)
        return nullptr;
    const qint64 id = context->id();
    std::shared_ptr<Context> owner;
    // A kind with a parent requires the owner to be registered in the parent manager, otherwise
    // add fails. Root kinds skip this step.
    if (ContextManager *parent = parentManager()) {
        owner = parent->find(context->ownerId());
        if (!owner)
            return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A taken id is rejected before accept is asked, and accept runs under this manager's
        // lock.
        if (m_table.contains(id) || !accept(context))
            return nullptr;
        // The new entry starts with one use, which a later release gives back.
        m_table.insert(id, Entry{context, 1});
        if (owner)
            owner->addChild(m_kindName, id);
    }
    context->onAdded();
    return context;
}

std::shared_ptr<Context> ContextManager::find(qint64 id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_table.constFind(id);
    return found == m_table.cend() ? nullptr : found->context;
}

std::shared_ptr<Context> ContextManager::findAndRetain(qint64 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_table.find(id);
    if (found == m_table.end())
        return nullptr;
    // The count rises under the same lock as the lookup, so a concurrent release cannot erase the
    // entry in between.
    ++found->useCount;
    return found->context;
}

bool ContextManager::retain(const std::shared_ptr<Context> &context)
{
    if (!context)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_table.find(context->id());
    if (found == m_table.end())
        return false;
    ++found->useCount;
    return true;
}

bool ContextManager::addEntry(const std::shared_ptr<Context> &context)
{
    // operator[] creates an entry with a null context and a count of 0 when the id is missing. An
    // existing entry keeps its context, so two calls for the same id leave one entry with a count
    // of 2.
    Entry &entry = m_table[context->id()];
    if (!entry.context)
        entry.context = context;
    ++entry.useCount;
    return true;
}

std::shared_ptr<Context> ContextManager::findEntry(qint64 id) const
{
    auto found = m_table.constFind(id);
    return found == m_table.cend() ? nullptr : found->context;
}

std::shared_ptr<Context> ContextManager::takeEntry(qint64 id)
{
    auto found = m_table.find(id);
    if (found == m_table.end())
        return nullptr;
    // The copy keeps the context alive past the erase. This path skips onRemove.
    std::shared_ptr<Context> context = found->context;
    m_table.erase(found);
    return context;
}

bool ContextManager::release(const std::shared_ptr<Context> &context)
{
    if (!context)
        return false;
    std::shared_ptr<Context> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_table.find(context->id());
        if (found == m_table.end())
            return false;
        // For example, after add and one retain the count is 2: the first release leaves 1, the
        // second erases the entry.
        if (--found->useCount == 0) {
            removed = found->context;
            onRemove(removed);
            m_table.erase(found);
        }
    }
    // The local shared pointer keeps the context alive for onRemoved, which runs outside the lock.
    if (removed)
        removed->onRemoved();
    return true;
}

bool ContextManager::release(qint64 id)
{
    // The parent's lock is taken before this one, as the lock order requires.
    ContextManager *parent = parentManager();
    std::unique_lock<std::mutex> parentLock;
    if (parent)
        parentLock = std::unique_lock<std::mutex>(parent->m_mutex);
    std::unique_lock<std::mutex> lock(m_mutex);

    auto found = m_table.find(id);
    if (found == m_table.end())
        return false;
    const std::shared_ptr<Context> context = found->context;

    // A context its owner no longer lists was released already.
    if (parent) {
        auto owner = parent->m_table.constFind(context->ownerId());
        // The parent's table is read directly because its lock is held. If the owner is gone, the
        // unlink is skipped and the count still drops. If the owner is present but no longer lists
        // the id, nothing changes and the call returns false.
        if (owner != parent->m_table.cend() && !owner->context->removeChild(m_kindName, id))
            return false;
    }
    bool erased = false;
    if (--found->useCount == 0) {
        onRemove(context);
        m_table.erase(found);
        erased = true;
    }
    // Both locks are dropped before onRemoved, so the hook never runs under a manager lock.
    lock.unlock();
    if (parentLock.owns_lock())
        parentLock.unlock();
    if (erased)
        context->onRemoved();
    return true;
}

void ContextManager::closeContexts(const QSet<qint64> &ids)
{
    QList<std::shared_ptr<Context>> closed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (qint64 id : ids) {
            auto found = m_table.find(id);
            if (found == m_table.end())
                continue;
            // markClosed runs before erasing. The list holds each context until notifyRemoved has
            // run.
            closed.append(found->context);
            found->context->markClosed();
            onRemove(found->context);
            m_table.erase(found);
        }
    }
    notifyRemoved(closed);
    // Dropping the list here destroys the children nobody else holds.
}

void ContextManager::releaseReferences(const QHash<qint64, int> &uses)
{
    QList<std::shared_ptr<Context>> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto use = uses.cbegin(); use != uses.cend(); ++use) {
            auto found = m_table.find(use.key());
            if (found == m_table.end())
                continue;
            // The whole count for the id is subtracted: a count of 3 given 2 uses drops to 1 and
            // the entry stays.
            found->useCount -= use.value();
            if (found->useCount == 0) {
                removed.append(found->context);
                onRemove(found->context);
                m_table.erase(found);
            }
        }
    }
    notifyRemoved(removed);
}

void ContextManager::clear()
{
    QHash<qint64, Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // swap empties the table in one step under the lock.
        dropped.swap(m_table);
        onCleared();
    }
    // Destroyed outside the lock: a context's destructor may reach managers
    // that in turn wait for this one.
    dropped.clear();
}

int ContextManager::useCount(qint64 id) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // value() returns a default entry for a missing id, which gives 0.
    return m_table.value(id).useCount;
}

} // namespace Nimbra

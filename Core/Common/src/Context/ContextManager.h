#pragma once

#include "Context/Context.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

namespace Nimbra {

// The registry of all contexts of one kind: owns one shared pointer per
// context, counts its uses, links it to its owner in the parent kind, and
// removes it when the last use is given back. All managers sit in one
// process-wide registry keyed by kind name.
//
// Lock order: the parent kind's manager, this manager, then the owner
// context's reference mutex. onAdded/onRemoved run outside every lock.
class ContextManager
{
public:
    ContextManager(const QString &kindName, const QString &parentKindName);
    virtual ~ContextManager();

    ContextManager(const ContextManager &) = delete;
    ContextManager &operator=(const ContextManager &) = delete;

    static std::unique_ptr<ContextManager> create(const QString &kindName, const QString &parentKindName);

    // False (and the manager not taken) when the kind has one already.
    static bool registerManager(const QString &kindName, std::unique_ptr<ContextManager> manager);
    static void unregisterManager(const QString &kindName);
    static ContextManager *managerFor(const QString &kindName);
    static ContextManager *manager(const QString &kindName) { return managerFor(kindName); }
    static std::shared_ptr<Context> findContext(const QString &kindName, qint64 id);
    static bool retainContext(const QString &kindName, const std::shared_ptr<Context> &context);
    static bool releaseContext(const QString &kindName, const std::shared_ptr<Context> &context);

    QString kindName() const { return m_kindName; }
    QString parentKindName() const { return m_parentKindName; }

    virtual ContextManager *parentManager() const;
    virtual bool accept(const std::shared_ptr<Context> &context);
    // Under this manager's lock, right before an entry is erased.
    virtual void onRemove(const std::shared_ptr<Context> &context);
    virtual void onCleared();

    // Null when the owner is not registered, the id is taken or the context
    // is not accepted.
    std::shared_ptr<Context> add(const std::shared_ptr<Context> &context);
    std::shared_ptr<Context> find(qint64 id) const;
    std::shared_ptr<Context> findAndRetain(qint64 id);
    bool retain(const std::shared_ptr<Context> &context);
    // Gives back one use.
    bool release(const std::shared_ptr<Context> &context);
    // Gives back the registration and unlinks the context from its owner;
    // false when it was released already.
    bool release(qint64 id);
    // For a context being destroyed: its children of this kind are closed
    // and removed whatever their use counts, its uses given back at once.
    void closeContexts(const QSet<qint64> &ids);
    void releaseReferences(const QHash<qint64, int> &uses);
    void clear();

    // 0 when the id has no entry.
    int useCount(qint64 id) const;

protected:
    // For subclasses that get-or-create under one lock: counts one use,
    // creating the entry when missing. The caller holds mutex().
    bool addEntry(const std::shared_ptr<Context> &context);
    // For subclasses with tables of their own beside the entries; the caller
    // holds mutex(). takeEntry erases the entry whatever its use count.
    std::shared_ptr<Context> findEntry(qint64 id) const;
    std::shared_ptr<Context> takeEntry(qint64 id);
    std::mutex &mutex() const { return m_mutex; }

private:
    struct Entry
    {
        std::shared_ptr<Context> context;
        int useCount = 0;
    };

    const QString m_kindName;
    const QString m_parentKindName;
    mutable std::mutex m_mutex;
    QHash<qint64, Entry> m_table;
};

// A handler parameter: the context of kind T with the given id, held with a
// counted use for as long as the handler runs. T names its kind with a
// static contextTypeName().
template <typename T>
class ContextManagerReference
{
public:
    explicit ContextManagerReference(qint64 id)
    {
        ContextManager *manager = ContextManager::managerFor(T::contextTypeName());
        if (!manager)
            return;
        std::shared_ptr<Context> context = manager->findAndRetain(id);
        m_context = std::dynamic_pointer_cast<T>(context);
        if (context && !m_context)
            manager->release(context);
    }

    ~ContextManagerReference()
    {
        if (m_context)
            ContextManager::releaseContext(T::contextTypeName(), m_context);
    }

    ContextManagerReference(const ContextManagerReference &) = delete;
    ContextManagerReference &operator=(const ContextManagerReference &) = delete;

    const std::shared_ptr<T> &context() const { return m_context; }
    T *operator->() const { return m_context.get(); }
    explicit operator bool() const { return bool(m_context); }

private:
    std::shared_ptr<T> m_context;
};

} // namespace Nimbra

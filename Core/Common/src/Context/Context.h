#pragma once

#include "Http/BandwidthLimiter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace Nimbra {

// The base of everything that lives between requests: sessions, page
// contexts, event queues, data, render and storage contexts. Contexts are
// held through shared pointers; their kind's ContextManager owns one.
// The tables hold ids, never pointers, so contexts don't keep each other
// alive; destroying a context closes its children and gives back its uses.
class Context
{
public:
    Context(qint64 id, qint64 ownerId, qint64 sessionId);
    // With a null owner the context is the root of its own session.
    Context(qint64 id, const std::shared_ptr<Context> &owner);
    virtual ~Context();

    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    qint64 id() const { return m_id; }
    qint64 ownerId() const { return m_ownerId; }
    qint64 sessionId() const { return m_sessionId; }

    virtual void markClosed();
    bool isClosed() const { return m_closed.load(); }
    // Run by the manager outside its lock, right after adding and after
    // removing the context.
    virtual void onAdded();
    virtual void onRemoved();

    BandwidthLimiter &bandwidthLimiter() { return m_bandwidthLimiter; }
    // A limiter handle that keeps the context alive while a reply uses it.
    static std::shared_ptr<BandwidthLimiter> bandwidthLimiterOf(const std::shared_ptr<Context> &context);

    void addChild(const QString &kind, qint64 id);
    bool removeChild(const QString &kind, qint64 id);
    QList<std::shared_ptr<Context>> children(const QString &kind) const;

    bool addReference(const QString &kind, qint64 id);
    // The ids of kind this context holds a reference to.
    QList<qint64> referencedIds(const QString &kind) const;
    bool removeReference(const QString &kind, qint64 id);
    // The caller holds referenceMutex().
    bool addReferenceUnlocked(const QString &kind, qint64 id);
    bool removeReferenceUnlocked(const QString &kind, qint64 id);
    // Lets subclasses combine reference changes with their own bookkeeping.
    std::mutex &referenceMutex() const { return m_referenceMutex; }

private:
    const qint64 m_id;
    const qint64 m_ownerId;
    const qint64 m_sessionId;
    std::atomic<bool> m_closed{false};
    BandwidthLimiter m_bandwidthLimiter;

    mutable std::mutex m_referenceMutex;
    QHash<QString, QSet<qint64>> m_children;
    QHash<QString, QHash<qint64, int>> m_references;
};

// The root context of one node-side session.
class Session : public Context
{
public:
    explicit Session(qint64 id);
};

} // namespace Nimbra

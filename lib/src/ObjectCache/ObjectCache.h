#pragma once

#include "ObjectCache/CacheMemoryLimits.h"
#include "ObjectCache/ObjectCacheEntry.h"
#include "ObjectCache/ObjectCacheKey.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Tessal {

// The process-wide cache of large buffers, divided into memory pools. The
// first caller asking for a missing key becomes its filler while later ones
// wait; idle entries are evicted least recently used first once a pool's soft
// limit is reached. One mutex guards the table, the pools and every entry's
// counters.
class ObjectCache
{
public:
    struct Pool
    {
        ObjectCacheEntry *oldestIdle = nullptr;
        ObjectCacheEntry *newestIdle = nullptr;
        qint64 used = 0;
        qint64 softLimit = -1;
        qint64 hardLimit = -1;
    };

    using Allocator = std::function<void *(qint64)>;
    static constexpr std::chrono::milliseconds noStallLimit = std::chrono::milliseconds::max();

    ~ObjectCache();

    ObjectCache(const ObjectCache &) = delete;
    ObjectCache &operator=(const ObjectCache &) = delete;

    static ObjectCache *initialize(const CacheMemoryLimits &limits);
    static ObjectCache *instance();
    static void destroy();

    // For start-up, before any entry exists: takes no lock, evicts nothing.
    Pool &setPoolLimits(int pool, qint64 softBytes, qint64 hardBytes);
    bool setLimits(int pool, qint64 softBytes, qint64 hardBytes);
    qint64 softLimit(int pool) const;
    qint64 hardLimit(int pool) const;
    CacheMemoryLimits limits(int pool) const;
    int poolCount() const;
    qint64 usedBytes(int pool) const;

    // Both return an entry carrying one use for the caller, or null.
    //
    // A missing entry is created with filler as its filler: any address that
    // stays unique while the fill runs (a loading context, a call's frame), so
    // that a fill may span requests on any threads. While another filler is at
    // work the call waits; an entry whose fill ended empty goes to the caller
    // to fill. The wait gives up (null, *stalled set) once the filler has
    // shown no progress for stallLimit, so an abandoned fill blocks nobody.
    ObjectCacheEntry *insert(const ObjectCacheKey &key, const void *filler,
                             std::chrono::milliseconds stallLimit = noStallLimit, bool *stalled = nullptr);
    // Only entries holding their object; never waits.
    ObjectCacheEntry *find(const ObjectCacheKey &key);
    // By the filler: restarts the stall limit of those waiting for it.
    void fillProgressed(ObjectCacheEntry *entry);
    void endLoad(ObjectCacheEntry *entry);

    bool reserve(int pool, qint64 bytes);
    void releaseBytes(int pool, qint64 bytes);
    qint64 evict(int pool, qint64 bytes);
    // Gives the reservation back when the allocation finally fails.
    void *allocate(int pool, qint64 bytes, const Allocator &allocator);

    void lock();
    void unlock();
    std::mutex &mutex() { return m_mutex; }

    // With the mutex held, by the holder of a use: the last use leaves a
    // stored entry idle, and an empty one no filler works on goes.
    void dropUse(ObjectCacheEntry *entry);

private:
    ObjectCache() = default;

    bool poolInRange(int pool) const;
    // False when the wait for another filler gave up.
    bool waitForFiller(std::unique_lock<std::mutex> &guard, ObjectCacheEntry *entry,
                       std::chrono::milliseconds stallLimit);
    void addUse(ObjectCacheEntry *entry);
    void markIdle(ObjectCacheEntry *entry);
    void freeEntry(ObjectCacheEntry *entry);
    void unlinkIdle(ObjectCacheEntry *entry);
    void evictOldest(Pool &pool, std::vector<std::unique_ptr<CacheableObject>> &doomed);

    mutable std::mutex m_mutex;
    std::unordered_map<ObjectCacheKey, std::unique_ptr<ObjectCacheEntry>, ObjectCacheKeyHash> m_entries;
    std::vector<Pool> m_pools;
};

} // namespace Tessal

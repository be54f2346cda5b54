/*
 * Implements the process-wide cache as a single owned instance that instance() reads without
 * locking. insert and find hand out entries that carry one use. insert makes the first caller for
 * a key its filler and makes later callers wait on the entry's condition variable until endLoad.
 * dropUse moves entries whose last use has gone onto a per-pool idle list, oldest first. reserve,
 * evict and allocate charge bytes to a pool and evict idle entries to stay under its limits.
 * Evicted objects are gathered in a local vector and destroyed only after the mutex has been
 * released.
 */
#include "ObjectCache/ObjectCache.h"

#include "Log/Log.h"

#include <QString>

#include <algorithm>
#include <atomic>

namespace Tessal {

namespace {

// Serialises initialize and destroy; instance() reads currentInstance alone and takes no lock.
std::mutex instanceMutex;
std::unique_ptr<ObjectCache> ownedInstance;
std::atomic<ObjectCache *> currentInstance{nullptr};

} // namespace

ObjectCache::~ObjectCache() = default;

ObjectCache *ObjectCache::initialize(const CacheMemoryLimits &limits)
{
    std::lock_guard<std::mutex> guard(instanceMutex);
    // A repeated call returns the existing cache and ignores the new limits.
    if (ownedInstance)
        return ownedInstance.get();

    ownedInstance.reset(new ObjectCache());
    currentInstance.store(ownedInstance.get());

    Log::debug(QStringLiteral("Initializing objects cache..."));
    // Limits are held in thousandths of a GiB, so dividing by 1000 prints GiB; 14336 units print
    // as 14.336.
    Log::debug(QStringLiteral("Objects cache limits(soft/hard): %1/%2 GiB")
                   .arg(QString::number(static_cast<double>(limits.soft()) / 1000.0, 'g', 6),
                        QString::number(static_cast<double>(limits.hard()) / 1000.0, 'g', 6)));
    // Only pool 0 is created here.
    ownedInstance->setPoolLimits(0, limits.softBytes(), limits.hardBytes());
    return ownedInstance.get();
}

ObjectCache *ObjectCache::instance()
{
    return currentInstance.load();
}

void ObjectCache::destroy()
{
    std::unique_ptr<ObjectCache> cache;
    {
        std::lock_guard<std::mutex> guard(instanceMutex);
        // The instance is cleared first, so references released later find no cache and only clear
        // their pointer.
        currentInstance.store(nullptr);
        cache = std::move(ownedInstance);
    }
    if (!cache)
        return;

    std::vector<std::unique_ptr<CacheableObject>> doomed;
    {
        // Objects are moved out under the lock and destroyed after it is released, when doomed is
        // cleared.
        std::lock_guard<std::mutex> guard(cache->m_mutex);
        for (auto &item : cache->m_entries) {
            if (item.second->m_object)
                doomed.push_back(std::move(item.second->m_object));
        }
        cache->m_entries.clear();
        cache->m_pools.clear();
    }
    doomed.clear();
}

bool ObjectCache::poolInRange(int pool) const
{
    return pool >= 0 && pool < static_cast<int>(m_pools.size());
}

ObjectCache::Pool &ObjectCache::setPoolLimits(int pool, qint64 softBytes, qint64 hardBytes)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Growing the vector adds pools with the limits -1 and empty idle lists.
    if (static_cast<int>(m_pools.size()) <= pool)
        m_pools.resize(static_cast<std::size_t>(pool) + 1);
    Pool &record = m_pools[static_cast<std::size_t>(pool)];
    record.softLimit = softBytes;
    record.hardLimit = hardBytes;
    return record;
}

bool ObjectCache::setLimits(int pool, qint64 softBytes, qint64 hardBytes)
{
    qint64 excess = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!poolInRange(pool))
            return false;
        Pool &record = m_pools[static_cast<std::size_t>(pool)];
        record.softLimit = softBytes;
        record.hardLimit = hardBytes;
        // For example, 900 bytes used against a new soft limit of 600 gives an excess of 300.
        excess = record.used - softBytes;
    }
    if (excess > 0)
        evict(pool, excess);
    return true;
}

qint64 ObjectCache::softLimit(int pool) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A pool out of range reads as 0.
    return poolInRange(pool) ? m_pools[static_cast<std::size_t>(pool)].softLimit : 0;
}

qint64 ObjectCache::hardLimit(int pool) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return poolInRange(pool) ? m_pools[static_cast<std::size_t>(pool)].hardLimit : 0;
}

CacheMemoryLimits ObjectCache::limits(int pool) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!poolInRange(pool))
        return CacheMemoryLimits(0, 0, CacheMemoryLimits::Units);
    const Pool &record = m_pools[static_cast<std::size_t>(pool)];
    // Byte limits are converted to units by the constructor, with the rounding of bytesToUnits.
    return CacheMemoryLimits(record.softLimit, record.hardLimit, CacheMemoryLimits::Bytes);
}

int ObjectCache::poolCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_pools.size());
}

qint64 ObjectCache::usedBytes(int pool) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return poolInRange(pool) ? m_pools[static_cast<std::size_t>(pool)].used : 0;
}

// The returned entry carries one use that the caller must drop, for example by adopting it into a
// CacheableDataRef.
ObjectCacheEntry *ObjectCache::insert(const ObjectCacheKey &key, const void *filler,
                                      std::chrono::milliseconds stallLimit, bool *stalled)
{
    if (stalled)
        *stalled = false;
    std::unique_lock<std::mutex> guard(m_mutex);
    if (!poolInRange(key.pool()))
        return nullptr;

    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        // A new entry has no object yet: its caller is the filler and holds the first use.
        auto entry = std::make_unique<ObjectCacheEntry>(this, key);
        entry->m_filler = filler;
        entry->m_fillProgress = std::chrono::steady_clock::now();
        entry->m_useCount = 1;
        ObjectCacheEntry *created = entry.get();
        m_entries.emplace(key, std::move(entry));
        return created;
    }

    ObjectCacheEntry *entry = found->second.get();
    // The use is taken before waiting, so neither dropUse nor endLoad erases the entry while this
    // caller sleeps.
    addUse(entry);
    if (entry->m_filler == filler) {
        // The filler asking again: its own fill is not done.
        if (!entry->m_object) {
            dropUse(entry);
            return nullptr;
        }
        return entry;
    }
    // waitForFiller unlocks the mutex while it waits, so the entry may have changed by the time it
    // returns.
    if (!waitForFiller(guard, entry, stallLimit)) {
        dropUse(entry);
        if (stalled)
            *stalled = true;
        return nullptr;
    }
    if (!entry->m_object) {
        // The last fill ended empty: this caller builds the object.
        entry->m_filler = filler;
        entry->m_fillProgress = std::chrono::steady_clock::now();
    }
    return entry;
}

// Entries without an object, including those still being filled, count as absent.
ObjectCacheEntry *ObjectCache::find(const ObjectCacheKey &key)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end() || !found->second->m_object)
        return nullptr;
    ObjectCacheEntry *entry = found->second.get();
    addUse(entry);
    return entry;
}

bool ObjectCache::waitForFiller(std::unique_lock<std::mutex> &guard, ObjectCacheEntry *entry,
                                std::chrono::milliseconds stallLimit)
{
    if (!entry->m_filler)
        return true;
    // The waiter count keeps the condition variable alive and stops dropUse and endLoad from
    // freeing the entry.
    ++entry->m_waiterCount;
    if (!entry->m_waitCondition)
        entry->m_waitCondition = std::make_unique<std::condition_variable>();
    std::condition_variable &condition = *entry->m_waitCondition;
    bool done = true;
    // The loop checks m_filler again after each wake-up, so a new filler that has taken over keeps
    // this caller waiting.
    while (entry->m_filler) {
        if (stallLimit == noStallLimit) {
            condition.wait(guard);
            continue;
        }
        // The deadline moves on with every sign of progress of the filler.
        const auto deadline = entry->m_fillProgress + stallLimit;
        if (std::chrono::steady_clock::now() >= deadline) {
            done = false;
            break;
        }
        condition.wait_until(guard, deadline);
    }
    // The last waiter to leave destroys the condition variable; the next wait creates it again.
    if (--entry->m_waiterCount == 0)
        entry->m_waitCondition.reset();
    return done;
}

void ObjectCache::addUse(ObjectCacheEntry *entry)
{
    // The first use takes the entry out of the idle list, so an entry in use is never evicted.
    if (entry->m_useCount++ == 0)
        unlinkIdle(entry);
}

void ObjectCache::dropUse(ObjectCacheEntry *entry)
{
    // Nothing happens while uses or waiters remain. An entry holding an object becomes the newest
    // idle one; an empty entry is erased only when no filler is working on it.
    if (--entry->m_useCount > 0 || entry->m_waiterCount > 0)
        return;
    if (entry->m_object)
        markIdle(entry);
    else if (!entry->m_filler)
        freeEntry(entry);
}

void ObjectCache::fillProgressed(ObjectCacheEntry *entry)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    entry->m_fillProgress = std::chrono::steady_clock::now();
}

void ObjectCache::endLoad(ObjectCacheEntry *entry)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Clearing the filler is what lets waiting callers leave their loop. An entry that is still
    // empty when they wake goes to the next of them to fill.
    entry->m_filler = nullptr;
    if (entry->m_waitCondition)
        entry->m_waitCondition->notify_all();
    // An empty entry that nobody holds or waits for is erased straight away.
    if (!entry->m_object && entry->m_useCount == 0 && entry->m_waiterCount == 0)
        freeEntry(entry);
}

// The idle list is doubly linked per pool, with oldestIdle at one end and newestIdle at the other.
// Unlinking mends both neighbours or the pool's end pointers.
void ObjectCache::unlinkIdle(ObjectCacheEntry *entry)
{
    if (!entry->m_idle)
        return;
    Pool &pool = m_pools[static_cast<std::size_t>(entry->m_key.pool())];
    if (entry->m_older)
        entry->m_older->m_newer = entry->m_newer;
    else
        pool.oldestIdle = entry->m_newer;
    if (entry->m_newer)
        entry->m_newer->m_older = entry->m_older;
    else
        pool.newestIdle = entry->m_older;
    entry->m_older = nullptr;
    entry->m_newer = nullptr;
    entry->m_idle = false;
}

void ObjectCache::markIdle(ObjectCacheEntry *entry)
{
    // The idle flag makes repeated calls harmless.
    if (entry->m_idle || !poolInRange(entry->m_key.pool()))
        return;
    Pool &pool = m_pools[static_cast<std::size_t>(entry->m_key.pool())];
    entry->m_older = pool.newestIdle;
    entry->m_newer = nullptr;
    if (pool.newestIdle)
        pool.newestIdle->m_newer = entry;
    else
        pool.oldestIdle = entry;
    pool.newestIdle = entry;
    entry->m_idle = true;
}

void ObjectCache::freeEntry(ObjectCacheEntry *entry)
{
    unlinkIdle(entry);
    // Erasing destroys the entry through its unique_ptr, so the pointer is dead afterwards.
    if (!m_entries.empty())
        m_entries.erase(entry->m_key);
}

void ObjectCache::evictOldest(Pool &pool, std::vector<std::unique_ptr<CacheableObject>> &doomed)
{
    // Precondition: the pool has at least one idle entry.
    ObjectCacheEntry *entry = pool.oldestIdle;
    unlinkIdle(entry);
    // Usage is floored at 0 rather than going negative.
    pool.used = std::max<qint64>(0, pool.used - entry->m_size);
    // The object is only moved out here; its destructor runs when the caller clears doomed after
    // unlocking.
    doomed.push_back(std::move(entry->m_object));
    freeEntry(entry);
}

bool ObjectCache::reserve(int pool, qint64 bytes)
{
    std::vector<std::unique_ptr<CacheableObject>> doomed;
    bool reserved = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!poolInRange(pool))
            return false;
        Pool &record = m_pools[static_cast<std::size_t>(pool)];
        // A reservation is granted when it fits under the soft limit; otherwise the oldest idle
        // entry is evicted and the check repeats. Once nothing idle is left, the hard limit
        // decides. With soft 1000, hard 1200, 950 used, no idle entries and 100 asked, 1050 fits
        // under hard and is reserved.
        for (;;) {
            if (record.used + bytes <= record.softLimit) {
                reserved = true;
                break;
            }
            if (!record.oldestIdle) {
                reserved = record.used + bytes <= record.hardLimit;
                break;
            }
            // Entries evicted here stay evicted even when the reservation finally fails.
            evictOldest(record, doomed);
        }
        if (reserved)
            record.used += bytes;
    }
    doomed.clear();
    return reserved;
}

void ObjectCache::releaseBytes(int pool, qint64 bytes)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!poolInRange(pool))
        return;
    Pool &record = m_pools[static_cast<std::size_t>(pool)];
    // Releasing more than is used leaves 0.
    record.used = std::max<qint64>(0, record.used - bytes);
}

qint64 ObjectCache::evict(int pool, qint64 bytes)
{
    std::vector<std::unique_ptr<CacheableObject>> doomed;
    qint64 freed = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!poolInRange(pool))
            return 0;
        Pool &record = m_pools[static_cast<std::size_t>(pool)];
        // Whole entries are evicted, so freed may exceed bytes. An entry's size is read before
        // evictOldest empties it.
        while (freed < bytes && record.oldestIdle) {
            freed += record.oldestIdle->m_size;
            evictOldest(record, doomed);
        }
    }
    doomed.clear();
    return freed;
}

void *ObjectCache::allocate(int pool, qint64 bytes, const Allocator &allocator)
{
    // The bytes are charged to the pool before any memory is requested.
    if (!reserve(pool, bytes))
        return nullptr;
    void *memory = allocator(bytes);
    // After each failed allocation, evicts up to bytes of idle entries and retries. It stops once
    // an eviction frees nothing.
    while (!memory) {
        if (evict(pool, bytes) <= 0)
            break;
        memory = allocator(bytes);
    }
    if (!memory)
        releaseBytes(pool, bytes);
    return memory;
}

// Lets callers hold the cache mutex across several operations, for example around dropUse.
void ObjectCache::lock()
{
    m_mutex.lock();
}

void ObjectCache::unlock()
{
    m_mutex.unlock();
}

} // namespace Tessal

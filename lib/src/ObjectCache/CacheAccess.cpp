/*
 * Wraps the object cache in free functions that fill an entry by key. acquire asks the cache to
 * insert the key and adopts the returned reference. getOrCreate returns an entry that already
 * holds an object unchanged; otherwise it reserves bytes in the key's pool, runs the build and
 * stores the result. LoadGuard ties these steps together: on every return it ends the load and
 * hands back any reservation that did not become stored data. With no cache instance, each
 * function returns null or false, or does nothing.
 */
#include "ObjectCache/CacheAccess.h"

#include "ObjectCache/ObjectCache.h"

namespace Tessal::CacheAccess {

namespace {

// Ends a claim and returns a reservation on every way out of a load.
class LoadGuard
{
public:
    explicit LoadGuard(ObjectCacheEntry *entry) : m_entry(entry) {}
    ~LoadGuard()
    {
        // Nonzero only between reserved and stored, that is, when the build fails.
        if (m_reservedBytes != 0)
            releaseBytes(m_entry->key().pool(), m_reservedBytes);
        // Runs on the already-filled path too, so every acquired entry has its load ended.
        finish(m_entry);
    }

    LoadGuard(const LoadGuard &) = delete;
    LoadGuard &operator=(const LoadGuard &) = delete;

    void reserved(qint64 bytes) { m_reservedBytes = bytes; }
    void stored() { m_reservedBytes = 0; }

private:
    ObjectCacheEntry *m_entry;
    qint64 m_reservedBytes = 0;
};

template<typename Build>
CacheableDataRef getOrCreate(const ObjectCacheKey &key, qint64 bytes, bool reserveAlways, Build build)
{
    // The fill begins and ends within this call: its frame is the filler.
    const char filler = 0;
    CacheableDataRef reference = acquire(key, &filler);
    // No guard exists yet, so a null reference ends nothing.
    if (reference.isNull())
        return {};
    ObjectCacheEntry *entry = reference.entry();
    LoadGuard guard(entry);
    if (entry->object())
        return reference;

    // Data fills always reserve, even 0 bytes, while objects reserve only a positive size. A
    // reservation of 0 leaves nothing to release.
    if (reserveAlways || bytes > 0) {
        if (!reserveBytes(key.pool(), bytes))
            return {};
        guard.reserved(bytes);
    }
    // A failed build returns null, and the guard releases the reservation.
    if (!build(entry))
        return {};
    guard.stored();
    return reference;
}

} // namespace

CacheableDataRef acquire(const ObjectCacheKey &key, const void *filler)
{
    ObjectCache *cache = ObjectCache::instance();
    return cache ? CacheableDataRef::adopt(cache->insert(key, filler)) : CacheableDataRef();
}

bool reserveBytes(int pool, qint64 bytes)
{
    ObjectCache *cache = ObjectCache::instance();
    return cache && cache->reserve(pool, bytes);
}

void releaseBytes(int pool, qint64 bytes)
{
    if (ObjectCache *cache = ObjectCache::instance())
        cache->releaseBytes(pool, bytes);
}

void finish(ObjectCacheEntry *entry)
{
    ObjectCache *cache = ObjectCache::instance();
    if (cache && entry)
        cache->endLoad(entry);
}

void finish(const CacheableDataRef &reference)
{
    finish(reference.entry());
}

CacheableDataRef getOrCreateData(const ObjectCacheKey &key, qint64 bytes, DataFactory factory,
                                 CacheableData::Deleter deleter)
{
    const DataFactory consumed = std::move(factory);
    return getOrCreate(key, bytes, true, [&](ObjectCacheEntry *entry) {
        void *data = consumed();
        if (!data)
            return false;
        // The entry takes the data with its deleter and records the same byte count that was
        // reserved.
        entry->setData(data, bytes, deleter);
        return true;
    });
}

CacheableDataRef getOrCreateObject(const ObjectCacheKey &key, qint64 bytes, ObjectFactory factory)
{
    const ObjectFactory consumed = std::move(factory);
    return getOrCreate(key, bytes, false, [&](ObjectCacheEntry *entry) {
        std::unique_ptr<CacheableObject> object = consumed();
        if (!object)
            return false;
        entry->setObject(std::move(object), bytes);
        return true;
    });
}

} // namespace Tessal::CacheAccess

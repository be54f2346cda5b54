#pragma once

#include "ObjectCache/CacheableData.h"
#include "ObjectCache/ObjectCacheKey.h"

#include <chrono>
#include <condition_variable>
#include <memory>

namespace Tessal {

class ObjectCache;

// One slot of the object cache. Counters, links, the filler and the wait
// condition change only under the cache mutex.
class ObjectCacheEntry
{
public:
    ObjectCacheEntry(ObjectCache *cache, const ObjectCacheKey &key);
    ~ObjectCacheEntry();

    ObjectCacheEntry(const ObjectCacheEntry &) = delete;
    ObjectCacheEntry &operator=(const ObjectCacheEntry &) = delete;

    const ObjectCacheKey &key() const { return m_key; }
    CacheableObject *object() const { return m_object.get(); }
    qint64 size() const { return m_size; }
    void *userData() const;

    // Called by the filler before endLoad. The object is published
    // under the cache mutex, so a concurrent find never sees it half stored.
    void setData(void *userData, qint64 size, CacheableData::Deleter deleter);
    void setObject(std::unique_ptr<CacheableObject> object, qint64 size);

    // Callers hold the cache mutex.
    void addUse() { ++m_useCount; }
    int useCount() const { return m_useCount; }
    int waiterCount() const { return m_waiterCount; }

private:
    friend class ObjectCache;

    ObjectCache *m_cache;
    ObjectCacheKey m_key;
    std::unique_ptr<CacheableObject> m_object;
    qint64 m_size = 0;
    int m_useCount = 0;
    int m_waiterCount = 0;
    // Whoever fills the entry, and when it last showed progress.
    const void *m_filler = nullptr;
    std::chrono::steady_clock::time_point m_fillProgress;
    std::unique_ptr<std::condition_variable> m_waitCondition;
    ObjectCacheEntry *m_older = nullptr;
    ObjectCacheEntry *m_newer = nullptr;
    bool m_idle = false;
};

} // namespace Tessal

/*
 * Holds one cache slot's object and size, and publishes a filled object under the cache mutex so
 * that readers taking that mutex see the object and size together.
 */
#include "ObjectCache/ObjectCacheEntry.h"

#include "ObjectCache/ObjectCache.h"

namespace Tessal {

ObjectCacheEntry::ObjectCacheEntry(ObjectCache *cache, const ObjectCacheKey &key)
    : m_cache(cache), m_key(key)
{
}

ObjectCacheEntry::~ObjectCacheEntry() = default;

void *ObjectCacheEntry::userData() const
{
    // The address is only given out for CacheableData objects; other objects yield null.
    const auto *data = dynamic_cast<const CacheableData *>(m_object.get());
    return data ? data->userData() : nullptr;
}

void ObjectCacheEntry::setData(void *userData, qint64 size, CacheableData::Deleter deleter)
{
    setObject(std::make_unique<CacheableData>(userData, size, deleter), size);
}

void ObjectCacheEntry::setObject(std::unique_ptr<CacheableObject> object, qint64 size)
{
    // The replaced object is released only when previous goes out of scope, after the guard has
    // unlocked the mutex.
    std::unique_ptr<CacheableObject> previous;
    {
        std::lock_guard<std::mutex> guard(m_cache->mutex());
        previous = std::move(m_object);
        m_object = std::move(object);
        m_size = size;
    }
}

} // namespace Tessal

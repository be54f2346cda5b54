/*
 * Keeps the use count of one cache entry in step with the handles that point at it. Constructing
 * or copying a handle adds a use under the cache mutex; destroying it, reassigning it or calling
 * release hands the use back through ObjectCache::dropUse. Moves pass the pointer along without
 * changing the count. adopt takes over a use that insert or find has already counted.
 */
#include "ObjectCache/CacheableDataRef.h"

#include "ObjectCache/ObjectCache.h"

#include <utility>

namespace Tessal {

CacheableDataRef::CacheableDataRef(ObjectCacheEntry *entry)
    : m_entry(entry)
{
    // A null entry, or no cache instance, adds nothing.
    countUse(m_entry);
}

CacheableDataRef CacheableDataRef::adopt(ObjectCacheEntry *entry)
{
    // No use is added here, so the handle's later release balances the use the cache counted when
    // it returned the entry.
    CacheableDataRef reference;
    reference.m_entry = entry;
    return reference;
}

CacheableDataRef::CacheableDataRef(const CacheableDataRef &other)
    : m_entry(other.m_entry)
{
    countUse(m_entry);
}

CacheableDataRef::CacheableDataRef(CacheableDataRef &&other) noexcept
    : m_entry(std::exchange(other.m_entry, nullptr))
{
}

CacheableDataRef &CacheableDataRef::operator=(const CacheableDataRef &other)
{
    // Without this check, release could drop the last use and let the entry be freed before it is
    // counted again.
    if (this == &other)
        return *this;
    release();
    m_entry = other.m_entry;
    countUse(m_entry);
    return *this;
}

CacheableDataRef &CacheableDataRef::operator=(CacheableDataRef &&other) noexcept
{
    if (this != &other) {
        release();
        m_entry = std::exchange(other.m_entry, nullptr);
    }
    return *this;
}

CacheableDataRef::~CacheableDataRef()
{
    release();
}

void CacheableDataRef::countUse(ObjectCacheEntry *entry)
{
    if (!entry)
        return;
    // With no cache instance the count is not touched at all.
    ObjectCache *cache = ObjectCache::instance();
    if (!cache)
        return;
    // The count is raised through the entry's own addUse, which only increments m_useCount.
    std::lock_guard<std::mutex> guard(cache->mutex());
    entry->addUse();
}

void CacheableDataRef::release()
{
    if (!m_entry)
        return;
    if (ObjectCache *cache = ObjectCache::instance()) {
        std::lock_guard<std::mutex> guard(cache->mutex());
        // Under the same mutex dropUse may move the entry into the idle list or erase it, so
        // m_entry must not be used afterwards.
        cache->dropUse(m_entry);
    }
    // Without a cache instance the pointer is only cleared.
    m_entry = nullptr;
}

uchar *CacheableDataRef::data() const
{
    // Null for an empty handle, and for an entry whose object is not a CacheableData.
    return m_entry ? static_cast<uchar *>(m_entry->userData()) : nullptr;
}

CacheableObject *CacheableDataRef::object() const
{
    return m_entry ? m_entry->object() : nullptr;
}

} // namespace Tessal

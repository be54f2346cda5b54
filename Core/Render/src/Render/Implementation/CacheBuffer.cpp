/*
 * Thin wrappers over the shared object cache. Every key is the given name in pool 0. Stored
 * buffers are malloc'd, filled by the caller's callback and freed by the cache with free.
 */
#include "Render/Implementation/CacheBuffer.h"

#include "ObjectCache/CacheAccess.h"
#include "ObjectCache/ObjectCache.h"
#include "ObjectCache/ObjectCacheEntry.h"

#include <cstdlib>

namespace Nimbra::Implementation::Render {

namespace {

constexpr int bufferPool = 0;

}

Tessal::CacheableDataRef findCacheBuffer(const QString &keyName)
{
    Tessal::ObjectCache *cache = Tessal::ObjectCache::instance();
    // Null when no cache instance exists.
    if (!cache)
        return {};
    return Tessal::CacheableDataRef::adopt(cache->find(Tessal::ObjectCacheKey(keyName, bufferPool)));
}

Tessal::CacheableDataRef storeCacheBuffer(const QString &keyName, qint64 size, const std::function<void(uchar *)> &fill)
{
    return Tessal::CacheAccess::getOrCreateData(
        Tessal::ObjectCacheKey(keyName, bufferPool), size,
        [&]() -> void * {
            // A failed malloc skips fill and hands null to the cache.
            auto *buffer = static_cast<uchar *>(std::malloc(size_t(size)));
            if (buffer)
                fill(buffer);
            return buffer;
        },
        &std::free);
}

qint64 cacheBufferSize(const Tessal::CacheableDataRef &buffer)
{
    // -1 for a null ref, so it never equals a real buffer size.
    return buffer.data() ? buffer.entry()->size() : -1;
}

} // namespace Nimbra::Implementation::Render

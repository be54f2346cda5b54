/*
 * The destructor runs endFill, so a context dropped mid-fill still ends the cache load. Without a
 * cache instance, endFill only clears the fields.
 */
#include "Render/VolumeModelContext.h"

#include "ObjectCache/ObjectCache.h"

namespace Nimbra {

VolumeModelContext::~VolumeModelContext()
{
    endFill();
}

void VolumeModelContext::endFill()
{
    Tessal::ObjectCache *cache = Tessal::ObjectCache::instance();
    if (fillEntry && cache) {
        if (reservedBytes > 0)
            cache->releaseBytes(fillEntry->key().pool(), reservedBytes);
        cache->endLoad(fillEntry);
    }
    reservedBytes = 0;
    fillEntry = nullptr;
    cacheRef.release();
}

} // namespace Nimbra

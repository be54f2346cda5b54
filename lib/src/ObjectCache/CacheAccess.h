#pragma once

#include "ObjectCache/CacheableData.h"
#include "ObjectCache/CacheableDataRef.h"
#include "ObjectCache/ObjectCacheKey.h"

#include <functional>
#include <memory>

namespace Tessal {

class ObjectCacheEntry;

// The thin layer through which volume-data code reaches the global cache.
// Without a cache every call yields an empty or failed result.
namespace CacheAccess {

using DataFactory = std::function<void *()>;
using ObjectFactory = std::function<std::unique_ptr<CacheableObject>()>;

// The key's entry; filler fills it when it is missing (see ObjectCache::insert).
CacheableDataRef acquire(const ObjectCacheKey &key, const void *filler);
bool reserveBytes(int pool, qint64 bytes);
void releaseBytes(int pool, qint64 bytes);
void finish(ObjectCacheEntry *entry);
void finish(const CacheableDataRef &reference);

// Returns the key's data, building it with the factory when absent. The claim
// is always ended, also when the factory throws (the exception then passes on
// after the reserved bytes have been given back).
CacheableDataRef getOrCreateData(const ObjectCacheKey &key, qint64 bytes, DataFactory factory,
                                 CacheableData::Deleter deleter);
CacheableDataRef getOrCreateObject(const ObjectCacheKey &key, qint64 bytes, ObjectFactory factory);

} // namespace CacheAccess

} // namespace Tessal

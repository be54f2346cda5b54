#pragma once

namespace Tessal {

// Anything the object cache can hold. Destroying it releases the memory it
// stands for; the cache destroys evicted objects outside its lock.
class CacheableObject
{
public:
    CacheableObject() = default;
    virtual ~CacheableObject() = default;

    CacheableObject(const CacheableObject &) = delete;
    CacheableObject &operator=(const CacheableObject &) = delete;
};

} // namespace Tessal

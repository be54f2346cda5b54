#pragma once

#include <QtGlobal>

namespace Tessal {

class CacheableObject;
class ObjectCacheEntry;

// A counted handle on one object-cache entry: while any reference exists the
// entry is in use and never evicted. One owner per reference object; threads
// that share a buffer each hold their own copy.
class CacheableDataRef
{
public:
    CacheableDataRef() = default;
    // Counts one use of the entry.
    explicit CacheableDataRef(ObjectCacheEntry *entry);
    // Takes over a use the cache has already counted for the caller.
    static CacheableDataRef adopt(ObjectCacheEntry *entry);

    CacheableDataRef(const CacheableDataRef &other);
    CacheableDataRef(CacheableDataRef &&other) noexcept;
    CacheableDataRef &operator=(const CacheableDataRef &other);
    CacheableDataRef &operator=(CacheableDataRef &&other) noexcept;
    ~CacheableDataRef();

    void release();

    bool isNull() const { return m_entry == nullptr; }
    uchar *data() const;
    CacheableObject *object() const;
    ObjectCacheEntry *entry() const { return m_entry; }

private:
    static void countUse(ObjectCacheEntry *entry);

    ObjectCacheEntry *m_entry = nullptr;
};

} // namespace Tessal

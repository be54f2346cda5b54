#pragma once

#include <QString>

#include <cstddef>

namespace Tessal {

// A pool number and a name; the hash is computed once so lookups under the
// cache lock stay cheap.
class ObjectCacheKey
{
public:
    ObjectCacheKey(const QString &name, int pool);

    int pool() const { return m_pool; }
    const QString &name() const { return m_name; }
    uint hash() const { return m_hash; }

    bool operator==(const ObjectCacheKey &other) const
    {
        return m_pool == other.m_pool && m_name == other.m_name;
    }
    bool operator!=(const ObjectCacheKey &other) const { return !(*this == other); }

private:
    int m_pool;
    QString m_name;
    uint m_hash;
};

struct ObjectCacheKeyHash
{
    std::size_t operator()(const ObjectCacheKey &key) const { return key.hash(); }
};

} // namespace Tessal

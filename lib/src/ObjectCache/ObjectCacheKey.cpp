/*
 * Builds a cache key from a name and a pool, and computes its hash once when the key is made.
 */
#include "ObjectCache/ObjectCacheKey.h"

#include <QHash>

namespace Tessal {

ObjectCacheKey::ObjectCacheKey(const QString &name, int pool)
    : m_pool(pool),
      m_name(name),
      m_hash(name.isNull() ? 0u : qHash(name + QLatin1Char('#') + QString::number(pool), 0))
{
}

} // namespace Tessal

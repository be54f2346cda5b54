#pragma once

#include "ObjectCache/CacheableDataRef.h"

#include <QString>

#include <functional>

namespace Nimbra::Implementation::Render {

// Buffers of images and waveforms in pool 0 of the object cache, plain
// malloc blocks the cache frees.

// The filled entry of the key, or null.
Tessal::CacheableDataRef findCacheBuffer(const QString &keyName);
// The key's entry; when it has none, a new buffer of size bytes written by
// fill. Null when the cache cannot make room. An entry that was there keeps
// its bytes, whatever its size: callers compare it.
Tessal::CacheableDataRef storeCacheBuffer(const QString &keyName, qint64 size, const std::function<void(uchar *)> &fill);
qint64 cacheBufferSize(const Tessal::CacheableDataRef &buffer);

} // namespace Nimbra::Implementation::Render

#pragma once

#include "ObjectCache/CacheableObject.h"

#include <QtGlobal>

namespace Tessal {

// An opaque buffer owned by the cache and released through its deleter
// (the C library's free for malloc'ed buffers).
class CacheableData : public CacheableObject
{
public:
    using Deleter = void (*)(void *);

    CacheableData(void *userData, qint64 size, Deleter deleter);
    ~CacheableData() override;

    void *userData() const { return m_userData; }
    qint64 size() const { return m_size; }

private:
    void *m_userData;
    qint64 m_size;
    Deleter m_deleter;
};

} // namespace Tessal

/*
 * Wraps a raw buffer with its size, and runs the deleter on it when the wrapper is destroyed.
 */
#include "ObjectCache/CacheableData.h"

namespace Tessal {

CacheableData::CacheableData(void *userData, qint64 size, Deleter deleter)
    : m_userData(userData), m_size(size), m_deleter(deleter)
{
}

CacheableData::~CacheableData()
{
    // Nothing is called when either the buffer or the deleter is null.
    if (m_userData && m_deleter)
        m_deleter(m_userData);
}

} // namespace Tessal

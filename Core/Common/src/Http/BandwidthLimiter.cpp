#include "Http/BandwidthLimiter.h"

#include <QDateTime>
#include <QMutexLocker>

namespace Nimbra {

namespace {

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

void BandwidthLimiter::setBitsPerSecond(qint64 bitsPerSecond)
{
    QMutexLocker lock(&m_mutex);
    m_bitsPerSecond = bitsPerSecond;
}

qint64 BandwidthLimiter::bitsPerSecond() const
{
    QMutexLocker lock(&m_mutex);
    return m_bitsPerSecond;
}

bool BandwidthLimiter::acquire(Waiter &waiter, qint64 byteCount)
{
    QMutexLocker lock(&m_mutex);
    if (m_nextFreeTime == 0 && !m_busy) {
        m_busy = true;
        schedule(byteCount);
        return true;
    }
    if (m_waiter) {
        m_waiter->granted = false;
        m_waiter->condition.wakeAll();
        m_waiter = nullptr;
    }
    // A release during the timed wait does not shorten the time budget.
    while (waiter.granted && m_nextFreeTime != 0 && now() < m_nextFreeTime) {
        if (!remember(waiter))
            break;
        waiter.condition.wait(&m_mutex, QDeadlineTimer(m_nextFreeTime - now()));
        if (m_waiter == &waiter)
            m_waiter = nullptr;
    }
    if (!waiter.granted)
        return false;
    // Spurious wake-ups must not let two replies through at once.
    while (m_busy && waiter.granted) {
        if (!remember(waiter))
            break;
        waiter.condition.wait(&m_mutex);
        if (m_waiter == &waiter && !m_busy)
            m_waiter = nullptr;
    }
    if (!waiter.granted)
        return false;
    m_busy = true;
    schedule(byteCount);
    return true;
}

void BandwidthLimiter::release()
{
    QMutexLocker lock(&m_mutex);
    m_busy = false;
    if (m_waiter) {
        m_waiter->condition.wakeAll();
        m_waiter = nullptr;
    }
}

bool BandwidthLimiter::remember(Waiter &waiter)
{
    // A newer reply that came while this one was being woken has taken its place.
    if (m_waiter && m_waiter != &waiter) {
        waiter.granted = false;
        return false;
    }
    m_waiter = &waiter;
    return true;
}

void BandwidthLimiter::schedule(qint64 byteCount)
{
    if (m_bitsPerSecond <= 0)
        m_nextFreeTime = 0;
    else
        m_nextFreeTime = now() + byteCount * 8000 / m_bitsPerSecond;
}

} // namespace Nimbra

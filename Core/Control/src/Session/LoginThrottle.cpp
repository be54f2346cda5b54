/*
 * Tracks failed logins for each account on a monotonic millisecond clock. State reads and failure
 * counts go through a reader-writer lock over the record map. A separate per-account mutex lets a
 * login hold its account across the block check and the count. The clock can be swapped, for
 * example by tests, and tests can also clear all records.
 */
#include "Session/LoginThrottle.h"

#include "Settings/Configuration.h"

#include <QElapsedTimer>

namespace Nimbra {
namespace Control {

namespace {

qint64 monotonicNow()
{
    // The timer starts on the first call and is shared by every throttle using the default clock.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    // Never 0, so a fresh record's block has always expired.
    return timer.elapsed() + 1;
}

} // namespace

LoginThrottle::LoginThrottle()
    : m_clock(monotonicNow)
{
}

LoginThrottle &LoginThrottle::instance()
{
    // A single process-wide instance is created on first use.
    static LoginThrottle throttle;
    return throttle;
}

std::unique_lock<std::mutex> LoginThrottle::lockAccount(quint32 userId)
{
    std::shared_ptr<std::mutex> accountMutex;
    {
        std::lock_guard<std::mutex> lock(m_accountLocksMutex);
        // operator[] inserts an empty slot for an unknown account, and the slot is then filled
        // with a new mutex.
        std::shared_ptr<std::mutex> &slot = m_accountLocks[userId];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        // The shared pointer is copied so the mutex can be locked after the map lock is released.
        accountMutex = slot;
    }
    // The map keeps every account's mutex for the life of the process.
    return std::unique_lock<std::mutex>(*accountMutex);
}

LoginThrottle::Record LoginThrottle::state(quint32 userId) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    Record fresh;
    fresh.userId = userId;
    // An unknown account gets a record with zero failures and blockedUntil 0, which isBlocked
    // treats as not blocked.
    return m_records.value(userId, fresh);
}

bool LoginThrottle::isBlocked(const Record &record) const
{
    return record.blockedUntil > now();
}

float LoginThrottle::remainingSeconds(const Record &record) const
{
    const qint64 remaining = record.blockedUntil - now();
    // Milliseconds become seconds. For example, 2500 ms left gives 2.5, and an expired block gives
    // 0.
    return remaining > 0 ? float(remaining) / 1000.0f : 0.0f;
}

LoginThrottle::Record LoginThrottle::registerFailure(quint32 userId)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    Record &record = m_records[userId];
    record.userId = userId;
    // With "max_auth_tries" 3, the third failure sets the block and resets the count to zero, so
    // after the block ends the account again gets three tries.
    if (++record.failures >= Configuration::maxAuthTries()) {
        record.blockedUntil = now() + qint64(Configuration::authBlockSeconds()) * 1000;
        record.failures = 0;
    }
    return record;
}

void LoginThrottle::reset(quint32 userId)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_records.remove(userId);
}

void LoginThrottle::setClock(Clock clock)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    // The clock is swapped under the write lock, so no reader sees a half-assigned function.
    m_clock = clock ? std::move(clock) : Clock(monotonicNow);
}

void LoginThrottle::clear()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_records.clear();
}

qint64 LoginThrottle::now() const
{
    return m_clock();
}

} // namespace Control
} // namespace Nimbra

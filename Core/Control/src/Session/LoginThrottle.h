#pragma once

#include <QHash>

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace Nimbra {
namespace Control {

// Counts failed logins per account and blocks an account for
// "auth_block_seconds" after "max_auth_tries" of them. Logins hold the
// account's lock from the block check to the count, so parallel guesses
// cannot slip past the limit.
class LoginThrottle
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    struct Record
    {
        qint64 blockedUntil = 0;
        quint32 userId = 0;
        int failures = 0;
    };

    static LoginThrottle &instance();

    // Held by a login from reading the state until counting or resetting.
    std::unique_lock<std::mutex> lockAccount(quint32 userId);

    Record state(quint32 userId) const;
    bool isBlocked(const Record &record) const;
    float remainingSeconds(const Record &record) const;
    Record registerFailure(quint32 userId);
    void reset(quint32 userId);

    // An empty clock puts the monotonic one back.
    void setClock(Clock clock);
    // Forgets every record (tests).
    void clear();

private:
    LoginThrottle();
    qint64 now() const;

    mutable std::shared_mutex m_lock;
    QHash<quint32, Record> m_records;
    Clock m_clock;

    std::mutex m_accountLocksMutex;
    QHash<quint32, std::shared_ptr<std::mutex>> m_accountLocks;
};

} // namespace Control
} // namespace Nimbra

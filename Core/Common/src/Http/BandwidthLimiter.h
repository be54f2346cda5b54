#pragma once

#include <QMutex>
#include <QWaitCondition>

namespace Nimbra {

// Send budget shared by the replies of one context: one reply at a time, each
// holding back the next for its share of the rate, and a newer waiting reply
// displaces an older one (which is then answered 509).
class BandwidthLimiter
{
public:
    // Lives on the sending thread's stack for the duration of one send.
    struct Waiter
    {
        QWaitCondition condition;
        bool granted = true;
    };

    BandwidthLimiter() = default;
    BandwidthLimiter(const BandwidthLimiter &) = delete;
    BandwidthLimiter &operator=(const BandwidthLimiter &) = delete;

    // 0 or less: no time budget.
    void setBitsPerSecond(qint64 bitsPerSecond);
    qint64 bitsPerSecond() const;

    // byteCount covers the header block and the body.
    bool acquire(Waiter &waiter, qint64 byteCount);
    void release();

private:
    // The caller holds m_mutex.
    void schedule(qint64 byteCount);
    bool remember(Waiter &waiter);

    mutable QMutex m_mutex;
    qint64 m_bitsPerSecond = 0;
    qint64 m_nextFreeTime = 0;
    bool m_busy = false;
    Waiter *m_waiter = nullptr;
};

} // namespace Nimbra

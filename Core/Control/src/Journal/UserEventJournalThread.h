#pragma once

#include "Control/UserEvent.h"

#include <QThread>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Nimbra {
namespace Control {

// Writes user journal events to the database in the order they were posted,
// so no request thread waits for the journal. A failed write goes back to the
// head of the queue and is retried after retryInterval; an event that keeps
// failing is tried once more without its user, then dropped.
class UserEventJournalThread : public QThread
{
public:
    // One event in a transaction of its own; false when it was not written.
    using Writer = std::function<bool(const UserEvent &event)>;

    static constexpr int maxQueuedEvents = 100000;
    static constexpr int stopWriteSeconds = 10;

    explicit UserEventJournalThread(Writer writer);
    // Writes what is still queued (within stopWriteSeconds), then ends.
    ~UserEventJournalThread() override;

    // The running thread, started with the writer when there is none. From
    // then on committed events go to the running thread; while none runs
    // they are dropped with an error line.
    static std::shared_ptr<UserEventJournalThread> start(Writer writer);
    static std::shared_ptr<UserEventJournalThread> instance();

    void post(const UserEvent &event);
    void setRetryInterval(int milliseconds);
    qint64 droppedEvents() const;

protected:
    void run() override;

private:
    struct Queued
    {
        UserEvent event;
        int failures = 0;
    };

    // Writes from the head until a write fails or the deadline passes; the
    // caller holds the lock, which is let go while writing. False on failure.
    bool writeQueued(std::unique_lock<std::mutex> &lock, qint64 deadlineMs);

    const Writer m_writer;
    mutable std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<Queued> m_queue;
    int m_retryInterval = 30000;
    bool m_stopping = false;
    qint64 m_dropped = 0;
};

} // namespace Control
} // namespace Nimbra

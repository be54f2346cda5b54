/*
 * Runs the user-event journal on its own thread. There is one process-wide instance, held as a
 * weak pointer under instanceMutex. post queues events under m_mutex up to maxQueuedEvents. The
 * run loop sleeps on the condition variable until events arrive, takes the whole queue as a batch
 * and writes it with the lock released, so posters never wait on the writer. A failed write stops
 * the batch, puts the rest back at the head and waits retryInterval before the next pass.
 * Destruction sets the stopping flag, wakes the loop and waits for one final pass bounded by a
 * deadline.
 */
#include "Journal/UserEventJournalThread.h"

#include "Log/Log.h"

#include <QDateTime>

namespace Nimbra {
namespace Control {

namespace {

// Guards current(): start and instance both read or replace the weak pointer under it.
std::mutex instanceMutex;
// A weak pointer, so the thread lives only as long as its owners' shared pointers; once they are
// gone, instance() returns null.
std::weak_ptr<UserEventJournalThread> &current()
{
    static std::weak_ptr<UserEventJournalThread> thread;
    return thread;
}

// Failures after which an event is tried without its user (a deleted user
// breaks the foreign key), and after which it is given up.
constexpr int failuresBeforeNullUser = 3;

// Looks the thread up for each event, so events committed while no thread is owned are logged as
// dropped instead of queued.
void postToRunningThread(const UserEvent &event)
{
    if (std::shared_ptr<UserEventJournalThread> thread = UserEventJournalThread::instance()) {
        thread->post(event);
        return;
    }
    Tessal::Log::error(QStringLiteral("no user event journal: %1 event dropped").arg(userEventTypeName(event.type)));
}

} // namespace

UserEventJournalThread::UserEventJournalThread(Writer writer)
    : m_writer(std::move(writer))
{
}

// The flag is set under the mutex before notifying, so run cannot miss the wake-up between its
// check and its wait; wait() then blocks until the final pass has ended.
UserEventJournalThread::~UserEventJournalThread()
{
    Tessal::Log::debug(QStringLiteral("destroying user event journal thread..."));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_condition.notify_all();
    wait();
}

// While a thread runs, a later call returns it and its own writer is discarded; only the first
// caller's writer is used.
std::shared_ptr<UserEventJournalThread> UserEventJournalThread::start(Writer writer)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (std::shared_ptr<UserEventJournalThread> running = current().lock())
        return running;
    auto thread = std::make_shared<UserEventJournalThread>(std::move(writer));
    current() = thread;
    UserEvent::setPoster(postToRunningThread);
    thread->QThread::start();
    return thread;
}

std::shared_ptr<UserEventJournalThread> UserEventJournalThread::instance()
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    return current().lock();
}


// Posts are refused once stopping has begun. At maxQueuedEvents (100000) the event is dropped and
// counted; only the first drop ever logs here, and run logs the total at the end.
void UserEventJournalThread::post(const UserEvent &event)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            Tessal::Log::error(QStringLiteral("try log event when journal thread is stopping"));
            return;
        }
        if (m_queue.size() >= size_t(maxQueuedEvents)) {
            if (m_dropped++ == 0)
                Tessal::Log::error(QStringLiteral("user event journal queue is full: dropping events"));
            return;
        }
        m_queue.push_back(Queued{event, 0});
    }
    // Notifies after the lock is released, so the woken thread can take the mutex at once.
    m_condition.notify_one();
}

void UserEventJournalThread::setRetryInterval(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_retryInterval = milliseconds;
}

qint64 UserEventJournalThread::droppedEvents() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

// The lock is held between passes and released only inside writeQueued and while waiting.
void UserEventJournalThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    bool lastPassFailed = false;
    while (!m_stopping) {
        if (m_queue.empty()) {
            m_condition.wait(lock);
            continue;
        }
        // After a failed pass the loop waits retryInterval (30000 ms by default); a post or the
        // destructor's notify can end the wait early, and stopping goes straight to the final
        // pass.
        if (lastPassFailed) {
            m_condition.wait_for(lock, std::chrono::milliseconds(m_retryInterval));
            if (m_stopping)
                break;
        }
        // -1 means no deadline while running normally.
        lastPassFailed = !writeQueued(lock, -1);
    }
    // The last pass: what is queued gets one bounded chance.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + stopWriteSeconds * 1000;
    // Each pass starts again from the head with no retry wait, until the queue is empty or
    // stopWriteSeconds (10 s) have passed.
    while (!m_queue.empty() && QDateTime::currentMSecsSinceEpoch() < deadline)
        writeQueued(lock, deadline);
    if (!m_queue.empty())
        Tessal::Log::error(QStringLiteral("%1 events have been lost").arg(m_queue.size()));
    if (m_dropped > 0)
        Tessal::Log::error(QStringLiteral("%1 journal events were dropped while the queue was full").arg(m_dropped));
}

// A failing event stays at the head. On its third failure (failuresBeforeNullUser) it is kept once
// more with user -1. Its fourth failure drops it with an error line. An event that already had
// user -1 is dropped at its third failure.
bool UserEventJournalThread::writeQueued(std::unique_lock<std::mutex> &lock, qint64 deadlineMs)
{
    // The batch: what is queued now; later posts wait for the next pass.
    std::deque<Queued> batch;
    batch.swap(m_queue);
    lock.unlock();
    bool failed = false;
    while (!batch.empty()) {
        if (deadlineMs >= 0 && QDateTime::currentMSecsSinceEpoch() >= deadlineMs)
            break;
        Queued &head = batch.front();
        if (m_writer(head.event)) {
            batch.pop_front();
            continue;
        }
        failed = true;
        ++head.failures;
        if (head.failures == failuresBeforeNullUser && head.event.userId != -1) {
            head.event.userId = -1;
        } else if (head.failures >= failuresBeforeNullUser) {
            Tessal::Log::error(QStringLiteral("user event journal: %1 event of user #%2 dropped after %3 failed writes")
                                   .arg(userEventTypeName(head.event.type))
                                   .arg(head.event.userId)
                                   .arg(head.failures));
            batch.pop_front();
        }
        // Any failure ends the pass, so later events wait behind it and order is kept.
        break;
    }
    lock.lock();
    // Unwritten events go back to the head, before anything posted meanwhile.
    while (!batch.empty()) {
        // Moving from the batch's back to the queue's front restores batch order ahead of newer
        // posts; for example, batch A,B with C posted meanwhile becomes A,B,C.
        m_queue.push_front(std::move(batch.back()));
        batch.pop_back();
    }
    return !failed;
}

} // namespace Control
} // namespace Nimbra

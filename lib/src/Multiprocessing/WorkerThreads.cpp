#include "Multiprocessing/WorkerThreads.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

namespace Tessal::Multiprocessing {

namespace {

using Clock = std::chrono::steady_clock;

// Waking a sleeping thread costs its waker several microseconds and the
// thread tens of them on a virtual machine (more for each further thread), so
// an idle thread first spins, then offers its processor to others for a
// while, and only then sleeps. The whole wait bridges the serial code between
// the parallel loops of one render or encode, and between frames served back
// to back; yielding keeps it from slowing busy threads on a loaded machine.
constexpr std::chrono::microseconds spinBeforeYielding{10};
constexpr std::chrono::microseconds spinBeforeSleeping{200};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t)
                  && std::atomic<std::uint32_t>::is_always_lock_free,
              "a futex word must be a plain 32-bit value");

// Sleeps while word holds expected; may return early for no reason.
void futexWait(std::atomic<std::uint32_t> &word, std::uint32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<std::uint32_t> &word, int count)
{
    syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until done() holds or the time is up, without sleeping; true when
// done() held.
template <typename Done>
bool spinUntil(const Done &done)
{
    const Clock::time_point start = Clock::now();
    for (unsigned i = 1;; ++i) {
        if (done())
            return true;
        cpuRelax();
        // Reading the clock costs more than a pause: look every 16th turn.
        if (i % 16 == 0) {
            const Clock::duration spent = Clock::now() - start;
            if (spent >= spinBeforeSleeping)
                return done();
            if (spent >= spinBeforeYielding)
                sched_yield();
        }
    }
}

} // namespace

WorkerThreads::WorkerThreads(int workerCount)
    : m_workerCount(std::max(workerCount, 1))
{
    if (m_workerCount < 2)
        return;
    m_threads.reserve(static_cast<size_t>(m_workerCount));
    try {
        for (int i = 0; i < m_workerCount; ++i)
            m_threads.emplace_back([this] { work(); });
    } catch (...) {
        stop();
        throw;
    }
}

WorkerThreads::~WorkerThreads()
{
    stop();
}

int WorkerThreads::workerCount() const
{
    return m_workerCount;
}

bool WorkerThreads::hasThreads() const
{
    return !m_threads.empty();
}

void WorkerThreads::run(Task job, void *const *arguments, int count)
{
    if (!hasThreads()) {
        for (int i = 0; i < count; ++i)
            job(arguments[i]);
        return;
    }
    if (count <= 0)
        return;
    std::lock_guard<std::mutex> turn(m_runMutex);
    m_job = job;
    m_arguments = arguments;
    m_count = count;
    m_unfinished.store(static_cast<std::uint32_t>(count), std::memory_order_relaxed);
    m_unclaimed.store(count, std::memory_order_release);
    // The caller takes the first argument, so a single one needs no worker.
    if (count > 1)
        signalWorkers();
    runClaimed();
    waitUntilFinished();
}

void WorkerThreads::post(Task function, void *data)
{
    if (!hasThreads()) {
        function(data);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_postedMutex);
        m_posted.push_back(Posted{function, data});
        m_postedCount.fetch_add(1, std::memory_order_relaxed);
    }
    signalWorkers();
}

void WorkerThreads::post(Task function, void *const *data, int count)
{
    for (int i = 0; i < count; ++i)
        post(function, data[i]);
}

void WorkerThreads::work()
{
    for (;;) {
        // Read before looking for work, so that work published later
        // changes it and the wait below returns at once.
        const std::uint32_t seen = m_signal.load(std::memory_order_acquire);
        const bool stopping = m_stop.load(std::memory_order_acquire);
        runPosted();
        // Work left beyond the one argument this worker is about to take.
        const int unclaimed = m_unclaimed.load(std::memory_order_relaxed);
        if (unclaimed > 1)
            passSignal(unclaimed - 1);
        runClaimed();
        if (stopping)
            return;
        waitForSignal(seen);
    }
}

void WorkerThreads::runClaimed() noexcept
{
    for (;;) {
        // A claim that succeeds holds the job in place until its call ends,
        // so the job's fields are read only after it.
        const int unclaimed = m_unclaimed.fetch_sub(1, std::memory_order_acq_rel);
        if (unclaimed <= 0)
            return;
        m_job(m_arguments[m_count - unclaimed]);
        if (m_unfinished.fetch_sub(1, std::memory_order_seq_cst) == 1
            && m_callerSleeping.load(std::memory_order_seq_cst))
            futexWake(m_unfinished, 1);
    }
}

void WorkerThreads::runPosted() noexcept
{
    if (m_postedCount.load(std::memory_order_acquire) == 0)
        return;
    for (;;) {
        Posted call;
        {
            std::lock_guard<std::mutex> lock(m_postedMutex);
            if (m_posted.empty())
                return;
            call = m_posted.front();
            m_posted.pop_front();
            m_postedCount.fetch_sub(1, std::memory_order_relaxed);
        }
        call.function(call.data);
    }
}

void WorkerThreads::waitForSignal(std::uint32_t seen)
{
    const auto signalled = [this, seen] { return m_signal.load(std::memory_order_acquire) != seen; };
    m_spinners.fetch_add(1, std::memory_order_seq_cst);
    const bool caught = spinUntil(signalled);
    if (!caught) {
        // Counted as a sleeper before it stops counting as a spinner and
        // before its last look, so whoever signals either sees it in one
        // of the counts or it sees the signal.
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    }
    m_spinners.fetch_sub(1, std::memory_order_seq_cst);
    if (caught)
        return;
    while (m_signal.load(std::memory_order_seq_cst) == seen)
        futexWait(m_signal, seen);
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

void WorkerThreads::signalWorkers()
{
    m_signal.fetch_add(1, std::memory_order_seq_cst);
    // Each sleeper woken costs the waker microseconds, so the caller wakes
    // one at most and gets on with the work; the first worker to join wakes
    // the others the job has work for. A spinning worker joins by itself.
    if (m_spinners.load(std::memory_order_seq_cst) == 0)
        passSignal(1);
}

void WorkerThreads::passSignal(int count)
{
    if (m_sleepers.load(std::memory_order_seq_cst) > 0)
        futexWake(m_signal, count);
}

void WorkerThreads::waitUntilFinished()
{
    const auto finished = [this] { return m_unfinished.load(std::memory_order_acquire) == 0; };
    if (spinUntil(finished))
        return;
    m_callerSleeping.store(true, std::memory_order_seq_cst);
    for (std::uint32_t left = m_unfinished.load(std::memory_order_seq_cst); left != 0;
         left = m_unfinished.load(std::memory_order_seq_cst))
        futexWait(m_unfinished, left);
    m_callerSleeping.store(false, std::memory_order_relaxed);
}

void WorkerThreads::stop()
{
    m_stop.store(true, std::memory_order_seq_cst);
    m_signal.fetch_add(1, std::memory_order_seq_cst);
    futexWake(m_signal, INT_MAX);
    for (std::thread &thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

} // namespace Tessal::Multiprocessing

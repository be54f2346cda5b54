#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Tessal::Multiprocessing {

// The native threads of one worker pool. A job's arguments are claimed one at
// a time, in order, by the caller and the workers alike, so a worker that is
// late to wake costs nothing and the caller never sleeps while work is left.
// Idle workers spin, then yield, and after a fraction of a millisecond sleep
// on a futex. With fewer than two workers no thread is started and everything
// runs on the caller.
class WorkerThreads
{
public:
    using Task = void (*)(void *argument);

    // Throws std::system_error when a thread cannot be started.
    explicit WorkerThreads(int workerCount);
    ~WorkerThreads();

    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    int workerCount() const;
    bool hasThreads() const;

    // Calls job(arguments[i]) for every i and returns when all calls have
    // ended. The caller and the workers take the arguments in order as they
    // become free; without threads the calls run here, in order. A call that
    // throws ends the process, wherever it runs. Concurrent runs take turns.
    void run(Task job, void *const *arguments, int count);

    // Hands one call to the workers and returns without waiting for it; the
    // set runs every posted call before it stops. Without threads the call
    // runs here at once.
    void post(Task function, void *data);
    void post(Task function, void *const *data, int count);

private:
    struct Posted
    {
        Task function;
        void *data;
    };

    void work();
    void runClaimed() noexcept;
    void runPosted() noexcept;
    void waitForSignal(std::uint32_t seen);
    void signalWorkers();
    void passSignal(int count);
    void waitUntilFinished();
    void stop();

    const int m_workerCount;
    std::vector<std::thread> m_threads;

    std::mutex m_runMutex;

    // The current job; written by run before m_unclaimed publishes it, read
    // only by a thread that has claimed one of its arguments.
    Task m_job = nullptr;
    void *const *m_arguments = nullptr;
    int m_count = 0;

    // Arguments not yet claimed (at or below zero: none), and calls not yet
    // ended, which run sleeps on. On lines of their own: every claim and
    // every end writes them.
    alignas(64) std::atomic<int> m_unclaimed{0};
    alignas(64) std::atomic<std::uint32_t> m_unfinished{0};
    std::atomic<bool> m_callerSleeping{false};

    // Bumped for every job, post and stop; idle workers spin on it, then
    // sleep on it.
    alignas(64) std::atomic<std::uint32_t> m_signal{0};
    std::atomic<bool> m_stop{false};

    // Whether a signaller must wake anyone; apart from m_signal, so that
    // workers going idle do not disturb those spinning on it.
    alignas(64) std::atomic<int> m_spinners{0};
    std::atomic<int> m_sleepers{0};

    alignas(64) std::atomic<int> m_postedCount{0};
    std::mutex m_postedMutex;
    std::deque<Posted> m_posted;
};

} // namespace Tessal::Multiprocessing

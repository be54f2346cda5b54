#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Tessal::Multiprocessing {

// The native threads of one worker pool. Idle workers wait on a stack; a job
// is handed out one argument per idle worker. With fewer than two workers no
// thread is started and everything runs on the caller.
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
    // ended. Workers take the arguments in order as they become idle; without
    // threads the calls run here, in order.
    void run(Task job, void *const *arguments, int count);

    // Hands one call to an idle worker and returns without waiting for it;
    // without threads the call runs here at once.
    void post(Task function, void *data);
    void post(Task function, void *const *data, int count);

private:
    struct Worker;

    void work(Worker &worker);
    void waitUntilAllIdle(std::unique_lock<std::mutex> &lock);
    Worker &takeIdleWorker(std::unique_lock<std::mutex> &lock);
    void stop();

    const int m_workerCount;
    std::vector<std::unique_ptr<Worker>> m_workers;

    std::mutex m_mutex;
    std::condition_variable m_workerIdle;
    Worker *m_idleHead = nullptr;
    int m_idleCount = 0;
    bool m_stop = false;
    Task m_job = nullptr;
};

} // namespace Tessal::Multiprocessing

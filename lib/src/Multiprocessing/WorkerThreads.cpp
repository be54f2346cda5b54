#include "Multiprocessing/WorkerThreads.h"

#include <algorithm>

namespace Tessal::Multiprocessing {

struct WorkerThreads::Worker
{
    std::thread thread;
    Worker *nextIdle = nullptr;
    std::condition_variable wake;
    bool assigned = false;
    Task task = nullptr;
    void *argument = nullptr;
};

WorkerThreads::WorkerThreads(int workerCount)
    : m_workerCount(std::max(workerCount, 1))
{
    if (m_workerCount < 2)
        return;
    m_workers.reserve(static_cast<size_t>(m_workerCount));
    try {
        for (int i = 0; i < m_workerCount; ++i) {
            m_workers.push_back(std::make_unique<Worker>());
            Worker &worker = *m_workers.back();
            worker.thread = std::thread([this, &worker] { work(worker); });
        }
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
    return !m_workers.empty();
}

void WorkerThreads::run(Task job, void *const *arguments, int count)
{
    if (!hasThreads()) {
        for (int i = 0; i < count; ++i)
            job(arguments[i]);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    waitUntilAllIdle(lock);
    for (int i = 0; i < count; ++i) {
        Worker &worker = takeIdleWorker(lock);
        worker.task = job;
        worker.argument = arguments[i];
        worker.assigned = true;
        worker.wake.notify_one();
    }
    waitUntilAllIdle(lock);
}

void WorkerThreads::post(Task function, void *data)
{
    if (!hasThreads()) {
        function(data);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    Worker &worker = takeIdleWorker(lock);
    worker.task = function;
    worker.argument = data;
    worker.assigned = true;
    worker.wake.notify_one();
}

void WorkerThreads::post(Task function, void *const *data, int count)
{
    for (int i = 0; i < count; ++i)
        post(function, data[i]);
}

void WorkerThreads::work(Worker &worker)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        worker.nextIdle = m_idleHead;
        m_idleHead = &worker;
        ++m_idleCount;
        if (m_stop)
            break;
        m_workerIdle.notify_all();
        worker.wake.wait(lock, [&] { return worker.assigned || m_stop; });
        // A call already handed over still runs; the stop ends the loop above.
        if (!worker.assigned)
            break;
        worker.assigned = false;
        const Task task = worker.task;
        void *const argument = worker.argument;
        lock.unlock();
        task(argument);
        lock.lock();
        worker.task = nullptr;
    }
}

void WorkerThreads::waitUntilAllIdle(std::unique_lock<std::mutex> &lock)
{
    m_workerIdle.wait(lock, [this] { return m_idleCount == m_workerCount; });
}

WorkerThreads::Worker &WorkerThreads::takeIdleWorker(std::unique_lock<std::mutex> &lock)
{
    m_workerIdle.wait(lock, [this] { return m_idleHead != nullptr; });
    Worker &worker = *m_idleHead;
    m_idleHead = worker.nextIdle;
    worker.nextIdle = nullptr;
    --m_idleCount;
    return worker;
}

void WorkerThreads::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        for (const auto &worker : m_workers)
            worker->wake.notify_one();
    }
    for (const auto &worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
    }
}

} // namespace Tessal::Multiprocessing

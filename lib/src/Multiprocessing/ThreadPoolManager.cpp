/*
 * Hands each parallel operation a worker pool for its whole duration. The static entry points take
 * a pool from the single shared manager, run the operation on it and give it back, or run the work
 * inline when the calling thread is already inside a task. The manager keeps idle pools on a stack
 * and records, by a per-thread serial, each thread that has taken a pool. When such a thread
 * finishes, idle pools beyond the number of registered threads are dropped. One mutex guards the
 * manager pointer and another guards the pools and thread set; pools are destroyed only after
 * these locks are released.
 */
#include "Multiprocessing/ThreadPoolManager.h"

#include <QThread>

#include <algorithm>
#include <atomic>

namespace Tessal::Multiprocessing {

namespace {

// Zero or less means no cap. threadCount reads it on each call, so a new value sizes only pools
// created afterwards; existing pools keep their worker count.
std::atomic<int> maxThreadCount{-1};

std::mutex instanceMutex;
std::shared_ptr<ThreadPoolManager> currentInstance;

std::atomic<quint64> nextThreadSerial{1};

quint64 currentThreadSerial()
{
    // Each thread draws its serial once, on first use, starting at 1, so no two threads in the
    // process share one.
    thread_local const quint64 serial = nextThreadSerial.fetch_add(1);
    return serial;
}

} // namespace

ThreadPoolManager::ThreadPoolManager() = default;

ThreadPoolManager::~ThreadPoolManager() = default;

ThreadPoolManager *ThreadPoolManager::instance()
{
    return sharedInstance(true).get();
}

void ThreadPoolManager::destroyInstance()
{
    std::shared_ptr<ThreadPoolManager> previous;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        // Moving out empties the slot, so a later instance() builds a fresh manager. This
        // reference is dropped after the lock is released; the old manager dies once no
        // releasePool still holds it.
        previous = std::move(currentInstance);
    }
    // Idle pools join their workers as the manager dies, outside the lock.
}

std::shared_ptr<ThreadPoolManager> ThreadPoolManager::sharedInstance(bool create)
{
    std::lock_guard<std::mutex> lock(instanceMutex);
    // With create false, as releasePool passes it, no manager is built just to take a pool back.
    if (!currentInstance && create)
        currentInstance.reset(new ThreadPoolManager);
    return currentInstance;
}

void ThreadPoolManager::setMaxThreadCount(int count)
{
    maxThreadCount.store(count);
}

int ThreadPoolManager::threadCount()
{
    // Nested operations run inline on this thread, so only this thread counts.
    if (WorkerPool::inTask())
        return 1;
    // Asking the system reads a file each time, 10 us or more: as long as a
    // small frame's encode takes.
    static const int ideal = std::max(QThread::idealThreadCount(), 1);
    const int cap = maxThreadCount.load();
    // On an 8-thread machine a cap of 4 gives 4, a cap of 16 gives 8, and 0 gives 8.
    return cap <= 0 ? ideal : std::min(cap, ideal);
}

std::shared_ptr<WorkerPool> ThreadPoolManager::acquirePool()
{
    // Null tells every caller here to run the work inline on this thread.
    if (WorkerPool::inTask())
        return nullptr;
    return sharedInstance(true)->takePool();
}

void ThreadPoolManager::releasePool(const std::shared_ptr<WorkerPool> &pool)
{
    if (!pool)
        return;
    // Without a manager (after destroyInstance) the pool dies with its last
    // holder.
    if (const std::shared_ptr<ThreadPoolManager> manager = sharedInstance(false))
        manager->givePool(pool);
}

void ThreadPoolManager::runList(WorkerThreads::Task function, void *const *items, int count)
{
    const std::shared_ptr<WorkerPool> pool = acquirePool();
    if (!pool) {
        // Inline fallback, in item order.
        for (int i = 0; i < count; ++i)
            function(items[i]);
        return;
    }
    pool->runList(function, items, count);
    // The pool goes back only after run returns, so no other thread can take it while its items
    // are still running.
    releasePool(pool);
}

int ThreadPoolManager::blockCount(qint64 first, qint64 last, int minimumBlockCount)
{
    const std::shared_ptr<WorkerPool> pool = acquirePool();
    if (!pool)
        return 1;
    // Sized from this pool's record count, which grows with the largest task count the pool has
    // run.
    const int count = WorkerPool::taskCount(first, last, minimumBlockCount, pool->recordCount());
    releasePool(pool);
    return count;
}

int ThreadPoolManager::taskCount(qint64 n)
{
    const std::shared_ptr<WorkerPool> pool = acquirePool();
    if (!pool)
        return 1;
    // An n of 0 or less gives last below first, so the result is 0 here but 1 when no pool was
    // taken.
    const int count = WorkerPool::taskCount(0, n - 1, 1, pool->recordCount());
    releasePool(pool);
    return count;
}

bool ThreadPoolManager::runOnPool(WorkerPool::TaskWrapper wrapper, qint64 first, qint64 last, const void *body,
                                  int minimumTaskCount)
{
    const std::shared_ptr<WorkerPool> pool = acquirePool();
    if (!pool)
        return false;
    pool->run(wrapper, first, last, body, minimumTaskCount);
    releasePool(pool);
    return true;
}

std::shared_ptr<WorkerPool> ThreadPoolManager::takePool()
{
    QThread *const thread = QThread::currentThread();
    const quint64 serial = currentThreadSerial();

    std::lock_guard<std::mutex> lock(m_mutex);
    // insert reports true only on a thread's first registration, so each thread gets a single
    // finished connection.
    if (m_registeredThreads.insert(serial).second) {
        // Delivered through this manager's event loop when the thread ends;
        // adopted (non-Qt) threads emit it too.
        connect(thread, &QThread::finished, this, [this, serial] { onThreadFinished(serial); });
    }
    if (!m_idlePools.empty()) {
        // The pool given back last is taken first.
        std::shared_ptr<WorkerPool> pool = std::move(m_idlePools.back());
        m_idlePools.pop_back();
        return pool;
    }
    // WorkerPool's constructor throws std::system_error if a thread cannot start; the lock_guard
    // releases the mutex and the exception leaves acquirePool.
    return std::make_shared<WorkerPool>(threadCount());
}

void ThreadPoolManager::givePool(const std::shared_ptr<WorkerPool> &pool)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // No limit applies here; trimming happens only in onThreadFinished.
    m_idlePools.push_back(pool);
}

void ThreadPoolManager::onThreadFinished(quint64 threadSerial)
{
    std::vector<std::shared_ptr<WorkerPool>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registeredThreads.erase(threadSerial);
        // Keeps at most one idle pool per registered thread. For example, with 3 threads and 3
        // idle pools, one thread finishing leaves 2 of each and moves one pool to dropped.
        while (m_idlePools.size() > m_registeredThreads.size()) {
            dropped.push_back(std::move(m_idlePools.back()));
            m_idlePools.pop_back();
        }
    }
    // The dropped pools stop and join their workers here, outside the lock.
}

} // namespace Tessal::Multiprocessing

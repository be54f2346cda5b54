#pragma once

#include "Multiprocessing/WorkerPool.h"

#include <QObject>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Tessal::Multiprocessing {

// The process-wide owner of worker pools. A parallel operation takes an idle
// pool (or a new one) for its whole duration and gives it back, so several
// threads can run parallel loops at once. Inside a block every parallel
// operation runs inline on the executing thread.
//
// Bodies are called concurrently through a const reference and must not
// throw. Range bodies take (qint64 first, qint64 last), inclusive.
class ThreadPoolManager : public QObject
{
    Q_OBJECT

public:
    ~ThreadPoolManager() override;

    static ThreadPoolManager *instance();
    static void destroyInstance();

    // 0 or less: no cap below the machine's logical processor count.
    static void setMaxThreadCount(int count);
    // Threads a parallel operation may use on the calling thread: 1 inside a
    // task.
    static int threadCount();

    // Null inside a task. A pool stays the caller's until releasePool.
    static std::shared_ptr<WorkerPool> acquirePool();
    static void releasePool(const std::shared_ptr<WorkerPool> &pool);

    // Blocks of [first, last], at least minimumBlockCount of them (but never
    // more than indices); a false flag calls body(first, last) once here.
    template <typename Body>
    static void parallelForRange(bool parallel, const Body &body, qint64 first, qint64 last, int minimumBlockCount)
    {
        if (parallel)
            runRange(body, first, last, minimumBlockCount);
        else
            body(first, last);
    }

    template <typename Body>
    static void runRange(const Body &body, qint64 first, qint64 last, int minimumBlockCount)
    {
        if (!runOnPool(&callRange<Body>, first, last, &body, minimumBlockCount))
            body(first, last);
    }

    template <typename Body>
    static void parallelFor(bool parallel, const Body &body, qint64 n)
    {
        parallelForRange(parallel, body, 0, n - 1, 1);
    }

    template <typename Body>
    static void parallelForAlways(const Body &body, qint64 n)
    {
        runRange(body, 0, n - 1, 1);
    }

    // The body also receives the block number: (first, last, block).
    template <typename Body>
    static void parallelForRangeIndexed(const Body &body, qint64 first, qint64 last, int minimumBlockCount)
    {
        if (!runOnPool(&callRangeIndexed<Body>, first, last, &body, minimumBlockCount))
            body(first, last, 0);
    }

    template <typename Body>
    static void parallelForIndexed(const Body &body, qint64 n)
    {
        parallelForRangeIndexed(body, 0, n - 1, 1);
    }

    // One task per index: body(int index) for 0 to count - 1.
    template <typename Body>
    static void runIndexed(const Body &body, int count)
    {
        if (runOnPool(&callIndex<Body>, 0, qint64(count) - 1, &body, count))
            return;
        for (int i = 0; i < count; ++i)
            body(i);
    }

    // Blocks of [0, n - 1]; the body receives (int task, int taskCount).
    template <typename Body>
    static void runOnWorkers(const Body &body, int n)
    {
        if (!runOnPool(&callTask<Body>, 0, qint64(n) - 1, &body, 1))
            body(0, 1);
    }

    // Calls function(items[i]) for every item on a pool's workers and returns
    // when all are done; inside a task they run here, in order.
    static void runList(WorkerThreads::Task function, void *const *items, int count);

    // The task counts the operations above would use, without running them.
    static int blockCount(qint64 first, qint64 last, int minimumBlockCount);
    static int taskCount(qint64 n);

private:
    ThreadPoolManager();

    static std::shared_ptr<ThreadPoolManager> sharedInstance(bool create);
    // False when no pool is available (the caller is inside a task).
    static bool runOnPool(WorkerPool::TaskWrapper wrapper, qint64 first, qint64 last, const void *body,
                          int minimumTaskCount);

    std::shared_ptr<WorkerPool> takePool();
    void givePool(const std::shared_ptr<WorkerPool> &pool);
    void onThreadFinished(quint64 threadSerial);

    template <typename Body>
    static void callRange(const void *body, const WorkerPool::Block &block)
    {
        (*static_cast<const Body *>(body))(block.first, block.last);
    }

    template <typename Body>
    static void callRangeIndexed(const void *body, const WorkerPool::Block &block)
    {
        (*static_cast<const Body *>(body))(block.first, block.last, block.index);
    }

    template <typename Body>
    static void callIndex(const void *body, const WorkerPool::Block &block)
    {
        (*static_cast<const Body *>(body))(static_cast<int>(block.first));
    }

    template <typename Body>
    static void callTask(const void *body, const WorkerPool::Block &block)
    {
        (*static_cast<const Body *>(body))(block.index, block.count);
    }

    std::mutex m_mutex;
    // Used as a stack: the pool given back last is taken first.
    std::vector<std::shared_ptr<WorkerPool>> m_idlePools;
    // Threads that took a pool and have not finished, by a serial number of
    // their own: the address of a finished thread's object may be reused.
    std::set<quint64> m_registeredThreads;
};

} // namespace Tessal::Multiprocessing

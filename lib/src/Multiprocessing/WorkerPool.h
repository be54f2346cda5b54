#pragma once

#include "Multiprocessing/WorkerThreads.h"

#include <QtGlobal>

#include <vector>

namespace Tessal::Multiprocessing {

// The workers and task records that one parallel operation uses for its whole
// duration. A pool serves one operation at a time.
class WorkerPool
{
public:
    // One task of an operation: an inclusive index range, its number and the
    // operation's task count.
    struct Block
    {
        qint64 first;
        qint64 last;
        int index;
        int count;
    };
    using TaskWrapper = void (*)(const void *body, const Block &block);

    // Starts workerCount threads when workerCount is 2 or more; throws
    // std::system_error when a thread cannot be started.
    explicit WorkerPool(int workerCount);
    ~WorkerPool();

    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int workerCount() const;
    bool hasThreads() const;
    // Starts at the worker count and keeps the largest task count run since.
    int recordCount() const;

    // Cuts [first, last] into taskCount(first, last, minimumTaskCount,
    // recordCount()) contiguous blocks of near-equal length and calls
    // wrapper(body, block) for each, with the in-task flag of the executing
    // thread set. Returns when all blocks are done. The caller runs blocks
    // too, while the workers wake, and a single block without any hand-over.
    void run(TaskWrapper wrapper, qint64 first, qint64 last, const void *body, int minimumTaskCount);

    // Calls function(items[i]) for every item on the workers and the caller
    // (in order on the caller without threads) and returns when all calls are
    // done. Sets no in-task flag.
    void runList(WorkerThreads::Task function, void *const *items, int count);

    // min(length, max(minimumTaskCount, recordCount)); 0 for an empty range
    // or one whose length does not fit in 64 bits.
    static int taskCount(qint64 first, qint64 last, int minimumTaskCount, int recordCount);

    // True while the calling thread executes a block of an operation.
    static bool inTask();

private:
    struct Operation
    {
        qint64 first;
        qint64 last;
        int taskCount;
        const void *body;
        TaskWrapper wrapper;
    };
    struct TaskRecord
    {
        const Operation *operation;
        int index;
    };

    static void runTask(void *record);
    void growRecords(int count);

    std::vector<TaskRecord> m_records;
    std::vector<void *> m_recordPointers;
    WorkerThreads m_workers;
};

} // namespace Tessal::Multiprocessing

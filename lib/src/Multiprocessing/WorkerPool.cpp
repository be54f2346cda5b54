/*
 * Cuts an inclusive index range into near-equal contiguous blocks and runs each one through a
 * type-erased wrapper on a WorkerThreads set. run fills one TaskRecord per block, each pointing at
 * an Operation on run's stack, and passes the records' addresses as the job arguments. runTask
 * derives its block bounds from the record's index alone. A thread-local flag marks the thread as
 * inside a task while a block runs.
 */
#include "Multiprocessing/WorkerPool.h"

#include <algorithm>
#include <limits>

namespace Tessal::Multiprocessing {

namespace {

// One flag per thread; it is false outside blocks.
thread_local bool inTaskFlag = false;

// A nested operation may run inside a block, so the previous value is kept.
class InTaskScope
{
public:
    InTaskScope()
        : m_previous(inTaskFlag)
    {
        inTaskFlag = true;
    }
    // Restoring the saved value instead of clearing it keeps the flag true when an inline block
    // ends inside an outer block.
    ~InTaskScope() { inTaskFlag = m_previous; }

    InTaskScope(const InTaskScope &) = delete;
    InTaskScope &operator=(const InTaskScope &) = delete;

private:
    const bool m_previous;
};

qint64 rangeLength(qint64 first, qint64 last)
{
    if (last < first)
        return 0;
    const quint64 length = static_cast<quint64>(last) - static_cast<quint64>(first) + 1;
    // A span above the qint64 maximum counts as empty, including the full 2^64 span that wraps to
    // 0.
    if (length == 0 || length > static_cast<quint64>(std::numeric_limits<qint64>::max()))
        return 0;
    return static_cast<qint64>(length);
}

} // namespace

WorkerPool::WorkerPool(int workerCount)
    : m_workers(workerCount)
{
    // Records start at the worker count, so taskCount picks at least one task per worker unless
    // the range is shorter.
    growRecords(m_workers.workerCount());
}

WorkerPool::~WorkerPool() = default;

int WorkerPool::workerCount() const
{
    return m_workers.workerCount();
}

bool WorkerPool::hasThreads() const
{
    return m_workers.hasThreads();
}

int WorkerPool::recordCount() const
{
    return static_cast<int>(m_records.size());
}

int WorkerPool::taskCount(qint64 first, qint64 last, int minimumTaskCount, int recordCount)
{
    const qint64 length = rangeLength(first, last);
    // For first 0, last 9, minimum 1 and 4 records this gives min(10, 4) = 4; a 3-index range
    // gives 3.
    return static_cast<int>(std::min<qint64>(length, std::max(minimumTaskCount, recordCount)));
}

bool WorkerPool::inTask()
{
    return inTaskFlag;
}

void WorkerPool::run(TaskWrapper wrapper, qint64 first, qint64 last, const void *body, int minimumTaskCount)
{
    const int count = taskCount(first, last, minimumTaskCount, recordCount());
    // For an empty or oversized range the body is never called.
    if (count <= 0)
        return;
    // Grow before filling, because growth can move the records and rebuilds m_recordPointers.
    growRecords(count);

    // Lives on run's stack; both branches below return only after every block is done, so the
    // records never outlive it.
    const Operation operation{first, last, count, body, wrapper};
    for (int i = 0; i < count; ++i)
        m_records[static_cast<size_t>(i)] = TaskRecord{&operation, i};

    if (count == 1) {
        // A single block runs on the calling thread with no worker hand-over.
        runTask(&m_records[0]);
        return;
    }
    // Passing count leaves out records beyond it that were kept from earlier, larger runs.
    m_workers.run(&WorkerPool::runTask, m_recordPointers.data(), count);
}

void WorkerPool::runList(WorkerThreads::Task function, void *const *items, int count)
{
    m_workers.run(function, items, count);
}

void WorkerPool::runTask(void *argument)
{
    const TaskRecord &record = *static_cast<const TaskRecord *>(argument);
    const Operation &operation = *record.operation;

    // The first count - length % count blocks hold length / count indices,
    // the others one more.
    const qint64 length = rangeLength(operation.first, operation.last);
    const qint64 count = operation.taskCount;
    const qint64 quotient = length / count;
    // With length 10 and count 4: quotient 2 and shortBlocks 2, which gives blocks [0,1], [2,3],
    // [4,6] and [7,9].
    const qint64 shortBlocks = count - length % count;
    const qint64 i = record.index;
    const qint64 begin = quotient * i + std::max<qint64>(0, i - shortBlocks);
    const qint64 end = quotient * (i + 1) + std::max<qint64>(0, i + 1 - shortBlocks);

    // end is exclusive, so the inclusive last index is end - 1.
    const Block block{operation.first + begin, operation.first + (end - 1), record.index, operation.taskCount};
    InTaskScope scope;
    operation.wrapper(operation.body, block);
}

void WorkerPool::growRecords(int count)
{
    if (count <= recordCount())
        return;
    m_records.resize(static_cast<size_t>(count), TaskRecord{nullptr, 0});
    m_recordPointers.resize(m_records.size());
    // Every pointer is rewritten, because resize may relocate all the records.
    for (size_t i = 0; i < m_records.size(); ++i)
        m_recordPointers[i] = &m_records[i];
}

} // namespace Tessal::Multiprocessing

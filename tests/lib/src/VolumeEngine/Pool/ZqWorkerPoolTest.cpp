/*
 * Tests a parallel-for built on a thread pool: how a range is split into chunks, the cap on chunk
 * count and the raised minimum, the pool-less fallback, how job results are reported, the host
 * lock and unlock hooks, started worker sets, and a process-wide engine lock. Recorder gathers
 * every chunk that recordJob sees. Most tests use batchPool, which installs reverseBatch as the
 * way to run jobs. A sorted Recorder is compared with the expected list from chunksOf. PoolPtr
 * destroys each pool when a test ends.
 */
#include "VolumeEngine/Pool/ZqThreadPoolRecord.h"
#include "VolumeEngine/Pool/ZqWorkerSet.h"
#include "VolumeEngine/ZqEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Lets unique_ptr release a pool through zqDestroyThreadPool instead of delete.
struct PoolDeleter
{
    void operator()(ZqThreadPool *pool) const { zqDestroyThreadPool(pool); }
};
using PoolPtr = std::unique_ptr<ZqThreadPool, PoolDeleter>;

// One handed-out range, inclusive at both ends, with its position among all chunks.
struct Chunk
{
    int64_t first;
    int64_t last;
    int32_t index;
    int32_t count;
    bool operator==(const Chunk &o) const
    {
        return std::tie(first, last, index, count) == std::tie(o.first, o.last, o.index, o.count);
    }
    // Orders by chunk index only, so sorting puts chunks back in partition order whatever order
    // they ran in.
    bool operator<(const Chunk &o) const { return index < o.index; }
};

// Records every chunk a loop hands out, from any thread.
struct Recorder
{
    std::mutex mutex;
    std::vector<Chunk> chunks;
    std::set<std::thread::id> threads;
    std::vector<int32_t> failures; // result per chunk index, 0 when absent

    // Copies under the lock, then sorts the copy, so the shared list is never reordered.
    std::vector<Chunk> sorted()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Chunk> result = chunks;
        std::sort(result.begin(), result.end());
        return result;
    }
};

int32_t recordJob(ZqParallelJob *job)
{
    auto *const recorder = static_cast<Recorder *>(job->userData);
    std::lock_guard<std::mutex> lock(recorder->mutex);
    recorder->chunks.push_back({job->first, job->last, job->chunkIndex, job->chunkCount});
    recorder->threads.insert(std::this_thread::get_id());
    // Chunks past the end of failures keep the result the job arrived with.
    if (job->chunkIndex < static_cast<int32_t>(recorder->failures.size()))
        job->result = recorder->failures[job->chunkIndex];
    // The return value is always 0, so a test's failures reach the loop only through job->result.
    return 0;
}

// A batch function that runs the jobs in reverse, to show the loop does not
// rely on the order in which a host runs them.
void reverseBatch(void *, ZqJobFunction function, ZqParallelJob **jobs, int32_t count)
{
    for (int32_t i = count - 1; i >= 0; --i)
        function(jobs[i]);
}

PoolPtr batchPool(int32_t threads)
{
    PoolPtr pool(zqCreateThreadPool(threads));
    if (pool)
        zqSetThreadPoolBatchFunction(pool.get(), reverseBatch);
    return pool;
}

// Numbers the ranges 0, 1, … in the order given and gives each the total count, matching what the
// loop should produce.
std::vector<Chunk> chunksOf(std::initializer_list<std::pair<int64_t, int64_t>> ranges)
{
    std::vector<Chunk> result;
    const auto count = static_cast<int32_t>(ranges.size());
    for (const auto &range : ranges)
        result.push_back({range.first, range.second, static_cast<int32_t>(result.size()), count});
    return result;
}

} // namespace

TEST(ZqWorkerPool, CreateTakesTheDefaultCountAndNoPoolForOneThread)
{
    // A count of one yields no pool, while zero or a negative count falls back to the default of
    // 6, and a new pool is not yet started.
    EXPECT_EQ(zqDefaultThreadCount(), 6);
    EXPECT_EQ(zqCreateThreadPool(1), nullptr);
    for (int32_t asked : {0, -3}) {
        PoolPtr pool(zqCreateThreadPool(asked));
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->threadCount, 6);
        EXPECT_EQ(pool->started, 0);
    }
    // Destroying a null pool must be accepted without effect.
    zqDestroyThreadPool(nullptr);
}

TEST(ZqWorkerPool, PartitionsRangesAndChunkCountAgrees)
{
    struct Case
    {
        int32_t threads;
        int64_t first;
        int64_t last;
        std::vector<Chunk> chunks;
        int64_t length;
    };
    // Chunk length is the range length divided by the thread count, rounded up, and only as many
    // chunks as needed are made. For example, 6 threads over 0..9 gives length ceil(10/6)=2, so 5
    // chunks, not 6. Over 0..6 the same length gives 4 chunks, the last just {6,6}.
    const std::vector<Case> cases = {
        {4, 0, 999, chunksOf({{0, 249}, {250, 499}, {500, 749}, {750, 999}}), 250},
        {4, 0, 9, chunksOf({{0, 2}, {3, 5}, {6, 8}, {9, 9}}), 3},
        {6, 0, 9, chunksOf({{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}}), 2},
        {6, 0, 6, chunksOf({{0, 1}, {2, 3}, {4, 5}, {6, 6}}), 2},
        {4, 7, 7, chunksOf({{7, 7}}), 1},
        {4, -5, 4, chunksOf({{-5, -3}, {-2, 0}, {1, 3}, {4, 4}}), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads over " << c.first << ".." << c.last);
        PoolPtr pool = batchPool(c.threads);
        Recorder recorder;
        EXPECT_EQ(zqParallelFor(pool.get(), recordJob, c.first, c.last, &recorder, 1), ZQ_OK);
        EXPECT_EQ(recorder.sorted(), c.chunks);
        int64_t length = 0;
        EXPECT_EQ(zqGetParallelChunkCount(pool.get(), c.first, c.last, 1, &length),
                  static_cast<int32_t>(c.chunks.size()));
        // A single chunk reports the whole range as its length, for example 1 for 7..7.
        EXPECT_EQ(length, c.chunks.size() == 1 ? c.last - c.first + 1 : c.length);
    }
}

TEST(ZqWorkerPool, CapsChunksAt256AndHonoursMinimumChunks)
{
    // 300 threads would ask for 300 chunks, but the loop stops at 256. The chunks must still tile
    // 0..99999 with no gap or overlap.
    PoolPtr wide = batchPool(300);
    Recorder recorder;
    ASSERT_EQ(zqParallelFor(wide.get(), recordJob, 0, 99999, &recorder, 1), ZQ_OK);
    const std::vector<Chunk> chunks = recorder.sorted();
    ASSERT_EQ(chunks.size(), 256u);
    EXPECT_EQ(chunks.front().first, 0);
    EXPECT_EQ(chunks.back().last, 99999);
    for (size_t i = 1; i < chunks.size(); ++i)
        EXPECT_EQ(chunks[i].first, chunks[i - 1].last + 1);
    EXPECT_EQ(zqGetParallelChunkCount(wide.get(), 0, 99999, 1, nullptr), 256);

    PoolPtr narrow = batchPool(2);
    int64_t length = 0;
    // Two threads alone would give 2 chunks, but the last argument of 10 raises the count to ten
    // chunks of 10 elements each.
    EXPECT_EQ(zqGetParallelChunkCount(narrow.get(), 0, 99, 10, &length), 10);
    EXPECT_EQ(length, 10);
}

TEST(ZqWorkerPool, WithoutPoolRunsTheWholeRangeOnTheCaller)
{
    Recorder recorder;
    // With no pool the minimum of 8 is ignored: one chunk covers 3..1002 on the calling thread,
    // and the length is 1000.
    EXPECT_EQ(zqParallelFor(nullptr, recordJob, 3, 1002, &recorder, 8), ZQ_OK);
    EXPECT_EQ(recorder.sorted(), chunksOf({{3, 1002}}));
    EXPECT_EQ(recorder.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    int64_t length = 0;
    EXPECT_EQ(zqGetParallelChunkCount(nullptr, 3, 1002, 8, &length), 1);
    EXPECT_EQ(length, 1000);
}

TEST(ZqWorkerPool, ReturnsTheFirstFailureInChunkOrderAfterAllChunksRan)
{
    struct Case
    {
        int32_t second;
        int32_t fifth;
    };
    // 8 threads over 0..7 give eight one-element chunks, with failures at chunks 2 and 5.
    // reverseBatch runs chunk 5 first, yet chunk 2's value is returned in both cases. So the
    // result is the lowest failing chunk index, not the first in time or the larger code, and
    // every chunk still runs.
    for (const Case c : {Case{6, 3}, Case{3, 6}}) {
        PoolPtr pool = batchPool(8);
        Recorder recorder;
        recorder.failures = {0, 0, c.second, 0, 0, c.fifth};
        EXPECT_EQ(zqParallelFor(pool.get(), recordJob, 0, 7, &recorder, 1), c.second);
        EXPECT_EQ(recorder.chunks.size(), 8u);
    }
    Recorder single;
    single.failures = {9};
    // Without a pool the single chunk's result becomes the loop's result.
    EXPECT_EQ(zqParallelFor(nullptr, recordJob, 0, 7, &single, 1), 9);
}

TEST(ZqWorkerPool, CallsLockAndUnlockOnceAroundAMultiChunkLoopOnly)
{
    // The counters are static because the hooks are capture-less lambdas turned into plain
    // function pointers.
    static std::atomic<int> locks{0};
    static std::atomic<int> unlocks{0};
    locks = 0;
    unlocks = 0;
    PoolPtr pool = batchPool(4);
    pool->lock = [](void *) { ++locks; };
    pool->unlock = [](void *) { ++unlocks; };
    Recorder recorder;
    zqParallelFor(pool.get(), recordJob, 0, 99, &recorder, 1);
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(unlocks, 1);
    // 5..5 is one chunk, so the loop runs it without calling the lock hook.
    zqParallelFor(pool.get(), recordJob, 5, 5, &recorder, 1);
    EXPECT_EQ(locks, 1);
}

TEST(ZqWorkerPool, RefusesAPoolWithNoWayToRunJobs)
{
    // This pool has neither a batch function nor started workers, so the loop refuses it and runs
    // no job.
    PoolPtr pool(zqCreateThreadPool(4));
    Recorder recorder;
    EXPECT_EQ(zqParallelFor(pool.get(), recordJob, 0, 99, &recorder, 1), ZQ_BAD_VALUE);
    EXPECT_TRUE(recorder.chunks.empty());
}

namespace {

struct SumData
{
    // Points to the caller's values, which must outlive the loop.
    const std::vector<int32_t> *values;
    // One slot per chunk, written by index, so chunks never share a slot and need no lock.
    std::vector<int64_t> partial;
};

int32_t sumJob(ZqParallelJob *job)
{
    auto *const data = static_cast<SumData *>(job->userData);
    int64_t sum = 0;
    for (int64_t i = job->first; i <= job->last; ++i)
        sum += (*data->values)[static_cast<size_t>(i)];
    data->partial[static_cast<size_t>(job->chunkIndex)] = sum;
    return 0;
}

int64_t parallelSum(ZqThreadPool *pool, const std::vector<int32_t> &values)
{
    SumData data{&values, {}};
    // The count is asked with the same range and minimum as the loop, so partial has exactly one
    // slot per chunk index.
    data.partial.resize(static_cast<size_t>(
        zqGetParallelChunkCount(pool, 0, static_cast<int64_t>(values.size()) - 1, 1, nullptr)));
    EXPECT_EQ(zqParallelFor(pool, sumJob, 0, static_cast<int64_t>(values.size()) - 1, &data, 1), ZQ_OK);
    int64_t sum = 0;
    for (int64_t part : data.partial)
        sum += part;
    return sum;
}

} // namespace

TEST(ZqWorkerPool, StartedWorkerSetRunsLoopsOnItsThreads)
{
    PoolPtr pool(zqCreateThreadPool(4));
    ASSERT_EQ(zqStartThreadPool(pool.get()), ZQ_OK);
    void *const context = zqGetThreadPoolContext(pool.get());
    ASSERT_NE(context, nullptr);
    // Starting again succeeds and keeps the same context.
    EXPECT_EQ(zqStartThreadPool(pool.get()), ZQ_OK);
    EXPECT_EQ(zqGetThreadPoolContext(pool.get()), context);

    Recorder recorder;
    ASSERT_EQ(zqParallelFor(pool.get(), recordJob, 0, 999, &recorder, 1), ZQ_OK);
    EXPECT_EQ(recorder.sorted(), chunksOf({{0, 249}, {250, 499}, {500, 749}, {750, 999}}));
    // Once started, the chunks run on the worker threads and none on the caller.
    EXPECT_EQ(recorder.threads.count(std::this_thread::get_id()), 0u);

    // Loops from several threads on one pool take turns on its run lock.
    std::vector<int32_t> values(100000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int32_t>(i % 1000);
    // The values are 100 repeats of 0..999, each summing to 499500, so the total is 49,950,000.
    const int64_t expected = 100 * (999 * 1000 / 2);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                if (parallelSum(pool.get(), values) != expected)
                    ++wrong;
            }
        });
    }
    for (std::thread &caller : callers)
        caller.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ZqWorkerPool, DestroysAPoolThatNeverStartedWithoutTouchingItsContext)
{
    // The test then checks that destroying an unstarted pool leaves this host value at 42.
    int hostContext = 42;
    ZqThreadPool *const pool = zqCreateThreadPool(3);
    ASSERT_NE(pool, nullptr);
    zqSetThreadPoolContext(pool, &hostContext);
    EXPECT_EQ(zqGetThreadPoolContext(pool), &hostContext);
    zqDestroyThreadPool(pool);
    EXPECT_EQ(hostContext, 42);
}

TEST(ZqWorkerPool, WorkerSetOfOneRunsJobsInline)
{
    // A set of one has no workers, so submit runs the job on the caller before returning.
    ZqWorkerSet *const set = zqCreateWorkerSet(1);
    ASSERT_NE(set, nullptr);
    Recorder recorder;
    ZqParallelJob job{&recorder, 0, 9, 0, 1, 0};
    zqWorkerSetSubmit(set, recordJob, &job);
    EXPECT_EQ(recorder.chunks.size(), 1u);
    EXPECT_EQ(recorder.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    zqWorkerSetWait(set);
    // Lock and unlock must accept a null set.
    zqWorkerSetLock(nullptr);
    zqWorkerSetUnlock(nullptr);
    zqCloseWorkerSet(set);
}

TEST(ZqWorkerPool, ResizedWorkerSetKeepsRunningJobs)
{
    ZqWorkerSet *const set = zqCreateWorkerSet(2);
    ASSERT_NE(set, nullptr);
    // Growing from 2 to 5 workers must leave the set usable.
    EXPECT_EQ(zqResizeWorkerSet(set, 5), ZQ_OK);
    EXPECT_EQ(set->workerCount, 5);
    Recorder recorder;
    // The jobs are passed by pointer, so the vector must live until the wait returns.
    std::vector<ZqParallelJob> jobs(20);
    zqWorkerSetLock(set);
    for (int32_t i = 0; i < 20; ++i) {
        jobs[i] = ZqParallelJob{&recorder, i, i, i, 20, 0};
        zqWorkerSetSubmit(set, recordJob, &jobs[i]);
    }
    zqWorkerSetWait(set);
    zqWorkerSetUnlock(set);
    EXPECT_EQ(recorder.sorted().size(), 20u);
    zqCloseWorkerSet(set);
}

TEST(ZqWorkerPool, EngineLockIsOneLockForAllThreads)
{
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&counter] {
            // Every thread calls the init, and the exact total of 4 × 10000 shows that all of them
            // still share one lock.
            zqInitEngineLock();
            for (int i = 0; i < 10000; ++i) {
                zqEngineLock();
                ++counter;
                zqEngineUnlock();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 40000);
}

/*
 * Tests WorkerPool's splitting of inclusive ranges into blocks, ThreadPoolManager's parallel loops
 * and pool handling, and WorkerThreads' post and run. Calls records, under a mutex, each range a
 * body got and the thread that ran it. Rendezvous makes blocks wait for each other with a time
 * limit. The fixture rebuilds the manager with a cap of 4 before each test, and after each test
 * destroys it and sets the cap back to -1. The tests expect several behaviours: work nested in a
 * task runs inline on the current thread, pools grow their record count and keep it, concurrent
 * callers get distinct pools that are reused later, and idle pools are dropped after their threads
 * end.
 */
#include "Multiprocessing/ThreadPoolManager.h"
#include "Multiprocessing/WorkerPool.h"
#include "Multiprocessing/WorkerThreads.h"

#include <QCoreApplication>
#include <QThread>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using Tessal::Multiprocessing::ThreadPoolManager;
using Tessal::Multiprocessing::WorkerPool;
using Tessal::Multiprocessing::WorkerThreads;

namespace {

using Range = std::pair<qint64, qint64>;

// Collects the blocks a body was called with and the threads that ran them.
struct Calls
{
    // Locked because several pool threads call add for their blocks at once.
    void add(qint64 first, qint64 last)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ranges.emplace_back(first, last);
        threads.insert(std::this_thread::get_id());
    }
    // Sorts by first, then by last, so comparisons do not depend on the order in which threads
    // finished.
    std::vector<Range> sorted() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Range> result = ranges;
        std::sort(result.begin(), result.end());
        return result;
    }
    // True only when the set of threads is exactly the given one. An empty record therefore gives
    // false.
    bool ranOnlyOn(std::thread::id thread) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return threads == std::set<std::thread::id>{thread};
    }

    // Mutable so the const readers can still lock it.
    mutable std::mutex mutex;
    std::vector<Range> ranges;
    std::set<std::thread::id> threads;
};

// Lets a number of parties wait for each other, giving up after 10 s so a
// broken pool fails the test instead of hanging it.
class Rendezvous
{
public:
    explicit Rendezvous(int parties)
        : m_parties(parties)
    {
    }
    // Every arrival wakes the waiters. The call returns false if fewer than m_parties have arrived
    // within 10 s. Because the test uses >=, arrivals beyond the count also pass.
    bool arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_arrived;
        m_changed.notify_all();
        // m_arrived is only ever incremented, so one Rendezvous serves a single meeting.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_arrived >= m_parties; });
    }

private:
    const int m_parties;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
};

class ThreadPoolManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { restart(4); }
    void TearDown() override
    {
        ThreadPoolManager::destroyInstance();
        // Sets the cap back to -1 after each test, so a cap chosen through restart does not carry
        // into the next test.
        ThreadPoolManager::setMaxThreadCount(-1);
    }

    // Pools keep the worker count they were made with, so a new cap needs a
    // new manager.
    static void restart(int maxThreadCount)
    {
        ThreadPoolManager::destroyInstance();
        ThreadPoolManager::setMaxThreadCount(maxThreadCount);
        // instance() builds the manager right away, under the cap just set.
        ThreadPoolManager::instance();
    }

    // Acquire and release come in pairs. The count read is that of whichever pool acquirePool
    // hands out.
    static int poolWorkerCount()
    {
        const auto pool = ThreadPoolManager::acquirePool();
        const int count = pool->workerCount();
        ThreadPoolManager::releasePool(pool);
        return count;
    }
};

} // namespace

// One expected split: the inclusive range first..last, the minimum block count asked for, and the
// inclusive blocks that should result.
struct SplitCase
{
    qint64 first;
    qint64 last;
    int minimumBlockCount;
    std::vector<Range> blocks;
};

TEST(WorkerPool, SplitsRangesIntoContiguousBlocksOfNearEqualLength)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    // Worked examples on a four-worker pool. 0..9 gives blocks of 2, 2, 3 and 3, with the longer
    // blocks at the end. 0..99 with minimum 8 gives four blocks of 12 and then four of 13. 0..2
    // gives three blocks of one element each. -10..10 gives 5, 5, 5 and 6. 3..2 is empty and gives
    // no blocks. The ranges ending at max split without overflowing. min..max, whose 2^64 elements
    // do not fit in qint64, gives no blocks.
    const std::vector<SplitCase> cases = {
        {0, 9, 1, {{0, 1}, {2, 3}, {4, 6}, {7, 9}}},
        {0, 2, 1, {{0, 0}, {1, 1}, {2, 2}}},
        {0, 99, 8, {{0, 11}, {12, 23}, {24, 35}, {36, 47}, {48, 60}, {61, 73}, {74, 86}, {87, 99}}},
        {-10, 10, 1, {{-10, -6}, {-5, -1}, {0, 4}, {5, 10}}},
        {7, 7, 1, {{7, 7}}},
        {3, 2, 1, {}},
        {max - 9, max, 1, {{max - 9, max - 8}, {max - 7, max - 6}, {max - 5, max - 3}, {max - 2, max}}},
        {min, max, 1, {}},
    };

    for (const SplitCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " minimum " << c.minimumBlockCount);
        // A fresh pool each time: a pool keeps the most blocks it has run.
        WorkerPool pool(4);
        // A pool with four workers has threads, so the run goes through them rather than only
        // through the caller.
        ASSERT_TRUE(pool.hasThreads());
        Calls calls;
        std::vector<int> indices;
        std::mutex indicesMutex;
        // Each call must run inside a task and see the total block count. Its index is kept so the
        // test can check that every index 0..count-1 appears exactly once.
        auto body = [&](const WorkerPool::Block &block) {
            EXPECT_TRUE(WorkerPool::inTask());
            EXPECT_EQ(block.count, static_cast<int>(c.blocks.size()));
            std::lock_guard<std::mutex> lock(indicesMutex);
            indices.push_back(block.index);
            calls.add(block.first, block.last);
        };
        using Body = decltype(body);
        // run takes a plain function pointer plus a context pointer. This trampoline casts the
        // context back to the lambda's type and calls it.
        pool.run([](const void *b, const WorkerPool::Block &block) { (*static_cast<const Body *>(b))(block); },
                 c.first, c.last, &body, c.minimumBlockCount);

        EXPECT_EQ(calls.sorted(), c.blocks);
        std::sort(indices.begin(), indices.end());
        std::vector<int> expectedIndices(c.blocks.size());
        std::iota(expectedIndices.begin(), expectedIndices.end(), 0);
        EXPECT_EQ(indices, expectedIndices);
        // Once run has returned, the calling thread no longer counts as being in a task.
        EXPECT_FALSE(WorkerPool::inTask());
    }
}

TEST_F(ThreadPoolManagerTest, ParallelForRangeSplitsOverFourWorkers)
{
    // The expected splits assume four workers, which the cap of 4 only gives with at least four
    // logical processors.
    if (QThread::idealThreadCount() < 4)
        GTEST_SKIP() << "needs four logical processors for four workers";
    ASSERT_EQ(poolWorkerCount(), 4);

    Calls calls;
    ThreadPoolManager::parallelForRange(true, [&](qint64 first, qint64 last) { calls.add(first, last); }, 0, 9, 1);
    EXPECT_EQ(calls.sorted(), (std::vector<Range>{{0, 1}, {2, 3}, {4, 6}, {7, 9}}));

    Calls eight;
    // Minimum 8 over 100 elements means each block must hold 12 or 13 elements.
    ThreadPoolManager::parallelForRange(true, [&](qint64 first, qint64 last) { eight.add(first, last); }, 0, 99, 8);
    const std::vector<Range> blocks = eight.sorted();
    ASSERT_EQ(blocks.size(), 8u);
    for (const Range &block : blocks)
        EXPECT_TRUE(block.second - block.first + 1 == 12 || block.second - block.first + 1 == 13);
}

TEST_F(ThreadPoolManagerTest, FalseFlagCallsTheBodyOnceWithTheWholeRange)
{
    Calls calls;
    auto body = [&](qint64 first, qint64 last) { calls.add(first, last); };
    // With the flag false, the body runs once on the caller with the whole range, even when a
    // minimum of 8 is asked for. parallelFor over 0 elements still makes one call, with the empty
    // range 0..-1.
    ThreadPoolManager::parallelForRange(false, body, 0, 999999, 8);
    ThreadPoolManager::parallelFor(false, body, 0);

    EXPECT_EQ(calls.sorted(), (std::vector<Range>{{0, -1}, {0, 999999}}));
    EXPECT_TRUE(calls.ranOnlyOn(std::this_thread::get_id()));
}

TEST_F(ThreadPoolManagerTest, EmptyLoopsRunNothingOnAPoolAndOneEmptyCallInline)
{
    Calls onPool;
    auto body = [&](qint64 first, qint64 last) { onPool.add(first, last); };
    // On the pool path a count of 0 makes no calls at all, through any of these four entry points.
    ThreadPoolManager::parallelFor(true, body, 0);
    ThreadPoolManager::parallelForAlways(body, 0);
    ThreadPoolManager::parallelForIndexed([&](qint64 first, qint64 last, int) { onPool.add(first, last); }, 0);
    ThreadPoolManager::runIndexed([&](int i) { onPool.add(i, i); }, 0);
    EXPECT_TRUE(onPool.sorted().empty());

    Calls single;
    // A count of 1 runs inline on the caller, as the single range 0..0.
    ThreadPoolManager::parallelFor(true, [&](qint64 first, qint64 last) { single.add(first, last); }, 1);
    EXPECT_EQ(single.sorted(), (std::vector<Range>{{0, 0}}));
    EXPECT_TRUE(single.ranOnlyOn(std::this_thread::get_id()));

    Calls inside;
    ThreadPoolManager::parallelForAlways(
        [&](qint64, qint64) {
            // Inside a task, an empty parallelFor takes the inline path and makes one call with
            // 0..-1 instead of none.
            ThreadPoolManager::parallelFor(true, [&](qint64 first, qint64 last) { inside.add(first, last); }, 0);
        },
        1);
    EXPECT_EQ(inside.sorted(), (std::vector<Range>{{0, -1}}));
}

TEST_F(ThreadPoolManagerTest, NestedOperationsRunInlineOnTheExecutingThread)
{
    std::atomic<int> badThreadCounts{0};
    std::atomic<int> pools{0};
    std::atomic<int> badNested{0};
    ThreadPoolManager::parallelFor(
        true,
        [&](qint64, qint64) {
            // Inside a task several things are expected. threadCount is 1 and acquirePool gives no
            // pool. blockCount and taskCount both give 1. Nested loops run in order on this thread
            // over the whole range. runOnWorkers with 10 gets the single task 0 of count 1.
            if (ThreadPoolManager::threadCount() != 1)
                ++badThreadCounts;
            if (ThreadPoolManager::acquirePool())
                ++pools;
            if (ThreadPoolManager::blockCount(0, 99, 8) != 1 || ThreadPoolManager::taskCount(100) != 1)
                ++badNested;

            Calls inner;
            ThreadPoolManager::parallelFor(true, [&](qint64 first, qint64 last) { inner.add(first, last); }, 50);
            std::vector<int> order;
            ThreadPoolManager::runIndexed([&](int i) { order.push_back(i); }, 3);
            Calls tasks;
            ThreadPoolManager::runOnWorkers([&](int task, int count) { tasks.add(task, count); }, 10);
            if (inner.sorted() != std::vector<Range>{{0, 49}} || !inner.ranOnlyOn(std::this_thread::get_id())
                || order != std::vector<int>{0, 1, 2} || tasks.sorted() != std::vector<Range>{{0, 1}})
                ++badNested;
        },
        100);

    EXPECT_EQ(badThreadCounts, 0);
    EXPECT_EQ(pools, 0);
    EXPECT_EQ(badNested, 0);
    // Outside the task, threadCount is back to at least 1.
    EXPECT_GE(ThreadPoolManager::threadCount(), 1);
}

TEST_F(ThreadPoolManagerTest, ResultsDoNotDependOnTheThreadCount)
{
    // i*i reaches about 9e12, which fits in qint64. The remainder bounds each value by 1000002, so
    // referenceSum stays near 3e12. Comparing against this serial result for 1, 2 and 8 threads
    // checks that every index was covered.
    const qint64 n = 3000001;
    std::vector<qint64> reference(static_cast<size_t>(n));
    qint64 referenceSum = 0;
    for (qint64 i = 0; i < n; ++i) {
        reference[static_cast<size_t>(i)] = (i * i) % 1000003;
        referenceSum += reference[static_cast<size_t>(i)];
    }

    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        restart(threads);
        std::vector<qint64> values(static_cast<size_t>(n), -1);
        ThreadPoolManager::parallelForAlways(
            [&](qint64 first, qint64 last) {
                for (qint64 i = first; i <= last; ++i)
                    values[static_cast<size_t>(i)] = (i * i) % 1000003;
            },
            n);
        EXPECT_TRUE(values == reference);

        // partial has one slot per block, so each block adds into its own slot without locking.
        // The total matches only if every index is summed exactly once.
        std::vector<qint64> partial(static_cast<size_t>(ThreadPoolManager::blockCount(0, n - 1, 16)), 0);
        ThreadPoolManager::parallelForRangeIndexed(
            [&](qint64 first, qint64 last, int block) {
                for (qint64 i = first; i <= last; ++i)
                    partial[static_cast<size_t>(block)] += values[static_cast<size_t>(i)];
            },
            0, n - 1, 16);
        EXPECT_EQ(std::accumulate(partial.begin(), partial.end(), qint64(0)), referenceSum);
    }
}

TEST_F(ThreadPoolManagerTest, SingleThreadPoolsRunEverythingOnTheCallerInOrder)
{
    // Under a cap of 1 the pool has no threads, so every loop runs on the caller in index order.
    restart(1);
    {
        const auto pool = ThreadPoolManager::acquirePool();
        ASSERT_TRUE(pool);
        EXPECT_FALSE(pool->hasThreads());
        ThreadPoolManager::releasePool(pool);
    }

    std::vector<int> order;
    std::set<std::thread::id> threads;
    ThreadPoolManager::runIndexed(
        [&](int i) {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        },
        6);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});

    Calls calls;
    // Even on a pool without threads, 0..9 is split by record count rather than into one call, and
    // every block still runs on the caller.
    ThreadPoolManager::parallelForRange(true, [&](qint64 first, qint64 last) { calls.add(first, last); }, 0, 9, 1);
    // runIndexed grew the records to six.
    EXPECT_EQ(calls.sorted().size(), 6u);
    EXPECT_TRUE(calls.ranOnlyOn(std::this_thread::get_id()));
}

TEST_F(ThreadPoolManagerTest, PoolKeepsItsGrownRecordCount)
{
    const int workers = poolWorkerCount();
    // A fresh pool splits by worker count: 1000 elements with minimum 1 give one block per worker,
    // and taskCount(1000) gives the same.
    EXPECT_EQ(ThreadPoolManager::blockCount(0, 999, 1), workers);
    EXPECT_EQ(ThreadPoolManager::taskCount(1000), workers);

    std::atomic<int> ran{0};
    // Asking for three times as many tasks as workers grows the pool's record count to that
    // number. Later splits follow it.
    ThreadPoolManager::runIndexed([&](int) { ++ran; }, 3 * workers);
    EXPECT_EQ(ran, 3 * workers);

    const auto pool = ThreadPoolManager::acquirePool();
    EXPECT_EQ(pool->recordCount(), 3 * workers);
    ThreadPoolManager::releasePool(pool);

    EXPECT_EQ(ThreadPoolManager::blockCount(0, 999, 1), 3 * workers);
    // Block and task counts stay capped by the length, so 2 elements give 2. A minimum above the
    // record count wins, as with 5*workers. taskCount(0) gives 0.
    EXPECT_EQ(ThreadPoolManager::blockCount(0, 1, 1), 2);
    EXPECT_EQ(ThreadPoolManager::blockCount(0, 999, 5 * workers), 5 * workers);
    EXPECT_EQ(ThreadPoolManager::taskCount(1000), 3 * workers);
    EXPECT_EQ(ThreadPoolManager::taskCount(2), 2);
    EXPECT_EQ(ThreadPoolManager::taskCount(0), 0);

    Calls calls;
    ThreadPoolManager::parallelFor(true, [&](qint64 first, qint64 last) { calls.add(first, last); }, 1000);
    EXPECT_EQ(calls.sorted().size(), static_cast<size_t>(3 * workers));
}

TEST_F(ThreadPoolManagerTest, ConcurrentCallersUseSeparatePoolsThatAreReused)
{
    if (QThread::idealThreadCount() < 2)
        GTEST_SKIP() << "needs two logical processors for pools with worker threads";
    restart(2);

    // Each operation has a block for its caller and one for each of its two
    // workers, and every block waits until all six have started, so both
    // operations can only finish when they run on different pools at the
    // same time, each on all of its pool's workers.
    const int blocks = 3;
    // Returns false if any block timed out waiting. It fills workers[c] with the threads, other
    // than caller c itself, that ran caller c's blocks.
    auto runConcurrently = [](std::set<std::thread::id> (&workers)[2]) {
        Rendezvous allRunning(2 * blocks);
        std::atomic<bool> met{true};
        Calls calls[2];
        std::thread::id callerIds[2];
        std::thread callers[2];
        for (int c = 0; c < 2; ++c) {
            callers[c] = std::thread([&, c] {
                // The caller ids are recorded so they can be removed from the thread sets, leaving
                // only the pools' workers.
                callerIds[c] = std::this_thread::get_id();
                ThreadPoolManager::parallelForRange(
                    true,
                    [&](qint64 first, qint64 last) {
                        calls[c].add(first, last);
                        // A timeout only clears met. The body still returns, so the callers can
                        // finish and be joined.
                        if (!allRunning.arriveAndWait())
                            met = false;
                    },
                    0, blocks - 1, blocks);
            });
        }
        for (std::thread &caller : callers)
            caller.join();
        for (int c = 0; c < 2; ++c) {
            workers[c] = calls[c].threads;
            workers[c].erase(callerIds[c]);
        }
        return met.load();
    };

    std::set<std::thread::id> first[2];
    ASSERT_TRUE(runConcurrently(first));
    // Each operation used both of its pool's workers, and no worker appears in both, so the two
    // pools are distinct.
    ASSERT_EQ(first[0].size(), 2u);
    ASSERT_EQ(first[1].size(), 2u);
    for (const std::thread::id &id : first[0])
        EXPECT_EQ(first[1].count(id), 0u);

    std::set<std::thread::id> second[2];
    ASSERT_TRUE(runConcurrently(second));
    std::set<std::thread::id> before = first[0];
    before.insert(first[1].begin(), first[1].end());
    // Every worker in the second round was already seen in the first, which shows the pools were
    // kept and reused.
    for (const auto &workers : second) {
        EXPECT_EQ(workers.size(), 2u);
        for (const std::thread::id &id : workers)
            EXPECT_EQ(before.count(id), 1u);
    }
}

// Operations of every size follow each other on reused pools while other
// threads do the same: a worker late from one operation must neither run a
// block of the next one twice nor let it end before all its blocks have.
TEST_F(ThreadPoolManagerTest, ManyShortOperationsFromSeveralCallersRunEveryBlockOnce)
{
    restart(0);
    const int callerCount = 4;
    const int operations = 1500;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < callerCount; ++c) {
        callers.emplace_back([&, c] {
            for (int op = 0; op < operations; ++op) {
                // length cycles through 1..23 and differs per caller, so operations of many sizes
                // interleave. With minimum equal to length, each element becomes its own block.
                const int length = 1 + (op * 7 + c) % 23;
                std::vector<std::atomic<int>> hits(static_cast<size_t>(length));
                if (op % 2 == 0) {
                    ThreadPoolManager::parallelForRange(
                        true,
                        [&](qint64 first, qint64 last) {
                            for (qint64 i = first; i <= last; ++i)
                                hits[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed);
                        },
                        0, length - 1, length);
                } else {
                    ThreadPoolManager::runIndexed(
                        [&](int i) { hits[static_cast<size_t>(i)].fetch_add(1, std::memory_order_relaxed); },
                        length);
                }
                // Any count other than 1 means an element was run twice, or the call returned
                // before its block ran.
                for (const std::atomic<int> &hit : hits) {
                    if (hit.load(std::memory_order_relaxed) != 1)
                        ++wrong;
                }
            }
        });
    }
    for (std::thread &caller : callers)
        caller.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(ThreadPoolManagerTest, FinishedThreadsReleaseExcessIdlePools)
{
    int argc = 1;
    char name[] = "tessal-tests";
    char *argv[] = {name, nullptr};
    // The test waits for pools to expire by processing events, which needs an application object.
    QCoreApplication app(argc, argv);
    restart(2);

    // Both threads hold a pool at once, so two pools exist; then both go idle.
    Rendezvous bothHolding(2);
    // Three parties: both users and the main thread, so the main thread checks the pools only
    // after both users have released theirs.
    Rendezvous bothReleased(3);
    std::mutex finishMutex;
    std::condition_variable finishChanged;
    bool finishFirst = false;
    bool finishSecond = false;
    std::weak_ptr<WorkerPool> pools[2];

    auto user = [&](int index, bool &finish) {
        {
            const auto pool = ThreadPoolManager::acquirePool();
            // A weak_ptr lets the test see when the manager drops a pool without keeping that pool
            // alive.
            pools[index] = pool;
            bothHolding.arriveAndWait();
            ThreadPoolManager::releasePool(pool);
        }
        bothReleased.arriveAndWait();
        std::unique_lock<std::mutex> lock(finishMutex);
        // The user then waits for its finish flag, so its thread stays alive while the main thread
        // checks. The 10 s limit keeps a failed test from hanging.
        finishChanged.wait_for(lock, std::chrono::seconds(10), [&] { return finish; });
    };
    // A native thread, seen by Qt as an adopted thread, and a QThread.
    std::thread nativeUser([&] { user(0, finishFirst); });
    std::unique_ptr<QThread> qtUser(QThread::create([&] { user(1, finishSecond); }));
    qtUser->start();

    // Failures below are only expected, so both threads always get to end.
    auto finish = [&](bool &flag) {
        {
            std::lock_guard<std::mutex> lock(finishMutex);
            flag = true;
        }
        finishChanged.notify_all();
    };

    EXPECT_TRUE(bothReleased.arriveAndWait());
    // While both threads live, both pools must still exist and must be different.
    EXPECT_FALSE(pools[0].expired() || pools[1].expired());
    EXPECT_NE(pools[0].lock(), pools[1].lock());

    finish(finishFirst);
    nativeUser.join();
    // One registered thread is left, so one idle pool is kept.
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return pools[0].expired() || pools[1].expired(); }));
    // One more round of events gives any second release a chance to happen before the test checks
    // that exactly one pool expired.
    QCoreApplication::processEvents();
    EXPECT_NE(pools[0].expired(), pools[1].expired());

    finish(finishSecond);
    // Waits up to 30 s for the QThread to end before requiring that the last pool expire too.
    EXPECT_TRUE(qtUser->wait(30000));
    EXPECT_TRUE(TestSupport::processEventsUntil([&] { return pools[0].expired() && pools[1].expired(); }));
}

TEST_F(ThreadPoolManagerTest, RunListCallsEveryItemOnceAndReturnsWhenAllAreDone)
{
    std::vector<int> values(50);
    std::iota(values.begin(), values.end(), 0);
    std::vector<void *> items;
    for (int &value : values)
        items.push_back(&value);
    // Each item is doubled in place, so a skipped or repeated call shows up as a wrong value.
    auto doubleIt = [](void *item) { *static_cast<int *>(item) *= 2; };

    ThreadPoolManager::runList(doubleIt, items.data(), static_cast<int>(items.size()));
    // runList returns only when all items are done, so every value read right after must already
    // be doubled.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(values[static_cast<size_t>(i)], 2 * i);

    // Inside a task the list runs inline.
    ThreadPoolManager::parallelForAlways(
        [&](qint64, qint64) { ThreadPoolManager::runList(doubleIt, items.data(), static_cast<int>(items.size())); },
        1);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(values[static_cast<size_t>(i)], 4 * i);
}

TEST(WorkerThreads, PostedCallsRunOnWorkersAndFinishBeforeTheSetStops)
{
    struct Item
    {
        std::atomic<int> runs{0};
        std::thread::id thread;
    };
    auto work = [](void *data) {
        auto *item = static_cast<Item *>(data);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        item->thread = std::this_thread::get_id();
        ++item->runs;
    };

    std::vector<Item> items(20);
    std::vector<void *> data;
    for (Item &item : items)
        data.push_back(&item);
    {
        WorkerThreads workers(3);
        workers.post(work, data.data(), static_cast<int>(data.size()));
    }
    for (const Item &item : items) {
        EXPECT_EQ(item.runs, 1);
        EXPECT_NE(item.thread, std::this_thread::get_id());
    }

    Item inline_;
    WorkerThreads single(1);
    // A set made with one thread has no worker threads, so post runs the call at once on the
    // caller.
    EXPECT_FALSE(single.hasThreads());
    single.post(work, &inline_);
    EXPECT_EQ(inline_.runs, 1);
    EXPECT_EQ(inline_.thread, std::this_thread::get_id());
}

// run takes turns when several threads call it on one set, and calls posted
// in between still run, all before the set stops.
TEST(WorkerThreads, RunsFromSeveralThreadsTakeTurnsBesidePostedCalls)
{
    struct Counter
    {
        std::atomic<int> calls{0};
    };
    auto count = [](void *data) { static_cast<Counter *>(data)->calls.fetch_add(1, std::memory_order_relaxed); };

    const int callerCount = 3;
    const int runs = 500;
    std::vector<Counter> posted(static_cast<size_t>(callerCount * runs));
    std::atomic<int> wrong{0};
    {
        WorkerThreads workers(4);
        std::vector<std::thread> callers;
        for (int c = 0; c < callerCount; ++c) {
            callers.emplace_back([&, c] {
                for (int r = 0; r < runs; ++r) {
                    // n cycles through 1..9. Each caller and run has its own posted counter.
                    const int n = 1 + (r + c) % 9;
                    std::vector<Counter> counters(static_cast<size_t>(n));
                    std::vector<void *> arguments;
                    for (Counter &counter : counters)
                        arguments.push_back(&counter);
                    // Post, then run. Each of run's counters must be hit once by the time run
                    // returns, while the posted counters are checked only after the set is
                    // destroyed.
                    workers.post(count, &posted[static_cast<size_t>(c * runs + r)]);
                    workers.run(count, arguments.data(), n);
                    for (const Counter &counter : counters) {
                        if (counter.calls.load(std::memory_order_relaxed) != 1)
                            ++wrong;
                    }
                }
            });
        }
        for (std::thread &caller : callers)
            caller.join();
    }
    EXPECT_EQ(wrong, 0);
    // Each posted call must have run exactly once before the set stopped.
    for (const Counter &counter : posted)
        EXPECT_EQ(counter.calls.load(), 1);
}

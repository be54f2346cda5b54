/*
 * Checks how the engine's parallel loops run on the application's core thread pool. With a thread
 * limit of 1, no engine pool is made and loops run on the caller. With 4 threads, loops run only
 * on core pool workers and the calling thread, and no process threads are added. The fixture
 * restarts the ThreadPoolManager singleton with a chosen limit, then tears it down and resets the
 * limit to -1. Jobs share a Seen record through userData, guarded by its mutex, which collects the
 * thread id and first index of each job run.
 */
#include "Imaging/3D/EngineThreadPool.h"
#include "Multiprocessing/ThreadPoolManager.h"

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

using Tessal::Multiprocessing::ThreadPoolManager;

namespace {

// Filled from several threads at once, so every access goes through mutex; threads collapses
// repeats, while order gets one entry per job run, in run order.
struct Seen
{
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int64_t> order;
};

int32_t noteJob(ZqParallelJob *job)
{
    // userData is cast back unchecked, so every job handed to this function must carry a pointer
    // to a live Seen.
    auto *const seen = static_cast<Seen *>(job->userData);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->threads.insert(std::this_thread::get_id());
    // Only first is recorded, so a job covering a whole range adds one entry; one chunk over
    // 0..999 records just 0.
    seen->order.push_back(job->first);
    return 0;
}

int processThreadCount()
{
    // Counts the entries of /proc/self/task, one per thread of this process on Linux.
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The threads of the worker pool the manager hands this thread next: the
// pool given back last is taken first.
std::set<std::thread::id> nextCorePoolThreads()
{
    Seen seen;
    const auto pool = ThreadPoolManager::acquirePool();
    // The 64 jobs are identical because only the thread ids matter here, not the order.
    std::vector<ZqParallelJob> jobs(64, ZqParallelJob{&seen, 0, 0, 0, 1, 0});
    std::vector<void *> items;
    for (ZqParallelJob &job : jobs)
        items.push_back(&job);
    // Long enough jobs that every worker wakes and takes some.
    pool->runList(
        [](void *item) {
            noteJob(static_cast<ZqParallelJob *>(item));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        items.data(), static_cast<int>(items.size()));
    ThreadPoolManager::releasePool(pool);
    return seen.threads;
}

class EngineThreadPoolTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The old manager goes before the limit is reset, so no later test inherits this test's
        // pool or thread limit.
        ThreadPoolManager::destroyInstance();
        ThreadPoolManager::setMaxThreadCount(-1);
    }

    static void restart(int maxThreadCount)
    {
        ThreadPoolManager::destroyInstance();
        ThreadPoolManager::setMaxThreadCount(maxThreadCount);
        // instance() is called at once so the manager already exists with the new limit when the
        // case starts.
        ThreadPoolManager::instance();
    }
};

} // namespace

TEST_F(EngineThreadPoolTest, OneThreadGivesNoPoolAndLoopsRunHere)
{
    restart(1);
    ZqThreadPool *const pool = Tessal::createEngineThreadPool();
    // Even a null pool is accepted below by zqParallelFor and destroyEngineThreadPool.
    EXPECT_EQ(pool, nullptr);
    Seen seen;
    EXPECT_EQ(zqParallelFor(pool, noteJob, 0, 999, &seen, 1), ZQ_OK);
    // With no pool the range 0..999 runs as a single job starting at 0 on the calling thread.
    EXPECT_EQ(seen.order, std::vector<int64_t>{0});
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    Tessal::destroyEngineThreadPool(nullptr);
}

TEST_F(EngineThreadPoolTest, LoopsRunOnCorePoolWorkersAndTheCallerWithoutNewThreads)
{
    if (QThread::idealThreadCount() < 4)
        GTEST_SKIP() << "needs four processors";
    restart(4);
    // Taken before the engine pool exists, so the thread count already includes the core pool's
    // workers.
    const std::set<std::thread::id> coreThreads = nextCorePoolThreads();
    const int threadsBefore = processThreadCount();

    ZqThreadPool *const pool = Tessal::createEngineThreadPool();
    ASSERT_NE(pool, nullptr);
    // With grain 1 and a limit of 4, the 1000 items 0..999 are split into 4 chunks.
    EXPECT_EQ(zqGetParallelChunkCount(pool, 0, 999, 1, nullptr), 4);
    Seen seen;
    for (int round = 0; round < 20; ++round)
        ASSERT_EQ(zqParallelFor(pool, noteJob, 0, 999, &seen, 1), ZQ_OK);
    Tessal::destroyEngineThreadPool(pool);

    // Equal counts show the engine pool started no threads of its own and left none behind once
    // destroyed.
    EXPECT_EQ(processThreadCount(), threadsBefore);
    std::set<std::thread::id> allowed = coreThreads;
    allowed.insert(std::this_thread::get_id());
    for (const std::thread::id &thread : seen.threads)
        EXPECT_EQ(allowed.count(thread), 1u);
    // 20 rounds of 4 chunks give 80 recorded jobs, so every round split the same way.
    EXPECT_EQ(seen.order.size(), 80u);
}

TEST_F(EngineThreadPoolTest, BatchOfOneRunsOnTheCaller)
{
    restart(4);
    Seen seen;
    ZqParallelJob job{&seen, 5, 9, 0, 1, 0};
    ZqParallelJob *jobs[] = {&job};
    // With no pool, a single job runs on the caller even though the manager has four threads.
    Tessal::runEngineThreadPoolBatch(nullptr, noteJob, jobs, 1);
    EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(EngineThreadPoolTest, BatchInsideACoreTaskRunsInOrderOnThatWorker)
{
    restart(4);
    std::mutex mutex;
    std::vector<bool> inOrderOnWorker;
    // Tasks run at the same time, so each builds its own jobs and Seen, and only the shared result
    // vector is locked.
    ThreadPoolManager::runOnWorkers(
        [&](int, int) {
            EXPECT_EQ(Tessal::createEngineThreadPool(), nullptr);
            Seen seen;
            std::vector<ZqParallelJob> jobs;
            for (int64_t i = 0; i < 6; ++i)
                jobs.push_back(ZqParallelJob{&seen, i, i, static_cast<int32_t>(i), 6, 0});
            std::vector<ZqParallelJob *> pointers;
            for (ZqParallelJob &job : jobs)
                pointers.push_back(&job);
            Tessal::runEngineThreadPoolBatch(nullptr, noteJob, pointers.data(), 6);
            const bool ok = seen.order == std::vector<int64_t>{0, 1, 2, 3, 4, 5}
                && seen.threads == std::set<std::thread::id>{std::this_thread::get_id()};
            std::lock_guard<std::mutex> lock(mutex);
            inOrderOnWorker.push_back(ok);
        },
        4);
    // Without this check the loop below would pass vacuously if no task ran.
    ASSERT_FALSE(inOrderOnWorker.empty());
    for (bool ok : inOrderOnWorker)
        EXPECT_TRUE(ok);
}

/*
 * Cuts an inclusive index range into at most 256 chunks and runs a job on each through the
 * function record of a ZqThreadPool. partition picks the chunk count and length.
 * zqParallelForChunks builds one ZqParallelJob per chunk in its own frame and hands them to the
 * pool's batch function, or to submit followed by wait, all between the pool's lock and unlock; it
 * then reports the first failing chunk. A null pool, or a partition of one chunk, runs the job
 * once on the calling thread. zqStartThreadPool is what fills the record with the engine's own
 * worker set.
 */
#include "VolumeEngine/Pool/ZqThreadPoolRecord.h"
#include "VolumeEngine/Pool/ZqWorkerSet.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

constexpr int32_t maxChunks = 256;

struct Partition
{
    int32_t count;
    int64_t length;
};

// Worked through: first 0, last 9, six threads and minChunks 1 give c = 6, d = 9, step 1, length 2
// and needed 5, so five chunks 0-1, 2-3, 4-5, 6-7 and 8-9. needed lowers c whenever rounding the
// length up leaves the last chunks with nothing to cover. A range with last below first gives n of
// 0 or less, so one chunk, and the job is still called once with that range.
Partition partition(const ZqThreadPool *pool, int64_t first, int64_t last, int32_t minChunks)
{
    const int64_t n = last - first + 1;
    const Partition single{1, n};
    if (!pool)
        return single;
    // A range longer than any chunk count behaves as the longest count.
    const int32_t n32 = static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    int32_t c = std::min(std::max(pool->threadCount, minChunks), n32);
    if (c > maxChunks)
        c = maxChunks;
    else if (c <= 1)
        return single;
    const int64_t d = last - first;
    const int64_t step = d / c;
    const int64_t length = step + 1;
    const int64_t needed = d / length + 1;
    if (needed < c) {
        c = static_cast<int32_t>(needed);
        if (c <= 1)
            return single;
    }
    return {c, length};
}

} // namespace

int32_t zqDefaultThreadCount()
{
    // A fixed count; nothing here asks the machine how many cores it has.
    return 6;
}

ZqThreadPool *zqCreateThreadPool(int32_t threadCount)
{
    if (threadCount <= 0)
        threadCount = zqDefaultThreadCount();
    if (threadCount == 1)
        return nullptr;
    // calloc leaves context and every function null and started 0, so zqParallelForChunks turns
    // away a pool that was neither started nor given functions by hand.
    auto *const pool = static_cast<ZqThreadPool *>(std::calloc(1, sizeof(ZqThreadPool)));
    if (!pool)
        return nullptr;
    pool->threadCount = threadCount;
    return pool;
}

ZqResult zqStartThreadPool(ZqThreadPool *pool)
{
    if (!pool)
        return ZQ_BAD_VALUE;
    if (pool->started)
        return ZQ_OK;
    ZqWorkerSet *const set = zqCreateWorkerSet(pool->threadCount);
    if (!set) {
        pool->context = nullptr;
        return ZQ_OUT_OF_MEMORY;
    }
    pool->context = set;
    pool->lock = zqWorkerSetLock;
    pool->unlock = zqWorkerSetUnlock;
    pool->submit = zqWorkerSetSubmit;
    pool->wait = zqWorkerSetWait;
    pool->started = 1;
    return ZQ_OK;
}

void zqDestroyThreadPool(ZqThreadPool *pool)
{
    if (!pool)
        return;
    // Only a started pool's context is closed here; a context set by hand through
    // zqSetThreadPoolContext is left to whoever set it.
    if (pool->started)
        zqCloseWorkerSet(static_cast<ZqWorkerSet *>(pool->context));
    std::free(pool);
}

void *zqGetThreadPoolContext(ZqThreadPool *pool)
{
    return pool->context;
}

void zqSetThreadPoolContext(ZqThreadPool *pool, void *context)
{
    pool->context = context;
}

ZqPoolSubmitFunction zqGetThreadPoolSubmitFunction(ZqThreadPool *pool)
{
    return pool->submit;
}

void zqSetThreadPoolSubmitFunction(ZqThreadPool *pool, ZqPoolSubmitFunction submit)
{
    pool->submit = submit;
}

ZqPoolWaitFunction zqGetThreadPoolWaitFunction(ZqThreadPool *pool)
{
    return pool->wait;
}

void zqSetThreadPoolWaitFunction(ZqThreadPool *pool, ZqPoolWaitFunction wait)
{
    pool->wait = wait;
}

void zqSetThreadPoolBatchFunction(ZqThreadPool *pool, ZqPoolBatchFunction batch)
{
    pool->batch = batch;
}

int32_t zqGetParallelChunkCount(ZqThreadPool *pool, int64_t first, int64_t last, int32_t minChunks,
                                int64_t *chunkLength)
{
    const Partition p = partition(pool, first, last, minChunks);
    if (chunkLength)
        *chunkLength = p.length;
    return p.count;
}

ZqResult zqParallelFor(ZqThreadPool *pool, ZqJobFunction job, int64_t first, int64_t last, void *userData,
                       int32_t minChunks)
{
    const Partition p = partition(pool, first, last, minChunks);
    return zqParallelForChunks(pool, job, first, last, userData, p.count, p.length);
}

ZqResult zqParallelForChunks(ZqThreadPool *pool, ZqJobFunction job, int64_t first, int64_t last, void *userData,
                             int32_t count, int64_t length)
{
    if (count == 1) {
        ZqParallelJob single{userData, first, last, 0, 1, 0};
        job(&single);
        return single.result;
    }
    // This keeps the last chunk's start, first + (count - 1) * length, at or before last, so no
    // chunk is empty; the last chunk takes whatever the others leave over.
    if (count < 1 || count > maxChunks || length < 1 || length > (last - first) / (count - 1))
        return ZQ_BAD_VALUE;

    // A pool filled in by hand without a way to run its jobs.
    if (!pool || (!pool->batch && (!pool->submit || !pool->wait)))
        return ZQ_BAD_VALUE;

    // Fixed arrays in this frame: a loop allocates nothing.
    ZqParallelJob jobs[maxChunks];
    ZqParallelJob *pointers[maxChunks];
    // The jobs live in this frame, so batch or wait must not return before every chunk has run;
    // the lock is held for that whole time.
    if (pool->lock)
        pool->lock(pool->context);
    for (int32_t i = 0; i < count; ++i) {
        const int64_t start = first + i * length;
        const int64_t end = i == count - 1 ? last : start + length - 1;
        jobs[i] = ZqParallelJob{userData, start, end, i, count, 0};
        // When a batch function is set it takes precedence, and submit and wait are not called.
        if (pool->batch)
            pointers[i] = &jobs[i];
        else
            pool->submit(pool->context, job, &jobs[i]);
    }
    if (pool->batch)
        pool->batch(pool->context, job, pointers, count);
    else
        pool->wait(pool->context);
    if (pool->unlock)
        pool->unlock(pool->context);

    for (int32_t i = 0; i < count; ++i) {
        if (jobs[i].result != ZQ_OK)
            return jobs[i].result;
    }
    return ZQ_OK;
}

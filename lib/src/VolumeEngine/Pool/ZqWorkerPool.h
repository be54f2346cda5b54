#pragma once

// The engine's parallel loops: an inclusive index range cut into chunks and
// handed to a ZqThreadPool, a record of functions supplied by its creator.

#include "VolumeEngine/ZqEngine.h"

#include <cstdint>

// One chunk of a loop. A job reports failure by writing a non-zero result
// code into result.
struct ZqParallelJob
{
    void *userData;
    int64_t first;
    int64_t last;
    int32_t chunkIndex;
    int32_t chunkCount;
    int32_t result;
};

// The return value is ignored; failures travel through job->result.
typedef int32_t (*ZqJobFunction)(ZqParallelJob *job);

typedef void (*ZqPoolLockFunction)(void *context);
typedef void (*ZqPoolSubmitFunction)(void *context, ZqJobFunction function, ZqParallelJob *job);
typedef void (*ZqPoolWaitFunction)(void *context);
// Runs every job of the array and returns when all have run.
typedef void (*ZqPoolBatchFunction)(void *context, ZqJobFunction function, ZqParallelJob **jobs, int32_t count);

int32_t zqDefaultThreadCount();

// Null for a count of 1 (every loop then runs on the calling thread) and when
// memory is short; 0 or less means zqDefaultThreadCount().
ZqThreadPool *zqCreateThreadPool(int32_t threadCount);
// Starts the engine's own worker set behind the pool.
ZqResult zqStartThreadPool(ZqThreadPool *pool);
void zqDestroyThreadPool(ZqThreadPool *pool);

void *zqGetThreadPoolContext(ZqThreadPool *pool);
void zqSetThreadPoolContext(ZqThreadPool *pool, void *context);
ZqPoolSubmitFunction zqGetThreadPoolSubmitFunction(ZqThreadPool *pool);
void zqSetThreadPoolSubmitFunction(ZqThreadPool *pool, ZqPoolSubmitFunction submit);
ZqPoolWaitFunction zqGetThreadPoolWaitFunction(ZqThreadPool *pool);
void zqSetThreadPoolWaitFunction(ZqThreadPool *pool, ZqPoolWaitFunction wait);
void zqSetThreadPoolBatchFunction(ZqThreadPool *pool, ZqPoolBatchFunction batch);

// The first non-zero chunk result in chunk order, after every chunk has run.
ZqResult zqParallelFor(ZqThreadPool *pool, ZqJobFunction job, int64_t first, int64_t last, void *userData,
                       int32_t minChunks);
// A partition the caller chose: count chunks (at most 256) of length indices
// from first, the last chunk running on to last; run as zqParallelFor runs
// its own. 6 for a partition that does not fit the range.
ZqResult zqParallelForChunks(ZqThreadPool *pool, ZqJobFunction job, int64_t first, int64_t last, void *userData,
                             int32_t count, int64_t length);
// The partition zqParallelFor uses for the same arguments: the chunk count,
// and the length of every chunk but the last through chunkLength.
int32_t zqGetParallelChunkCount(ZqThreadPool *pool, int64_t first, int64_t last, int32_t minChunks,
                                int64_t *chunkLength);

// One process-wide lock beside the pool.
void zqInitEngineLock();
void zqEngineLock();
void zqEngineUnlock();

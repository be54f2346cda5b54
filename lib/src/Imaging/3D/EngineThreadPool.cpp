#include "Imaging/3D/EngineThreadPool.h"

#include "Multiprocessing/ThreadPoolManager.h"

namespace Tessal {

namespace {

// The core pool passes one untyped item per task; the job function travels
// beside the job through a small record per job.
struct EngineTask
{
    ZqJobFunction function;
    ZqParallelJob *job;
};

void runEngineTask(void *item)
{
    auto *const task = static_cast<EngineTask *>(item);
    task->function(task->job);
}

constexpr int32_t maxBatch = 256;

} // namespace

ZqThreadPool *createEngineThreadPool()
{
    ZqThreadPool *const pool = zqCreateThreadPool(Multiprocessing::ThreadPoolManager::threadCount());
    if (!pool)
        return nullptr;
    zqSetThreadPoolContext(pool, nullptr);
    zqSetThreadPoolBatchFunction(pool, runEngineThreadPoolBatch);
    return pool;
}

void destroyEngineThreadPool(ZqThreadPool *pool)
{
    zqDestroyThreadPool(pool);
}

void runEngineThreadPoolBatch(void *, ZqJobFunction function, ZqParallelJob **jobs, int32_t count)
{
    if (count <= 1 || count > maxBatch) {
        for (int32_t i = 0; i < count; ++i)
            function(jobs[i]);
        return;
    }
    EngineTask tasks[maxBatch];
    void *items[maxBatch];
    for (int32_t i = 0; i < count; ++i) {
        tasks[i] = EngineTask{function, jobs[i]};
        items[i] = &tasks[i];
    }
    // Inside a core pool task the list runs here, in order.
    Multiprocessing::ThreadPoolManager::runList(runEngineTask, items, count);
}

} // namespace Tessal

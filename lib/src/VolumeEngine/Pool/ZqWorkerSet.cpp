/*
 * Runs jobs on a fixed set of threads through a single job slot guarded by queueLock.
 * zqWorkerSetPost waits for the slot to be empty, fills it and wakes one idle worker. A worker
 * empties the slot before running the job outside the lock, and puts itself back on the idle list
 * when it finds the slot empty. zqWorkerSetWait returns once the slot is empty and every worker is
 * idle. A set of at most one worker runs each job inline in the submitting thread.
 */
#include "VolumeEngine/Pool/ZqWorkerSet.h"

#include <new>
#include <system_error>

namespace {

// Builds the worker records and starts one thread per worker; a set of one
// worker has no threads and counts itself idle, so waits return at once.
bool buildWorkers(ZqWorkerSet *set, int32_t workerCount)
{
    set->workerCount = workerCount;
    set->idleHead = nullptr;
    set->idleCount = 0;
    // stopFlag must be cleared here because zqStopWorkers leaves it set, and a resized set reuses
    // the same record.
    set->stopFlag = 0;
    set->slotFunction = nullptr;
    set->slotArgument = nullptr;
    if (workerCount <= 1) {
        set->idleCount = 1;
        return true;
    }
    set->workers.reset(new (std::nothrow) ZqWorker[static_cast<size_t>(workerCount)]);
    if (!set->workers)
        return false;
    for (int32_t i = 0; i < workerCount; ++i) {
        set->workers[i].set = set;
        set->workers[i].index = i;
    }
    return zqStartWorkers(set);
}

} // namespace

ZqWorkerSet *zqCreateWorkerSet(int32_t workerCount)
{
    auto *set = new (std::nothrow) ZqWorkerSet;
    if (!set)
        return nullptr;
    if (!buildWorkers(set, workerCount)) {
        delete set;
        return nullptr;
    }
    return set;
}

ZqResult zqResizeWorkerSet(ZqWorkerSet *set, int32_t workerCount)
{
    if (workerCount == set->workerCount)
        return ZQ_OK;
    // The old threads are joined before the records are rebuilt, so no worker still points into
    // the array that is being replaced.
    zqStopWorkers(set);
    if (!buildWorkers(set, workerCount)) {
        // Without its threads the set runs every job inline.
        set->workers.reset();
        set->workerCount = 1;
        set->idleCount = 1;
        return ZQ_OUT_OF_MEMORY;
    }
    return ZQ_OK;
}

bool zqStartWorkers(ZqWorkerSet *set)
{
    for (int32_t i = 0; i < set->workerCount; ++i) {
        ZqWorker &worker = set->workers[i];
        try {
            worker.thread = std::thread(zqWorkerMain, &worker);
        } catch (const std::system_error &) {
            // This joins only the threads started so far and drops the worker records, so
            // buildWorkers fails with no array left behind.
            zqStopWorkers(set);
            return false;
        }
        worker.threadId = worker.thread.get_id();
    }
    return true;
}

void zqStopWorkers(ZqWorkerSet *set)
{
    if (!set->workers)
        return;
    {
        std::lock_guard<std::mutex> lock(set->queueLock);
        set->stopFlag = 1;
        // Only workers on the idle list sleep on their condition; a busy worker sees stopFlag at
        // the top of its loop once it retakes the lock.
        for (ZqWorker *worker = set->idleHead; worker; worker = worker->link)
            worker->condition.notify_one();
        set->idleHead = nullptr;
        set->idleCount = 0;
    }
    for (int32_t i = 0; i < set->workerCount; ++i) {
        if (set->workers[i].thread.joinable())
            set->workers[i].thread.join();
    }
    set->workers.reset();
}

void zqCloseWorkerSet(ZqWorkerSet *set)
{
    if (!set)
        return;
    zqStopWorkers(set);
    delete set;
}

void zqWorkerMain(ZqWorker *worker)
{
    ZqWorkerSet *const set = worker->set;
    std::unique_lock<std::mutex> lock(set->queueLock);
    while (!set->stopFlag) {
        // A worker looks at the slot before going idle, so a job posted while every worker was
        // busy is taken by the first worker to finish.
        if (set->slotFunction) {
            const ZqJobFunction function = set->slotFunction;
            ZqParallelJob *const argument = set->slotArgument;
            set->slotFunction = nullptr;
            set->slotArgument = nullptr;
            // The slot is free again, so a poster blocked in zqWorkerSetPost may fill it.
            set->submitterCondition.notify_all();
            lock.unlock();
            function(argument);
            lock.lock();
            continue;
        }
        worker->link = set->idleHead;
        set->idleHead = worker;
        ++set->idleCount;
        // This wakes zqWorkerSetWait so it can check the new idle count.
        set->submitterCondition.notify_all();
        // A submitter takes the worker off the idle list before waking it;
        // being on the list is what the wait checks.
        worker->condition.wait(lock, [set, worker] {
            if (set->stopFlag)
                return true;
            for (ZqWorker *idle = set->idleHead; idle; idle = idle->link) {
                if (idle == worker)
                    return false;
            }
            return true;
        });
    }
}

void zqWorkerSetPost(ZqWorkerSet *set, ZqJobFunction function, ZqParallelJob *job)
{
    std::unique_lock<std::mutex> lock(set->queueLock);
    set->submitterCondition.wait(lock, [set] { return set->slotFunction == nullptr; });
    set->slotFunction = function;
    set->slotArgument = job;
    // With no idle worker the job stays in the slot until a busy worker comes back round its loop.
    if (ZqWorker *const worker = set->idleHead) {
        set->idleHead = worker->link;
        worker->link = nullptr;
        --set->idleCount;
        worker->condition.notify_one();
    }
}

void zqWorkerSetSubmit(void *context, ZqJobFunction function, ZqParallelJob *job)
{
    auto *const set = static_cast<ZqWorkerSet *>(context);
    if (set->workerCount <= 1) {
        function(job);
        return;
    }
    zqWorkerSetPost(set, function, job);
}

void zqWorkerSetWait(void *context)
{
    auto *const set = static_cast<ZqWorkerSet *>(context);
    std::unique_lock<std::mutex> lock(set->queueLock);
    set->submitterCondition.wait(lock, [set] {
        return set->idleCount == set->workerCount && set->slotFunction == nullptr;
    });
}

void zqWorkerSetLock(void *context)
{
    if (context)
        static_cast<ZqWorkerSet *>(context)->runLock.lock();
}

void zqWorkerSetUnlock(void *context)
{
    if (context)
        static_cast<ZqWorkerSet *>(context)->runLock.unlock();
}

#pragma once

#include "VolumeEngine/Pool/ZqWorkerPool.h"

// The pool record behind the opaque handle; only the engine's own sources
// and their tests see it.
struct ZqThreadPool
{
    void *context;
    ZqPoolLockFunction lock;
    ZqPoolLockFunction unlock;
    ZqPoolSubmitFunction submit;
    ZqPoolWaitFunction wait;
    ZqPoolBatchFunction batch;
    int32_t threadCount;
    int32_t started;
};

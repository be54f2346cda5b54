#pragma once

// An engine pool with the engine's own worker set started, for tests that
// compare loops on one thread and on several.

#include "VolumeEngine/ZqEngine.h"

struct EngineTestPool
{
    explicit EngineTestPool(int32_t threads)
        : pool(zqCreateThreadPool(threads))
    {
        if (pool)
            zqStartThreadPool(pool);
    }
    ~EngineTestPool() { zqDestroyThreadPool(pool); }
    EngineTestPool(const EngineTestPool &) = delete;
    EngineTestPool &operator=(const EngineTestPool &) = delete;

    ZqThreadPool *pool;
};

#pragma once

#include "VolumeEngine/ZqEngine.h"

namespace Tessal {

// Engine worker pools whose loops run on the core library's thread pool, so
// the engine starts no thread of its own and obeys the configured maximum.
// Null where the core library allows one thread (a count of 1, or a pool
// worker): the engine then runs every loop on the calling thread.
ZqThreadPool *createEngineThreadPool();
void destroyEngineThreadPool(ZqThreadPool *pool);

// The pools' batch function: runs every job on the core pool's workers and
// the caller, or in array order here when there is no worker pool to take.
void runEngineThreadPoolBatch(void *context, ZqJobFunction function, ZqParallelJob **jobs, int32_t count);

} // namespace Tessal

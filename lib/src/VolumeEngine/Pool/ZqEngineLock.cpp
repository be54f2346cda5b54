#include "VolumeEngine/Pool/ZqWorkerPool.h"

#include <mutex>
#include <new>

namespace {

std::once_flag engineLockOnce;
// Built in place on first use so that two first renderers racing each other
// still share one lock.
alignas(std::mutex) unsigned char engineLockStorage[sizeof(std::mutex)];
std::mutex *engineLock = nullptr;

} // namespace

void zqInitEngineLock()
{
    std::call_once(engineLockOnce, [] { engineLock = new (engineLockStorage) std::mutex; });
}

void zqEngineLock()
{
    zqInitEngineLock();
    engineLock->lock();
}

void zqEngineUnlock()
{
    engineLock->unlock();
}

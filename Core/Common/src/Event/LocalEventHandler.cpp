/*
 * Keeps one process-wide handler in a function-local static, guarded by a shared mutex. Setting or
 * clearing takes the lock exclusively, so the handler is never replaced during a post; posts take
 * it shared and may run at once.
 */
#include "Event/LocalEventHandler.h"

#include <mutex>
#include <shared_mutex>

namespace Nimbra {

namespace {

std::shared_mutex handlerMutex;

LocalEventHandler &installedHandler()
{
    static LocalEventHandler handler;
    return handler;
}

} // namespace

void setLocalEventHandler(LocalEventHandler handler)
{
    std::unique_lock<std::shared_mutex> lock(handlerMutex);
    installedHandler() = std::move(handler);
}

void clearLocalEventHandler()
{
    setLocalEventHandler(LocalEventHandler());
}

bool postLocalEvent(const QJsonObject &envelope)
{
    std::shared_lock<std::shared_mutex> lock(handlerMutex);
    // An empty function returns false without being called.
    return installedHandler() && installedHandler()(envelope);
}

} // namespace Nimbra

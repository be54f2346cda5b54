#pragma once

#include "Context/ContextManager.h"
#include "Http/Result.h"

#include <memory>

namespace Nimbra::Render {

// Lookups in the manager of a context class T that names its kind with a
// static contextTypeName().

template <typename T>
std::shared_ptr<T> addContext(const std::shared_ptr<T> &context)
{
    ContextManager *manager = ContextManager::managerFor(T::contextTypeName());
    return manager && manager->add(context) ? context : nullptr;
}

// Null when absent or of another class.
template <typename T>
std::shared_ptr<T> findContext(qint64 id)
{
    return std::dynamic_pointer_cast<T>(ContextManager::findContext(T::contextTypeName(), id));
}

template <typename T>
bool releaseContext(qint64 id)
{
    ContextManager *manager = ContextManager::managerFor(T::contextTypeName());
    return manager && manager->release(id);
}

// Closes a context of the given session; one of another session stays.
template <typename T>
Result closeSessionContext(qint64 id, qint64 sessionId, const char *notFound, const char *foreignSession)
{
    const std::shared_ptr<T> context = findContext<T>(id);
    if (!context)
        return Result::notFound(notFound);
    if (context->sessionId() != sessionId)
        return Result::forbidden(foreignSession);
    releaseContext<T>(id);
    return Result::ok();
}

} // namespace Nimbra::Render

/*
 * Wraps one render page as a context under its session, and the static calls create, look up and
 * release pages by id in the shared context registry.
 */
#include "Render/PageContext.h"

#include "Context/ContextManager.h"
#include "Render/ContextKind.h"
#include "Render/Session.h"

namespace Nimbra::Render {

PageContext::PageContext(qint64 id, const std::shared_ptr<Session> &session)
    : Context(id, session)
{
}

std::unique_ptr<ContextManager> PageContext::createManager()
{
    return ContextManager::create(contextTypeName(), Session::contextTypeName());
}

bool PageContext::create(qint64 id, const std::shared_ptr<Session> &session)
{
    // Succeeds only when addContext hands back a non-null page, meaning it was registered.
    return bool(addContext(std::make_shared<PageContext>(id, session)));
}

std::shared_ptr<PageContext> PageContext::find(qint64 id)
{
    return findContext<PageContext>(id);
}

bool PageContext::release(qint64 id)
{
    return releaseContext<PageContext>(id);
}

} // namespace Nimbra::Render

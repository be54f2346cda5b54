/*
 * Makes the render session a context kind. Its manager is made under the type name with an empty
 * second argument, and create, find and release act on that kind by id.
 */
#include "Render/Session.h"

#include "Context/ContextManager.h"
#include "Render/ContextKind.h"

namespace Nimbra::Render {

Session::Session(qint64 id)
    : Nimbra::Session(id)
{
}

std::unique_ptr<ContextManager> Session::createManager()
{
    return ContextManager::create(contextTypeName(), QString());
}

std::shared_ptr<Session> Session::create(qint64 id)
{
    return addContext(std::make_shared<Session>(id));
}

std::shared_ptr<Session> Session::find(qint64 id)
{
    return findContext<Session>(id);
}

bool Session::release(qint64 id)
{
    return releaseContext<Session>(id);
}

} // namespace Nimbra::Render

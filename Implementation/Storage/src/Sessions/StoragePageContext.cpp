/*
 * Registers page contexts under "StoragePageContext", with the storage session kind as parent
 * manager, and finds them again by id among all sessions. Creation fails when no manager is
 * registered or no session is given.
 */
#include "Sessions/StoragePageContext.h"

#include "Sessions/StorageSession.h"

namespace Nimbra::Storage {

PageContext::PageContext(qint64 id, const std::shared_ptr<Session> &session)
    : Context(id, session)
{
}

QString PageContext::staticTypeName()
{
    return QStringLiteral("StoragePageContext");
}

std::unique_ptr<ContextManager> PageContext::createContextManager()
{
    return ContextManager::create(staticTypeName(), Session::staticTypeName());
}

bool PageContext::create(qint64 id, const std::shared_ptr<Session> &session)
{
    ContextManager *manager = ContextManager::managerFor(staticTypeName());
    // The context is built only after both the manager and the session are present.
    return manager && session && manager->add(std::make_shared<PageContext>(id, session));
}

std::shared_ptr<PageContext> PageContext::find(qint64 id)
{
    return std::dynamic_pointer_cast<PageContext>(ContextManager::findContext(staticTypeName(), id));
}

} // namespace Nimbra::Storage

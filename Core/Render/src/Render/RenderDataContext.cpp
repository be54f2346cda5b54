#include "Render/RenderDataContext.h"

#include "Context/ContextManager.h"
#include "Render/ContextKind.h"
#include "Render/PageContext.h"

namespace Nimbra {

RenderDataContext::RenderDataContext(qint64 id, const std::shared_ptr<Render::PageContext> &pageContext)
    : Context(id, pageContext)
{
}

std::unique_ptr<ContextManager> RenderDataContext::createManager()
{
    return ContextManager::create(contextTypeName(), Render::PageContext::contextTypeName());
}

std::shared_ptr<RenderDataContext> RenderDataContext::create(qint64 id,
                                                             const std::shared_ptr<Render::PageContext> &pageContext)
{
    return Render::addContext(std::make_shared<RenderDataContext>(id, pageContext));
}

std::shared_ptr<RenderDataContext> RenderDataContext::find(qint64 id)
{
    return Render::findContext<RenderDataContext>(id);
}

bool RenderDataContext::release(qint64 id)
{
    return Render::releaseContext<RenderDataContext>(id);
}

} // namespace Nimbra

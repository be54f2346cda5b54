#include "Render/DataContextRoutes.h"

#include "Http/HttpRoute.h"
#include "Render/ContextKind.h"
#include "Render/PageContext.h"
#include "Render/RenderDataContext.h"
#include "Render/RequestProcessor.h"
#include "Render/SessionArgument.h"

namespace Nimbra::Render {

namespace {

Result createDataContext(std::shared_ptr<Session> session, qint64 id, qint64 pageContextId)
{
    const std::shared_ptr<PageContext> pageContext = PageContext::find(pageContextId);
    if (!pageContext)
        return Result::internalError("page context not found");
    if (pageContext->ownerId() != session->id())
        return Result::forbidden("foreign session page context");
    if (!RenderDataContext::create(id, pageContext))
        return Result::badRequest("data context with such id already exists");
    return Result::created();
}

Result closeDataContext(std::shared_ptr<Session> session, qint64 id)
{
    return closeSessionContext<RenderDataContext>(id, session->id(), "data context doesn't exists",
                                                  "foreign session data context");
}

} // namespace

void registerDataContextRoutes()
{
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/create?id&pageContext")).add(Http::Get, createDataContext);
    HttpRoute(&routeTree(), QStringLiteral("/dataContext/close?id")).add(Http::Get, closeDataContext);
}

} // namespace Nimbra::Render

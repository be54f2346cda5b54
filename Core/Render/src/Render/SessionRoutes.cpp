/*
 * Registers the handlers that create and close render sessions and their page contexts. A handler
 * that takes a session gets it already looked up from the request's "session" query item.
 */
#include "Render/SessionRoutes.h"

#include "Http/HttpRoute.h"
#include "Render/ContextKind.h"
#include "Render/PageContext.h"
#include "Render/RequestProcessor.h"
#include "Render/SessionArgument.h"

namespace Nimbra::Render {

namespace {

// The unnamed first parameter is not used; an id already taken gives 400, a new one gives 201.
Result createSession(QByteArray, qint64 id)
{
    if (!Session::create(id))
        return Result::badRequest("session with such id already exists");
    return Result::created();
}

// Answers ok whatever release returns.
Result closeSession(std::shared_ptr<Session> session)
{
    Session::release(session->id());
    return Result::ok();
}

Result createPageContext(std::shared_ptr<Session> session, qint64 id)
{
    if (!PageContext::create(id, session))
        return Result::badRequest("page context already exists");
    return Result::created();
}

// The two messages cover an id with no page context and a page context that belongs to another
// session.
Result closePageContext(std::shared_ptr<Session> session, qint64 id)
{
    return closeSessionContext<PageContext>(id, session->id(), "page context not found",
                                            "foreign session page context");
}

} // namespace

void registerSessionRoutes()
{
    HttpRoute(&routeTree(), QStringLiteral("/session/create?id"))
        .add(Http::Get, createSession)
        .add(Http::Post, createSession);
    HttpRoute(&routeTree(), QStringLiteral("/session/close")).add(Http::Get, closeSession);
    HttpRoute(&routeTree(), QStringLiteral("/pageContext/create?id")).add(Http::Get, createPageContext);
    HttpRoute(&routeTree(), QStringLiteral("/pageContext/close?id")).add(Http::Get, closePageContext);
}

} // namespace Nimbra::Render

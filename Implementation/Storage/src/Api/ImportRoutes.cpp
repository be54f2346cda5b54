/*
 * Binds the import endpoints to the storage route tree and resolves the import contexts they work
 * on. Each request first proves its storage user session. The context named by "id" must then
 * exist and belong to that same session, so a session reaches only its own imports through these
 * routes. Creation also checks that the page context belongs to the session, and closing goes
 * through the import manager so the context is released where it is registered.
 */
#include "Api/ImportRoutes.h"

#include "Api/StorageRequestProcessor.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpRoute.h"
#include "Import/ImportContext.h"
#include "Query/QueryItems.h"
#include "Sessions/DataSourceUserId.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionArgument.h"

namespace Nimbra::Storage {

namespace {

// Lets the data-source user lookup answer for import contexts: the importing user's id, or -1 when
// the context is of any other kind.
int importUserId(Context *context)
{
    const auto *import = dynamic_cast<ImportContext *>(context);
    return import ? import->userId() : -1;
}

} // namespace

Result findImportContext(HttpRequestParser &request, std::shared_ptr<ImportContext> &out)
{
    std::shared_ptr<UserSession> session;
    const Result found = findStorageUserSession(request, session);
    if (found.isError())
        return found;
    bool ok = false;
    // A missing "id" and a non-numeric one both leave ok false and end in 400.
    const qint64 id = queryItemToLongLong(request.query(), QStringLiteral("id"), &ok);
    if (!ok)
        return Result::badRequest("no import context id specified");
    out = ImportContext::find(id);
    if (!out)
        return Result::internalError("import context not found");
    // The found context is cleared before the 403, so the caller never keeps hold of another
    // session's context.
    if (out->sessionId() != session->id()) {
        out.reset();
        return Result::forbidden("foreign session import context");
    }
    return Result();
}

Result handleImportCreate(std::shared_ptr<UserSession> session, qint64 id, qint64 pageContext, qint64 eventQueue)
{
    const std::shared_ptr<PageContext> page = PageContext::find(pageContext);
    if (!page)
        return Result::internalError("page context not found");
    if (page->sessionId() != session->id())
        return Result::forbidden("foreign session page context");
    // eventQueue arrives as -1 when the query omits it, by the route's default; a false create is
    // read as a duplicate id.
    if (!ImportContext::create(id, page, session->userId(), eventQueue))
        return Result::badRequest("import context creation error (duplicate context id)");
    return Result::created();
}

Result handleImportClose(std::shared_ptr<ImportContext> context)
{
    ContextManager *manager = ContextManager::managerFor(ImportContext::staticTypeName());
    // A missing manager and a failed release both read as an already destroyed context.
    if (!manager || !manager->release(context->id()))
        return Result::badRequest("context already destroyed");
    return Result();
}

Result handleImportFinish(std::shared_ptr<ImportContext> context)
{
    return context->finish();
}

Result handleImport(HttpRequestParser &request, const QString &type, qint64 cdPosition, const QString &password)
{
    std::shared_ptr<ImportContext> context;
    const Result found = findImportContext(request, context);
    if (found.isError())
        return found;
    // Only the exact, case-sensitive type "zip" takes the archive path; cdPosition and password
    // matter only there.
    if (type == QLatin1String("zip"))
        return context->addZipArchive(request, cdPosition, password);
    return context->addUploadedFile(request);
}

void registerImportRoutes()
{
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/import/create?id&pageContext&eventQueue=-1")).add(Http::Get, &handleImportCreate);
    HttpRoute(tree, QStringLiteral("/import/close")).add(Http::Get, &handleImportClose);
    HttpRoute(tree, QStringLiteral("/import/finish")).add(Http::Get, &handleImportFinish);
    HttpRoute(tree, QStringLiteral("/import?type&cdPosition&password")).add(Http::Post, &handleImport);
    setDataSourceUserFunction(receiverDataSourceType(), &importUserId);
}

} // namespace Nimbra::Storage

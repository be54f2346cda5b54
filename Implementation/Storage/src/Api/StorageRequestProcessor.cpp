#include "Api/StorageRequestProcessor.h"

#include "Context/ContextManager.h"
#include "Api/StudyRemoval.h"
#include "Api/UploadRoutes.h"
#include "Api/UserRoutes.h"
#include "Http/HttpRoute.h"
#include "Node/NodeDispatcher.h"
#include "Sessions/SessionRoutes.h"
#include "Sessions/StorageSessionArgument.h"
#include "Sessions/StorageEventQueue.h"
#include "Sessions/StoragePageContext.h"
#include "Sessions/StorageSessionManager.h"
#include "Upload/UploadContext.h"

#include <QStringList>

namespace Nimbra::Storage {

namespace {

// The kinds this role's own code registers, in registration order.
QStringList ownManagerKinds()
{
    return {Session::staticTypeName(), PageContext::staticTypeName(), EventQueue::staticTypeName(),
            UploadContext::staticTypeName()};
}

} // namespace

HttpRouteTree &routeTree()
{
    static HttpRouteTree tree;
    return tree;
}

void StorageRequestProcessor::dispatch(HttpRequestParser &request, HttpResponse &response)
{
    dispatchRoleRequest(routeTree(), request, response);
}

Result handlePing()
{
    return Result();
}

Result handleReset()
{
    for (const QString &kind : {Session::staticTypeName(), PageContext::staticTypeName(),
                                QStringLiteral("ImportContext"), QStringLiteral("UploadContext")}) {
        if (ContextManager *manager = ContextManager::managerFor(kind))
            manager->clear();
    }
    return Result();
}

void registerRoutes()
{
    registerSessionRoutes();
    HttpRouteTree *tree = &routeTree();
    HttpRoute(tree, QStringLiteral("/ping")).add(Http::Get, &handlePing);
    HttpRoute(tree, QStringLiteral("/reset")).add(Http::Get, &handleReset);
    registerStudyRoutes();
    registerUploadRoutes();
    setNodeDispatcher(NodeType::Storage, &StorageRequestProcessor::dispatch);
}

void registerStudyRoutes()
{
    registerUserAndPacsRoutes();
    HttpRoute(&routeTree(), QStringLiteral("/remove/study?study")).add(Http::Get, &handleRemoveStudy);
}

void clearRoutes()
{
    clearNodeDispatcher(NodeType::Storage);
    HttpRouteNode::clear(routeTree());
}

void registerContextManagers()
{
    ContextManager::registerManager(Session::staticTypeName(), SessionManager::create());
    ContextManager::registerManager(PageContext::staticTypeName(), PageContext::createContextManager());
    ContextManager::registerManager(EventQueue::staticTypeName(), EventQueue::createContextManager());
    ContextManager::registerManager(UploadContext::staticTypeName(), UploadContext::createContextManager());
}

void unregisterContextManagers()
{
    for (const QString &kind : ownManagerKinds())
        ContextManager::unregisterManager(kind);
}

} // namespace Nimbra::Storage

#include "Api/StorageRequestProcessor.h"

#include "Node/NodeDispatcher.h"

namespace Nimbra::Storage {

HttpRouteTree &routeTree()
{
    static HttpRouteTree tree;
    return tree;
}

void StorageRequestProcessor::dispatch(HttpRequestParser &request, HttpResponse &response)
{
    dispatchRoleRequest(routeTree(), request, response);
}

void registerRoutes()
{
    setNodeDispatcher(StorageNode, &StorageRequestProcessor::dispatch);
}

void clearRoutes()
{
    clearNodeDispatcher(StorageNode);
    HttpRouteNode::clear(routeTree());
}

} // namespace Nimbra::Storage

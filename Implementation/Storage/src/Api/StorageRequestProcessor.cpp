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
    setNodeDispatcher(NodeType::Storage, &StorageRequestProcessor::dispatch);
}

void clearRoutes()
{
    clearNodeDispatcher(NodeType::Storage);
    HttpRouteNode::clear(routeTree());
}

} // namespace Nimbra::Storage

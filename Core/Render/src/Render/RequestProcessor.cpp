#include "Render/RequestProcessor.h"

#include "Node/NodeDispatcher.h"

namespace Nimbra::Render {

HttpRouteTree &routeTree()
{
    static HttpRouteTree tree;
    return tree;
}

void RequestProcessor::dispatch(HttpRequestParser &request, HttpResponse &response)
{
    dispatchRoleRequest(routeTree(), request, response);
}

void registerRoutes()
{
    setNodeDispatcher(NodeType::Render, &RequestProcessor::dispatch);
}

void clearRoutes()
{
    clearNodeDispatcher(NodeType::Render);
    HttpRouteNode::clear(routeTree());
}

} // namespace Nimbra::Render

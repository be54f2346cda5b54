#pragma once

#include "Http/HttpRouteNode.h"
#include "Node/NodeType.h"

#include <functional>

namespace Nimbra {

class HttpRequestParser;
class HttpResponse;

// How a request reaches another role of this process: each role installs
// the dispatch of its route tree when its routes are registered, so no role
// includes another role's code.
using NodeDispatchFunction = std::function<void(HttpRequestParser &request, HttpResponse &response)>;

void setNodeDispatcher(NodeType nodeType, NodeDispatchFunction dispatch);
void clearNodeDispatcher(NodeType nodeType);
// Does nothing for a type without a dispatcher.
void dispatchToNode(NodeType nodeType, HttpRequestParser &request, HttpResponse &response);

// A role's dispatch: runs the handler of the request's path on the calling
// thread; a path without a route is answered 400 "unknown request".
void dispatchRoleRequest(const HttpRouteTree &routes, HttpRequestParser &request, HttpResponse &response);

} // namespace Nimbra

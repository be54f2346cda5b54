/*
 * Keeps a process-wide map from node type to dispatch function behind a shared mutex. Roles
 * register and remove their dispatch here. dispatchToNode copies the function under a shared lock
 * and calls it after releasing the lock. A running handler therefore holds no lock, and a
 * concurrent set or clear waits only for the lookup.
 */
#include "Node/NodeDispatcher.h"

#include "Http/HttpRequestParser.h"
#include "Http/HttpResponse.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace Nimbra {

namespace {

std::shared_mutex dispatchersMutex;
// A function-local static, built on first use whatever the order of static initialisation.
std::map<NodeType, NodeDispatchFunction> &dispatchers()
{
    static std::map<NodeType, NodeDispatchFunction> functions;
    return functions;
}

} // namespace

void setNodeDispatcher(NodeType nodeType, NodeDispatchFunction dispatch)
{
    std::unique_lock<std::shared_mutex> lock(dispatchersMutex);
    // Replaces any earlier dispatch for the same type.
    dispatchers()[nodeType] = std::move(dispatch);
}

void clearNodeDispatcher(NodeType nodeType)
{
    std::unique_lock<std::shared_mutex> lock(dispatchersMutex);
    dispatchers().erase(nodeType);
}

void dispatchToNode(NodeType nodeType, HttpRequestParser &request, HttpResponse &response)
{
    NodeDispatchFunction dispatch;
    {
        std::shared_lock<std::shared_mutex> lock(dispatchersMutex);
        auto found = dispatchers().find(nodeType);
        if (found == dispatchers().end())
            return;
        dispatch = found->second;
    }
    dispatch(request, response);
}

void dispatchRoleRequest(const HttpRouteTree &routes, HttpRequestParser &request, HttpResponse &response)
{
    // The fully encoded path hands percent-escapes to the route tree as they were sent.
    if (!HttpRouteNode::dispatch(routes, request.url().path(QUrl::FullyEncoded), request, response))
        response.setBadRequest("unknown request");
}

} // namespace Nimbra

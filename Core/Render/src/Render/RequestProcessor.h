#pragma once

#include "Http/HttpRouteNode.h"

namespace Nimbra {
class HttpRequestParser;
class HttpResponse;
}

namespace Nimbra::Render {

// The render role's route tree. Built before the listener starts and
// cleared after it closed; read without a lock in between.
HttpRouteTree &routeTree();

class RequestProcessor
{
public:
    // Runs the handler of the request's path on the calling thread; a path
    // without a route is answered 400 "unknown request".
    static void dispatch(HttpRequestParser &request, HttpResponse &response);
};

// Fills the route tree and makes it the render role's in-process target.
void registerRoutes();
void clearRoutes();

// The managers of the render role's context kinds, top kind first.
void registerContextManagers();
void unregisterContextManagers();

} // namespace Nimbra::Render

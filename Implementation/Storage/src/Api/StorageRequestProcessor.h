#pragma once

#include "Http/HttpRouteNode.h"
#include "Http/Result.h"

namespace Nimbra {
class HttpRequestParser;
class HttpResponse;
}

namespace Nimbra::Storage {

// The storage role's route tree. Built before the listener starts and
// cleared after it closed; read without a lock in between.
HttpRouteTree &routeTree();

class StorageRequestProcessor
{
public:
    // Runs the handler of the request's path on the calling thread; a path
    // without a route is answered 400 "unknown request".
    static void dispatch(HttpRequestParser &request, HttpResponse &response);
};

// Every storage route table, in the order their routes must be found.
void registerRoutes();
void clearRoutes();

// The managers of the storage role's own context kinds, parents first.
void registerContextManagers();
void unregisterContextManagers();

Result handlePing();
// Empties the session, page-context, import and upload managers; event
// queue records leave with their page contexts, task contexts stay.
Result handleReset();

} // namespace Nimbra::Storage

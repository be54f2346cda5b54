#pragma once

#include "Http/HttpRequestListener.h"
#include "Http/HttpRequestProcessor.h"
#include "Http/HttpRouteNode.h"

namespace Nimbra {
class HttpRequestParser;
class HttpResponse;
}

namespace Nimbra::Render {

// The render role's route tree. Built before the listener starts and
// cleared after it closed; read without a lock in between.
HttpRouteTree &routeTree();

// The render role is reached in process; a connection of its own serves
// only tests and benchmarks on a loopback listener.
class RequestProcessor : public HttpRequestProcessor
{
    Q_OBJECT

public:
    RequestProcessor(qint64 connectionNumber, qintptr socketDescriptor);
    ~RequestProcessor() override;

    // Runs the handler of the request's path on the calling thread; a path
    // without a route is answered 400 "unknown request".
    static void dispatch(HttpRequestParser &request, HttpResponse &response);

protected:
    void processRequest(HttpRequestParser &request, HttpResponse &response) override;
};

class RequestListener : public HttpRequestListener
{
    Q_OBJECT

public:
    explicit RequestListener(QObject *parent = nullptr);

protected:
    HttpRequestProcessor *createProcessor(qint64 connectionNumber, qintptr socketDescriptor) override;
};

// Fills the route tree and makes it the render role's in-process target.
void registerRoutes();
void clearRoutes();

// The managers of the render role's context kinds, top kind first.
void registerContextManagers();
void unregisterContextManagers();

} // namespace Nimbra::Render

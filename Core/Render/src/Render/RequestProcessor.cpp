/*
 * Serves the render role over HTTP. A static route tree holds the session, data-context and
 * render-context routes plus three maintenance routes, and registerRoutes also installs the static
 * dispatch as the in-process target for NodeType::Render. A listener makes one RequestProcessor
 * per connection, so socket and in-process requests both end in dispatchRoleRequest over the same
 * tree. The managers of the four render context kinds come from one fixed list, which registration
 * and unregistration both walk.
 */
#include "Render/RequestProcessor.h"

#include "Context/ContextManager.h"
#include "Http/HttpRoute.h"
#include "Node/NodeDispatcher.h"
#include "Render/DataContextRoutes.h"
#include "Render/PageContext.h"
#include "Render/RenderContext.h"
#include "Render/RenderContextRoutes.h"
#include "Render/RenderDataContext.h"
#include "Render/RenderDevices.h"
#include "Render/Session.h"
#include "Render/SessionRoutes.h"

#include <QJsonArray>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Nimbra::Render {

namespace {

using ManagerFactory = std::function<std::unique_ptr<ContextManager>()>;

// Owner kinds before the kinds they own.
const std::vector<std::pair<QString, ManagerFactory>> &contextKinds()
{
    // Built once on first use; each entry pairs a kind's type name with the factory that makes its
    // manager.
    static const std::vector<std::pair<QString, ManagerFactory>> kinds{
        {Session::contextTypeName(), &Session::createManager},
        {PageContext::contextTypeName(), &PageContext::createManager},
        {RenderDataContext::contextTypeName(), &RenderDataContext::createManager},
        {RenderContext::contextTypeName(), &RenderContext::createManager},
    };
    return kinds;
}

// Every context of each kind is dropped; the managers stay for later requests.
Result reset()
{
    // A kind without a registered manager is skipped, so a reset before registerContextManagers
    // still answers ok.
    for (const QString &kind : {Session::contextTypeName(), PageContext::contextTypeName(),
                                RenderContext::contextTypeName(), RenderDataContext::contextTypeName()}) {
        if (ContextManager *manager = ContextManager::managerFor(kind))
            manager->clear();
    }
    return Result::ok();
}

Result ping() { return Result::ok(); }

Result deviceInfo()
{
    QJsonArray devices;
    // One JSON entry per render device, in the order renderDevices gives them; an empty array when
    // there are none.
    for (const RenderDeviceInfo &device : renderDevices())
        devices.append(device.toJson());
    return Result::ok(devices);
}

} // namespace

HttpRouteTree &routeTree()
{
    // A function-local static: one tree for the whole process, created on the first call.
    static HttpRouteTree tree;
    return tree;
}

RequestProcessor::RequestProcessor(qint64 connectionNumber, qintptr socketDescriptor)
    : HttpRequestProcessor(connectionNumber, socketDescriptor)
{
}

RequestProcessor::~RequestProcessor() = default;

void RequestProcessor::dispatch(HttpRequestParser &request, HttpResponse &response)
{
    dispatchRoleRequest(routeTree(), request, response);
}

// Socket requests take the same path as in-process ones.
void RequestProcessor::processRequest(HttpRequestParser &request, HttpResponse &response) { dispatch(request, response); }

RequestListener::RequestListener(QObject *parent)
    : HttpRequestListener(parent)
{
}

HttpRequestProcessor *RequestListener::createProcessor(qint64 connectionNumber, qintptr socketDescriptor)
{
    return new RequestProcessor(connectionNumber, socketDescriptor);
}

void registerRoutes()
{
    registerSessionRoutes();
    registerDataContextRoutes();
    registerRenderContextRoutes();
    // The three maintenance routes answer GET only.
    HttpRoute(&routeTree(), QStringLiteral("/reset")).add(Http::Get, reset);
    HttpRoute(&routeTree(), QStringLiteral("/ping")).add(Http::Get, ping);
    HttpRoute(&routeTree(), QStringLiteral("/device/info")).add(Http::Get, deviceInfo);
    setNodeDispatcher(NodeType::Render, &RequestProcessor::dispatch);
}

void clearRoutes()
{
    // The in-process target goes first, the reverse of registerRoutes, and then every node of the
    // tree.
    clearNodeDispatcher(NodeType::Render);
    HttpRouteNode::clear(routeTree());
}

// Each call runs every factory again, so each kind gets a newly made manager.
void registerContextManagers()
{
    for (const auto &kind : contextKinds())
        ContextManager::registerManager(kind.first, kind.second());
}

void unregisterContextManagers()
{
    for (const auto &kind : contextKinds())
        ContextManager::unregisterManager(kind.first);
}

} // namespace Nimbra::Render

/*
 * Owns the control role's single route tree, creates routes on it with the body limit for their
 * kind, and registers every route group in one pass; clearRoutes empties that same tree.
 * sessionRoute and featuresJson both read the session data mode, so route patterns and the
 * advertised mode agree.
 */
#include "Http/ControlRoutes.h"

#include "EventQueue/EventQueueRoutes.h"
#include "Node/RenderRoutes.h"
#include "Node/StorageRoutes.h"
#include "Node/ToolSettingsRoutes.h"
#include "Session/SessionRoutes.h"
#include "Settings/Configuration.h"
#include "User/UserRoutes.h"

namespace Nimbra {
namespace Control {

namespace {

Result features()
{
    return Result::ok(featuresJson());
}

} // namespace

HttpRouteTree &routeTree()
{
    // A function-local static, so the tree is created on first use and shared by every caller.
    static HttpRouteTree tree;
    return tree;
}

HttpRoute noSessionRoute(const QString &pattern)
{
    HttpRoute route(&routeTree(), pattern);
    route.setMaxBodySize(Configuration::maxNoSessionContentLength());
    return route;
}

HttpRoute sessionRoute(const QString &pattern)
{
    // Example: "/render" becomes "/{session}/render" in cookie mode and stays "/render" otherwise.
    const QString full = Configuration::sessionDataInCookie() ? QStringLiteral("/{session}%1").arg(pattern) : pattern;
    HttpRoute route(&routeTree(), full);
    route.setMaxBodySize(Configuration::maxSessionContentLength());
    return route;
}

void registerRoutes()
{
    registerSessionRoutes();
    registerStorageRoutes();
    registerRenderRoutes();
    registerEventQueueRoutes();
    registerToolSettingsRoutes();
    registerApiRoutes();
    noSessionRoute(QStringLiteral("/features")).add(Http::Get, features);
}

void clearRoutes()
{
    HttpRouteNode::clear(routeTree());
}

QJsonObject featuresJson(const QJsonObject &extra)
{
    QJsonObject object{{QStringLiteral("session_data"),
                        Configuration::sessionDataInCookie() ? QStringLiteral("cookie+id") : QStringLiteral("query")}};
    // Extra members are inserted after session_data, so an extra "session_data" key replaces the
    // default one.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace Control
} // namespace Nimbra

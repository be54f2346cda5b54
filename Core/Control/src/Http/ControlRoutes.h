#pragma once

#include "Http/HttpRoute.h"

#include <QJsonObject>

namespace Nimbra {
namespace Control {

// The control role's route tree, read by every control connection thread.
HttpRouteTree &routeTree();

// A route without session; its body limit is the no-session limit.
HttpRoute noSessionRoute(const QString &pattern);
// A route for a session handler; in session-id-in-path mode the session id
// becomes the first path item. Its body limit is the session limit.
HttpRoute sessionRoute(const QString &pattern);

void registerRoutes();
void clearRoutes();

// {"session_data": "cookie+id" or "query"} plus the members of the given object.
QJsonObject featuresJson(const QJsonObject &features = QJsonObject());

} // namespace Control
} // namespace Nimbra

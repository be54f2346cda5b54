#pragma once

#include "Http/HttpResponse.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

#include <functional>
#include <memory>

namespace Nimbra {

class HttpRequestController;
class HttpRequestParser;

namespace Control {

class PageContext;
class Session;
class SessionFeatures;

// The routes through which a browser page opens, keeps and ends its control
// session and its page contexts; registered first among the control routes.
void registerSessionRoutes();

// A page context with its mirrors on the session's render node and on the
// storage node (negative: the session's own). The out pointer gets the page
// context once made; on failure it was not registered.
Result createPageContext(HttpRequestController *controller, const std::shared_ptr<Session> &session,
                         std::shared_ptr<PageContext> &pageContext, int storageNode);

ResultWithTelemetry<HttpReply> postPageContext(std::shared_ptr<Session> session, HttpRequestController *controller);
ResultWithTelemetry<Result> deletePageContext(std::shared_ptr<Session> session, qint64 id);
ResultWithTelemetry<Result> endSession(std::shared_ptr<Session> session, QHostAddress address);
Result keepSessionAlive(std::shared_ptr<Session> session);
ResultWithTelemetry<Result> clutList(std::shared_ptr<Session> session);
// Without a session, or one that cannot take the link, it is a login.
ResultWithTelemetry<void> joinSession(HttpRequestParser &request, const std::shared_ptr<Session> &session,
                                      const QJsonObject &body, HttpResponse &response);
// The user API's join of a study link; kind 4 when the session cannot take it.
Result joinDataSource(HttpRequestController *controller, const QUrlQuery &query,
                      const std::shared_ptr<Session> &session, std::shared_ptr<SessionFeatures> &features,
                      std::shared_ptr<PageContext> &pageContext, QJsonObject &reply);

// The render tables' list, installed by the render tables at start.
void setClutListSource(std::function<QJsonArray()> source);

} // namespace Control
} // namespace Nimbra

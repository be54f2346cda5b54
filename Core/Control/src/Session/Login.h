#pragma once

#include "Http/HttpResponse.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QUrlQuery>

#include <memory>

namespace Nimbra {

class HttpRequestController;
class HttpRequestParser;

namespace Control {

class Session;
class SessionFeatures;

// POST "/session": a login from credentials or from study-link parameters,
// with the session's node-side sessions and first page context.
ResultWithTelemetry<void> openSession(HttpRequestParser &request, const QJsonObject &body, HttpResponse &response);
// A "query_prefix" that can go into the session cookie's Path.
bool isValidQueryPrefix(const QJsonValue &value);
// 201 with the session's id, key (query mode) or cookie, page context and
// features; on an error the session is closed and the error written.
Result writeSessionReply(const std::shared_ptr<Session> &session, const std::shared_ptr<SessionFeatures> &features,
                         const QString &queryPrefix, HttpResponse &response);

Result openUserSession(const QString &login, const QJsonObject &body, const QHostAddress &address,
                       std::shared_ptr<Session> &session, std::shared_ptr<SessionFeatures> &features);
Result openLinkSession(HttpRequestController *controller, const QUrlQuery &query, std::shared_ptr<Session> &session,
                       std::shared_ptr<SessionFeatures> &features);

} // namespace Control
} // namespace Nimbra

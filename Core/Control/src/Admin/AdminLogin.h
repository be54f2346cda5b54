#pragma once

#include "Http/HttpResponse.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QHostAddress>
#include <QJsonObject>

#include <memory>

namespace Nimbra {

class HttpRequestParser;

namespace Control {
class SessionFeatures;
}

namespace Admin {

class Session;

// POST "/control/session", DELETE "/control/session" and POST "/control/session/close".
void registerSessionRoutes();

// The administrator's login; the reply carries no page context.
ResultWithTelemetry<void> openSession(HttpRequestParser &request, const QJsonObject &body, HttpResponse &response);
ResultWithTelemetry<Result> closeSession(std::shared_ptr<Session> session, QHostAddress address);

// authenticate, then registration of the session.
Result login(const QString &login, const QString &password, const QHostAddress &address,
             std::shared_ptr<Session> &session, std::shared_ptr<Control::SessionFeatures> &features);
// Checks the administrator's credentials under the login throttle; created,
// or the refusal.
Result authenticate(const QString &login, const QString &password, const QHostAddress &address,
                    std::shared_ptr<Session> &session, std::shared_ptr<Control::SessionFeatures> &features);
std::shared_ptr<Session> createSession(qint64 sessionId, const QByteArray &keySeed,
                                       std::shared_ptr<Control::SessionFeatures> &features);

} // namespace Admin
} // namespace Nimbra

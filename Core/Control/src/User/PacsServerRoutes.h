#pragma once

#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"
#include "Query/PacsServer.h"
#include "Telemetry/TelemetryEvent.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Control {

class BaseUserSession;
class UserSession;

// The PACS servers a user sees: the own ones the storage role keeps, then the
// shared ones; only the own ones can be changed here.
void registerPacsServerRoutes();

ResultWithTelemetry<HttpReply> getPacsServers(std::shared_ptr<BaseUserSession> session,
                                              HttpRequestController *controller);
ResultWithTelemetry<HttpReply> addPacsServer(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                             QJsonObject body);
ResultWithTelemetry<HttpReply> updatePacsServer(std::shared_ptr<UserSession> session,
                                                HttpRequestController *controller, QJsonObject body, QString name);
ResultWithTelemetry<HttpReply> removePacsServer(std::shared_ptr<UserSession> session,
                                                HttpRequestController *controller, QString name, QString type);

TelemetryValues telemetryPacsServerValues(const PacsServer &server);

} // namespace Control
} // namespace Nimbra

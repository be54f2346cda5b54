#pragma once

#include "Control/ToolSettings.h"
#include "Http/ResultWithTelemetry.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Nimbra {
class HttpRequestParser;
}

namespace Nimbra::Control {

class Session;
class UserSession;

// The viewer's tools with the user's own values over their defaults.
void registerToolSettingsRoutes();

ResultWithTelemetry<Result> getTools(std::shared_ptr<Session> session, bool withDefault);
ResultWithTelemetry<Result> getDefaultTools(std::shared_ptr<Session> session);
ResultWithTelemetry<Result> getDefaultTool(std::shared_ptr<Session> session, QString name);
ResultWithTelemetry<Result> changeToolSettings(std::shared_ptr<UserSession> session, HttpRequestParser &request);
ResultWithTelemetry<Result> resetToolSettings(std::shared_ptr<UserSession> session);

// {tool name: {setting name: value}} of the tools that pass both filters; a
// user id of 0 or less gives the defaults alone.
Result toolsOfUser(int userId, ToolAccessFilter write, ToolAccessFilter personalData);
// Every tool with only the user's own values.
Result userOwnTools(const UserSession &session);
Result defaultTools(const Session &session);
Result defaultToolSettings(const QString &toolName);
Result setUserToolSettings(const UserSession &session, const QJsonArray &settings);
Result resetUserToolSettings(const UserSession &session);
Result userTools(const Session &session, bool withDefault);

} // namespace Nimbra::Control

#pragma once

#include "Control/ToolSettings.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QJsonArray>
#include <QString>

#include <memory>

namespace Nimbra {
namespace Control {

class Session;
class UserSession;

// GET "/user/settings/restricted/tools": what the session may not use.
void registerRestrictedToolsRoute();

Result getRestrictedTools(std::shared_ptr<Session> session);
ResultWithTelemetry<Result> getDefaultTools(std::shared_ptr<Session> session);
ResultWithTelemetry<Result> getDefaultTool(std::shared_ptr<Session> session, QString name);

// The operations behind the user tool-settings routes of the forwarding API.
Result getUserTools(const Session &session, bool withDefault);
Result updateUserToolSettings(const UserSession &session, const QJsonArray &settings);
Result resetUserToolSettings(const UserSession &session);

// Defaults for an account id of 0 or less, else the account's values over them.
Result toolsReply(int userId, ToolAccessFilter write, ToolAccessFilter personalData);
Result toolReply(const QString &toolName);

} // namespace Control
} // namespace Nimbra

/*
 * Serves the viewer's tool settings. The GET routes read tools with or without the user's values
 * over the defaults, and PUT and DELETE change or reset the signed-in user's own values. Whether
 * the session is a UserSession decides what it may read: other sessions see only tools whose write
 * flag is clear. Every read result passes through toolsReply, which merges the found tools into
 * one JSON object or passes the lookup error on unchanged. Each handler pairs its result with a
 * telemetry event.
 */
#include "Node/ToolSettingsRoutes.h"

#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"

namespace Nimbra::Control {

namespace {

// Sessions that may not write see only the tools that need no write access.
ToolAccessFilter writeFilter(const Session &session)
{
    // The dynamic_cast yields null for any session that is not a UserSession, and such a session
    // gets FlagClear.
    return dynamic_cast<const UserSession *>(&session) ? ToolAccessFilter::Any : ToolAccessFilter::FlagClear;
}

// An error from the lookup is returned as is. An empty tool list still gives an ok result with an
// empty object.
Result toolsReply(const Result &found, const QVector<ToolSettings::Tool> &tools)
{
    if (found.isError())
        return found;
    QJsonObject object;
    for (const ToolSettings::Tool &tool : tools)
        ToolSettings::toolToJson(tool, object);
    return Result::ok(object);
}

} // namespace

void registerToolSettingsRoutes()
{
    sessionRoute(QStringLiteral("/user/settings/tools?withDefault=true")).add(Http::Get, getTools);
    sessionRoute(QStringLiteral("/user/settings/default/tools")).add(Http::Get, getDefaultTools);
    sessionRoute(QStringLiteral("/user/settings/default/tools/{name}")).add(Http::Get, getDefaultTool);
    sessionRoute(QStringLiteral("/user/settings/tools"))
        .add(Http::Put, changeToolSettings)
        .add(Http::Delete, resetToolSettings);
}

Result toolsOfUser(int userId, ToolAccessFilter write, ToolAccessFilter personalData)
{
    QVector<ToolSettings::Tool> tools;
    // A userId of 0 or less takes the defaults-only branch. For example, defaultTools passes -1.
    const Result found = userId <= 0 ? ToolSettings::findUserTools(write, personalData, tools)
                                     : ToolSettings::findToolsWithUserValues(userId, write, personalData, tools);
    return toolsReply(found, tools);
}

Result userOwnTools(const UserSession &session)
{
    QVector<ToolSettings::Tool> tools;
    // Both filters are Any, so the user sees every tool they hold their own values for, whatever
    // its flags.
    const Result found =
        ToolSettings::findUserOwnTools(session.userId(), ToolAccessFilter::Any, ToolAccessFilter::Any, tools);
    return toolsReply(found, tools);
}

Result defaultTools(const Session &session)
{
    // -1 forces the defaults branch, but the result is still filtered by session kind.
    return toolsOfUser(-1, writeFilter(session), ToolAccessFilter::Any);
}

Result defaultToolSettings(const QString &toolName)
{
    ToolSettings::Tool tool;
    const Result found = ToolSettings::findTool(toolName, tool);
    // On success only the tool's settings are returned, not its name.
    return found.isError() ? found : Result::ok(ToolSettings::toJson(tool.settings));
}

Result setUserToolSettings(const UserSession &session, const QJsonArray &settings)
{
    const QList<ToolSettings::Tool> tools = ToolSettings::fromJsonArray(settings);
    // When fromJsonArray yields no tools, nothing is updated and the request is refused.
    if (tools.isEmpty())
        return Result::badRequest("no tool settings specified");
    return ToolSettings::updateUserSettings(quint32(session.userId()), tools);
}

Result resetUserToolSettings(const UserSession &session)
{
    return ToolSettings::resetUserSettings(session.userId());
}

Result userTools(const Session &session, bool withDefault)
{
    const auto *user = dynamic_cast<const UserSession *>(&session);
    // Only a UserSession that asks without defaults gets its own values alone. A non-user session
    // always gets the merged view, even when withDefault is false.
    if (withDefault || !user)
        return toolsOfUser(session.userId(), writeFilter(session), ToolAccessFilter::Any);
    return userOwnTools(*user);
}

ResultWithTelemetry<Result> getTools(std::shared_ptr<Session> session, bool withDefault)
{
    TelemetryEvent event(*session, TelemetryEvents::getTools);
    event.addValues(telemetryToolWithDefaultValues(withDefault));
    return {userTools(*session, withDefault), event};
}

ResultWithTelemetry<Result> getDefaultTools(std::shared_ptr<Session> session)
{
    return {defaultTools(*session), TelemetryEvent(*session, TelemetryEvents::getDefaultTools)};
}

ResultWithTelemetry<Result> getDefaultTool(std::shared_ptr<Session> session, QString name)
{
    TelemetryEvent event(*session, TelemetryEvents::getDefaultTool);
    event.addValues(telemetryToolNameValues(name));
    return {defaultToolSettings(name), event};
}

ResultWithTelemetry<Result> changeToolSettings(std::shared_ptr<UserSession> session, HttpRequestParser &request)
{
    QJsonArray settings;
    const Result read = readJsonArrayBody(request, settings, true);
    // A body that cannot be read returns its error with an empty telemetry event.
    if (read.isError())
        return {read, TelemetryEvent()};
    return {setUserToolSettings(*session, settings), TelemetryEvent(*session, TelemetryEvents::changeToolSettings)};
}

ResultWithTelemetry<Result> resetToolSettings(std::shared_ptr<UserSession> session)
{
    return {resetUserToolSettings(*session), TelemetryEvent(*session, TelemetryEvents::userResetAllToolSettings)};
}

} // namespace Nimbra::Control

/*
 * Serves tool settings to sessions, with what a session sees depending on whether it is a full
 * user session. Every read goes through toolsReply or toolReply, which query ToolSettings and turn
 * the result into JSON. Updates and resets apply to the calling user's own stored settings.
 */
#include "User/ToolSettingsRoutes.h"

#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonObject>

namespace Nimbra {
namespace Control {

namespace {

// Only a session whose dynamic type derives from UserSession counts. Demo and link sessions, for
// example, do not.
bool isFullUserSession(const Session &session)
{
    return dynamic_cast<const UserSession *>(&session) != nullptr;
}

// Every tool writes into the same object through toolToJson. An empty list gives an empty object.
QJsonObject toolsToJson(const QVector<ToolSettings::Tool> &tools)
{
    QJsonObject object;
    for (const ToolSettings::Tool &tool : tools)
        ToolSettings::toolToJson(tool, object);
    return object;
}

} // namespace

void registerRestrictedToolsRoute()
{
    sessionRoute(QStringLiteral("/user/settings/restricted/tools")).add(Http::Get, getRestrictedTools);
}

// The write and personal-data filters are passed on unchanged to whichever lookup runs.
Result toolsReply(int userId, ToolAccessFilter write, ToolAccessFilter personalData)
{
    QVector<ToolSettings::Tool> tools;
    const Result read = userId <= 0 ? ToolSettings::findUserTools(write, personalData, tools)
                                    : ToolSettings::findToolsWithUserValues(userId, write, personalData, tools);
    if (read.isError())
        return read;
    return Result::ok(toolsToJson(tools));
}

Result toolReply(const QString &toolName)
{
    ToolSettings::Tool tool;
    const Result read = ToolSettings::findTool(toolName, tool);
    if (read.isError())
        return read;
    return Result::ok(ToolSettings::toJson(tool.settings));
}

// A full user session is restricted in nothing and gets an empty object. Any other session gets
// the default tools matching the FlagSet write filter.
Result getRestrictedTools(std::shared_ptr<Session> session)
{
    if (isFullUserSession(*session))
        return Result::ok(QJsonObject());
    return toolsReply(-1, ToolAccessFilter::FlagSet, ToolAccessFilter::Any);
}

// Full user sessions see every default tool, and other sessions see only those matching FlagClear.
ResultWithTelemetry<Result> getDefaultTools(std::shared_ptr<Session> session)
{
    const ToolAccessFilter write = isFullUserSession(*session) ? ToolAccessFilter::Any : ToolAccessFilter::FlagClear;
    return {toolsReply(-1, write, ToolAccessFilter::Any), TelemetryEvent(*session, TelemetryEvents::getDefaultTools)};
}

ResultWithTelemetry<Result> getDefaultTool(std::shared_ptr<Session> session, QString name)
{
    TelemetryEvent event(*session, TelemetryEvents::getDefaultTool);
    event.addValues(telemetryToolNameValues(name));
    return {toolReply(name), event};
}

// Without defaults, a full user session gets only the values it stored itself. A session that is
// not full always gets the merged view, limited to FlagClear tools.
Result getUserTools(const Session &session, bool withDefault)
{
    const bool full = isFullUserSession(session);
    if (withDefault || !full)
        return toolsReply(session.userId(), full ? ToolAccessFilter::Any : ToolAccessFilter::FlagClear,
                          ToolAccessFilter::Any);
    QVector<ToolSettings::Tool> tools;
    const Result read =
        ToolSettings::findUserOwnTools(session.userId(), ToolAccessFilter::Any, ToolAccessFilter::Any, tools);
    if (read.isError())
        return read;
    return Result::ok(toolsToJson(tools));
}

// An array that yields no tools is refused before anything is written.
Result updateUserToolSettings(const UserSession &session, const QJsonArray &settings)
{
    const QList<ToolSettings::Tool> tools = ToolSettings::fromJsonArray(settings);
    if (tools.isEmpty())
        return Result::badRequest("no tool settings specified");
    return ToolSettings::updateUserSettings(quint32(session.userId()), tools);
}

Result resetUserToolSettings(const UserSession &session)
{
    return ToolSettings::resetUserSettings(session.userId());
}

} // namespace Control
} // namespace Nimbra

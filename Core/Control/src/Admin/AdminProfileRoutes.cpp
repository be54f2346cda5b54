/*
 * HTTP handlers through which the administrator manages the account's own password, settings and
 * report templates, always as account 0, and the default settings of the users' tools. Most
 * handlers pass straight to a shared Control or Database call and pair its result with a telemetry
 * event. Handlers that take a body check it first; when the check fails, they return the error
 * with no event. saveAdminSettings produces one event for each saved setting.
 */
#include "Admin/AdminProfileRoutes.h"

#include "Admin/AdminSession.h"
#include "Control/ReportTemplateTable.h"
#include "Control/ToolSettings.h"
#include "Control/UserSettingsTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Node/ToolSettingsRoutes.h"
#include "Telemetry/TelemetryNames.h"
#include "User/ReportTemplateRoutes.h"
#include "User/UserSettingsRoutes.h"

namespace Nimbra {
namespace Admin {

namespace {

// The administrator account: USERS row 0.
constexpr int adminUserId = 0;

// group selects which telemetry parameter holds name: the settings group when true, the setting
// name otherwise.
TelemetryEvent settingsEvent(const Session &session, int eventCode, const QString &name, bool group)
{
    TelemetryEvent event(session, eventCode);
    event.set(group ? TelemetryParameters::settingsGroup : TelemetryParameters::settingsName, name);
    return event;
}

TelemetryEvent templateEvent(const Session &session, int eventCode, int templateId)
{
    TelemetryEvent event(session, eventCode);
    event.addValues(telemetryReportTemplateValues(templateId));
    return event;
}

} // namespace

void registerProfileRoutes()
{
    using Control::sessionRoute;
    sessionRoute(QStringLiteral("/control/password")).add(Http::Post, changePassword);
    // GET and DELETE share one pattern, so both receive the same name and group arguments.
    sessionRoute(QStringLiteral("/control/admin/settings/{parameter}...?group=false")).add(Http::Get, getAdminSettings);
    sessionRoute(QStringLiteral("/control/admin/settings")).add(Http::Post, saveAdminSettings);
    sessionRoute(QStringLiteral("/control/admin/settings/{parameter}...?group=false"))
        .add(Http::Delete, deleteAdminSettings);

    sessionRoute(QStringLiteral("/control/editor/report-templates")).add(Http::Get, getReportTemplates);
    // Creating takes the name from the query; updating takes the template id from the path and the
    // name from the query.
    sessionRoute(QStringLiteral("/control/editor/report-template?name")).add(Http::Post, createReportTemplate);
    sessionRoute(QStringLiteral("/control/editor/report-template/{template_id}")).add(Http::Get, getReportTemplate);
    sessionRoute(QStringLiteral("/control/editor/report-template/{template_id}?name"))
        .add(Http::Put, updateReportTemplate);
    sessionRoute(QStringLiteral("/control/editor/report-template/{template_id}"))
        .add(Http::Delete, removeReportTemplate);

    // The tool routes act on the defaults for all users, not on the administrator's account.
    sessionRoute(QStringLiteral("/control/settings/users/tools")).add(Http::Get, getTools);
    sessionRoute(QStringLiteral("/control/settings/users/tools/{name}")).add(Http::Get, getTool);
    sessionRoute(QStringLiteral("/control/settings/users/tools")).add(Http::Put, changeToolSettings);
    sessionRoute(QStringLiteral("/control/settings/users/tools/{tool}/{setting}")).add(Http::Delete, resetToolSetting);
    sessionRoute(QStringLiteral("/control/settings/users/tools")).add(Http::Delete, resetAllToolSettings);
}

ResultWithTelemetry<Result, EveryReplyTelemetry> changePassword(std::shared_ptr<Session> session, QHostAddress address,
                                                                 QJsonObject body)
{
    // Changes account 0's password; the session id and the client address are passed along with
    // the body.
    return {Control::changeAccountPassword(adminUserId, session->id(), address, body, false),
            TelemetryEvent(*session, TelemetryEvents::changePassword)};
}

ResultWithTelemetry<Result> getAdminSettings(std::shared_ptr<Session> session, QString name, bool group)
{
    return {Control::readAccountSettings(adminUserId, name, group),
            settingsEvent(*session, TelemetryEvents::getUserSettings, name, group)};
}

ResultWithTelemetry<Result, TelemetryEventsGroup> saveAdminSettings(std::shared_ptr<Session> session, QJsonObject body)
{
    QList<Control::UserSetting> settings;
    // Every setting is checked before any is written, so one bad entry in the body stores nothing.
    const Result checked = Control::checkAccountSettings(body, settings);
    if (checked.isError())
        return {checked, TelemetryEventsGroup()};
    // All checked settings are written in one call.
    const Result saved = Control::Database::setUserSettings(adminUserId, settings);
    if (saved.isError())
        return {saved, TelemetryEventsGroup()};
    TelemetryEventsGroup events;
    // One event per setting, always reported by name with group false, even when the request
    // writes many settings at once.
    for (const Control::UserSetting &setting : settings)
        events.append(settingsEvent(*session, TelemetryEvents::setUserSettings, setting.first, false));
    return {saved, events};
}

ResultWithTelemetry<Result> deleteAdminSettings(std::shared_ptr<Session> session, QString name, bool group)
{
    return {Control::deleteAccountSettings(adminUserId, name, group),
            settingsEvent(*session, TelemetryEvents::deleteUserSettings, name, group)};
}

ResultWithTelemetry<Result> getReportTemplates(std::shared_ptr<Session> session)
{
    return {Control::listAccountReportTemplates(adminUserId),
            TelemetryEvent(*session, TelemetryEvents::getReportTemplates)};
}

ResultWithTelemetry<Result> createReportTemplate(std::shared_ptr<Session> session, Http::ContentType type,
                                                 QByteArray content, QString name)
{
    const Result checked = Control::checkReportTemplate(type, content, name);
    if (checked.isError())
        return {checked, TelemetryEvent()};
    // Filled in by addReportTemplate; the reply and the event both use the id it returns.
    int templateId = -1;
    // The content bytes are decoded as UTF-8 before they are stored.
    const Result added = Control::Database::addReportTemplate(adminUserId, name, QString::fromUtf8(content), templateId);
    if (added.isError())
        return {added, TelemetryEvent()};
    // The created reply carries the new id, for example {"id": 12} when the database assigned 12.
    return {Result::created(QJsonObject{{QStringLiteral("id"), templateId}}),
            templateEvent(*session, TelemetryEvents::createReportTemplate, templateId)};
}

ResultWithTelemetry<HttpReply> getReportTemplate(std::shared_ptr<Session> session, int templateId)
{
    return {Control::readAccountReportTemplate(adminUserId, templateId),
            templateEvent(*session, TelemetryEvents::getReportTemplate, templateId)};
}

ResultWithTelemetry<Result> updateReportTemplate(std::shared_ptr<Session> session, Http::ContentType type,
                                                 QByteArray content, int templateId, QString name)
{
    // The same checks as on creation run before anything is written.
    const Result checked = Control::checkReportTemplate(type, content, name);
    if (checked.isError())
        return {checked, TelemetryEvent()};
    // The changed record is assembled from the path id, the query name and the body, then written
    // for account 0.
    Control::ReportTemplate changed;
    changed.id = templateId;
    changed.name = name;
    changed.content = QString::fromUtf8(content);
    return {Control::Database::updateReportTemplate(adminUserId, changed),
            templateEvent(*session, TelemetryEvents::updateReportTemplate, templateId)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> removeReportTemplate(std::shared_ptr<Session> session,
                                                                      int templateId)
{
    return {Control::Database::removeReportTemplate(adminUserId, templateId),
            templateEvent(*session, TelemetryEvents::removeReportTemplate, templateId)};
}

ResultWithTelemetry<Result> getTools(std::shared_ptr<Session> session)
{
    // Both filters are Any, so no tool is left out because of its access.
    return {Control::toolsOfUser(-1, Control::ToolAccessFilter::Any, Control::ToolAccessFilter::Any),
            TelemetryEvent(*session, TelemetryEvents::getTools)};
}

ResultWithTelemetry<Result> getTool(std::shared_ptr<Session> session, QString name)
{
    TelemetryEvent event(*session, TelemetryEvents::getTool);
    event.addValues(telemetryToolNameValues(name));
    // Replies with the defaults of the named tool.
    return {Control::defaultToolSettings(name), event};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> changeToolSettings(std::shared_ptr<Session> session,
                                                                    QJsonArray settings)
{
    const QList<Control::ToolSettings::Tool> tools = Control::ToolSettings::fromJsonArray(settings);
    // An empty list, whether from an empty array or from entries that yield no tool, is refused
    // before any default is changed.
    if (tools.isEmpty())
        return {Result::badRequest("no tool settings specified"), TelemetryEvent()};
    return {Control::ToolSettings::updateDefaults(tools), TelemetryEvent(*session, TelemetryEvents::changeToolSettings)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> resetToolSetting(std::shared_ptr<Session> session, QString tool,
                                                                  QString setting)
{
    TelemetryEvent event(*session, TelemetryEvents::resetToolSettings);
    event.addValues(telemetryToolNameValues(tool)).addValues(telemetryToolSettingNameValues(setting));
    // Both the tool name and the setting name go into the event.
    return {Control::ToolSettings::resetSetting(tool, setting), event};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> resetAllToolSettings(std::shared_ptr<Session> session)
{
    // Resets every tool's settings in one call, with no arguments to check.
    return {Control::ToolSettings::resetAll(), TelemetryEvent(*session, TelemetryEvents::resetAllToolSettings)};
}

} // namespace Admin
} // namespace Nimbra

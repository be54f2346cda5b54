/*
 * Serves a signed-in user's own account routes: password change, introduction (education)
 * progress, and named string settings that are read, saved and deleted by name or by group. Each
 * route handler takes the session, calls an account-level helper that validates the input and
 * calls the Database layer, then pairs the Result with a telemetry event. The helpers take a plain
 * user id rather than a session, so they work for any account. Every settings path checks the name
 * with isTooLong before any database call.
 */
#include "User/UserSettingsRoutes.h"

#include "Control/EducationTable.h"
#include "Control/UserEvent.h"
#include "Control/UserSettingsTable.h"
#include "Control/UserTable.h"
#include "Http/ApiErrors.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"

namespace Nimbra {
namespace Control {

namespace {

// The check uses >=, so a name whose length equals the limit is already rejected; with a limit of
// 64, a 63-character name passes and a 64-character one fails.
bool isTooLong(const QString &name)
{
    return name.size() >= maxUserSettingsNameLength();
}

// The name goes under the group parameter or the name parameter, so telemetry shows whether a
// whole group or a single setting was addressed.
TelemetryEvent settingsEvent(const Session &session, int eventCode, const QString &name, bool group)
{
    TelemetryEvent event(session, eventCode);
    event.set(group ? TelemetryParameters::settingsGroup : TelemetryParameters::settingsName, name);
    return event;
}

} // namespace

// Reading and deleting settings share one path pattern, so both handlers receive the name and the
// group flag the same way.
void registerUserSettingsRoutes()
{
    sessionRoute(QStringLiteral("/user/password")).add(Http::Post, changePassword);
    sessionRoute(QStringLiteral("/user/settings/education")).add(Http::Get, getEducationProgress);
    sessionRoute(QStringLiteral("/user/settings/education")).add(Http::Put, updateEducationProgress);
    sessionRoute(QStringLiteral("/user/settings/{parameter}...?group=false")).add(Http::Get, getUserSettings);
    sessionRoute(QStringLiteral("/user/settings")).add(Http::Post, saveUserSettings);
    sessionRoute(QStringLiteral("/user/settings/{parameter}...?group=false")).add(Http::Delete, deleteUserSettings);
}

Result changeAccountPassword(int userId, qint64 sessionId, const QHostAddress &address, const QJsonObject &body,
                             bool journalPasswordChanged)
{
    // Without a string "new" a typo would store the empty password.
    const QJsonValue newPassword = body.value(QStringLiteral("new"));
    // A missing "new" key, a non-string value or an empty string all give 400 before the database
    // is touched.
    if (!newPassword.isString() || newPassword.toString().isEmpty())
        return Result::badRequest(Errors::invalidBody());
    const Result changed = Database::changeUserPassword(userId, body.value(QStringLiteral("old")).toString(),
                                                        newPassword.toString(), true);
    // A failed change, such as a wrong old password reported by the database, is returned as is
    // and records no user event.
    if (changed.isError())
        return changed;
    UserEvent event = UserEvent::userDataChanged(userId);
    // A null address becomes an empty string instead of a formatted null address.
    event.setSessionId(int(sessionId)).setIpAddress(address.isNull() ? QString() : address.toString());
    if (journalPasswordChanged)
        event.setPasswordChanged();
    return changed;
}

ResultWithTelemetry<Result> changePassword(std::shared_ptr<UserSession> session, QHostAddress address,
                                           QJsonObject body)
{
    return {changeAccountPassword(session->userId(), session->id(), address, body),
            TelemetryEvent(*session, TelemetryEvents::changePassword)};
}

ResultWithTelemetry<Result> getEducationProgress(std::shared_ptr<UserSession> session)
{
    QHash<QString, bool> progress;
    const Result read = Database::educationProgress(session->userId(), progress);
    // On failure, an empty TelemetryEvent goes with the error in place of the route's own event.
    if (read.isError())
        return {read, TelemetryEvent()};
    QJsonObject object;
    for (auto it = progress.cbegin(); it != progress.cend(); ++it)
        object.insert(it.key(), it.value());
    return {Result::ok(object), TelemetryEvent(*session, TelemetryEvents::getEducationProgress)};
}

ResultWithTelemetry<Result> updateEducationProgress(std::shared_ptr<UserSession> session, QJsonObject body)
{
    // An empty object is refused, so a request that would change nothing is reported as a client
    // error.
    if (body.isEmpty())
        return {Result::badRequest("empty object is not allowed"), TelemetryEvent()};
    QStringList steps;
    // The valid step names come from the database, so a step can be added without changing this
    // handler.
    const Result named = Database::educationStepNames(steps);
    if (named.isError())
        return {named, TelemetryEvent()};
    QHash<QString, bool> progress;
    // Every item is checked before anything is written, so one bad value or unknown step rejects
    // the whole body and no step is stored.
    for (auto it = body.constBegin(); it != body.constEnd(); ++it) {
        if (!it.value().isBool())
            return {Result::badRequest("invalid progress items, allow bool value only"), TelemetryEvent()};
        if (!steps.contains(it.key()))
            return {Result::badRequest("invalid step name"), TelemetryEvent()};
        progress.insert(it.key(), it.value().toBool());
    }
    return {Database::updateEducationProgress(session->userId(), progress),
            TelemetryEvent(*session, TelemetryEvents::updateEducationProgress)};
}

Result readAccountSettings(int userId, const QString &name, bool group)
{
    if (isTooLong(name))
        return Result::badRequest(Errors::settingsNameIsTooLong());
    QList<UserSetting> settings;
    const Result read = Database::userSettings(userId, name, group, settings);
    if (read.isError())
        return read;
    // A lookup that succeeds but matches nothing gives 404, not an empty object.
    if (settings.isEmpty())
        return Result::notFound(Errors::settingNotExists());
    QJsonObject object;
    for (const UserSetting &setting : settings)
        object.insert(setting.first, setting.second);
    return Result::ok(object);
}

ResultWithTelemetry<Result> getUserSettings(std::shared_ptr<UserSession> session, QString name, bool group)
{
    return {readAccountSettings(session->userId(), name, group),
            settingsEvent(*session, TelemetryEvents::getUserSettings, name, group)};
}

// Appends to settings and does not clear it, so after an error it can hold the pairs checked so
// far; callers use it only on success.
Result checkAccountSettings(const QJsonObject &body, QList<QPair<QString, QString>> &settings)
{
    if (body.isEmpty())
        return Result::badRequest(Errors::invalidBody());
    for (auto it = body.constBegin(); it != body.constEnd(); ++it) {
        if (!it.value().isString())
            return Result::badRequest(Errors::invalidBody());
        // Keys are trimmed, so " theme" and "theme" both become "theme" and both pairs are
        // appended; a key made only of spaces is rejected as an empty name.
        const QString name = it.key().trimmed();
        if (name.isEmpty())
            return Result::badRequest(Errors::invalidBody());
        if (isTooLong(name))
            return Result::badRequest(Errors::settingsNameIsTooLong());
        settings.append({name, it.value().toString()});
    }
    return Result();
}

ResultWithTelemetry<Result, TelemetryEventsGroup> saveUserSettings(std::shared_ptr<UserSession> session,
                                                                   QJsonObject body)
{
    QList<UserSetting> settings;
    const Result checked = checkAccountSettings(body, settings);
    if (checked.isError())
        return {checked, TelemetryEventsGroup()};
    const Result saved = Database::setUserSettings(session->userId(), settings);
    if (saved.isError())
        return {saved, TelemetryEventsGroup()};
    TelemetryEventsGroup events;
    for (const UserSetting &setting : settings)
        events.append(settingsEvent(*session, TelemetryEvents::setUserSettings, setting.first, false));
    return {saved, events};
}

Result deleteAccountSettings(int userId, const QString &name, bool group)
{
    if (isTooLong(name))
        return Result::badRequest(Errors::settingsNameIsTooLong());
    int removed = 0;
    const Result deleted = Database::removeUserSettings(userId, name, group, removed);
    if (deleted.isError())
        return deleted;
    // A delete that removes no row gives 404, so deleting an absent name or group is reported
    // rather than silently accepted.
    if (removed < 1)
        return Result::notFound(Errors::settingNotExists());
    return Result();
}

ResultWithTelemetry<Result> deleteUserSettings(std::shared_ptr<UserSession> session, QString name, bool group)
{
    return {deleteAccountSettings(session->userId(), name, group),
            settingsEvent(*session, TelemetryEvents::deleteUserSettings, name, group)};
}

} // namespace Control
} // namespace Nimbra

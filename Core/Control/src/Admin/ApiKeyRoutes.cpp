/*
 * Binds the administrator's API-key and link routes. The handlers turn JSON bodies into ApiKeyInfo
 * records plus per-request permission objects, pass them to the Control::Database API-key calls,
 * and reply with the result. Create, list and request lookup attach a telemetry event only on
 * success. Update, remove and link search build the event alongside whatever result comes back.
 */
#include "Admin/ApiKeyRoutes.h"

#include "Admin/AdminSession.h"
#include "Control/ApiKeyInfo.h"
#include "Control/ApiKeyTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Telemetry/TelemetryNames.h"
#include "User/StudyViewLinkRoutes.h"

#include <QJsonArray>

namespace Nimbra {
namespace Admin {

namespace {

// An absent or non-object "requests" member yields an empty object, so a key can be created or
// updated with no named requests.
QJsonObject requestsMember(const QJsonObject &body)
{
    return body.value(QStringLiteral("requests")).toObject();
}

} // namespace

void registerApiKeyRoutes()
{
    using Control::sessionRoute;
    sessionRoute(QStringLiteral("/control/apikey")).add(Http::Post, createApiKey);
    sessionRoute(QStringLiteral("/control/apikey")).add(Http::Get, getApiKeys);
    sessionRoute(QStringLiteral("/control/apikey/{id}/requests")).add(Http::Get, getApiKeyRequests);
    sessionRoute(QStringLiteral("/control/apikey/{id}")).add(Http::Put, updateApiKey);
    sessionRoute(QStringLiteral("/control/apikey/{id}")).add(Http::Delete, removeApiKey);
    sessionRoute(QStringLiteral("/control/links")).add(Http::Post, findLinks);
}

ResultWithTelemetry<Result> createApiKey(std::shared_ptr<Session> session, QJsonObject body)
{
    Control::ApiKeyInfo key = Control::ApiKeyInfo::fromJson(body);
    // A body without a "key" gets a fresh token from newLinkToken, and the created reply carries
    // that generated value back.
    if (key.key.isEmpty())
        key.key = Control::newLinkToken();
    QHash<QString, QJsonObject> requests;
    const QJsonObject named = requestsMember(body);
    // Each request name maps to its permission object. A value that is not an object becomes an
    // empty object rather than being refused.
    for (auto it = named.constBegin(); it != named.constEnd(); ++it)
        requests.insert(it.key(), it.value().toObject());
    const Result added = Control::Database::addApiKey(key, requests);
    if (added.isError())
        return {added, TelemetryEvent()};
    // Replies with Result::created holding the key's JSON, including the token generated above
    // when the body had none.
    return {Result::created(key.toJson()), TelemetryEvent(*session, TelemetryEvents::createApiKey)};
}

ResultWithTelemetry<Result> getApiKeys(std::shared_ptr<Session> session)
{
    QVector<Control::ApiKeyInfo> keys;
    const Result found = Control::Database::findApiKeys(keys);
    if (found.isError())
        return {found, TelemetryEvent()};
    QJsonArray array;
    for (const Control::ApiKeyInfo &key : keys)
        array.append(key.toJson());
    return {Result::ok(array), TelemetryEvent(*session, TelemetryEvents::getApiKeys)};
}

ResultWithTelemetry<Result> getApiKeyRequests(std::shared_ptr<Session> session, int keyId)
{
    QHash<QString, QJsonObject> requests;
    const Result found = Control::Database::findApiKeyRequests(keyId, requests);
    if (found.isError())
        return {found, TelemetryEvent()};
    QJsonObject object;
    for (auto it = requests.constBegin(); it != requests.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return {Result::ok(object), TelemetryEvent(*session, TelemetryEvents::getApiKeyRequests)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> updateApiKey(std::shared_ptr<Session> session, QJsonObject body,
                                                              int keyId)
{
    Control::ApiKeyInfo key = Control::ApiKeyInfo::fromJson(body);
    // A body id of 0 or less is ignored and the path id is used. A positive id must match the
    // path: body id 7 sent to /control/apikey/5 is refused with 400.
    if (key.id > 0 && key.id != keyId)
        return {Result::badRequest("key id differs"), TelemetryEvent()};
    key.id = keyId;
    // Unlike create, the values stay raw QJsonValue, so updateApiKey receives exactly what the
    // body sent under each name, non-objects included.
    QHash<QString, QJsonValue> requests;
    const QJsonObject named = requestsMember(body);
    for (auto it = named.constBegin(); it != named.constEnd(); ++it)
        requests.insert(it.key(), it.value());
    return {Control::Database::updateApiKey(key, requests), TelemetryEvent(*session, TelemetryEvents::updateApiKey)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> removeApiKey(std::shared_ptr<Session> session, int keyId)
{
    return {Control::Database::removeApiKey(keyId), TelemetryEvent(*session, TelemetryEvents::removeApiKey)};
}

ResultWithTelemetry<Result, EveryReplyTelemetry> findLinks(std::shared_ptr<Session> session, QJsonObject body)
{
    // Passes -1 as the user and forwards the body unchanged, so findStudyViewLinks reads any
    // filter such as "userId" from it.
    return {Control::findStudyViewLinks(-1, body), TelemetryEvent(*session, TelemetryEvents::findStudyViewLink)};
}

} // namespace Admin
} // namespace Nimbra

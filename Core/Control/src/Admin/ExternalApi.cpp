/*
 * Lets outside systems create study view links with an API key instead of a session. The route is
 * registered under the request name "create_link". Binding RequestPermissions calls authorize,
 * which reads the key through apiKeyOfRequest, looks it up, and checks that this request name is
 * granted to the key. createLink then receives the key's owner and granted permissions.
 */
#include "Admin/ExternalApi.h"

#include "Control/ApiKeyInfo.h"
#include "Control/ApiKeyTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpRequestParser.h"
#include "Telemetry/TelemetryNames.h"
#include "User/StudyViewLinkRoutes.h"

namespace Nimbra {
namespace Api {

void registerRoutes()
{
    Control::noSessionRoute(QStringLiteral("/api/link"))
        .addNamed(Http::Post, createLink, QStringLiteral("create_link"));
}

Result apiKeyOfRequest(HttpRequestParser &request, QString &key)
{
    const QUrlQuery query = request.query();
    // The query item wins over the header even when its value is empty; authorize then refuses the
    // empty key.
    if (query.hasQueryItem(QStringLiteral("apikey"))) {
        key = query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded);
        return Result();
    }
    const QList<QByteArray> values = request.headerValues("x-api-key");
    if (values.isEmpty())
        return Result::unauthorized("no api key supplied");
    // Two or more X-Api-Key headers are refused outright instead of one being picked.
    if (values.size() > 1)
        return Result::unauthorized("more than one api key supplied");
    key = QString::fromUtf8(values.first());
    return Result();
}

Result authorize(HttpRequestParser &request, const QString &requestName, RequestPermissions &permissions)
{
    QString text;
    const Result presented = apiKeyOfRequest(request, text);
    if (presented.isError())
        return presented;
    // An empty key matches nothing; it is not looked up.
    if (text.isEmpty())
        return Result::unauthorized("invalid api key");
    Control::ApiKeyInfo key;
    const Result found = Control::Database::findApiKey(text, key);
    // An unknown key gives the same 401 as an empty one. Any other lookup error is returned as it
    // is.
    if (found.kind == Result::NotFound)
        return Result::unauthorized("invalid api key");
    if (found.isError())
        return found;
    QJsonObject granted;
    const Result allowed = Control::Database::findApiKeyRequest(key.id, requestName, granted);
    // A known key that lacks this request name gives 403 rather than 401, so a caller can tell a
    // valid key from a missing permission.
    if (allowed.kind == Result::NotFound)
        return Result::forbidden("request not allowed");
    if (allowed.isError())
        return allowed;
    permissions = RequestPermissions(key.userId, granted);
    return Result();
}

ResultWithTelemetry<Result> createLink(const RequestPermissions &permissions, HttpRequestController *,
                                       const QJsonObject &body)
{
    // A key without an owner creates links of the administrator account.
    const int owner = permissions.userId() < 0 ? 0 : permissions.userId();
    return {Control::createStudyViewLink(owner, body, permissions),
            TelemetryEvent(TelemetryEvents::createStudyViewLink)};
}

} // namespace Api
} // namespace Nimbra

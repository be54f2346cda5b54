#pragma once

#include "Http/HttpArgument.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"
#include "User/RequestPermissions.h"

#include <QJsonObject>
#include <QString>

namespace Nimbra {

class HttpRequestController;

namespace Api {

// POST "/api/link": outside systems create study view links with an API key.
void registerRoutes();

ResultWithTelemetry<Result> createLink(const RequestPermissions &permissions,
                                       HttpRequestController *controller, const QJsonObject &body);

// The presented key: the query item "apikey" (even empty), else the one
// "X-Api-Key" header.
Result apiKeyOfRequest(HttpRequestParser &request, QString &key);
// The key's permissions for the named request, or the refusal.
Result authorize(HttpRequestParser &request, const QString &requestName, RequestPermissions &permissions);

} // namespace Api

// Binds an API route's permissions from the presented key; the handler
// object's extra value names the route's request.
template <>
struct HttpArgument<RequestPermissions> : HttpArgumentDetail::ByValue<RequestPermissions>
{
    static constexpr bool fromParameter = false;
    static constexpr bool takesExtraValue = true;
    static Result bind(HttpRequestParser &request, HttpResponse &, RequestPermissions &out,
                       const QString &requestName)
    {
        return Api::authorize(request, requestName, out);
    }
};

} // namespace Nimbra

#pragma once

#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QJsonObject>

#include <memory>

namespace Nimbra {
namespace Admin {

class Session;

// The API keys outside systems call the external API with, each with the
// requests it may call and their permissions.
void registerApiKeyRoutes();

ResultWithTelemetry<Result> createApiKey(std::shared_ptr<Session> session, QJsonObject body);
ResultWithTelemetry<Result> getApiKeys(std::shared_ptr<Session> session);
ResultWithTelemetry<Result> getApiKeyRequests(std::shared_ptr<Session> session, int keyId);
ResultWithTelemetry<Result, EveryReplyTelemetry> updateApiKey(std::shared_ptr<Session> session, QJsonObject body,
                                                              int keyId);
ResultWithTelemetry<Result, EveryReplyTelemetry> removeApiKey(std::shared_ptr<Session> session, int keyId);

// The links of every account, or of the body's "userId".
ResultWithTelemetry<Result, EveryReplyTelemetry> findLinks(std::shared_ptr<Session> session, QJsonObject body);

} // namespace Admin
} // namespace Nimbra

#pragma once

#include "Dicom/Model/TagQuery.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"
#include "User/RequestPermissions.h"

#include <QJsonObject>
#include <QUrlQuery>

#include <memory>

namespace Nimbra {
namespace Control {

class BaseUserSession;
class UserSession;

// Creating, searching and describing study view links.
void registerStudyViewLinkRoutes();

// Both events go out with every reply, refusals included.
ResultWithTelemetry<Result, EveryReplyTelemetry> createLink(std::shared_ptr<UserSession> session, QJsonObject body);
ResultWithTelemetry<Result, EveryReplyTelemetry> findUserLinks(std::shared_ptr<BaseUserSession> session,
                                                                QJsonObject body);
Result getLinkInfo(const QUrlQuery &query);

// Shared with the external API and the administrator's search; a negative
// user id searches every owner's links.
Result createStudyViewLink(int userId, const QJsonObject &body, const RequestPermissions &permissions);
Result findStudyViewLinks(int userId, const QJsonObject &body);
Tessal::Dicom::TagQuery studyViewLinkFilter(const QJsonObject &body);

// 22 characters of base64url: a new random UUID's 16 bytes.
QString newLinkToken();

} // namespace Control
} // namespace Nimbra

#pragma once

#include "Http/Result.h"
#include "Query/PacsServer.h"
#include "User/LinkParameters.h"

#include <QJsonObject>
#include <QUrlQuery>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Control {

class PageContext;
class Session;
class SessionFeatures;

// What the link of a request's query opens: by its token, or by query items
// where the configuration allows links by parameters.
Result resolveLinkParameters(const QUrlQuery &query, LinkParameters &parameters);
// A study-view session for the link; the caller registers it.
Result loginByLink(HttpRequestController *controller, const QUrlQuery &query, std::shared_ptr<Session> &session,
                   std::shared_ptr<SessionFeatures> &features);
// Adds the link's study to a user, demo or study-view session under a new
// page context; kind 4 when the session cannot take links.
Result joinLinkStudy(HttpRequestController *controller, const QUrlQuery &query, const std::shared_ptr<Session> &session,
                     std::shared_ptr<SessionFeatures> &features, std::shared_ptr<PageContext> &pageContext,
                     QJsonObject &reply);
// GET "/link": the link's study, without its owner.
Result describeLink(const QUrlQuery &query, QJsonObject &reply);

// "ownerId" (when 0 or more), "params" (the link's further parameters, when
// any), "studyUid" and "seriesUid" (when known).
void writeLinkMembers(int ownerId, const QJsonObject &extra, const LinkStudyTexts &texts, QJsonObject &reply);

std::shared_ptr<SessionFeatures> makeLocalStorageStudyFeatures(int ownerId, const LinkStudyTexts &texts, int flags,
                                                               const QJsonObject &extra);
std::shared_ptr<SessionFeatures> makeRemoteStudyFeatures(const PacsServer &server, int ownerId,
                                                         const LinkStudyTexts &texts, int flags,
                                                         const QJsonObject &extra, qint64 remoteStudyId = -1);

} // namespace Control
} // namespace Nimbra

#pragma once

#include "Http/Result.h"
#include "Sessions/StorageSession.h"

#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <memory>

namespace Nimbra {
class HttpRequestController;
}

namespace Nimbra::Storage {

// The study searches of the main table: "/find/studies", "/find/study",
// "/request/study", "/find/series" and "/find/objects".
void registerFindRoutes();

Result handleFindStudies(std::shared_ptr<UserSession> session, const QUrlQuery &query, const QJsonObject &body);
Result handleFindStudy(std::shared_ptr<UserSession> session, const QString &studyUid);
// The study, its merged series and each source's view of it; 201 while a
// source still sends changes to the request's event queue.
Result handleRequestStudy(std::shared_ptr<Session> session, const QJsonObject &body, const QString &studyUid);
Result handleFindSeries(std::shared_ptr<Session> session, const QString &studyUid);
Result handleFindObjects(HttpRequestController *controller, std::shared_ptr<Session> session, const QJsonObject &body,
                         const QString &studyUid, const QString &seriesUid);

// A user's study list for the control role, which names the user.
Result handleFilterStudies(HttpRequestController *controller, const QJsonObject &body);
// A page's reference to an import ("receiver") or remote study ("remote")
// context keeps that context, and the page's use of it, alive.
Result handleAddReference(std::shared_ptr<Session> session, const QString &dataSource, qint64 dataSourceId,
                          qint64 pageContextId);
// Only a reference the page holds is given back.
Result handleRemoveReference(std::shared_ptr<Session> session, const QString &dataSource, qint64 dataSourceId,
                             qint64 pageContextId);
Result handleUnsubscribeStudy(std::shared_ptr<Session> session, const QString &studyUid, const QString &dataSource,
                              qint64 dataSourceId, qint64 eventQueueId);

} // namespace Nimbra::Storage

#pragma once

#include "Http/Result.h"
#include "Sessions/StorageSession.h"

#include <QJsonObject>
#include <QUrlQuery>

#include <memory>

namespace Nimbra::Storage {

// The routes through which the control role mirrors its sessions, page
// contexts and event queues here.
void registerSessionRoutes();

Result handleSessionCreate(const QUrlQuery &query, const QJsonObject &body);
Result handleSessionStudy(std::shared_ptr<Session> session, const QJsonObject &body);
Result handleSessionClose(std::shared_ptr<Session> session);
Result handlePageContextCreate(std::shared_ptr<Session> session, qint64 id);
Result handlePageContextClose(std::shared_ptr<Session> session, qint64 id);
Result handleEventQueueAdd(std::shared_ptr<Session> session, qint64 id, qint64 pageContext);
Result handleEventQueueRemove(std::shared_ptr<Session> session, qint64 id);

} // namespace Nimbra::Storage

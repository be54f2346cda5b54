/*
 * Declares the study handlers that StorageRoutes binds to "/storage/studies" paths. Their trailing
 * QString and qint64 parameters follow the path segments of their routes in order, for example
 * uid, source_type, source_id and event_queue_id. findStudies and findStudy take a
 * BaseUserSession, while the rest take a Session. downloadStudy returns ResultWithTelemetry<void>
 * because it fills the HttpResponse itself.
 */
#pragma once

#include "Http/ResultWithTelemetry.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
class DataSourceWithUser;
class HttpRequestController;
class HttpRequestParser;
class HttpResponse;
}

namespace Nimbra::Control {

class BaseUserSession;
class Session;

// The stored studies of the storage role: lists, one study, its series, the
// request that prepares a study for viewing, its end, and the zip download.
ResultWithTelemetry<HttpReply> findStudies(std::shared_ptr<BaseUserSession> session, HttpRequestParser &request);
ResultWithTelemetry<HttpReply> findStudy(std::shared_ptr<BaseUserSession> session,
                                         HttpRequestController *controller, QString uid);
ResultWithTelemetry<HttpReply> findSeries(std::shared_ptr<Session> session, HttpRequestController *controller,
                                          QString uid);
ResultWithTelemetry<HttpReply> requestStudy(std::shared_ptr<Session> session, HttpRequestController *controller,
                                            QJsonObject body, QString uid);
// sourceId and eventQueueId may be -1 when the route leaves them out. Only a positive eventQueueId
// is checked for ownership and sent on.
ResultWithTelemetry<HttpReply> unsubscribeStudy(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                QString uid, QString sourceType, qint64 sourceId,
                                                qint64 eventQueueId);
ResultWithTelemetry<HttpReply> unsubscribeStudySource(std::shared_ptr<Session> session,
                                                      HttpRequestController *controller, QString uid,
                                                      QString sourceType, qint64 sourceId);
ResultWithTelemetry<HttpReply> unsubscribeStudySourceType(std::shared_ptr<Session> session,
                                                          HttpRequestController *controller, QString uid,
                                                          QString sourceType);
// Errors and the storage node's answer both end up in response. The returned value holds only
// telemetry.
ResultWithTelemetry<void> downloadStudy(std::shared_ptr<Session> session, const DataSourceWithUser &source,
                                        HttpResponse &response, QString uid, QString name);

} // namespace Nimbra::Control

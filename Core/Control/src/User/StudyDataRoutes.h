/*
 * Declares the storage routes for studies, series, object documents and page context references,
 * each returning a storage node's reply together with a telemetry event.
 */
#pragma once

#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"
#include "Query/DataSourceWithUser.h"

#include <QString>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Control {

class Session;
class UserSession;

// Removing stored studies and series, the PDF and report documents of an
// object, and a page context's references to remote and import contexts.
void registerStudyDataReferenceRoutes();

// The two removals take a UserSession and act on its own storage node.
ResultWithTelemetry<HttpReply> removeStudy(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                           QString uid);
ResultWithTelemetry<HttpReply> removeSeries(std::shared_ptr<UserSession> session, HttpRequestController *controller,
                                            QString studyUid, QString uid);
// The document reads take any Session and a source with its user; both the access check and the
// node lookup use that source and user.
ResultWithTelemetry<HttpReply> getPdf(std::shared_ptr<Session> session, HttpRequestController *controller,
                                      const DataSourceWithUser &source, QString studyUid, QString seriesUid,
                                      QString objectUid);
ResultWithTelemetry<HttpReply> getEditableReport(std::shared_ptr<Session> session, HttpRequestController *controller,
                                                 const DataSourceWithUser &source, QString studyUid,
                                                 QString seriesUid, QString objectUid);
// pageContextId must name a page context this session owns, and a userId below zero means the
// session's own user.
ResultWithTelemetry<HttpReply> addDataSourceToPageContext(std::shared_ptr<Session> session,
                                                          HttpRequestController *controller, qint64 pageContextId,
                                                          QString dataSourceType, qint64 dataSourceId, int userId);
// Mirrors addDataSourceToPageContext with the same checks, but forwards a removal instead.
ResultWithTelemetry<HttpReply> removeDataSourceFromPageContext(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller,
                                                               qint64 pageContextId, QString dataSourceType,
                                                               qint64 dataSourceId, int userId);

} // namespace Control
} // namespace Nimbra

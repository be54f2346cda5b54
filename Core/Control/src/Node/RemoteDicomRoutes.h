/*
 * Declares the control role's handlers for PACS server contexts, remote studies and series, store
 * and upload tasks, SCU AE titles and personal PACS servers, plus the function that registers
 * them. Each handler takes the caller's session and, in most cases, the request controller
 * followed by the route's path values, such as a context id, a task id, a study or series uid, or
 * an SCU title; several also take an event queue id. Handlers that return ResultWithTelemetry pair
 * the reply with a telemetry event, while getUserScuAeTitles and the personal PACS server handlers
 * return a bare HttpReply.
 */
#pragma once

#include "Http/ResultWithTelemetry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
// Forward declarations are enough because these types appear here only as pointers or references,
// so includers need not pull in the HTTP headers.
class HttpRequestController;
class HttpRequestParser;
}

namespace Nimbra::Control {

// The handlers differ in which session type they accept: writes take UserSession, lookups and
// searches take BaseUserSession, and downloadRemoteSeries takes a plain Session.
class BaseUserSession;
class Session;
class UserSession;

// PACS server contexts and their searches, remote study contexts with their
// store and retrieve tasks, study uploads to a PACS server, and the user's
// SCU AE titles: all held by the storage role.
void registerRemoteDicomRoutes();

// {"type": "common" or "personal", "name"} as the storage role's "server" or
// "server_name" member.
Result readPacsServerChoice(const QJsonObject &choice, QJsonObject &storageBody);

ResultWithTelemetry<HttpReply> openPacsServerContext(std::shared_ptr<BaseUserSession> session,
                                                     HttpRequestController *controller, QJsonObject body);
ResultWithTelemetry<HttpReply> closePacsServerContext(std::shared_ptr<BaseUserSession> session,
                                                      HttpRequestController *controller, qint64 id);
// Unlike its neighbours, this handler receives the HttpRequestParser itself instead of a
// controller and a parsed body.
ResultWithTelemetry<HttpReply> findRemoteStudies(std::shared_ptr<BaseUserSession> session, HttpRequestParser &request,
                                                 qint64 id, qint64 eventQueue);
ResultWithTelemetry<HttpReply> findRemoteSeries(std::shared_ptr<BaseUserSession> session,
                                                HttpRequestController *controller, qint64 id, QString uid,
                                                qint64 eventQueue);
ResultWithTelemetry<HttpReply> cancelRemoteStudySearch(std::shared_ptr<BaseUserSession> session,
                                                       HttpRequestController *controller, qint64 id);

// The study uid comes from the path, while the JSON body carries the rest of the request, such as
// the PACS server choice read by readPacsServerChoice.
ResultWithTelemetry<HttpReply> openRemoteStudyContext(std::shared_ptr<UserSession> session,
                                                      HttpRequestController *controller, QJsonObject body, QString uid);
// The body arrives as raw bytes rather than a parsed QJsonObject; taskId in cancelRemoteStoreTask
// names one store task inside context id.
ResultWithTelemetry<HttpReply> storeRemoteStudy(std::shared_ptr<UserSession> session,
                                                HttpRequestController *controller, QByteArray body, qint64 id,
                                                qint64 eventQueue);
ResultWithTelemetry<HttpReply> downloadRemoteSeries(std::shared_ptr<Session> session,
                                                    HttpRequestController *controller, qint64 id, QString uid,
                                                    qint64 eventQueue);
ResultWithTelemetry<HttpReply> cancelRemoteStoreTask(std::shared_ptr<UserSession> session,
                                                     HttpRequestController *controller, qint64 id, qint64 taskId);
ResultWithTelemetry<HttpReply> uploadStudyToPacs(std::shared_ptr<UserSession> session,
                                                 HttpRequestController *controller, QJsonObject body, QString uid,
                                                 qint64 eventQueue);
ResultWithTelemetry<HttpReply> cancelStudyUpload(std::shared_ptr<UserSession> session,
                                                 HttpRequestController *controller, qint64 id);

// This handler returns no telemetry event, unlike the add, update and remove handlers that follow.
HttpReply getUserScuAeTitles(std::shared_ptr<BaseUserSession> session, HttpRequestController *controller);
ResultWithTelemetry<HttpReply> addUserScuAeTitle(std::shared_ptr<UserSession> session,
                                                 HttpRequestController *controller, QByteArray body);
// The scu path value selects the existing title to update or remove.
ResultWithTelemetry<HttpReply> updateUserScuAeTitle(std::shared_ptr<UserSession> session,
                                                    HttpRequestController *controller, QByteArray body, QString scu);
ResultWithTelemetry<HttpReply> removeUserScuAeTitle(std::shared_ptr<UserSession> session,
                                                    HttpRequestController *controller, QString scu);

// The user's personal PACS servers, for the user API's routes.
HttpReply getPersonalPacsServers(HttpRequestController *controller, const BaseUserSession &session);
// These handlers take the session by const reference and the controller first, unlike the
// shared_ptr-first handlers above; name in update and remove selects one personal server.
HttpReply addPersonalPacsServer(HttpRequestController *controller, const UserSession &session,
                                const QByteArray &body);
HttpReply updatePersonalPacsServer(HttpRequestController *controller, const UserSession &session,
                                   const QByteArray &body, const QString &name);
HttpReply removePersonalPacsServer(HttpRequestController *controller, const UserSession &session,
                                   const QString &name);

} // namespace Nimbra::Control

/*
 * Declares the administrator's PACS handlers and the two functions that bind them to routes.
 * Handlers for shared servers return a Result built from the control database. Handlers for a
 * user's servers and titles, and for the server title, return the storage node's HttpReply. Most
 * use EveryReplyTelemetry; getCommonPacsServers and getUserScu use the default form and return an
 * empty event on failure.
 */
#pragma once

#include "Control/UserInfo.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {

class HttpRequestController;

namespace Admin {

class Session;

// The shared PACS servers of the control database, each user's own servers
// and SCU AE title on the storage role, and the storage role's own title.
void registerPacsRoutes();
// Bound separately from registerPacsRoutes, and covers only GET and PUT on /control/server/scu.
void registerServerScuRoutes();

// The body is parsed into a PacsServer and refused as a bad request unless it is valid and fits
// the table.
ResultWithTelemetry<Result, EveryReplyTelemetry> addCommonPacsServer(std::shared_ptr<Session> session, QJsonObject body);
ResultWithTelemetry<Result> getCommonPacsServers(std::shared_ptr<Session> session);
// name is the stored server's current name; body holds its new values.
ResultWithTelemetry<Result, EveryReplyTelemetry> updateCommonPacsServer(std::shared_ptr<Session> session,
                                                                        QJsonObject body, QString name);
ResultWithTelemetry<Result, EveryReplyTelemetry> removeCommonPacsServer(std::shared_ptr<Session> session,
                                                                        QString name);

ResultWithTelemetry<HttpReply, EveryReplyTelemetry> getUserPacsServers(std::shared_ptr<Session> session,
                                                                       HttpRequestController *controller,
                                                                       Control::UserInfo user);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> addUserPacsServer(std::shared_ptr<Session> session,
                                                                      HttpRequestController *controller,
                                                                      Control::UserInfo user, QByteArray body);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> updateUserPacsServer(std::shared_ptr<Session> session,
                                                                         HttpRequestController *controller,
                                                                         Control::UserInfo user, QByteArray body,
                                                                         QString name);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> removeUserPacsServer(std::shared_ptr<Session> session,
                                                                         HttpRequestController *controller,
                                                                         Control::UserInfo user, QString name);
// Answers with the bare title, not the storage node's JSON record; a storage error is passed
// through unchanged.
ResultWithTelemetry<HttpReply> getUserScu(std::shared_ptr<Session> session, HttpRequestController *controller,
                                          Control::UserInfo user);
// body is the raw new title, sent as a query value rather than as a request body.
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> setUserScu(std::shared_ptr<Session> session,
                                                               HttpRequestController *controller,
                                                               Control::UserInfo user, QByteArray body);

// Always addresses the local storage node.
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> getServerScu(std::shared_ptr<Session> session,
                                                                 HttpRequestController *controller);
ResultWithTelemetry<HttpReply, EveryReplyTelemetry> setServerScu(std::shared_ptr<Session> session,
                                                                 HttpRequestController *controller, QByteArray body);

// A query value that reaches the other side exactly as given, "%" and "&" included.
QString exactQueryValue(const QByteArray &value);

} // namespace Admin
} // namespace Nimbra

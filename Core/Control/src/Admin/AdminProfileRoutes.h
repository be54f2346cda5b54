/*
 * Declares the administrator's profile, report template and tool default handlers, and the
 * function that binds them to routes. Handlers for account settings and templates act on account
 * 0; the tool handlers act on defaults shared by every user. saveAdminSettings returns a group of
 * events, one for each setting saved, while the others return a single event.
 */
#pragma once

#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"
#include "Http/HttpTypes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
namespace Admin {

class Session;

// The administrator account's own password and settings, the global report
// templates (account 0's) and the tools' default settings.
void registerProfileRoutes();

// address is the client's, passed through to the password change.
ResultWithTelemetry<Result, EveryReplyTelemetry> changePassword(std::shared_ptr<Session> session, QHostAddress address,
                                                                 QJsonObject body);
ResultWithTelemetry<Result> getAdminSettings(std::shared_ptr<Session> session, QString name, bool group);
// All settings are checked before any is stored.
ResultWithTelemetry<Result, TelemetryEventsGroup> saveAdminSettings(std::shared_ptr<Session> session, QJsonObject body);
ResultWithTelemetry<Result> deleteAdminSettings(std::shared_ptr<Session> session, QString name, bool group);

ResultWithTelemetry<Result> getReportTemplates(std::shared_ptr<Session> session);
ResultWithTelemetry<Result> createReportTemplate(std::shared_ptr<Session> session, Http::ContentType type,
                                                 QByteArray content, QString name);
// Returns an HttpReply, where its neighbours return a Result.
ResultWithTelemetry<HttpReply> getReportTemplate(std::shared_ptr<Session> session, int templateId);
ResultWithTelemetry<Result> updateReportTemplate(std::shared_ptr<Session> session, Http::ContentType type,
                                                 QByteArray content, int templateId, QString name);
ResultWithTelemetry<Result, EveryReplyTelemetry> removeReportTemplate(std::shared_ptr<Session> session,
                                                                      int templateId);

ResultWithTelemetry<Result> getTools(std::shared_ptr<Session> session);
ResultWithTelemetry<Result> getTool(std::shared_ptr<Session> session, QString name);
// settings is a JSON array of tools; an array that yields no tools is refused as a bad request.
ResultWithTelemetry<Result, EveryReplyTelemetry> changeToolSettings(std::shared_ptr<Session> session,
                                                                    QJsonArray settings);
ResultWithTelemetry<Result, EveryReplyTelemetry> resetToolSetting(std::shared_ptr<Session> session, QString tool,
                                                                  QString setting);
ResultWithTelemetry<Result, EveryReplyTelemetry> resetAllToolSettings(std::shared_ptr<Session> session);

} // namespace Admin
} // namespace Nimbra

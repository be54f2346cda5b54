#pragma once

#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace Nimbra {
namespace Control {

class UserSession;

// A full user's own password, named settings and introduction progress.
void registerUserSettingsRoutes();

ResultWithTelemetry<Result> changePassword(std::shared_ptr<UserSession> session, QHostAddress address,
                                           QJsonObject body);
ResultWithTelemetry<Result> getEducationProgress(std::shared_ptr<UserSession> session);
ResultWithTelemetry<Result> updateEducationProgress(std::shared_ptr<UserSession> session, QJsonObject body);
ResultWithTelemetry<Result> getUserSettings(std::shared_ptr<UserSession> session, QString name, bool group);
ResultWithTelemetry<Result, TelemetryEventsGroup> saveUserSettings(std::shared_ptr<UserSession> session,
                                                                   QJsonObject body);
ResultWithTelemetry<Result> deleteUserSettings(std::shared_ptr<UserSession> session, QString name, bool group);

// The steps shared with the administrator's own routes, for one account.
// The administrator's change journals no "password_changed" item.
Result changeAccountPassword(int userId, qint64 sessionId, const QHostAddress &address, const QJsonObject &body,
                             bool journalPasswordChanged = true);
Result readAccountSettings(int userId, const QString &name, bool group);
Result checkAccountSettings(const QJsonObject &body, QList<QPair<QString, QString>> &settings);
Result deleteAccountSettings(int userId, const QString &name, bool group);

} // namespace Control
} // namespace Nimbra

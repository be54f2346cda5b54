#pragma once

#include "Http/HttpTypes.h"
#include "Http/Result.h"
#include "Http/ResultWithTelemetry.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace Nimbra {
namespace Control {

class UserSession;

// The report templates a full user reads, adds, changes and removes; the
// administrator's templates are everybody's to read.
void registerReportTemplateRoutes();

ResultWithTelemetry<Result> getReportTemplates(std::shared_ptr<UserSession> session);
ResultWithTelemetry<Result> createReportTemplate(std::shared_ptr<UserSession> session, Http::ContentType type,
                                                 QByteArray content, QString name);
ResultWithTelemetry<HttpReply> getReportTemplate(std::shared_ptr<UserSession> session, int templateId);
ResultWithTelemetry<Result> updateReportTemplate(std::shared_ptr<UserSession> session, Http::ContentType type,
                                                 QByteArray content, int templateId, QString name);
ResultWithTelemetry<Result> removeReportTemplate(std::shared_ptr<UserSession> session, int templateId);

// The steps shared with the administrator's twins, for one account.
Result listAccountReportTemplates(int userId);
Result checkReportTemplate(Http::ContentType type, const QByteArray &content, const QString &name);
HttpReply readAccountReportTemplate(int userId, int templateId);

} // namespace Control
} // namespace Nimbra

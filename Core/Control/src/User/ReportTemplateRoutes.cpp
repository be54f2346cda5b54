/*
 * Serves a full user's report templates, stored in the database per user. Each writing route
 * validates its input first, then calls a Database function under the session's user id and pairs
 * the result with a telemetry event that carries the template id through templateEvent. The
 * listing, validation and HTML read are exposed separately so other routes can apply them to a
 * chosen account. A template that is read is sandboxed because its HTML comes from users.
 */
#include "User/ReportTemplateRoutes.h"

#include "Control/ReportTemplateTable.h"
#include "Http/ControlRoutes.h"
#include "Http/HttpSessionRequestHandler.h"
#include "Http/UserContent.h"
#include "Session/UserSession.h"
#include "Telemetry/TelemetryNames.h"

#include <QJsonArray>

namespace Nimbra {
namespace Control {

namespace {

TelemetryEvent templateEvent(const Session &session, int eventCode, int templateId)
{
    TelemetryEvent event(session, eventCode);
    event.addValues(telemetryReportTemplateValues(templateId));
    return event;
}

} // namespace

void registerReportTemplateRoutes()
{
    sessionRoute(QStringLiteral("/user/editor/report-templates")).add(Http::Get, getReportTemplates);
    sessionRoute(QStringLiteral("/user/editor/report-template?name")).add(Http::Post, createReportTemplate);
    sessionRoute(QStringLiteral("/user/editor/report-template/{template_id}")).add(Http::Get, getReportTemplate);
    sessionRoute(QStringLiteral("/user/editor/report-template/{template_id}?name"))
        .add(Http::Put, updateReportTemplate);
    sessionRoute(QStringLiteral("/user/editor/report-template/{template_id}")).add(Http::Delete, removeReportTemplate);
}

Result listAccountReportTemplates(int userId)
{
    QList<ReportTemplate> templates;
    const Result found = Database::findReportTemplates(userId, templates);
    if (found.isError())
        return found;
    QJsonArray items;
    for (const ReportTemplate &item : templates)
        items.append(QJsonObject{{QStringLiteral("id"), item.id},
                                 {QStringLiteral("name"), item.name},
                                 {QStringLiteral("personal"), !item.global}});
    return Result::ok(items);
}

Result checkReportTemplate(Http::ContentType type, const QByteArray &content, const QString &name)
{
    if (name.isEmpty())
        return Result::badRequest("report name is empty");
    if (content.isEmpty())
        return Result::badRequest("report content is empty");
    if (type != Http::TextHtml)
        return Result::badRequest("invalid content type");
    return Result();
}

HttpReply readAccountReportTemplate(int userId, int templateId)
{
    ReportTemplate found;
    const Result read = Database::findReportTemplate(userId, templateId, found);
    if (read.isError())
        return HttpReply::fromResult(read);
    // Only the content is sent, encoded as UTF-8 and typed as HTML; the template's name and id are
    // not part of the reply.
    HttpReply reply = HttpReply::fromResult(Result(Result::Ok, found.content.toUtf8(), Http::TextHtml));
    // Whatever script a template holds must not run as this server.
    sandboxUserContent(reply);
    return reply;
}

ResultWithTelemetry<Result> getReportTemplates(std::shared_ptr<UserSession> session)
{
    return {listAccountReportTemplates(session->userId()),
            TelemetryEvent(*session, TelemetryEvents::getReportTemplates)};
}

ResultWithTelemetry<Result> createReportTemplate(std::shared_ptr<UserSession> session, Http::ContentType type,
                                                 QByteArray content, QString name)
{
    const Result checked = checkReportTemplate(type, content, name);
    if (checked.isError())
        return {checked, TelemetryEvent()};
    // The -1 is kept only if addReportTemplate fails, and that case returns before the id is used.
    int templateId = -1;
    const Result added =
        Database::addReportTemplate(session->userId(), name, QString::fromUtf8(content), templateId);
    if (added.isError())
        return {added, TelemetryEvent()};
    // The reply merges a created status with a body holding the new id, such as {"id": 12}.
    return {Result::merged(Result::created(), Result::ok(QJsonObject{{QStringLiteral("id"), templateId}})),
            templateEvent(*session, TelemetryEvents::createReportTemplate, templateId)};
}

ResultWithTelemetry<HttpReply> getReportTemplate(std::shared_ptr<UserSession> session, int templateId)
{
    // The event is paired with the reply whatever the database answers, so a request for a missing
    // template still logs its id.
    return {readAccountReportTemplate(session->userId(), templateId),
            templateEvent(*session, TelemetryEvents::getReportTemplate, templateId)};
}

ResultWithTelemetry<Result> updateReportTemplate(std::shared_ptr<UserSession> session, Http::ContentType type,
                                                 QByteArray content, int templateId, QString name)
{
    const Result checked = checkReportTemplate(type, content, name);
    if (checked.isError())
        return {checked, TelemetryEvent()};
    ReportTemplate changed;
    // The id comes from the path, and the name and content are replaced as a whole; the session's
    // user id goes with them to the database.
    changed.id = templateId;
    changed.name = name;
    changed.content = QString::fromUtf8(content);
    return {Database::updateReportTemplate(session->userId(), changed),
            templateEvent(*session, TelemetryEvents::updateReportTemplate, templateId)};
}

ResultWithTelemetry<Result> removeReportTemplate(std::shared_ptr<UserSession> session, int templateId)
{
    return {Database::removeReportTemplate(session->userId(), templateId),
            templateEvent(*session, TelemetryEvents::removeReportTemplate, templateId)};
}

} // namespace Control
} // namespace Nimbra

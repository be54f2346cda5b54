#pragma once

#include "Http/Result.h"

#include <QList>
#include <QString>

namespace Nimbra {

namespace Control {

// One report template; the administrator's templates are global.
struct ReportTemplate
{
    int id = -1;
    QString name;
    // Left empty by the list.
    QString content;
    bool global = false;
};

namespace Database {

// A user sees their own templates and the global ones, and changes only
// their own.
Result addReportTemplate(int userId, const QString &name, const QString &content, int &templateId);
Result findReportTemplates(int userId, QList<ReportTemplate> &templates);
Result findReportTemplate(int userId, int templateId, ReportTemplate &reportTemplate);
Result updateReportTemplate(int userId, const ReportTemplate &reportTemplate);
Result removeReportTemplate(int userId, int templateId);

} // namespace Database

} // namespace Control

} // namespace Nimbra

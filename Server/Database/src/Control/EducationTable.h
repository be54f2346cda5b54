#pragma once

#include "Http/Result.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace Nimbra {

namespace Control {

namespace Database {

// The steps of the guided introduction, as EDUCATION_STEP_NAME lists them.
Result educationStepNames(QStringList &names);
// -1 for a name the table does not hold.
int educationStepId(QSqlDatabase &db, const QString &stepName);
Result educationProgress(int userId, QHash<QString, bool> &progress);
// One row per step, not complete, inside the caller's transaction.
Result initUserEducation(QSqlDatabase &db, int userId);
// Names without a step are ignored.
Result updateEducationProgress(int userId, const QHash<QString, bool> &progress);

} // namespace Database

} // namespace Control

} // namespace Nimbra

#pragma once

#include "Http/Result.h"

#include <QString>

class QSqlQuery;

namespace Nimbra {

namespace Control {

// The database's and the driver's error texts of the query's last failure.
QString lastErrorText(const QSqlQuery &query);

// Logs the finished message at error level and answers 500 "databaseError".
Result statementFailure(const QString &message);

// 500 "databaseError" with no log line, for failed commits.
Result databaseFailure();

} // namespace Control

} // namespace Nimbra
